/*
 * The inode cache: allocation, the hash of (super block, key) to inode,
 * the construction protocol (I_NEW), references and the super block's
 * LRU list of unused inodes.
 */
#include <vemro/fs.h>
#include <vemro/dcache.h>
#include <vemro/slab.h>
#include <vemro/large_hash.h>
#include <vemro/wait_bit.h>
#include <vemro/rcupdate.h>
#include <vemro/rculist.h>
#include <vemro/sched.h>
#include <vemro/printk.h>
#include <vemro/bug.h>
#include <vemro/cache.h>
#include <vemro/init.h>
#include <vemro/pagemap.h>
#include <vemro/kstrtox.h>
#include <vemro/errno.h>
#include <vemro/cred.h>
#include <vemro/capability.h>
#include <vemro/ktime.h>
#include <vemro/mount.h>
#include "internal.h"
#include "lock_handoff.h"

static unsigned int i_hash_mask __read_mostly;
static unsigned int i_hash_shift __read_mostly;
static struct hlist_head *inode_hashtable __read_mostly;
static constinit DEFINE_SPINLOCK(inode_hash_lock);
static struct kmem_cache *inode_cachep __read_mostly;
static constinit atomic_long_t nr_inodes = ATOMIC_LONG_INIT(0);
static constinit atomic_long_t nr_unused = ATOMIC_LONG_INIT(0);
static unsigned long ihash_entries;

static int __init set_ihash_entries(char *str)
{
	if (!str)
		return 0;
	ihash_entries = simple_strtoul(str, &str, 0);
	return 1;
}
__setup("ihash_entries=", set_ihash_entries);

static const struct inode_operations empty_iops = {};
static const struct file_operations no_open_fops = {.owner = nullptr, .open = no_open};
static const struct address_space_operations empty_aops = {};

int no_open(struct inode *inode, struct file *file)
{
	return -ENXIO;
}

long get_nr_inodes(void)
{
	long n = atomic_long_read(&nr_inodes);
	return n > 0 ? n : 0;
}

long get_nr_inodes_unused(void)
{
	long n = atomic_long_read(&nr_unused);
	return n > 0 ? n : 0;
}

static unsigned long hash(struct super_block *sb, unsigned long hashval)
{
	constexpr unsigned long G = 0x61C8864680B583EBUL;
	unsigned long tmp = (hashval * (unsigned long)sb) ^ (G + hashval) / L1_CACHE_BYTES;

	tmp = tmp ^ ((tmp ^ G) >> i_hash_shift);
	return tmp & i_hash_mask;
}

int inode_init_always(struct super_block *sb, struct inode *inode)
{
	struct address_space *const mapping = &inode->i_data;

	inode->i_sb = sb;
	inode->i_blkbits = sb->s_blocksize_bits;
	inode->i_flags = 0;
	__atomic_store_n(&inode->i_sequence.counter, 0, __ATOMIC_RELAXED);
	atomic_set(&inode->i_count, 1);
	inode->i_op = &empty_iops;
	inode->i_fop = &no_open_fops;
	inode->__i_nlink = 1;
	inode->i_opflags = sb->s_xattr ? IOPF_XATTR : 0;
	inode->i_uid = GLOBAL_ROOT_UID;
	inode->i_gid = GLOBAL_ROOT_GID;
	atomic_set(&inode->i_writecount, 0);
	inode->i_size = 0;
	inode->i_write_hint = WRITE_LIFE_NOT_SET;
	inode->i_blocks = 0;
	inode->i_bytes = 0;
	inode->i_generation = 0;
	inode->i_pipe = nullptr;
	inode->i_rdev = 0;
	inode->dirtied_when = 0;
	inode->i_wb_frn_winner = 0;
	inode->i_wb_frn_avg_time = 0;
	inode->i_wb_frn_history = 0;
	spin_lock_init(&inode->i_lock);
	init_rwsem(&inode->i_rwsem);
	atomic_set(&inode->i_dio_count, 0);
	mapping->a_ops = &empty_aops;
	mapping->host = inode;
	mapping->flags = 0;
	mapping->wb_err = 0;
	atomic_set(&mapping->i_mmap_writable, 0);
	mapping->gfp_mask = GFP_HIGHUSER_MOVABLE;
	mapping->private_data = nullptr;
	mapping->writeback_index = 0;
	inode->i_private = nullptr;
	inode->i_mapping = mapping;
	INIT_HLIST_HEAD(&inode->i_dentry);
	inode->i_acl = inode->i_default_acl = ACL_NOT_CACHED;
	inode->i_fsnotify_mask = 0;
	inode->i_flctx = nullptr;
	atomic_long_inc(&nr_inodes);
	return 0;
}

static void address_space_init_once(struct address_space *mapping)
{
	memset(mapping, 0, sizeof(*mapping));
	xa_init_flags(&mapping->i_pages, XA_FLAGS_LOCK_IRQ | XA_FLAGS_ACCOUNT);
	init_rwsem(&mapping->i_mmap_rwsem);
	spin_lock_init(&mapping->private_lock);
	INIT_LIST_HEAD(&mapping->private_list);
	/* i_mmap is RB_ROOT_CACHED: all zero, as the memset left it. */
}

void inode_init_once(struct inode *inode)
{
	memset(inode, 0, sizeof(*inode));
	INIT_HLIST_NODE(&inode->i_hash);
	INIT_LIST_HEAD(&inode->i_devices);
	INIT_LIST_HEAD(&inode->i_io_list);
	INIT_LIST_HEAD(&inode->i_wb_list);
	INIT_LIST_HEAD(&inode->i_lru);
	INIT_LIST_HEAD(&inode->i_sb_list);
	address_space_init_once(&inode->i_data);
	spin_lock_init(&inode->i_lock);
}

static void init_once(void *foo)
{
	inode_init_once((struct inode *)foo);
}

static void free_to_cache(struct inode *inode)
{
	kmem_cache_free(inode_cachep, inode);
}

struct inode *alloc_inode(struct super_block *sb)
{
	const struct super_operations *ops = sb->s_op;
	struct inode *inode;

	if (ops->alloc_inode)
		inode = ops->alloc_inode(sb);
	else
		inode = (struct inode *)kmem_cache_alloc(inode_cachep, GFP_KERNEL);
	if (!inode)
		return nullptr;
	if (unlikely(inode_init_always(sb, inode))) {
		if (ops->destroy_inode) {
			ops->destroy_inode(inode);
			if (!ops->free_inode)
				return nullptr;
		}
		inode->free_inode = ops->free_inode;
		if (inode->free_inode)
			inode->free_inode(inode);
		else
			free_to_cache(inode);
		return nullptr;
	}
	return inode;
}

void free_inode_nonrcu(struct inode *inode)
{
	free_to_cache(inode);
}

void __destroy_inode(struct inode *inode)
{
	if (!inode->i_nlink) {
		WARN_ON(atomic_long_read(&inode->i_sb->s_remove_count) == 0);
		atomic_long_dec(&inode->i_sb->s_remove_count);
	}
	atomic_long_dec(&nr_inodes);
}

static void i_callback(struct rcu_head *head)
{
	struct inode *inode = container_of(head, struct inode, i_rcu);

	if (inode->free_inode)
		inode->free_inode(inode);
	else
		free_to_cache(inode);
}

void destroy_inode(struct inode *inode)
{
	const struct super_operations *ops = inode->i_sb->s_op;

	BUG_ON(!list_empty(&inode->i_lru));
	__destroy_inode(inode);
	if (ops->destroy_inode) {
		ops->destroy_inode(inode);
		if (!ops->free_inode)
			return;
	}
	inode->free_inode = ops->free_inode;
	call_rcu(&inode->i_rcu, i_callback);
}

void inode_sb_list_add(struct inode *inode)
{
	struct super_block *sb = inode->i_sb;
	spin_guard g(&sb->s_inode_list_lock);

	list_add_tail(&inode->i_sb_list, &sb->s_inodes);
}

static void inode_sb_list_del(struct inode *inode)
{
	struct super_block *sb = inode->i_sb;

	if (!list_empty(&inode->i_sb_list)) {
		spin_guard g(&sb->s_inode_list_lock);
		list_del_init(&inode->i_sb_list);
	}
}

struct inode *new_inode_pseudo(struct super_block *sb)
{
	struct inode *inode = alloc_inode(sb);

	if (inode) {
		spin_guard g(&inode->i_lock);
		inode->i_state = 0;
		INIT_LIST_HEAD(&inode->i_sb_list);
	}
	return inode;
}

struct inode *new_inode(struct super_block *sb)
{
	struct inode *inode = new_inode_pseudo(sb);

	if (inode)
		inode_sb_list_add(inode);
	return inode;
}

void clear_inode(struct inode *inode)
{
	BUG_ON(inode->i_data.nrpages);
	BUG_ON(!list_empty(&inode->i_data.private_list));
	spin_guard g(&inode->i_lock);
	BUG_ON(!(inode->i_state & I_FREEING));
	BUG_ON(inode->i_state & I_CLEAR);
	BUG_ON(!list_empty(&inode->i_wb_list));
	inode->i_state = I_FREEING | I_CLEAR;
}

void ihold(struct inode *inode)
{
	WARN_ON(atomic_inc_return(&inode->i_count) < 2);
}

void __iget(struct inode *inode)
{
	atomic_inc(&inode->i_count);
}

struct inode *igrab(struct inode *inode)
{
	spin_lock(&inode->i_lock);
	if (!(inode->i_state & (I_FREEING | I_WILL_FREE))) {
		__iget(inode);
		spin_unlock(&inode->i_lock);
		return inode;
	}
	spin_unlock(&inode->i_lock);
	return nullptr;
}

static void inode_lru_list_add(struct inode *inode) __requires(inode->i_lock)
{
	struct super_block *sb = inode->i_sb;
	spin_guard g(&sb->s_lru_lock);

	if (list_empty(&inode->i_lru)) {
		list_add_tail(&inode->i_lru, &sb->s_inode_lru);
		sb->s_inode_lru_nr++;
		atomic_long_inc(&nr_unused);
	} else {
		inode->i_state |= I_REFERENCED;
	}
}

/* Off the LRU list if it is there; true when it was. */
static bool inode_lru_list_del(struct inode *inode)
{
	struct super_block *sb = inode->i_sb;
	spin_guard g(&sb->s_lru_lock);

	if (list_empty(&inode->i_lru))
		return false;
	list_del_init(&inode->i_lru);
	sb->s_inode_lru_nr--;
	atomic_long_dec(&nr_unused);
	return true;
}

static bool inode_lru_allowed(struct inode *inode) __requires(inode->i_lock)
{
	return !(inode->i_state & (I_DIRTY_ALL | I_SYNC | I_FREEING | I_WILL_FREE)) &&
	       !atomic_read(&inode->i_count) && (inode->i_sb->s_flags & SBF_ACTIVE);
}

void inode_add_lru(struct inode *inode)
{
	spin_guard g(&inode->i_lock);

	if (inode_lru_allowed(inode))
		inode_lru_list_add(inode);
}

void __insert_inode_hash(struct inode *inode, unsigned long hashval)
{
	struct hlist_head *b = inode_hashtable + hash(inode->i_sb, hashval);
	spin_guard h(&inode_hash_lock);
	spin_guard g(&inode->i_lock);

	hlist_add_head_rcu(&inode->i_hash, b);
}

void __remove_inode_hash(struct inode *inode)
{
	spin_guard h(&inode_hash_lock);
	spin_guard g(&inode->i_lock);

	if (!hlist_unhashed(&inode->i_hash)) {
		hlist_del_rcu(&inode->i_hash);
		inode->i_hash.pprev = nullptr;
	}
}

static void wake_up_inode_new(struct inode *inode)
{
	wake_up_bit(&inode->i_state, __I_NEW);
}

/*
 * An inode on its way out: sleep until evict() has unhashed it. Called
 * with the hash lock and the inode's lock held; returns with the hash
 * lock held again, the inode's released.
 */
static void __wait_on_freeing_inode(struct inode *inode) __requires(inode_hash_lock)
	__releases(inode->i_lock)
{
	wait_queue_head_t *wq = bit_waitqueue(&inode->i_state, __I_NEW);
	DEFINE_WAIT_BIT(wait, &inode->i_state, __I_NEW);

	prepare_to_wait(wq, &wait.wq_entry, TASK_UNINTERRUPTIBLE);
	spin_unlock(&inode->i_lock);
	spin_unlock(&inode_hash_lock);
	schedule();
	finish_wait(wq, &wait.wq_entry);
	spin_lock(&inode_hash_lock);
}

/*
 * Scan one bucket for the key: a referenced inode, NULL, or -ESTALE for
 * one a creator holds with I_CREATE_PENDING.
 */
static struct inode *find_inode(struct super_block *sb, struct hlist_head *head,
				int (*test)(struct inode *, void *), void *data, bool by_ino, unsigned long ino)
	__requires(inode_hash_lock)
{
	struct inode *inode;
repeat:
	hlist_for_each_entry(inode, head, i_hash) {
		if (inode->i_sb != sb)
			continue;
		if (by_ino ? inode->i_ino != ino : !test(inode, data))
			continue;
		spin_lock(&inode->i_lock);
		if (inode->i_state & (I_FREEING | I_WILL_FREE)) {
			__wait_on_freeing_inode(inode);
			goto repeat;
		}
		if (unlikely(inode->i_state & I_CREATE_PENDING)) {
			spin_unlock(&inode->i_lock);
			return (struct inode *)ERR_PTR(-ESTALE);
		}
		__iget(inode);
		spin_unlock(&inode->i_lock);
		return inode;
	}
	return nullptr;
}

static bool inode_new_set(struct inode *inode)
{
	spin_guard g(&inode->i_lock);
	return inode->i_state & I_NEW;
}

/* Sleep until the inode's construction ended. */
static void wait_on_inode(struct inode *inode)
{
	wait_queue_head_t *wq = bit_waitqueue(&inode->i_state, __I_NEW);
	DEFINE_WAIT_BIT(wait, &inode->i_state, __I_NEW);

	for (;;) {
		prepare_to_wait(wq, &wait.wq_entry, TASK_UNINTERRUPTIBLE);
		if (!inode_new_set(inode))
			break;
		schedule();
	}
	finish_wait(wq, &wait.wq_entry);
}

static bool inode_hashed_now(struct inode *inode)
{
	spin_guard g(&inode->i_lock);
	return !inode_unhashed(inode);
}

/* A found inode once its construction ended; NULL when it failed and the lookup must start over. */
static struct inode *settle_found(struct inode *inode)
{
	wait_on_inode(inode);
	if (unlikely(!inode_hashed_now(inode))) {
		iput(inode);
		return nullptr;
	}
	return inode;
}

/*
 * The hashed inode for @ino once it is set up, or null when there is none;
 * an error pointer when the one found cannot be used.
 */
static struct inode *lookup_settled(struct super_block *sb, struct hlist_head *head, unsigned long ino)
{
	struct inode *inode;
again:
	spin_lock(&inode_hash_lock);
	inode = find_inode(sb, head, nullptr, nullptr, true, ino);
	spin_unlock(&inode_hash_lock);
	if (inode && !IS_ERR(inode)) {
		inode = settle_found(inode);
		if (!inode)
			goto again;
	}
	return inode;
}

struct inode *iget_locked(struct super_block *sb, unsigned long ino)
{
	struct hlist_head *head = inode_hashtable + hash(sb, ino);
	struct inode *inode;
again:
	inode = lookup_settled(sb, head, ino);
	if (inode)
		return IS_ERR(inode) ? nullptr : inode;

	inode = alloc_inode(sb);
	if (!inode)
		return nullptr;
	spin_lock(&inode_hash_lock);
	struct inode *old = find_inode(sb, head, nullptr, nullptr, true, ino);
	if (old) {
		spin_unlock(&inode_hash_lock);
		destroy_inode(inode);
		if (IS_ERR(old))
			return nullptr;
		inode = settle_found(old);
		if (!inode)
			goto again;
		return inode;
	}
	inode->i_ino = ino;
	spin_lock(&inode->i_lock);
	inode->i_state = I_NEW;
	hlist_add_head_rcu(&inode->i_hash, head);
	spin_unlock(&inode->i_lock);
	inode_sb_list_add(inode);
	spin_unlock(&inode_hash_lock);
	return inode;
}

struct inode *inode_insert5(struct inode *inode, unsigned long hashval, int (*test)(struct inode *, void *),
			    int (*set)(struct inode *, void *), void *data)
{
	struct hlist_head *head = inode_hashtable + hash(inode->i_sb, hashval);
	struct inode *old;
	bool creating;

	{
		spin_guard g(&inode->i_lock);
		creating = inode->i_state & I_CREATE_PENDING;
	}
again:
	spin_lock(&inode_hash_lock);
	old = find_inode(inode->i_sb, head, test, data, false, 0);
	if (unlikely(old)) {
		spin_unlock(&inode_hash_lock);
		if (IS_ERR(old))
			return nullptr;
		old = settle_found(old);
		if (!old)
			goto again;
		return old;
	}
	if (set && unlikely(set(inode, data))) {
		spin_unlock(&inode_hash_lock);
		return nullptr;
	}
	spin_lock(&inode->i_lock);
	inode->i_state |= I_NEW;
	hlist_add_head_rcu(&inode->i_hash, head);
	spin_unlock(&inode->i_lock);
	if (!creating)
		inode_sb_list_add(inode);
	spin_unlock(&inode_hash_lock);
	return inode;
}

struct inode *ilookup5_nowait(struct super_block *sb, unsigned long hashval, int (*test)(struct inode *, void *),
			      void *data)
{
	struct hlist_head *head = inode_hashtable + hash(sb, hashval);
	struct inode *inode;

	spin_lock(&inode_hash_lock);
	inode = find_inode(sb, head, test, data, false, 0);
	spin_unlock(&inode_hash_lock);
	return IS_ERR(inode) ? nullptr : inode;
}

struct inode *ilookup5(struct super_block *sb, unsigned long hashval, int (*test)(struct inode *, void *),
		       void *data)
{
	struct inode *inode;
again:
	inode = ilookup5_nowait(sb, hashval, test, data);
	if (inode) {
		inode = settle_found(inode);
		if (!inode)
			goto again;
	}
	return inode;
}

struct inode *iget5_locked(struct super_block *sb, unsigned long hashval, int (*test)(struct inode *, void *),
			   int (*set)(struct inode *, void *), void *data)
{
	struct inode *inode = ilookup5(sb, hashval, test, data);

	if (!inode) {
		struct inode *new_inode = alloc_inode(sb);

		if (new_inode) {
			{
				spin_guard g(&new_inode->i_lock);
				new_inode->i_state = 0;
			}
			inode = inode_insert5(new_inode, hashval, test, set, data);
			if (unlikely(inode != new_inode))
				destroy_inode(new_inode);
		}
	}
	return inode;
}

struct inode *ilookup(struct super_block *sb, unsigned long ino)
{
	struct inode *inode = lookup_settled(sb, inode_hashtable + hash(sb, ino), ino);

	return IS_ERR(inode) ? nullptr : inode;
}

struct inode *find_inode_nowait(struct super_block *sb, unsigned long hashval,
				int (*match)(struct inode *, unsigned long, void *), void *data)
{
	struct hlist_head *head = inode_hashtable + hash(sb, hashval);
	struct inode *inode, *ret_inode = nullptr;
	int mval;
	spin_guard g(&inode_hash_lock);

	hlist_for_each_entry(inode, head, i_hash) {
		if (inode->i_sb != sb)
			continue;
		mval = match(inode, hashval, data);
		if (mval == 0)
			continue;
		if (mval == 1)
			ret_inode = inode;
		break;
	}
	return ret_inode;
}

int insert_inode_locked(struct inode *inode)
{
	struct super_block *sb = inode->i_sb;
	unsigned long ino = inode->i_ino;
	struct hlist_head *head = inode_hashtable + hash(sb, ino);

	for (;;) {
		struct inode *old = nullptr;
		bool found = false, pending = false;

		spin_lock(&inode_hash_lock);
		hlist_for_each_entry(old, head, i_hash) {
			if (old->i_ino != ino || old->i_sb != sb)
				continue;
			spin_lock(&old->i_lock);
			if (old->i_state & (I_FREEING | I_WILL_FREE)) {
				spin_unlock(&old->i_lock);
				continue;
			}
			/* Decide under the inode's lock, then let both locks go. */
			pending = old->i_state & I_CREATE_PENDING;
			if (!pending)
				__iget(old);
			spin_unlock(&old->i_lock);
			found = true;
			break;
		}
		if (likely(!found)) {
			spin_lock(&inode->i_lock);
			inode->i_state |= I_NEW | I_CREATE_PENDING;
			hlist_add_head_rcu(&inode->i_hash, head);
			spin_unlock(&inode->i_lock);
			spin_unlock(&inode_hash_lock);
			return 0;
		}
		spin_unlock(&inode_hash_lock);
		if (unlikely(pending))
			return -EBUSY;
		wait_on_inode(old);
		if (unlikely(!inode_hashed_now(old))) {
			iput(old);
			continue;
		}
		iput(old);
		return -EBUSY;
	}
}

int insert_inode_locked4(struct inode *inode, unsigned long hashval, int (*test)(struct inode *, void *),
			 void *data)
{
	struct inode *old;

	{
		spin_guard g(&inode->i_lock);
		inode->i_state |= I_CREATE_PENDING;
	}
	old = inode_insert5(inode, hashval, test, nullptr, data);
	if (old != inode) {
		iput(old);
		return -EBUSY;
	}
	return 0;
}

void unlock_new_inode(struct inode *inode)
{
	spin_lock(&inode->i_lock);
	WARN_ON(!(inode->i_state & I_NEW));
	inode->i_state &= ~(I_NEW | I_CREATE_PENDING);
	smp_mb();
	wake_up_inode_new(inode);
	spin_unlock(&inode->i_lock);
}

void discard_new_inode(struct inode *inode)
{
	spin_lock(&inode->i_lock);
	WARN_ON(!(inode->i_state & I_NEW));
	inode->i_state &= ~I_NEW;
	smp_mb();
	wake_up_inode_new(inode);
	spin_unlock(&inode->i_lock);
	iput(inode);
}

void iget_failed(struct inode *inode)
{
	{
		spin_guard g(&inode->i_lock);
		inode->__i_nlink = 0;
	}
	remove_inode_hash(inode);
	discard_new_inode(inode);
}

int generic_delete_inode(struct inode *inode)
{
	return 1;
}

int generic_drop_inode(struct inode *inode)
{
	return !inode->i_nlink || inode_unhashed(inode);
}

/* Tear an inode down: it has I_FREEING and is on no LRU list. */
static void evict(struct inode *inode)
{
	const struct super_operations *op = inode->i_sb->s_op;

	BUG_ON(!list_empty(&inode->i_lru));
	inode_sb_list_del(inode);
	if (op->evict_inode) {
		op->evict_inode(inode);
	} else {
		truncate_inode_pages_final(&inode->i_data);
		clear_inode(inode);
	}
	remove_inode_hash(inode);
	{
		spin_guard g(&inode->i_lock);
		wake_up_inode_new(inode);
		BUG_ON(inode->i_state != (I_FREEING | I_CLEAR));
	}
	destroy_inode(inode);
}

static void dispose_list(struct list_head *head)
{
	while (!list_empty(head)) {
		struct inode *inode = list_first_entry(head, struct inode, i_lru);

		list_del_init(&inode->i_lru);
		evict(inode);
		cond_resched();
	}
}

/* The last reference of an inode was dropped: keep it cached or evict it. */
static void iput_final(struct inode *inode) __releases(inode->i_lock)
{
	struct super_block *sb = inode->i_sb;
	const struct super_operations *op = sb->s_op;
	int drop;

	WARN_ON(inode->i_state & I_NEW);
	if (op->drop_inode)
		drop = op->drop_inode(inode);
	else
		drop = generic_drop_inode(inode);

	if (!drop && (sb->s_flags & SBF_ACTIVE)) {
		if (inode_lru_allowed(inode))
			inode_lru_list_add(inode);
		spin_unlock(&inode->i_lock);
		return;
	}
	if (!drop) {
		/* No write-back exists for these inodes yet: nothing to write before freeing. */
		inode->i_state |= I_WILL_FREE;
		WARN_ON(inode->i_state & I_NEW);
		inode->i_state &= ~I_WILL_FREE;
	}
	inode->i_state |= I_FREEING;
	spin_unlock(&inode->i_lock);
	inode_lru_list_del(inode);
	evict(inode);
}

void iput(struct inode *inode)
{
	if (!inode)
		return;
	{
		spin_guard g(&inode->i_lock);
		BUG_ON(inode->i_state & I_CLEAR);
	}
	/* Only the drop to zero takes the lock. */
	int c = atomic_read(&inode->i_count);
	while (c > 1) {
		if (__atomic_compare_exchange_n(&inode->i_count.counter, &c, c - 1, false, __ATOMIC_SEQ_CST,
						__ATOMIC_RELAXED))
			return;
	}
	spin_lock(&inode->i_lock);
	if (!atomic_dec_and_test(&inode->i_count)) {
		spin_unlock(&inode->i_lock);
		return;
	}
	iput_final(inode);
}

/* Gather every unused inode of the super block for eviction; busy reports skipped ones. */
static bool collect_sb_inodes(struct super_block *sb, bool kill_dirty, bool check_dirty, struct list_head *dispose)
{
	struct inode *inode, *next;
	bool busy = false;
	spin_guard l(&sb->s_inode_list_lock);

	list_for_each_entry_safe(inode, next, &sb->s_inodes, i_sb_list) {
		if (atomic_read(&inode->i_count)) {
			busy = true;
			continue;
		}
		spin_lock(&inode->i_lock);
		if (inode->i_state & (I_NEW | I_FREEING | I_WILL_FREE)) {
			spin_unlock(&inode->i_lock);
			continue;
		}
		if (check_dirty && (inode->i_state & I_DIRTY_ALL) && !kill_dirty) {
			spin_unlock(&inode->i_lock);
			busy = true;
			continue;
		}
		inode->i_state |= I_FREEING;
		inode_lru_list_del(inode);
		spin_unlock(&inode->i_lock);
		list_move(&inode->i_lru, dispose);
	}
	return busy;
}

void evict_inodes(struct super_block *sb)
{
	LIST_HEAD(dispose);

	collect_sb_inodes(sb, true, false, &dispose);
	dispose_list(&dispose);
}

int invalidate_inodes(struct super_block *sb, bool kill_dirty)
{
	LIST_HEAD(dispose);
	bool busy = collect_sb_inodes(sb, kill_dirty, true, &dispose);

	dispose_list(&dispose);
	return busy;
}

/*
 * Reclaim up to @nr_to_scan unused inodes, oldest first; a referenced
 * one is rotated once (second chance). Returns the number freed.
 */
long prune_icache_sb(struct super_block *sb, unsigned long nr_to_scan)
{
	LIST_HEAD(freeable);
	long freed = 0;

	{
		spin_guard l(&sb->s_lru_lock);
		while (nr_to_scan-- && !list_empty(&sb->s_inode_lru)) {
			struct inode *inode = list_first_entry(&sb->s_inode_lru, struct inode, i_lru);

			if (!spin_trylock(&inode->i_lock)) {
				list_move_tail(&inode->i_lru, &sb->s_inode_lru);
				continue;
			}
			if (atomic_read(&inode->i_count) || (inode->i_state & ~I_REFERENCED)) {
				list_del_init(&inode->i_lru);
				sb->s_inode_lru_nr--;
				atomic_long_dec(&nr_unused);
				spin_unlock(&inode->i_lock);
				continue;
			}
			if (inode->i_state & I_REFERENCED) {
				inode->i_state &= ~I_REFERENCED;
				list_move_tail(&inode->i_lru, &sb->s_inode_lru);
				spin_unlock(&inode->i_lock);
				continue;
			}
			inode->i_state |= I_FREEING;
			list_move(&inode->i_lru, &freeable);
			sb->s_inode_lru_nr--;
			atomic_long_dec(&nr_unused);
			spin_unlock(&inode->i_lock);
			freed++;
		}
	}
	dispose_list(&freeable);
	return freed;
}

/* Inode numbers of file systems without their own: unique per CPU batch. */
#define LAST_INO_BATCH 1024
static constinit atomic_t shared_last_ino = ATOMIC_INIT(0);

unsigned int get_next_ino(void)
{
	return (unsigned int)atomic_inc_return(&shared_last_ino);
}

void set_nlink(struct inode *inode, unsigned int nlink)
{
	if (!nlink) {
		clear_nlink(inode);
		return;
	}
	if (inode->i_nlink == 0)
		atomic_long_dec(&inode->i_sb->s_remove_count);
	inode->__i_nlink = nlink;
}

void inc_nlink(struct inode *inode)
{
	if (unlikely(inode->i_nlink == 0))
		atomic_long_dec(&inode->i_sb->s_remove_count);
	inode->__i_nlink++;
}

void drop_nlink(struct inode *inode)
{
	WARN_ON(inode->i_nlink == 0);
	inode->__i_nlink--;
	if (!inode->i_nlink)
		atomic_long_inc(&inode->i_sb->s_remove_count);
}

void clear_nlink(struct inode *inode)
{
	if (inode->i_nlink) {
		inode->__i_nlink = 0;
		atomic_long_inc(&inode->i_sb->s_remove_count);
	}
}

void inode_set_flags(struct inode *inode, unsigned int flags, unsigned int mask)
{
	WARN_ON_ONCE(flags & ~mask);
	unsigned int old = __atomic_load_n(&inode->i_flags, __ATOMIC_RELAXED);

	while (!__atomic_compare_exchange_n(&inode->i_flags, &old, (old & ~mask) | flags, false, __ATOMIC_SEQ_CST,
					    __ATOMIC_RELAXED))
		;
}

void init_special_inode(struct inode *inode, umode_t mode, dev_t rdev)
{
	inode->i_mode = mode;
	if (S_ISCHR(mode)) {
		inode->i_fop = &def_chr_fops;
		inode->i_rdev = rdev;
	} else if (S_ISBLK(mode)) {
		inode->i_rdev = rdev;
	} else if (S_ISFIFO(mode)) {
		inode->i_fop = &pipefifo_fops;
	} else if (S_ISSOCK(mode)) {
		; /* leave it no_open */
	} else {
		pr_debug("init_special_inode: bogus i_mode (%o) for inode %s:%lu\n", mode, inode->i_sb->s_id,
			 inode->i_ino);
	}
}

void __init inode_init_early(void)
{
}

void __init inode_init(void)
{
	inode_cachep = kmem_cache_create("inode_cache", sizeof(struct inode), 0,
					 SLABF_RECLAIM_ACCOUNT | SLABF_PANIC | SLABF_MEM_SPREAD | SLABF_ACCOUNT,
					 init_once);
	inode_hashtable = (struct hlist_head *)alloc_large_system_hash(
		"Inode-cache", sizeof(struct hlist_head), ihash_entries, 14, LARGE_HASH_ZERO, &i_hash_shift,
		&i_hash_mask, 0, 0);
}

struct timespec64 timestamp_truncate(struct timespec64 t, struct inode *inode)
{
	struct super_block *sb = inode->i_sb;
	unsigned int gran = sb->s_time_gran;

	t.tv_sec = clamp(t.tv_sec, sb->s_time_min, sb->s_time_max);
	if (unlikely(t.tv_sec == sb->s_time_max || t.tv_sec == sb->s_time_min))
		t.tv_nsec = 0;
	if (gran == 1) {
		/* nothing */
	} else if (gran == NSEC_PER_SEC) {
		t.tv_nsec = 0;
	} else if (gran > 1 && gran < NSEC_PER_SEC) {
		t.tv_nsec -= t.tv_nsec % gran;
	} else {
		WARN(1, "invalid file time granularity: %u", gran);
	}
	return t;
}

struct timespec64 current_time(struct inode *inode)
{
	struct timespec64 now;

	ktime_get_coarse_real_ts64(&now);
	if (unlikely(!inode->i_sb)) {
		WARN(1, "current_time() called with uninitialized super_block in the inode");
		return now;
	}
	return timestamp_truncate(now, inode);
}

void inode_init_owner(struct inode *inode, const struct inode *dir, umode_t mode)
{
	inode->i_uid = current_fsuid();
	if (dir && dir->i_mode & S_ISGID) {
		inode->i_gid = dir->i_gid;
		if (S_ISDIR(mode))
			mode |= S_ISGID;
		else if ((mode & (S_ISGID | S_IXGRP)) == (S_ISGID | S_IXGRP) && !in_group_p(inode->i_gid) &&
			 !capable_wrt_inode_uidgid(dir, CAP_FSETID))
			mode &= ~S_ISGID;
	} else {
		inode->i_gid = current_fsgid();
	}
	inode->i_mode = mode;
}

bool inode_owner_or_capable(const struct inode *inode)
{
	struct user_namespace *ns;

	if (uid_eq(current_fsuid(), inode->i_uid))
		return true;
	ns = current_user_ns();
	if (kuid_has_mapping(ns, inode->i_uid) && ns_capable(ns, CAP_FOWNER))
		return true;
	return false;
}

bool atime_needs_update(const struct path *path, struct inode *inode)
{
	struct vfsmount *mnt = path->mnt;
	struct timespec64 now;

	if (inode->i_flags & INODE_NOATIME)
		return false;
	/* An owner or group the caller cannot map would be written back wrong. */
	if (HAS_UNMAPPED_ID(inode))
		return false;
	if (inode->i_sb->s_flags & (SBF_RDONLY | SBF_NOATIME))
		return false;
	if ((inode->i_sb->s_flags & SBF_NODIRATIME) && S_ISDIR(inode->i_mode))
		return false;
	if (mnt->mnt_flags & MNT_NOATIME)
		return false;
	if ((mnt->mnt_flags & MNT_NODIRATIME) && S_ISDIR(inode->i_mode))
		return false;

	now = current_time(inode);
	if (mnt->mnt_flags & MNT_RELATIME) {
		bool stale = timespec64_compare(&inode->i_mtime, &inode->i_atime) >= 0 ||
			     timespec64_compare(&inode->i_ctime, &inode->i_atime) >= 0 ||
			     now.tv_sec - inode->i_atime.tv_sec >= 24 * 60 * 60;

		if (!stale)
			return false;
	}
	return !timespec64_equal(&inode->i_atime, &now);
}

int generic_update_time(struct inode *inode, struct timespec64 *time, int flags)
{
	int dirty = I_DIRTY_TIME;
	bool changed = false;

	if (flags & S_ATIME)
		inode->i_atime = *time;
	if (flags & S_VERSION) {
		s64 cur = __atomic_load_n(&inode->i_version.counter, __ATOMIC_SEQ_CST);

		/* Only a value somebody has looked at needs a new one. */
		while (cur & 1) {
			if (__atomic_compare_exchange_n(&inode->i_version.counter, &cur, (cur & ~1LL) + 2, false,
							__ATOMIC_SEQ_CST, __ATOMIC_RELAXED)) {
				changed = true;
				break;
			}
		}
	}
	if (flags & S_CTIME)
		inode->i_ctime = *time;
	if (flags & S_MTIME)
		inode->i_mtime = *time;
	if (changed || ((flags & (S_ATIME | S_CTIME | S_MTIME)) && !(inode->i_sb->s_flags & SBF_LAZYTIME)))
		dirty |= I_DIRTY_SYNC;
	__mark_inode_dirty(inode, dirty);
	return 0;
}

int update_time(struct inode *inode, struct timespec64 *time, int flags)
{
	if (inode->i_op->update_time)
		return inode->i_op->update_time(inode, time, flags);
	return generic_update_time(inode, time, flags);
}

void touch_atime(const struct path *path)
{
	struct vfsmount *mnt = path->mnt;
	struct inode *inode = d_inode(path->dentry);
	struct timespec64 now;

	if (!atime_needs_update(path, inode))
		return;
	/* Frozen, or a read-only mount: the access time is not worth waiting for. */
	if (!sb_start_write_trylock(inode->i_sb))
		return;
	if (__mnt_want_write(mnt) == 0) {
		now = current_time(inode);
		update_time(inode, &now, S_ATIME);
		__mnt_drop_write(mnt);
	}
	sb_end_write(inode->i_sb);
}

/* A file opened for writing already holds write access to its mount. */
static int want_write_file(struct file *file)
{
	if (file->f_mode & FMODE_WRITER)
		return 0;
	return __mnt_want_write(file->f_path.mnt);
}

static void drop_write_file(struct file *file)
{
	if (!(file->f_mode & FMODE_WRITER))
		__mnt_drop_write(file->f_path.mnt);
}

int file_update_time(struct file *file)
{
	struct inode *inode = file_inode(file);
	struct timespec64 now;
	int sync_it = 0;
	int ret;

	if (IS_NOCMTIME(inode))
		return 0;
	now = current_time(inode);
	if (!timespec64_equal(&inode->i_mtime, &now))
		sync_it = S_MTIME;
	if (!timespec64_equal(&inode->i_ctime, &now))
		sync_it |= S_CTIME;
	if ((inode->i_sb->s_flags & SBF_I_VERSION) && (__atomic_load_n(&inode->i_version.counter, __ATOMIC_RELAXED) & 1))
		sync_it |= S_VERSION;
	if (!sync_it)
		return 0;
	if (want_write_file(file))
		return 0;
	ret = update_time(inode, &now, sync_it);
	drop_write_file(file);
	return ret;
}

int should_remove_suid(struct dentry *dentry)
{
	umode_t mode = d_inode(dentry)->i_mode;
	int kill = 0;

	if (unlikely(mode & S_ISUID))
		kill = IA_KILL_SUID;
	/* Set-group-id without group-execute marks mandatory locking, not a privilege. */
	if (unlikely((mode & S_ISGID) && (mode & S_IXGRP)))
		kill |= IA_KILL_SGID;
	if (unlikely(kill && !capable(CAP_FSETID) && S_ISREG(mode)))
		return kill;
	return 0;
}

int dentry_needs_remove_privs(struct dentry *dentry)
{
	if (d_inode(dentry)->i_flags & INODE_NOSEC)
		return 0;
	/* No security module keeps privileges of its own on a file. */
	return should_remove_suid(dentry);
}

int file_remove_privs(struct file *file)
{
	struct dentry *dentry = file->f_path.dentry;
	struct inode *inode = file_inode(file);
	int kill, error = 0;

	if ((inode->i_flags & INODE_NOSEC) || !S_ISREG(inode->i_mode))
		return 0;
	kill = dentry_needs_remove_privs(dentry);
	if (kill < 0)
		return kill;
	if (kill) {
		struct iattr newattrs = {};

		newattrs.ia_valid = IA_FORCE | kill;
		error = notify_change(dentry, &newattrs, nullptr);
	}
	if (!error && !(inode->i_mode & S_ISUID) && (inode->i_mode & (S_ISGID | S_IXGRP)) != (S_ISGID | S_IXGRP) &&
	    (inode->i_sb->s_flags & SBF_NOSEC))
		inode->i_flags |= INODE_NOSEC;
	return error;
}

int file_modified(struct file *file)
{
	int err = file_remove_privs(file);

	if (err)
		return err;
	if (unlikely(file->f_mode & FMODE_NOCMTIME))
		return 0;
	return file_update_time(file);
}

/* Two inodes of which neither is a directory: locked in address order. */
void lock_two_nondirectories(struct inode *inode1, struct inode *inode2)
{
	if (inode1 > inode2) {
		struct inode *tmp = inode1;

		inode1 = inode2;
		inode2 = tmp;
	}
	if (inode1 && !S_ISDIR(inode1->i_mode))
		inode_lock_for_caller(inode1);
	if (inode2 && !S_ISDIR(inode2->i_mode) && inode2 != inode1)
		inode_lock_for_caller(inode2);
}

void unlock_two_nondirectories(struct inode *inode1, struct inode *inode2)
{
	if (inode1 && !S_ISDIR(inode1->i_mode))
		inode_unlock_for_caller(inode1);
	if (inode2 && !S_ISDIR(inode2->i_mode) && inode2 != inode1)
		inode_unlock_for_caller(inode2);
}
