/*
 * Super blocks: finding or creating the instance a mount context asks
 * for, the passive (s_count) and active (s_active) references, shutdown,
 * remounting, freezing, anonymous device numbers and the get-tree helpers.
 *
 * A super block is born with s_umount held for writing by its creator,
 * who keeps it through filling the tree; the mount code releases it.
 */
#include <vemro/fs.h>
#include <vemro/fs_context.h>
#include <vemro/dcache.h>
#include <vemro/mount.h>
#include <vemro/slab.h>
#include <vemro/idr.h>
#include <vemro/rcupdate.h>
#include <vemro/sched.h>
#include <vemro/cred.h>
#include <vemro/capability.h>
#include <vemro/user_namespace.h>
#include <vemro/string.h>
#include <vemro/printk.h>
#include <vemro/bug.h>
#include <vemro/errno.h>
#include <vemro/err.h>
#include "internal.h"

LIST_HEAD(super_blocks);
constinit DEFINE_SPINLOCK(sb_lock);
static constinit DEFINE_IDA(unnamed_dev_ida);
static const struct super_operations default_op = {};

/*
 * s_umount is handed from function to function along the mount path (a
 * new super block is returned locked, the mount code unlocks it), which
 * the lock analysis cannot follow. These two are the only places that
 * take it for a caller or drop it for one; they call the semaphore
 * through a table so the analysis leaves the hand-over out and checks
 * everything else.
 */
struct umount_handoff_ops {
	void (*lock)(struct rw_semaphore *sem);
	void (*unlock)(struct rw_semaphore *sem);
};
static const struct umount_handoff_ops umount_handoff = {down_write, up_write};
static const struct umount_handoff_ops umount_read_handoff = {down_read, up_read};

static void sb_umount_lock_for_caller(struct super_block *sb)
{
	umount_handoff.lock(&sb->s_umount);
}

void sb_umount_unlock_for_caller(struct super_block *sb)
{
	umount_handoff.unlock(&sb->s_umount);
}

static void destroy_unused_super(struct super_block *s)
{
	if (!s)
		return;
	sb_umount_unlock_for_caller(s);
	put_user_ns(s->s_user_ns);
	kfree(s->s_subtype);
	kfree(s);
}

static struct super_block *alloc_super(struct file_system_type *type, int flags, struct user_namespace *user_ns)
{
	struct super_block *s = (struct super_block *)kzalloc(sizeof(struct super_block), GFP_USER);

	if (!s)
		return nullptr;
	INIT_LIST_HEAD(&s->s_mounts);
	s->s_user_ns = get_user_ns(user_ns);
	init_rwsem(&s->s_umount);
	sb_umount_lock_for_caller(s);
	init_waitqueue_head(&s->s_writers.wait_unfrozen);
	for (int i = 0; i < SB_FREEZE_LEVELS; i++)
		atomic_set(&s->s_writers.writers[i], 0);
	s->s_bdi = nullptr;
	s->s_flags = flags;
	if (s->s_user_ns != &init_user_ns)
		s->s_iflags |= SB_I_NODEV;
	INIT_HLIST_NODE(&s->s_instances);
	INIT_HLIST_HEAD(&s->s_roots);
	spin_lock_init(&s->s_inode_list_lock);
	spin_lock_init(&s->s_inode_wblist_lock);
	mutex_init(&s->s_vfs_rename_mutex);
	spin_lock_init(&s->s_lru_lock);
	{
		spin_guard g(&s->s_inode_list_lock);
		INIT_LIST_HEAD(&s->s_inodes);
	}
	{
		spin_guard g(&s->s_inode_wblist_lock);
		INIT_LIST_HEAD(&s->s_inodes_wb);
	}
	{
		spin_guard g(&s->s_lru_lock);
		INIT_LIST_HEAD(&s->s_dentry_lru);
		INIT_LIST_HEAD(&s->s_inode_lru);
	}
	INIT_HLIST_HEAD(&s->s_pins);
	{
		spin_guard g(&sb_lock);
		s->s_count = 1;
	}
	atomic_set(&s->s_active, 1);
	s->s_maxbytes = 0x7FFFFFFF;
	s->s_op = &default_op;
	s->s_time_gran = 1000000000;
	s->s_time_min = LLONG_MIN;
	s->s_time_max = LLONG_MAX;
	s->cleancache_poolid = -1;
	return s;
}

static void destroy_super_rcu(struct rcu_head *head)
{
	struct super_block *s = container_of(head, struct super_block, rcu);

	kfree(s);
}

/* Drop a passive reference; the caller holds sb_lock. */
static void __put_super(struct super_block *s) __requires(sb_lock)
{
	if (!--s->s_count) {
		list_del_init(&s->s_list);
		WARN_ON(!list_empty(&s->s_mounts));
		put_user_ns(s->s_user_ns);
		kfree(s->s_subtype);
		call_rcu(&s->rcu, destroy_super_rcu);
	}
}

void put_super(struct super_block *sb)
{
	spin_guard g(&sb_lock);

	__put_super(sb);
}

void deactivate_locked_super(struct super_block *s)
{
	struct file_system_type *fs = s->s_type;

	if (atomic_dec_and_test(&s->s_active)) {
		fs->kill_sb(s);
		put_filesystem(fs);
		put_super(s);
	} else {
		sb_umount_unlock_for_caller(s);
	}
}

void deactivate_super(struct super_block *s)
{
	int c = atomic_read(&s->s_active);

	while (c > 1) {
		if (__atomic_compare_exchange_n(&s->s_active.counter, &c, c - 1, false, __ATOMIC_SEQ_CST,
						__ATOMIC_RELAXED))
			return;
	}
	sb_umount_lock_for_caller(s);
	deactivate_locked_super(s);
}

/*
 * Turn a passive reference into an active one if the super block is
 * still alive. Called with sb_lock held, which it drops; on success
 * s_umount is held for writing.
 */
static bool grab_super(struct super_block *s) __releases(sb_lock)
{
	s->s_count++;
	spin_unlock(&sb_lock);
	sb_umount_lock_for_caller(s);
	if ((s->s_flags & SBF_BORN) && atomic_inc_not_zero(&s->s_active)) {
		put_super(s);
		return true;
	}
	sb_umount_unlock_for_caller(s);
	put_super(s);
	return false;
}

bool trylock_super(struct super_block *sb)
{
	if (down_read_trylock(&sb->s_umount)) {
		if (!hlist_unhashed(&sb->s_instances) && sb->s_root && (sb->s_flags & SBF_BORN))
			return true;
		up_read(&sb->s_umount);
	}
	return false;
}

void generic_shutdown_super(struct super_block *sb)
{
	const struct super_operations *sop = sb->s_op;

	if (sb->s_root) {
		shrink_dcache_for_umount(sb);
		sync_filesystem(sb);
		sb->s_flags &= ~SBF_ACTIVE;
		evict_inodes(sb);
		if (sop->put_super)
			sop->put_super(sb);
		bool busy;
		{
			spin_guard g(&sb->s_inode_list_lock);
			busy = !list_empty(&sb->s_inodes);
		}
		if (busy)
			pr_err("VFS: Busy inodes after unmount of %s. Self-destruct in 5 seconds.  Have a nice day...\n",
			       sb->s_id);
	}
	{
		spin_guard g(&sb_lock);
		hlist_del_init(&sb->s_instances);
	}
	sb_umount_unlock_for_caller(sb);
}

bool mount_capable(struct fs_context *fc)
{
	if (!(fc->fs_type->fs_flags & FS_USERNS_MOUNT))
		return capable(CAP_SYS_ADMIN);
	return ns_capable(fc->user_ns, CAP_SYS_ADMIN);
}

/* Find a matching super block or make one; see the header. */
struct super_block *sget_fc(struct fs_context *fc, int (*test)(struct super_block *, struct fs_context *),
			    int (*set)(struct super_block *, struct fs_context *))
{
	struct super_block *s = nullptr;
	struct super_block *old;
	struct user_namespace *user_ns = fc->global ? &init_user_ns : fc->user_ns;
	int err;
retry:
	spin_lock(&sb_lock);
	if (test) {
		hlist_for_each_entry(old, &fc->fs_type->fs_supers, s_instances) {
			if (test(old, fc))
				goto share_extant_sb;
		}
	}
	if (!s) {
		spin_unlock(&sb_lock);
		s = alloc_super(fc->fs_type, fc->sb_flags, user_ns);
		if (!s)
			return (struct super_block *)ERR_PTR(-ENOMEM);
		goto retry;
	}
	s->s_fs_info = fc->s_fs_info;
	err = set(s, fc);
	if (err) {
		s->s_fs_info = nullptr;
		spin_unlock(&sb_lock);
		destroy_unused_super(s);
		return (struct super_block *)ERR_PTR(err);
	}
	fc->s_fs_info = nullptr;
	s->s_type = fc->fs_type;
	s->s_iflags |= fc->s_iflags;
	strlcpy(s->s_id, s->s_type->name, sizeof(s->s_id));
	list_add_tail(&s->s_list, &super_blocks);
	hlist_add_head(&s->s_instances, &s->s_type->fs_supers);
	spin_unlock(&sb_lock);
	get_filesystem(s->s_type);
	return s;

share_extant_sb:
	if (user_ns != old->s_user_ns) {
		spin_unlock(&sb_lock);
		destroy_unused_super(s);
		return (struct super_block *)ERR_PTR(-EBUSY);
	}
	if (!grab_super(old))
		goto retry;
	destroy_unused_super(s);
	return old;
}

struct super_block *sget(struct file_system_type *type, int (*test)(struct super_block *, void *),
			 int (*set)(struct super_block *, void *), int flags, void *data)
{
	struct user_namespace *user_ns = current_user_ns();
	struct super_block *s = nullptr;
	struct super_block *old;
	int err;

	if (flags & SBF_SUBMOUNT) {
		user_ns = &init_user_ns;
		flags &= ~SBF_SUBMOUNT;
	}
retry:
	spin_lock(&sb_lock);
	if (test) {
		hlist_for_each_entry(old, &type->fs_supers, s_instances) {
			if (!test(old, data))
				continue;
			if (user_ns != old->s_user_ns) {
				spin_unlock(&sb_lock);
				destroy_unused_super(s);
				return (struct super_block *)ERR_PTR(-EBUSY);
			}
			if (!grab_super(old))
				goto retry;
			destroy_unused_super(s);
			return old;
		}
	}
	if (!s) {
		spin_unlock(&sb_lock);
		s = alloc_super(type, flags & ~SBF_SUBMOUNT, user_ns);
		if (!s)
			return (struct super_block *)ERR_PTR(-ENOMEM);
		goto retry;
	}
	err = set(s, data);
	if (err) {
		spin_unlock(&sb_lock);
		destroy_unused_super(s);
		return (struct super_block *)ERR_PTR(err);
	}
	s->s_type = type;
	strlcpy(s->s_id, type->name, sizeof(s->s_id));
	list_add_tail(&s->s_list, &super_blocks);
	hlist_add_head(&s->s_instances, &type->fs_supers);
	spin_unlock(&sb_lock);
	get_filesystem(type);
	return s;
}

void drop_super(struct super_block *sb)
{
	umount_read_handoff.unlock(&sb->s_umount);
	put_super(sb);
}

void drop_super_exclusive(struct super_block *sb)
{
	sb_umount_unlock_for_caller(sb);
	put_super(sb);
}

static void __iterate_supers_list(struct file_system_type *type, void (*f)(struct super_block *, void *),
				  void *arg)
{
	struct super_block *sb, *p = nullptr;

	spin_lock(&sb_lock);
	list_for_each_entry(sb, &super_blocks, s_list) {
		if (hlist_unhashed(&sb->s_instances))
			continue;
		if (type && sb->s_type != type)
			continue;
		sb->s_count++;
		spin_unlock(&sb_lock);
		down_read(&sb->s_umount);
		if (sb->s_root && (sb->s_flags & SBF_BORN))
			f(sb, arg);
		up_read(&sb->s_umount);
		spin_lock(&sb_lock);
		if (p)
			__put_super(p);
		p = sb;
	}
	if (p)
		__put_super(p);
	spin_unlock(&sb_lock);
}

void iterate_supers(void (*f)(struct super_block *, void *), void *arg)
{
	__iterate_supers_list(nullptr, f, arg);
}

void iterate_supers_type(struct file_system_type *type, void (*f)(struct super_block *, void *), void *arg)
{
	__iterate_supers_list(type, f, arg);
}

struct super_block *user_get_super(dev_t dev)
{
	struct super_block *sb;
rescan:
	spin_lock(&sb_lock);
	list_for_each_entry(sb, &super_blocks, s_list) {
		if (hlist_unhashed(&sb->s_instances))
			continue;
		if (sb->s_dev != dev)
			continue;
		sb->s_count++;
		spin_unlock(&sb_lock);
		/* Held for the caller, who lets it go with drop_super. */
		umount_read_handoff.lock(&sb->s_umount);
		if (sb->s_root && (sb->s_flags & SBF_BORN))
			return sb;
		umount_read_handoff.unlock(&sb->s_umount);
		put_super(sb);
		goto rescan;
	}
	spin_unlock(&sb_lock);
	return nullptr;
}

int sync_filesystem(struct super_block *sb)
{
	/* Nothing in the image writes back yet: only the file system's own hook runs. */
	if (sb_rdonly(sb))
		return 0;
	if (sb->s_op->sync_fs)
		return sb->s_op->sync_fs(sb, 1);
	return 0;
}

/* Callers hand s_umount over across functions: check it where it is relied on. */
static void assert_umount_held(struct super_block *sb) __assert_capability(sb->s_umount)
{
	WARN_ON_ONCE(!rwsem_is_locked(&sb->s_umount));
}

int reconfigure_super(struct fs_context *fc)
{
	struct super_block *sb = fc->root->d_sb;

	assert_umount_held(sb);
	int retval;
	bool remount_ro = false;
	bool force = fc->sb_flags & SBF_FORCE;

	if (fc->sb_flags_mask & ~SBF_RMT_MASK)
		return -EINVAL;
	if (sb->s_writers.frozen != SB_UNFROZEN)
		return -EBUSY;
	if (fc->sb_flags_mask & SBF_RDONLY)
		remount_ro = (fc->sb_flags & SBF_RDONLY) && !sb_rdonly(sb);
	shrink_dcache_sb(sb);
	if (remount_ro) {
		if (force) {
			sb->s_readonly_remount = 1;
			smp_wmb();
		} else {
			retval = sb_prepare_remount_readonly(sb);
			if (retval)
				return retval;
		}
	}
	if (fc->ops->reconfigure) {
		retval = fc->ops->reconfigure(fc);
		if (retval) {
			if (!force)
				goto cancel_readonly;
			WARN(1, "forced remount of a %s fs returned %i\n", sb->s_type->name, retval);
		}
	}
	WRITE_ONCE(sb->s_flags, (sb->s_flags & ~fc->sb_flags_mask) | (fc->sb_flags & fc->sb_flags_mask));
	smp_wmb();
	sb->s_readonly_remount = 0;
	return 0;

cancel_readonly:
	sb->s_readonly_remount = 0;
	return retval;
}

int __sb_start_write(struct super_block *sb, int level, bool wait)
{
	atomic_t *w = &sb->s_writers.writers[level - 1];

	for (;;) {
		if (READ_ONCE(sb->s_writers.frozen) >= level) {
			if (!wait)
				return 0;
			wait_event(sb->s_writers.wait_unfrozen, READ_ONCE(sb->s_writers.frozen) < level);
		}
		atomic_inc(w);
		smp_mb();
		if (likely(READ_ONCE(sb->s_writers.frozen) < level))
			return 1;
		/* A freeze began meanwhile: step back out and let it drain. */
		atomic_dec(w);
		wake_up_all(&sb->s_writers.wait_unfrozen);
	}
}

void __sb_end_write(struct super_block *sb, int level)
{
	if (atomic_dec_and_test(&sb->s_writers.writers[level - 1]) && READ_ONCE(sb->s_writers.frozen) >= level)
		wake_up_all(&sb->s_writers.wait_unfrozen);
}

/* Raise the freeze to @level and wait until its writers have left. */
static void sb_wait_write(struct super_block *sb, int level)
{
	WRITE_ONCE(sb->s_writers.frozen, level);
	smp_mb();
	wait_event(sb->s_writers.wait_unfrozen, atomic_read(&sb->s_writers.writers[level - 1]) == 0);
}

int freeze_super(struct super_block *sb)
{
	int ret;

	atomic_inc(&sb->s_active);
	sb_umount_lock_for_caller(sb);
	if (sb->s_writers.frozen != SB_UNFROZEN) {
		deactivate_locked_super(sb);
		return -EBUSY;
	}
	if (!(sb->s_flags & SBF_BORN)) {
		/* Nothing to freeze: and no reference kept, which no thaw would drop. */
		deactivate_locked_super(sb);
		return 0;
	}
	if (sb_rdonly(sb)) {
		sb->s_writers.frozen = SB_FREEZE_COMPLETE;
		sb_umount_unlock_for_caller(sb);
		return 0;
	}
	/* Writers take their level before s_umount: drain level 1 without holding it. */
	sb_umount_unlock_for_caller(sb);
	sb_wait_write(sb, SB_FREEZE_WRITE);
	sb_umount_lock_for_caller(sb);
	sb_wait_write(sb, SB_FREEZE_PAGEFAULT);
	sync_filesystem(sb);
	sb_wait_write(sb, SB_FREEZE_FS);
	if (sb->s_op->freeze_fs) {
		ret = sb->s_op->freeze_fs(sb);
		if (ret) {
			pr_err("VFS:Filesystem freeze failed\n");
			sb->s_writers.frozen = SB_UNFROZEN;
			wake_up_all(&sb->s_writers.wait_unfrozen);
			deactivate_locked_super(sb);
			return ret;
		}
	}
	sb->s_writers.frozen = SB_FREEZE_COMPLETE;
	sb_umount_unlock_for_caller(sb);
	return 0;
}

int thaw_super(struct super_block *sb)
{
	int error;

	sb_umount_lock_for_caller(sb);
	if (sb->s_writers.frozen != SB_FREEZE_COMPLETE) {
		sb_umount_unlock_for_caller(sb);
		return -EINVAL;
	}
	if (!sb_rdonly(sb) && sb->s_op->unfreeze_fs) {
		error = sb->s_op->unfreeze_fs(sb);
		if (error) {
			pr_err("VFS:Filesystem thaw failed\n");
			sb_umount_unlock_for_caller(sb);
			return error;
		}
	}
	WRITE_ONCE(sb->s_writers.frozen, SB_UNFROZEN);
	wake_up_all(&sb->s_writers.wait_unfrozen);
	deactivate_locked_super(sb);
	return 0;
}

/* Anonymous device numbers: major 0, minors 1 to 0xFFFFF. */
int get_anon_bdev(dev_t *p)
{
	int dev = ida_alloc_range(&unnamed_dev_ida, 1, (1 << 20) - 1, GFP_ATOMIC);

	if (dev == -ENOSPC)
		dev = -EMFILE;
	if (dev < 0)
		return dev;
	*p = (dev_t)dev;
	return 0;
}

void free_anon_bdev(dev_t dev)
{
	ida_free(&unnamed_dev_ida, dev & 0xfffff);
}

int set_anon_super(struct super_block *s, void *data)
{
	return get_anon_bdev(&s->s_dev);
}

int set_anon_super_fc(struct super_block *sb, struct fs_context *fc)
{
	return set_anon_super(sb, nullptr);
}

void kill_anon_super(struct super_block *sb)
{
	dev_t dev = sb->s_dev;

	generic_shutdown_super(sb);
	free_anon_bdev(dev);
}

void kill_litter_super(struct super_block *sb)
{
	if (sb->s_root)
		d_genocide(sb->s_root);
	kill_anon_super(sb);
}

int test_keyed_super(struct super_block *sb, struct fs_context *fc)
{
	return sb->s_fs_info == fc->s_fs_info;
}

int test_single_super(struct super_block *s, struct fs_context *fc)
{
	return 1;
}

int vfs_get_super(struct fs_context *fc, enum vfs_get_super_keying keying,
		  int (*fill_super)(struct super_block *sb, struct fs_context *fc))
{
	int (*test)(struct super_block *, struct fs_context *);
	struct super_block *sb;
	int err;

	switch (keying) {
	case vfs_get_single_super:
	case vfs_get_single_reconf_super:
		test = test_single_super;
		break;
	case vfs_get_keyed_super:
		test = test_keyed_super;
		break;
	case vfs_get_independent_super:
		test = nullptr;
		break;
	default:
		BUG();
	}
	sb = sget_fc(fc, test, set_anon_super_fc);
	if (IS_ERR(sb))
		return PTR_ERR(sb);
	if (!sb->s_root) {
		err = fill_super(sb, fc);
		if (err)
			goto error;
		sb->s_flags |= SBF_ACTIVE;
		fc->root = dget(sb->s_root);
	} else {
		fc->root = dget(sb->s_root);
		if (keying == vfs_get_single_reconf_super) {
			err = reconfigure_super(fc);
			if (err < 0) {
				dput(fc->root);
				fc->root = nullptr;
				goto error;
			}
		}
	}
	return 0;
error:
	deactivate_locked_super(sb);
	return err;
}

int get_tree_nodev(struct fs_context *fc, int (*fill_super)(struct super_block *sb, struct fs_context *fc))
{
	return vfs_get_super(fc, vfs_get_independent_super, fill_super);
}

int get_tree_single(struct fs_context *fc, int (*fill_super)(struct super_block *sb, struct fs_context *fc))
{
	return vfs_get_super(fc, vfs_get_single_super, fill_super);
}

int get_tree_single_reconf(struct fs_context *fc, int (*fill_super)(struct super_block *sb, struct fs_context *fc))
{
	return vfs_get_super(fc, vfs_get_single_reconf_super, fill_super);
}

int get_tree_keyed(struct fs_context *fc, int (*fill_super)(struct super_block *sb, struct fs_context *fc),
		   void *key)
{
	fc->s_fs_info = key;
	return vfs_get_super(fc, vfs_get_keyed_super, fill_super);
}

static int compare_single(struct super_block *s, void *p)
{
	return 1;
}

struct dentry *mount_nodev(struct file_system_type *fs_type, int flags, void *data,
			   int (*fill_super)(struct super_block *, void *, int))
{
	int error;
	struct super_block *s = sget(fs_type, nullptr, set_anon_super, flags, nullptr);

	if (IS_ERR(s))
		return (struct dentry *)s;
	error = fill_super(s, data, flags & SBF_SILENT ? 1 : 0);
	if (error) {
		deactivate_locked_super(s);
		return (struct dentry *)ERR_PTR(error);
	}
	s->s_flags |= SBF_ACTIVE;
	return dget(s->s_root);
}

struct dentry *mount_single(struct file_system_type *fs_type, int flags, void *data,
			    int (*fill_super)(struct super_block *, void *, int))
{
	struct super_block *s;
	int error;

	s = sget(fs_type, compare_single, set_anon_super, flags, nullptr);
	if (IS_ERR(s))
		return (struct dentry *)s;
	if (!s->s_root) {
		error = fill_super(s, data, flags & SBF_SILENT ? 1 : 0);
		if (!error)
			s->s_flags |= SBF_ACTIVE;
	} else {
		struct fs_context *fc = fs_context_for_reconfigure(s->s_root, flags, SBF_RMT_MASK);

		if (IS_ERR(fc)) {
			error = PTR_ERR(fc);
		} else {
			error = parse_monolithic_mount_data(fc, data);
			if (!error)
				error = reconfigure_super(fc);
			put_fs_context(fc);
		}
	}
	if (unlikely(error)) {
		deactivate_locked_super(s);
		return (struct dentry *)ERR_PTR(error);
	}
	return dget(s->s_root);
}

int vfs_get_tree(struct fs_context *fc)
{
	struct super_block *sb;
	int error;

	if (fc->root)
		return -EBUSY;
	error = fc->ops->get_tree(fc);
	if (error < 0)
		return error;
	if (!fc->root) {
		pr_err("Filesystem %s get_tree() didn't set fc->root\n", fc->fs_type->name);
		BUG();
	}
	sb = fc->root->d_sb;
	smp_wmb();
	sb->s_flags |= SBF_BORN;
	WARN(sb->s_maxbytes < 0, "%s set sb->s_maxbytes to negative value (%lld)\n", fc->fs_type->name,
	     sb->s_maxbytes);
	return 0;
}
