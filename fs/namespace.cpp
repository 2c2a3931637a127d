/*
 * Mounts and mount namespaces: the mount record and its hashes, counts
 * and delayed release, write access, mounts made from contexts, the
 * namespaces, and the changes of a tree's shape (attach, clone, detach).
 *
 * Tree changes hold namespace_sem for writing and change links under
 * mount_lock; what they drop (dentries, tree references) is collected
 * and released by namespace_unlock once the semaphore is free.
 */
#include <vemro/fs.h>
#include <vemro/fs_context.h>
#include <vemro/fs_struct.h>
#include <vemro/fs_pin.h>
#include <vemro/dcache.h>
#include <vemro/file.h>
#include <vemro/slab.h>
#include <vemro/idr.h>
#include <vemro/large_hash.h>
#include <vemro/rcupdate.h>
#include <vemro/rculist.h>
#include <vemro/cache.h>
#include <vemro/task_work.h>
#include <vemro/workqueue.h>
#include <vemro/sched.h>
#include <vemro/nsproxy.h>
#include <vemro/user_namespace.h>
#include <vemro/cred.h>
#include <vemro/capability.h>
#include <vemro/kstrtox.h>
#include <vemro/string.h>
#include <vemro/printk.h>
#include <vemro/init.h>
#include <vemro/bug.h>
#include <vemro/errno.h>
#include <vemro/err.h>
#include "internal.h"
#include "mount.h"
#include <uapi/vemro/sched.h>
#include <vemro/proc_ns.h>

constinit DEFINE_SEQLOCK(mount_lock);
constinit DECLARE_RWSEM(namespace_sem);
int sysctl_mount_max __read_mostly = 100000;

static unsigned int m_hash_mask __read_mostly;
static unsigned int m_hash_shift __read_mostly;
static unsigned int mp_hash_mask __read_mostly;
static unsigned int mp_hash_shift __read_mostly;
static struct hlist_head *mount_hashtable __guarded_by(mount_lock.lock);
static struct hlist_head *mountpoint_hashtable __guarded_by(mount_lock.lock);
static struct kmem_cache *mnt_cache __read_mostly;
static constinit DEFINE_IDA(mnt_id_ida);
static constinit DEFINE_IDA(mnt_group_ida);
static constinit atomic64_t mnt_ns_seq = {1};
static u64 event;
static unsigned long mhash_entries;
static unsigned long mphash_entries;

/* Released by namespace_unlock, after namespace_sem. */
static struct hlist_head unmounted __guarded_by(namespace_sem);
static struct list_head ex_mountpoints __guarded_by(namespace_sem) = LIST_HEAD_INIT(ex_mountpoints);

static int __init set_mhash_entries(char *str)
{
	if (!str)
		return 0;
	mhash_entries = simple_strtoul(str, &str, 0);
	return 1;
}
__setup("mhash_entries=", set_mhash_entries);

static int __init set_mphash_entries(char *str)
{
	if (!str)
		return 0;
	mphash_entries = simple_strtoul(str, &str, 0);
	return 1;
}
__setup("mphash_entries=", set_mphash_entries);

void namespace_lock(void) __acquires(namespace_sem)
{
	down_write(&namespace_sem);
}

/* Take @mnt off the mount hash; lookups standing on it keep walking. */
static void unhash_mnt_hash(struct mount *mnt) __requires(mount_lock.lock)
{
	if (!hlist_unhashed(&mnt->mnt_hash)) {
		__hlist_del(&mnt->mnt_hash);
		mnt->mnt_hash.pprev = nullptr;
	}
}

static struct hlist_head *m_hash(struct vfsmount *mnt, struct dentry *dentry) __requires(mount_lock.lock)
{
	unsigned long tmp = ((unsigned long)mnt / L1_CACHE_BYTES);

	tmp += ((unsigned long)dentry / L1_CACHE_BYTES);
	tmp = tmp + (tmp >> m_hash_shift);
	return &mount_hashtable[tmp & m_hash_mask];
}

static struct hlist_head *mp_hash(struct dentry *dentry) __requires(mount_lock.lock)
{
	unsigned long tmp = ((unsigned long)dentry / L1_CACHE_BYTES);

	tmp = tmp + (tmp >> mp_hash_shift);
	return &mountpoint_hashtable[tmp & mp_hash_mask];
}

static struct mount *alloc_vfsmnt(const char *name)
{
	struct mount *mnt = (struct mount *)kmem_cache_alloc(mnt_cache, GFP_KERNEL | __GFP_ZERO);
	int err;

	if (!mnt)
		return nullptr;
	err = ida_alloc(&mnt_id_ida, GFP_KERNEL);
	if (err < 0)
		goto out_free_cache;
	mnt->mnt_id = err;
	if (name) {
		mnt->mnt_devname = kstrdup_const(name, GFP_KERNEL);
		if (!mnt->mnt_devname)
			goto out_free_id;
	}
	atomic_set(&mnt->mnt_count, 1);
	atomic_set(&mnt->mnt_writers, 0);
	INIT_HLIST_NODE(&mnt->mnt_hash);
	INIT_LIST_HEAD(&mnt->mnt_child);
	INIT_LIST_HEAD(&mnt->mnt_mounts);
	INIT_LIST_HEAD(&mnt->mnt_list);
	INIT_LIST_HEAD(&mnt->mnt_expire);
	INIT_LIST_HEAD(&mnt->mnt_share);
	INIT_LIST_HEAD(&mnt->mnt_slave_list);
	INIT_LIST_HEAD(&mnt->mnt_slave);
	INIT_HLIST_NODE(&mnt->mnt_mp_list);
	INIT_LIST_HEAD(&mnt->mnt_umounting);
	INIT_LIST_HEAD(&mnt->mnt_instance);
	INIT_HLIST_HEAD(&mnt->mnt_stuck_children);
	INIT_HLIST_HEAD(&mnt->mnt_pins);
	return mnt;

out_free_id:
	ida_free(&mnt_id_ida, mnt->mnt_id);
out_free_cache:
	kmem_cache_free(mnt_cache, mnt);
	return nullptr;
}

static void free_vfsmnt(struct mount *mnt)
{
	kfree_const(mnt->mnt_devname);
	kmem_cache_free(mnt_cache, mnt);
}

static void delayed_free_vfsmnt(struct rcu_head *head)
{
	free_vfsmnt(container_of(head, struct mount, mnt_rcu));
}

int mnt_get_count(struct mount *mnt)
{
	return atomic_read(&mnt->mnt_count);
}

struct mount *__lookup_mnt_locked(struct vfsmount *mnt, struct dentry *dentry)
{
	struct hlist_head *head = m_hash(mnt, dentry);
	struct mount *p;

	hlist_for_each_entry(p, head, mnt_hash)
		if (&p->mnt_parent->mnt == mnt && p->mnt_mountpoint == dentry)
			return p;
	return nullptr;
}

struct mount *__lookup_mnt(struct vfsmount *mnt, struct dentry *dentry)
{
	/* Chains change under the hash lock: readers take it as exclusive readers. */
	spin_guard g(&mount_lock.lock);

	return __lookup_mnt_locked(mnt, dentry);
}

/* The mount on @path, referenced; namespace_sem keeps the tree still. */
static struct vfsmount *lookup_mnt_locked(const struct path *path) __requires(namespace_sem)
{
	struct mount *child_mnt = __lookup_mnt(path->mnt, path->dentry);

	return child_mnt ? mntget(&child_mnt->mnt) : nullptr;
}

/* The mount belongs to the caller's namespace. */
static bool check_mnt(struct mount *mnt)
{
	return mnt->mnt_ns == current->nsproxy->mnt_ns;
}

struct vfsmount *lookup_mnt(const struct path *path)
{
	struct mount *child_mnt;
	struct vfsmount *m = nullptr;

	/* Found and referenced under namespace_sem, so it cannot be released meanwhile. */
	down_read(&namespace_sem);
	child_mnt = __lookup_mnt(path->mnt, path->dentry);
	if (child_mnt)
		m = mntget(&child_mnt->mnt);
	up_read(&namespace_sem);
	return m;
}

bool path_is_mountpoint(const struct path *path)
{
	struct mount *m;

	if (!d_mountpoint(path->dentry))
		return false;
	m = __lookup_mnt(path->mnt, path->dentry);
	return m && !(m->mnt.mnt_flags & MNT_SYNC_UMOUNT);
}

/* Write access. */

bool __mnt_is_readonly(struct vfsmount *mnt)
{
	return (mnt->mnt_flags & MNT_READONLY) || sb_rdonly(mnt->mnt_sb);
}

int __mnt_want_write(struct vfsmount *m)
{
	struct mount *mnt = real_mount(m);

	atomic_inc(&mnt->mnt_writers);
	smp_mb();
	while (READ_ONCE(mnt->mnt.mnt_flags) & MNT_WRITE_HOLD)
		cpu_relax();
	smp_rmb();
	if (READ_ONCE(m->mnt_sb->s_readonly_remount) || __mnt_is_readonly(m)) {
		atomic_dec(&mnt->mnt_writers);
		return -EROFS;
	}
	return 0;
}

int mnt_want_write(struct vfsmount *m)
{
	int ret;

	sb_start_write(m->mnt_sb);
	ret = __mnt_want_write(m);
	if (ret)
		sb_end_write(m->mnt_sb);
	return ret;
}

int mnt_clone_write(struct vfsmount *mnt)
{
	if (__mnt_is_readonly(mnt))
		return -EROFS;
	atomic_inc(&real_mount(mnt)->mnt_writers);
	return 0;
}

void __mnt_drop_write(struct vfsmount *mnt)
{
	atomic_dec(&real_mount(mnt)->mnt_writers);
}

void mnt_drop_write(struct vfsmount *mnt)
{
	__mnt_drop_write(mnt);
	sb_end_write(mnt->mnt_sb);
}

int sb_prepare_remount_readonly(struct super_block *sb)
{
	struct mount *mnt;
	int err = 0;

	if (atomic_long_read(&sb->s_remove_count))
		return -EBUSY;
	lock_mount_hash();
	list_for_each_entry(mnt, &sb->s_mounts, mnt_instance) {
		if (!(mnt->mnt.mnt_flags & MNT_READONLY)) {
			mnt->mnt.mnt_flags |= MNT_WRITE_HOLD;
			smp_mb();
			if (atomic_read(&mnt->mnt_writers) > 0) {
				err = -EBUSY;
				break;
			}
		}
	}
	if (!err && atomic_long_read(&sb->s_remove_count))
		err = -EBUSY;
	if (!err) {
		sb->s_readonly_remount = 1;
		smp_wmb();
	}
	list_for_each_entry(mnt, &sb->s_mounts, mnt_instance) {
		if (mnt->mnt.mnt_flags & MNT_WRITE_HOLD)
			mnt->mnt.mnt_flags &= ~MNT_WRITE_HOLD;
	}
	unlock_mount_hash();
	return err;
}

/* References and the final release. */

struct vfsmount *mntget(struct vfsmount *mnt)
{
	if (mnt)
		atomic_inc(&real_mount(mnt)->mnt_count);
	return mnt;
}

static void cleanup_mnt(struct mount *mnt)
{
	struct hlist_node *p;
	struct mount *m;

	WARN_ON(atomic_read(&mnt->mnt_writers));
	if (unlikely(!hlist_empty(&mnt->mnt_pins)))
		mnt_pin_kill(&mnt->mnt_pins);
	hlist_for_each_entry_safe(m, p, &mnt->mnt_stuck_children, mnt_umount) {
		hlist_del(&m->mnt_umount);
		mntput(&m->mnt);
	}
	dput(mnt->mnt.mnt_root);
	deactivate_super(mnt->mnt.mnt_sb);
	ida_free(&mnt_id_ida, mnt->mnt_id);
	call_rcu(&mnt->mnt_rcu, delayed_free_vfsmnt);
}

static void __cleanup_mnt(struct rcu_head *head)
{
	cleanup_mnt(container_of(head, struct mount, mnt_rcu));
}

static constinit LLIST_HEAD(delayed_mntput_list);

static void delayed_mntput(struct work_struct *unused)
{
	struct llist_node *node = llist_del_all(&delayed_mntput_list);

	while (node) {
		struct mount *m = llist_entry(node, struct mount, mnt_llist);

		node = node->next;
		cleanup_mnt(m);
	}
}
static DECLARE_DELAYED_WORK(delayed_mntput_work, delayed_mntput);

static void __put_mountpoint(struct mountpoint *mp, struct list_head *list) __requires(mount_lock.lock);

static void mntput_no_expire(struct mount *mnt)
{
	LIST_HEAD(list);

	if (likely(READ_ONCE(mnt->mnt_ns))) {
		/* In a namespace (or internal): the tree holds a reference, this is not the last. */
		atomic_dec(&mnt->mnt_count);
		return;
	}
	lock_mount_hash();
	smp_mb();
	if (!atomic_dec_and_test(&mnt->mnt_count) || (mnt->mnt.mnt_flags & MNT_DOOMED)) {
		unlock_mount_hash();
		return;
	}
	mnt->mnt.mnt_flags |= MNT_DOOMED;
	list_del(&mnt->mnt_instance);
	if (unlikely(!list_empty(&mnt->mnt_mounts))) {
		struct mount *p, *tmp;

		list_for_each_entry_safe(p, tmp, &mnt->mnt_mounts, mnt_child) {
			struct mountpoint *mp;

			list_del_init(&p->mnt_child);
			unhash_mnt_hash(p);
			mp = p->mnt_mp;
			p->mnt_parent = p;
			p->mnt_mountpoint = p->mnt.mnt_root;
			hlist_del_init(&p->mnt_mp_list);
			p->mnt_mp = nullptr;
			if (mp)
				__put_mountpoint(mp, &list);
			hlist_add_head(&p->mnt_umount, &mnt->mnt_stuck_children);
		}
	}
	unlock_mount_hash();
	while (!list_empty(&list)) {
		struct dentry *d = list_first_entry(&list, struct dentry, d_lru);

		list_del_init(&d->d_lru);
		dput(d);
	}

	if (likely(!(mnt->mnt.mnt_flags & MNT_INTERNAL))) {
		struct task_struct *task = current;

		if (likely(!(task->flags & PF_KTHREAD))) {
			init_task_work(&mnt->mnt_rcu, __cleanup_mnt);
			if (!task_work_add(task, &mnt->mnt_rcu, true))
				return;
		}
		if (llist_add(&mnt->mnt_llist, &delayed_mntput_list))
			schedule_delayed_work(&delayed_mntput_work, 1);
		return;
	}
	cleanup_mnt(mnt);
}

void mntput(struct vfsmount *mnt)
{
	if (mnt) {
		struct mount *m = real_mount(mnt);

		if (unlikely(m->mnt_expiry_mark))
			m->mnt_expiry_mark = 0;
		mntput_no_expire(m);
	}
}

void path_get(const struct path *path)
{
	mntget(path->mnt);
	dget(path->dentry);
}

void path_put(const struct path *path)
{
	dput(path->dentry);
	mntput(path->mnt);
}

/* Mounts made from contexts. */

struct vfsmount *vfs_create_mount(struct fs_context *fc)
{
	struct mount *mnt;

	if (!fc->root)
		return (struct vfsmount *)ERR_PTR(-EINVAL);
	mnt = alloc_vfsmnt(fc->source ? fc->source : "none");
	if (!mnt)
		return (struct vfsmount *)ERR_PTR(-ENOMEM);
	if (fc->sb_flags & SBF_KERNMOUNT)
		mnt->mnt.mnt_flags = MNT_INTERNAL;
	atomic_inc(&fc->root->d_sb->s_active);
	mnt->mnt.mnt_sb = fc->root->d_sb;
	mnt->mnt.mnt_root = dget(fc->root);
	mnt->mnt_mountpoint = mnt->mnt.mnt_root;
	mnt->mnt_parent = mnt;
	lock_mount_hash();
	list_add_tail(&mnt->mnt_instance, &mnt->mnt.mnt_sb->s_mounts);
	unlock_mount_hash();
	return &mnt->mnt;
}

struct vfsmount *fc_mount(struct fs_context *fc)
{
	int err = vfs_get_tree(fc);

	if (!err) {
		sb_umount_unlock_for_caller(fc->root->d_sb);
		return vfs_create_mount(fc);
	}
	return (struct vfsmount *)ERR_PTR(err);
}

struct vfsmount *vfs_kern_mount(struct file_system_type *type, int flags, const char *name, void *data)
{
	struct fs_context *fc;
	struct vfsmount *mnt;
	int ret = 0;

	if (!type)
		return (struct vfsmount *)ERR_PTR(-EINVAL);
	fc = fs_context_for_mount(type, flags);
	if (IS_ERR(fc))
		return (struct vfsmount *)fc;
	if (name)
		ret = vfs_parse_fs_string(fc, "source", name, strlen(name));
	if (!ret)
		ret = parse_monolithic_mount_data(fc, data);
	if (!ret)
		mnt = fc_mount(fc);
	else
		mnt = (struct vfsmount *)ERR_PTR(ret);
	put_fs_context(fc);
	return mnt;
}

struct vfsmount *vfs_submount(const struct dentry *mountpoint, struct file_system_type *type, const char *name,
			      void *data)
{
	if (mountpoint->d_sb->s_user_ns != &init_user_ns)
		return (struct vfsmount *)ERR_PTR(-EPERM);
	return vfs_kern_mount(type, SBF_SUBMOUNT, name, data);
}

struct vfsmount *kern_mount(struct file_system_type *type)
{
	struct vfsmount *mnt = vfs_kern_mount(type, SBF_KERNMOUNT, type->name, nullptr);

	if (!IS_ERR(mnt))
		real_mount(mnt)->mnt_ns = MNT_NS_INTERNAL;
	return mnt;
}

void kern_unmount(struct vfsmount *mnt)
{
	if (!IS_ERR_OR_NULL(mnt)) {
		real_mount(mnt)->mnt_ns = nullptr;
		synchronize_rcu();
		mntput(mnt);
	}
}

/* Mount points. */

static struct mountpoint *lookup_mountpoint(struct dentry *dentry) __requires(mount_lock.lock)
{
	struct hlist_head *chain = mp_hash(dentry);
	struct mountpoint *mp;

	hlist_for_each_entry(mp, chain, m_hash) {
		if (mp->m_dentry == dentry) {
			mp->m_count++;
			return mp;
		}
	}
	return nullptr;
}

struct mountpoint *get_mountpoint(struct dentry *dentry)
{
	struct mountpoint *mp, *new_mp = nullptr;
	int ret;

	if (d_mountpoint(dentry)) {
		if (d_unlinked(dentry))
			return (struct mountpoint *)ERR_PTR(-ENOENT);
mountpoint:
		lock_mount_hash();
		mp = lookup_mountpoint(dentry);
		unlock_mount_hash();
		if (mp)
			goto done;
	}
	if (!new_mp)
		new_mp = (struct mountpoint *)kmalloc(sizeof(struct mountpoint), GFP_KERNEL);
	if (!new_mp)
		return (struct mountpoint *)ERR_PTR(-ENOMEM);
	ret = d_set_mounted(dentry);
	if (ret == -EBUSY)
		goto mountpoint;
	mp = (struct mountpoint *)ERR_PTR(ret);
	if (ret)
		goto done;
	lock_mount_hash();
	new_mp->m_dentry = dget(dentry);
	new_mp->m_count = 1;
	hlist_add_head(&new_mp->m_hash, mp_hash(dentry));
	INIT_HLIST_HEAD(&new_mp->m_list);
	unlock_mount_hash();
	mp = new_mp;
	new_mp = nullptr;
done:
	kfree(new_mp);
	return mp;
}

static void __put_mountpoint(struct mountpoint *mp, struct list_head *list)
{
	if (!--mp->m_count) {
		struct dentry *dentry = mp->m_dentry;

		BUG_ON(!hlist_empty(&mp->m_list));
		d_clear_mounted(dentry);
		list_add_tail(&dentry->d_lru, list);
		hlist_del(&mp->m_hash);
		kfree(mp);
	}
}

static void put_mountpoint_ex(struct mountpoint *mp) __requires(mount_lock.lock) __requires(namespace_sem)
{
	__put_mountpoint(mp, &ex_mountpoints);
}

void put_mountpoint(struct mountpoint *mp)
{
	LIST_HEAD(list);

	lock_mount_hash();
	__put_mountpoint(mp, &list);
	unlock_mount_hash();
	while (!list_empty(&list)) {
		struct dentry *d = list_first_entry(&list, struct dentry, d_lru);

		list_del_init(&d->d_lru);
		dput(d);
	}
}

/* Linking. */

static struct mountpoint *unhash_mnt(struct mount *mnt) __requires(mount_lock.lock)
{
	struct mountpoint *mp;

	mnt->mnt_parent = mnt;
	mnt->mnt_mountpoint = mnt->mnt.mnt_root;
	list_del_init(&mnt->mnt_child);
	unhash_mnt_hash(mnt);
	hlist_del_init(&mnt->mnt_mp_list);
	mp = mnt->mnt_mp;
	mnt->mnt_mp = nullptr;
	return mp;
}

static void umount_mnt(struct mount *mnt) __requires(mount_lock.lock) __requires(namespace_sem)
{
	struct mountpoint *mp = unhash_mnt(mnt);

	if (mp)
		__put_mountpoint(mp, &ex_mountpoints);
}

void mnt_set_mountpoint(struct mount *mnt, struct mountpoint *mp, struct mount *child_mnt)
{
	mp->m_count++;
	mntget(&mnt->mnt);
	child_mnt->mnt_mountpoint = mp->m_dentry;
	child_mnt->mnt_parent = mnt;
	child_mnt->mnt_mp = mp;
	hlist_add_head(&child_mnt->mnt_mp_list, &mp->m_list);
}

static void __attach_mnt(struct mount *mnt, struct mount *parent) __requires(mount_lock.lock)
{
	hlist_add_head_rcu(&mnt->mnt_hash, m_hash(&parent->mnt, mnt->mnt_mountpoint));
	list_add_tail(&mnt->mnt_child, &parent->mnt_mounts);
}

static void attach_mnt(struct mount *mnt, struct mount *parent, struct mountpoint *mp) __requires(mount_lock.lock)
{
	mnt_set_mountpoint(parent, mp, mnt);
	__attach_mnt(mnt, parent);
}

void mnt_change_mountpoint(struct mount *parent, struct mountpoint *mp, struct mount *mnt)
{
	struct mountpoint *old_mp = mnt->mnt_mp;
	struct mount *old_parent = mnt->mnt_parent;

	list_del_init(&mnt->mnt_child);
	hlist_del_init(&mnt->mnt_mp_list);
	unhash_mnt_hash(mnt);
	attach_mnt(mnt, parent, mp);
	__put_mountpoint(old_mp, &ex_mountpoints);
	atomic_dec(&old_parent->mnt_count);
}

static void commit_tree(struct mount *mnt) __requires(mount_lock.lock)
{
	struct mount *parent = mnt->mnt_parent;
	struct mount *m;
	LIST_HEAD(head);
	struct mnt_namespace *n = parent->mnt_ns;

	BUG_ON(parent == mnt);
	list_add_tail(&head, &mnt->mnt_list);
	list_for_each_entry(m, &head, mnt_list)
		m->mnt_ns = n;
	list_splice(&head, n->list.prev);
	n->mounts += n->pending_mounts;
	n->pending_mounts = 0;
	__attach_mnt(mnt, parent);
	touch_mnt_namespace(n);
}

struct mount *next_mnt(struct mount *p, struct mount *root)
{
	struct list_head *next = p->mnt_mounts.next;

	if (next == &p->mnt_mounts) {
		while (1) {
			if (p == root)
				return nullptr;
			next = p->mnt_child.next;
			if (next != &p->mnt_parent->mnt_mounts)
				break;
			p = p->mnt_parent;
		}
	}
	return list_entry(next, struct mount, mnt_child);
}

static struct mount *skip_mnt_tree(struct mount *p)
{
	struct list_head *prev = p->mnt_mounts.prev;

	while (prev != &p->mnt_mounts) {
		p = list_entry(prev, struct mount, mnt_child);
		prev = p->mnt_mounts.prev;
	}
	return p;
}

/* Peer-group ids. */

static int mnt_alloc_group_id(struct mount *mnt)
{
	int res = ida_alloc_range(&mnt_group_ida, 1, INT_MAX, GFP_KERNEL);

	if (res < 0)
		return res;
	mnt->mnt_group_id = res;
	return 0;
}

void mnt_release_group_id(struct mount *mnt)
{
	ida_free(&mnt_group_ida, mnt->mnt_group_id);
	mnt->mnt_group_id = 0;
}

void cleanup_group_ids(struct mount *mnt, struct mount *end)
{
	struct mount *p;

	for (p = mnt; p != end; p = next_mnt(p, mnt)) {
		if (p->mnt_group_id && !IS_MNT_SHARED(p))
			mnt_release_group_id(p);
	}
}

int invent_group_ids(struct mount *mnt, bool recurse)
{
	struct mount *p;

	for (p = mnt; p; p = recurse ? next_mnt(p, mnt) : nullptr) {
		if (!p->mnt_group_id && !IS_MNT_SHARED(p)) {
			int err = mnt_alloc_group_id(p);

			if (err) {
				cleanup_group_ids(mnt, p);
				return err;
			}
		}
	}
	return 0;
}

int count_mounts(struct mnt_namespace *ns, struct mount *mnt)
{
	unsigned int max = READ_ONCE(sysctl_mount_max);
	unsigned int mounts = 0, old, pending, sum;
	struct mount *p;

	for (p = mnt; p; p = next_mnt(p, mnt))
		mounts++;
	old = ns->mounts;
	pending = ns->pending_mounts;
	sum = old + pending;
	if ((old > sum) || (pending > sum) || (max < sum) || (mounts > (max - sum)))
		return -ENOSPC;
	ns->pending_mounts = pending + mounts;
	return 0;
}

static void lock_mnt_tree(struct mount *mnt)
{
	struct mount *p;

	for (p = mnt; p; p = next_mnt(p, mnt)) {
		int flags = p->mnt.mnt_flags;

		flags |= MNT_LOCK_ATIME;
		if (flags & MNT_READONLY)
			flags |= MNT_LOCK_READONLY;
		if (flags & MNT_NODEV)
			flags |= MNT_LOCK_NODEV;
		if (flags & MNT_NOSUID)
			flags |= MNT_LOCK_NOSUID;
		if (flags & MNT_NOEXEC)
			flags |= MNT_LOCK_NOEXEC;
		if (list_empty(&p->mnt_expire))
			flags |= MNT_LOCKED;
		p->mnt.mnt_flags = flags;
	}
}

/* Cloning. */

static struct mount *clone_mnt(struct mount *old, struct dentry *root, int flag)
{
	struct super_block *sb = old->mnt.mnt_sb;
	struct mount *mnt;
	int err;

	mnt = alloc_vfsmnt(old->mnt_devname);
	if (!mnt)
		return (struct mount *)ERR_PTR(-ENOMEM);
	if (flag & (CL_SLAVE | CL_PRIVATE | CL_SHARED_TO_SLAVE))
		mnt->mnt_group_id = 0;
	else
		mnt->mnt_group_id = old->mnt_group_id;
	if ((flag & CL_MAKE_SHARED) && !mnt->mnt_group_id) {
		err = mnt_alloc_group_id(mnt);
		if (err)
			goto out_free;
	}
	mnt->mnt.mnt_flags = old->mnt.mnt_flags;
	mnt->mnt.mnt_flags &= ~(MNT_WRITE_HOLD | MNT_MARKED | MNT_INTERNAL);
	atomic_inc(&sb->s_active);
	mnt->mnt.mnt_sb = sb;
	mnt->mnt.mnt_root = dget(root);
	mnt->mnt_mountpoint = mnt->mnt.mnt_root;
	mnt->mnt_parent = mnt;
	lock_mount_hash();
	list_add_tail(&mnt->mnt_instance, &sb->s_mounts);
	unlock_mount_hash();

	if ((flag & CL_SLAVE) || ((flag & CL_SHARED_TO_SLAVE) && IS_MNT_SHARED(old))) {
		list_add(&mnt->mnt_slave, &old->mnt_slave_list);
		mnt->mnt_master = old;
		CLEAR_MNT_SHARED(mnt);
	} else if (!(flag & CL_PRIVATE)) {
		if ((flag & CL_MAKE_SHARED) || IS_MNT_SHARED(old))
			list_add(&mnt->mnt_share, &old->mnt_share);
		if (IS_MNT_SLAVE(old))
			list_add(&mnt->mnt_slave, &old->mnt_slave);
		mnt->mnt_master = old->mnt_master;
	} else {
		CLEAR_MNT_SHARED(mnt);
	}
	if (flag & CL_MAKE_SHARED) {
		mnt->mnt.mnt_flags &= ~MNT_UNBINDABLE;
		mnt->mnt.mnt_flags |= MNT_SHARED;
	}
	if ((flag & CL_EXPIRE) && !list_empty(&old->mnt_expire))
		list_add(&mnt->mnt_expire, &old->mnt_expire);
	return mnt;

out_free:
	ida_free(&mnt_id_ida, mnt->mnt_id);
	free_vfsmnt(mnt);
	return (struct mount *)ERR_PTR(err);
}

struct mount *copy_tree(struct mount *mnt, struct dentry *dentry, int flag)
{
	struct mount *res, *p, *q, *r, *parent;

	if (!(flag & CL_COPY_UNBINDABLE) && IS_MNT_UNBINDABLE(mnt))
		return (struct mount *)ERR_PTR(-EINVAL);
	res = q = clone_mnt(mnt, dentry, flag);
	if (IS_ERR(q))
		return q;
	q->mnt_mountpoint = mnt->mnt_mountpoint;

	p = mnt;
	list_for_each_entry(r, &mnt->mnt_mounts, mnt_child) {
		struct mount *s;

		if (!is_subdir(r->mnt_mountpoint, dentry))
			continue;
		for (s = r; s; s = next_mnt(s, r)) {
			if (!(flag & CL_COPY_UNBINDABLE) && IS_MNT_UNBINDABLE(s)) {
				if (s->mnt.mnt_flags & MNT_LOCKED) {
					q = (struct mount *)ERR_PTR(-EPERM);
					goto out;
				}
				s = skip_mnt_tree(s);
				continue;
			}
			while (p != s->mnt_parent) {
				p = p->mnt_parent;
				q = q->mnt_parent;
			}
			p = s;
			parent = q;
			q = clone_mnt(p, p->mnt.mnt_root, flag);
			if (IS_ERR(q))
				goto out;
			lock_mount_hash();
			list_add_tail(&q->mnt_list, &res->mnt_list);
			attach_mnt(q, parent, p->mnt_mp);
			unlock_mount_hash();
		}
	}
	return res;
out:
	if (res) {
		lock_mount_hash();
		umount_tree(res, UMOUNT_SYNC);
		unlock_mount_hash();
	}
	return q;
}

/* Attaching. */

int attach_recursive_mnt(struct mount *source_mnt, struct mount *dest_mnt, struct mountpoint *dest_mp,
			 bool moving)
{
	HLIST_HEAD(tree_list);
	struct mnt_namespace *ns = dest_mnt->mnt_ns;
	struct mountpoint *smp;
	struct mount *child, *p;
	struct hlist_node *n;
	int err;

	smp = get_mountpoint(source_mnt->mnt.mnt_root);
	if (IS_ERR(smp))
		return PTR_ERR(smp);
	if (!moving) {
		err = count_mounts(ns, source_mnt);
		if (err)
			goto out;
	}
	if (IS_MNT_SHARED(dest_mnt)) {
		err = invent_group_ids(source_mnt, true);
		if (err)
			goto out;
		err = propagate_mnt(dest_mnt, dest_mp, source_mnt, &tree_list);
		lock_mount_hash();
		if (err)
			goto out_cleanup_ids;
		for (p = source_mnt; p; p = next_mnt(p, source_mnt)) {
			p->mnt.mnt_flags &= ~MNT_UNBINDABLE;
			p->mnt.mnt_flags |= MNT_SHARED;
		}
	} else {
		lock_mount_hash();
	}
	if (moving) {
		unhash_mnt(source_mnt);
		attach_mnt(source_mnt, dest_mnt, dest_mp);
		touch_mnt_namespace(source_mnt->mnt_ns);
	} else {
		if (source_mnt->mnt_ns) {
			/* Leave the (anonymous) namespace the tree was built in. */
			list_del_init(&source_mnt->mnt_ns->list);
		}
		mnt_set_mountpoint(dest_mnt, dest_mp, source_mnt);
		commit_tree(source_mnt);
	}
	hlist_for_each_entry_safe(child, n, &tree_list, mnt_hash) {
		struct mount *q;

		hlist_del_init(&child->mnt_hash);
		q = __lookup_mnt_locked(&child->mnt_parent->mnt, child->mnt_mountpoint);
		if (q)
			mnt_change_mountpoint(child, smp, q);
		if (child->mnt_parent->mnt_ns->user_ns != ns->user_ns)
			lock_mnt_tree(child);
		child->mnt.mnt_flags &= ~MNT_LOCKED;
		commit_tree(child);
	}
	__put_mountpoint(smp, &ex_mountpoints);
	unlock_mount_hash();
	return 0;

out_cleanup_ids:
	while (!hlist_empty(&tree_list)) {
		child = hlist_entry(tree_list.first, struct mount, mnt_hash);
		child->mnt_parent->mnt_ns->pending_mounts = 0;
		umount_tree(child, UMOUNT_SYNC);
	}
	unlock_mount_hash();
	cleanup_group_ids(source_mnt, nullptr);
out:
	ns->pending_mounts = 0;
	lock_mount_hash();
	__put_mountpoint(smp, &ex_mountpoints);
	unlock_mount_hash();
	return err;
}

static int graft_tree(struct mount *mnt, struct mount *p, struct mountpoint *mp) __requires(namespace_sem)
{
	if (mnt->mnt.mnt_sb->s_flags & SBF_NOUSER)
		return -EINVAL;
	if (d_is_dir(mp->m_dentry) != d_is_dir(mnt->mnt.mnt_root))
		return -ENOTDIR;
	return attach_recursive_mnt(mnt, p, mp, false);
}

/* Graft onto the mount point @mp of @path; namespace_sem held. */
static int do_add_mount_locked(struct mount *newmnt, struct path *path, struct mountpoint *mp, int mnt_flags)
	__requires(namespace_sem)
{
	struct mount *parent = real_mount(path->mnt);

	if (unlikely(!check_mnt(parent))) {
		if (!(mnt_flags & MNT_SHRINKABLE) || !parent->mnt_ns)
			return -EINVAL;
	}
	if (path->mnt->mnt_sb == newmnt->mnt.mnt_sb && path->mnt->mnt_root == path->dentry)
		return -EBUSY;
	if (d_is_symlink(newmnt->mnt.mnt_root))
		return -EINVAL;
	newmnt->mnt.mnt_flags = mnt_flags;
	return graft_tree(newmnt, parent, mp);
}

/*
 * Mount @newmnt on @path: with the directory's inode lock and
 * namespace_sem held, on the topmost mount already there.
 */
int do_add_mount(struct mount *newmnt, struct path *path, int mnt_flags)
{
	mnt_flags &= ~MNT_INTERNAL_FLAGS;
	for (;;) {
		struct dentry *dentry = path->dentry;
		struct inode *dir = dentry->d_inode;
		struct vfsmount *m;

		inode_lock(dir);
		if (unlikely(dentry->d_flags & DCF_CANT_MOUNT)) {
			inode_unlock(dir);
			return -ENOENT;
		}
		namespace_lock();
		m = lookup_mnt_locked(path);
		if (likely(!m)) {
			struct mountpoint *mp = get_mountpoint(dentry);
			int err;

			if (IS_ERR(mp)) {
				err = PTR_ERR(mp);
			} else {
				err = do_add_mount_locked(newmnt, path, mp, mnt_flags);
				lock_mount_hash();
				__put_mountpoint(mp, &ex_mountpoints);
				unlock_mount_hash();
			}
			namespace_unlock();
			inode_unlock(dir);
			return err;
		}
		namespace_unlock();
		inode_unlock(dir);
		path_put(path);
		path->mnt = m;
		path->dentry = dget(m->mnt_root);
	}
}

/* Detaching. */

void umount_tree(struct mount *mnt, int how)
{
	LIST_HEAD(tmp_list);
	struct mount *p;

	if (how & UMOUNT_PROPAGATE)
		propagate_mount_unlock(mnt);
	for (p = mnt; p; p = next_mnt(p, mnt)) {
		p->mnt.mnt_flags |= MNT_UMOUNT;
		list_move(&p->mnt_list, &tmp_list);
	}
	list_for_each_entry(p, &tmp_list, mnt_list)
		list_del_init(&p->mnt_child);
	if (how & UMOUNT_PROPAGATE)
		propagate_umount(&tmp_list);

	while (!list_empty(&tmp_list)) {
		struct mnt_namespace *ns;
		bool disconnect;

		p = list_first_entry(&tmp_list, struct mount, mnt_list);
		list_del_init(&p->mnt_expire);
		list_del_init(&p->mnt_list);
		ns = p->mnt_ns;
		if (ns && ns != MNT_NS_INTERNAL) {
			ns->mounts--;
			if (ns->event != event) {
				ns->event = event;
				wake_up_interruptible(&ns->poll);
			}
		}
		p->mnt_ns = nullptr;
		if (how & UMOUNT_SYNC)
			p->mnt.mnt_flags |= MNT_SYNC_UMOUNT;
		disconnect = (how & UMOUNT_SYNC) || !mnt_has_parent(p) ||
			     !(p->mnt_parent->mnt.mnt_flags & MNT_UMOUNT) ||
			     !((how & UMOUNT_CONNECTED) || IS_MNT_LOCKED(p));
		hlist_add_head(&p->mnt_umount, disconnect ? &unmounted : &p->mnt_parent->mnt_stuck_children);
		if (mnt_has_parent(p)) {
			atomic_dec(&p->mnt_parent->mnt_count);
			if (!disconnect) {
				/* Stays with its parent until the parent is released. */
				list_add_tail(&p->mnt_child, &p->mnt_parent->mnt_mounts);
				hlist_del_init(&p->mnt_umount);
			} else {
				umount_mnt(p);
			}
		}
		change_mnt_propagation(p, MS_PRIVATE);
	}
}

void namespace_unlock(void) __releases(namespace_sem)
{
	struct hlist_head head;
	struct hlist_node *n;
	struct mount *m;
	LIST_HEAD(list);

	head.first = unmounted.first;
	if (head.first)
		head.first->pprev = &head.first;
	unmounted.first = nullptr;
	list_splice_init(&ex_mountpoints, &list);
	up_write(&namespace_sem);

	while (!list_empty(&list)) {
		struct dentry *d = list_first_entry(&list, struct dentry, d_lru);

		list_del_init(&d->d_lru);
		dput(d);
	}
	if (likely(hlist_empty(&head)))
		return;
	synchronize_rcu_expedited();
	hlist_for_each_entry_safe(m, n, &head, mnt_umount) {
		hlist_del(&m->mnt_umount);
		mntput(&m->mnt);
	}
}

void __detach_mounts(struct dentry *dentry)
{
	struct mountpoint *mp;
	struct mount *mnt;

	namespace_lock();
	lock_mount_hash();
	mp = lookup_mountpoint(dentry);
	if (!mp)
		goto out_unlock;
	event++;
	while (!hlist_empty(&mp->m_list)) {
		mnt = hlist_entry(mp->m_list.first, struct mount, mnt_mp_list);
		if (mnt->mnt.mnt_flags & MNT_UMOUNT) {
			umount_mnt(mnt);
			hlist_add_head(&mnt->mnt_umount, &unmounted);
		} else {
			umount_tree(mnt, UMOUNT_CONNECTED);
		}
	}
	put_mountpoint_ex(mp);
out_unlock:
	unlock_mount_hash();
	namespace_unlock();
}

bool may_umount_tree(struct vfsmount *m)
{
	struct mount *mnt = real_mount(m);
	int actual_refs = 0;
	int minimum_refs = 0;
	struct mount *p;

	lock_mount_hash();
	for (p = mnt; p; p = next_mnt(p, mnt)) {
		actual_refs += mnt_get_count(p);
		minimum_refs += 2;
	}
	unlock_mount_hash();
	return actual_refs <= minimum_refs;
}

bool may_umount(struct vfsmount *mnt)
{
	bool ret = true;

	down_read(&namespace_sem);
	lock_mount_hash();
	if (propagate_mount_busy(real_mount(mnt), 2))
		ret = false;
	unlock_mount_hash();
	up_read(&namespace_sem);
	return ret;
}

void dissolve_on_fput(struct vfsmount *mnt)
{
	struct mnt_namespace *ns;

	namespace_lock();
	lock_mount_hash();
	ns = real_mount(mnt)->mnt_ns;
	if (ns) {
		if (is_anon_ns(ns))
			umount_tree(real_mount(mnt), UMOUNT_CONNECTED);
		else
			ns = nullptr;
	}
	unlock_mount_hash();
	namespace_unlock();
	if (ns)
		free_mnt_ns(ns);
}

struct vfsmount *clone_private_mount(const struct path *path)
{
	struct mount *old_mnt = real_mount(path->mnt);
	struct mount *new_mnt;

	if (IS_MNT_UNBINDABLE(old_mnt))
		return (struct vfsmount *)ERR_PTR(-EINVAL);
	new_mnt = clone_mnt(old_mnt, path->dentry, CL_PRIVATE);
	if (IS_ERR(new_mnt))
		return (struct vfsmount *)new_mnt;
	return &new_mnt->mnt;
}

/* Namespaces. */

void touch_mnt_namespace(struct mnt_namespace *ns)
{
	if (ns && ns != MNT_NS_INTERNAL) {
		ns->event = ++event;
		wake_up_interruptible(&ns->poll);
	}
}

struct mnt_namespace *alloc_mnt_ns(struct user_namespace *user_ns, bool anon)
{
	struct mnt_namespace *new_ns;
	struct ucounts *ucounts;
	int ret;

	ucounts = inc_ucount(user_ns, current_euid(), UCOUNT_MNT_NAMESPACES);
	if (!ucounts)
		return (struct mnt_namespace *)ERR_PTR(-ENOSPC);
	new_ns = (struct mnt_namespace *)kzalloc(sizeof(struct mnt_namespace), GFP_KERNEL);
	if (!new_ns) {
		dec_ucount(ucounts, UCOUNT_MNT_NAMESPACES);
		return (struct mnt_namespace *)ERR_PTR(-ENOMEM);
	}
	if (!anon) {
		ret = proc_alloc_inum(&new_ns->ns.inum);
		if (ret) {
			kfree(new_ns);
			dec_ucount(ucounts, UCOUNT_MNT_NAMESPACES);
			return (struct mnt_namespace *)ERR_PTR(ret);
		}
		new_ns->seq = (u64)__atomic_add_fetch(&mnt_ns_seq.counter, 1, __ATOMIC_SEQ_CST);
	}
	atomic_set(&new_ns->count, 1);
	INIT_LIST_HEAD(&new_ns->list);
	init_waitqueue_head(&new_ns->poll);
	new_ns->user_ns = get_user_ns(user_ns);
	new_ns->ucounts = ucounts;
	return new_ns;
}

void free_mnt_ns(struct mnt_namespace *ns)
{
	if (!is_anon_ns(ns))
		proc_free_inum(ns->ns.inum);
	dec_ucount((struct ucounts *)ns->ucounts, UCOUNT_MNT_NAMESPACES);
	put_user_ns(ns->user_ns);
	kfree(ns);
}

void put_mnt_ns(struct mnt_namespace *ns)
{
	if (!atomic_dec_and_test(&ns->count))
		return;
	namespace_lock();
	lock_mount_hash();
	if (ns->root)
		umount_tree(ns->root, 0);
	unlock_mount_hash();
	namespace_unlock();
	free_mnt_ns(ns);
}

struct mnt_namespace *copy_mnt_ns(unsigned long flags, struct mnt_namespace *ns, struct user_namespace *user_ns,
				  struct fs_struct *new_fs)
{
	struct mnt_namespace *new_ns;
	struct vfsmount *rootmnt = nullptr, *pwdmnt = nullptr;
	struct mount *p, *q;
	struct mount *old;
	struct mount *new_root;
	int copy_flags;

	BUG_ON(!ns);
	if (likely(!(flags & CLN_NEWMNT))) {
		atomic_inc(&ns->count);
		return ns;
	}
	old = ns->root;
	new_ns = alloc_mnt_ns(user_ns, false);
	if (IS_ERR(new_ns))
		return new_ns;
	namespace_lock();
	copy_flags = CL_COPY_UNBINDABLE | CL_EXPIRE;
	if (user_ns != ns->user_ns)
		copy_flags |= CL_SHARED_TO_SLAVE;
	new_root = copy_tree(old, old->mnt.mnt_root, copy_flags);
	if (IS_ERR(new_root)) {
		namespace_unlock();
		free_mnt_ns(new_ns);
		return (struct mnt_namespace *)new_root;
	}
	if (user_ns != ns->user_ns) {
		lock_mount_hash();
		lock_mnt_tree(new_root);
		unlock_mount_hash();
	}
	new_ns->root = new_root;
	list_add_tail(&new_ns->list, &new_root->mnt_list);
	p = old;
	q = new_root;
	while (p) {
		q->mnt_ns = new_ns;
		new_ns->mounts++;
		if (new_fs) {
			if (&p->mnt == new_fs->root.mnt) {
				new_fs->root.mnt = mntget(&q->mnt);
				rootmnt = &p->mnt;
			}
			if (&p->mnt == new_fs->pwd.mnt) {
				new_fs->pwd.mnt = mntget(&q->mnt);
				pwdmnt = &p->mnt;
			}
		}
		p = next_mnt(p, old);
		q = next_mnt(q, new_root);
		if (!q)
			break;
		while (p && p->mnt.mnt_root != q->mnt.mnt_root)
			p = next_mnt(p, old);
	}
	namespace_unlock();
	if (rootmnt)
		mntput(rootmnt);
	if (pwdmnt)
		mntput(pwdmnt);
	return new_ns;
}

/* Visibility. */

bool our_mnt(struct vfsmount *mnt)
{
	return check_mnt(real_mount(mnt));
}

bool is_path_reachable(struct mount *mnt, struct dentry *dentry, const struct path *root)
{
	while (&mnt->mnt != root->mnt && mnt_has_parent(mnt)) {
		dentry = mnt->mnt_mountpoint;
		mnt = mnt->mnt_parent;
	}
	return &mnt->mnt == root->mnt && is_subdir(dentry, root->dentry);
}

bool path_is_under(const struct path *path1, const struct path *path2)
{
	bool res;

	lock_mount_hash();
	res = is_path_reachable(real_mount(path1->mnt), path1->dentry, path2);
	unlock_mount_hash();
	return res;
}

bool current_chrooted(void)
{
	struct path ns_root;
	struct path fs_root;
	bool chrooted;

	ns_root.mnt = &current->nsproxy->mnt_ns->root->mnt;
	ns_root.dentry = ns_root.mnt->mnt_root;
	path_get(&ns_root);
	while (d_mountpoint(ns_root.dentry)) {
		struct vfsmount *m = lookup_mnt(&ns_root);

		if (!m)
			break;
		path_put(&ns_root);
		ns_root.mnt = m;
		ns_root.dentry = dget(m->mnt_root);
	}
	get_fs_root(current->fs, &fs_root);
	chrooted = !path_equal(&fs_root, &ns_root);
	path_put(&fs_root);
	path_put(&ns_root);
	return chrooted;
}

/* Start-up. */

static void __init init_mount_tree(void)
{
	struct vfsmount *mnt;
	struct mount *m;
	struct mnt_namespace *ns;
	struct path root;

	mnt = vfs_kern_mount(&rootfs_fs_type, 0, "rootfs", nullptr);
	if (IS_ERR(mnt))
		panic("Can't create rootfs");
	ns = alloc_mnt_ns(&init_user_ns, false);
	if (IS_ERR(ns))
		panic("Can't allocate initial namespace");
	m = real_mount(mnt);
	m->mnt_ns = ns;
	ns->root = m;
	ns->mounts = 1;
	list_add(&m->mnt_list, &ns->list);
	init_task.nsproxy->mnt_ns = ns;
	atomic_inc(&ns->count);
	m->mnt.mnt_flags |= MNT_LOCKED;
	root.mnt = mnt;
	root.dentry = mnt->mnt_root;
	set_fs_pwd(current->fs, &root);
	set_fs_root(current->fs, &root);
}

void __init mnt_init(void)
{
	mnt_cache = kmem_cache_create("mnt_cache", sizeof(struct mount), 0, SLABF_HWCACHE_ALIGN | SLABF_PANIC,
				      nullptr);
	{
		spin_guard g(&mount_lock.lock);
		mount_hashtable = (struct hlist_head *)alloc_large_system_hash(
			"Mount-cache", sizeof(struct hlist_head), mhash_entries, 19, LARGE_HASH_ZERO, &m_hash_shift,
			&m_hash_mask, 0, 0);
		mountpoint_hashtable = (struct hlist_head *)alloc_large_system_hash(
			"Mountpoint-cache", sizeof(struct hlist_head), mphash_entries, 19, LARGE_HASH_ZERO,
			&mp_hash_shift, &mp_hash_mask, 0, 0);
		if (!mount_hashtable || !mountpoint_hashtable)
			panic("Failed to allocate mount hash table\n");
	}
	/* The kernel-object and system file systems and the "fs" object come with the device model. */
	init_rootfs();
	init_mount_tree();
}

bool path_noexec(const struct path *path)
{
	return (path->mnt->mnt_flags & MNT_NOEXEC) || (path->mnt->mnt_sb->s_iflags & SB_I_NOEXEC);
}

int finish_automount(struct vfsmount *m, struct path *path)
{
	struct mount *mnt = real_mount(m);
	int err;

	/* A mount of the very point being crossed would loop for ever. */
	if (m->mnt_sb == path->mnt->mnt_sb && m->mnt_root == path->dentry) {
		mntput(m);
		return -ELOOP;
	}
	err = do_add_mount(mnt, path, path->mnt->mnt_flags | MNT_SHRINKABLE);
	if (err)
		mntput(m);
	return err;
}
