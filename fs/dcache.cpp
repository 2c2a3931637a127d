/*
 * The directory-entry cache: allocation, the (parent, name) hash, the
 * parallel-lookup protocol, binding names to inodes, references and the
 * super block's LRU list of unused entries.
 *
 * Hash chains change under dcache_hash_lock; an entry's own state under
 * its lock (d_lockref.lock). Order: an inode's i_lock, then a parent's
 * entry lock, then the child's; the hash lock is taken last.
 */
#include <vemro/fs.h>
#include <vemro/dcache.h>
#include <vemro/slab.h>
#include <vemro/large_hash.h>
#include <vemro/rcupdate.h>
#include <vemro/rculist.h>
#include <vemro/sched.h>
#include <vemro/string.h>
#include <vemro/printk.h>
#include <vemro/ratelimit.h>
#include <vemro/bug.h>
#include <vemro/init.h>
#include <vemro/jiffies.h>
#include <vemro/cache.h>
#include <vemro/kstrtox.h>
#include <vemro/errno.h>
#include <vemro/err.h>
#include "internal.h"
#include "mount.h"

constinit DEFINE_SEQLOCK(rename_lock);
static constinit DEFINE_SPINLOCK(dcache_hash_lock);
static struct hlist_head *dentry_hashtable __guarded_by(dcache_hash_lock);
static unsigned int d_hash_shift __read_mostly;
static unsigned int d_hash_mask __read_mostly;

#define IN_LOOKUP_SHIFT 10
static struct hlist_head in_lookup_hashtable[1 << IN_LOOKUP_SHIFT] __guarded_by(dcache_hash_lock);

static struct kmem_cache *dentry_cache __read_mostly;
struct kmem_cache *names_cachep __read_mostly;
static constinit atomic_long_t nr_dentry = ATOMIC_LONG_INIT(0);
static constinit atomic_long_t nr_dentry_unused = ATOMIC_LONG_INIT(0);
static constinit atomic_long_t nr_dentry_negative = ATOMIC_LONG_INIT(0);
static unsigned long dhash_entries;

static int __init set_dhash_entries(char *str)
{
	if (!str)
		return 0;
	dhash_entries = simple_strtoul(str, &str, 0);
	return 1;
}
__setup("dhash_entries=", set_dhash_entries);

static long clamp0(long v) { return v > 0 ? v : 0; }
long get_nr_dentry(void) { return clamp0(atomic_long_read(&nr_dentry)); }
long get_nr_dentry_unused(void) { return clamp0(atomic_long_read(&nr_dentry_unused)); }
long get_nr_dentry_negative(void) { return clamp0(atomic_long_read(&nr_dentry_negative)); }

/* A name longer than the inline space: shared by moved entries and snapshots. */
struct external_name {
	union {
		atomic_t count;
		struct rcu_head head;
	} u;
	unsigned char name[];
};
static_assert(offsetof(struct external_name, name) == 16, "the name bytes follow 16 bytes of header");

static struct external_name *external_name(struct dentry *dentry)
{
	return container_of(dentry->d_name.name, struct external_name, name[0]);
}

static struct hlist_head *d_hash(unsigned int hash) __requires(dcache_hash_lock)
{
	return dentry_hashtable + (hash >> d_hash_shift);
}

static struct hlist_head *in_lookup_hash(const struct dentry *parent, unsigned int hash)
	__requires(dcache_hash_lock)
{
	hash += (unsigned long)parent / L1_CACHE_BYTES;
	return in_lookup_hashtable + ((u32)(hash * 0x61C88647u) >> (32 - IN_LOOKUP_SHIFT));
}

static void d_seq_begin(struct dentry *d) { __atomic_add_fetch(&d->d_seq, 1, __ATOMIC_RELEASE); }
static void d_seq_end(struct dentry *d) { __atomic_add_fetch(&d->d_seq, 1, __ATOMIC_RELEASE); }

static void __d_free(struct rcu_head *head)
{
	struct dentry *dentry = container_of(head, struct dentry, d_u.d_rcu);

	kmem_cache_free(dentry_cache, dentry);
}

static void __d_free_external(struct rcu_head *head)
{
	struct dentry *dentry = container_of(head, struct dentry, d_u.d_rcu);

	kfree(external_name(dentry));
	kmem_cache_free(dentry_cache, dentry);
}

static void dentry_free(struct dentry *dentry)
{
	WARN_ON(!hlist_unhashed(&dentry->d_u.d_alias));
	if (unlikely(!d_name_is_inline(dentry))) {
		struct external_name *p = external_name(dentry);

		if (likely(atomic_dec_and_test(&p->u.count))) {
			call_rcu(&dentry->d_u.d_rcu, __d_free_external);
			return;
		}
	}
	if (dentry->d_flags & DCF_NORCU)
		__d_free(&dentry->d_u.d_rcu);
	else
		call_rcu(&dentry->d_u.d_rcu, __d_free);
}

struct dentry *__d_alloc(struct super_block *sb, const struct qstr *name)
{
	static const struct qstr slash_name = QSTR_INIT("/", 1);
	struct dentry *dentry;
	unsigned char *dname;

	dentry = (struct dentry *)kmem_cache_alloc(dentry_cache, GFP_KERNEL);
	if (!dentry)
		return nullptr;
	dentry->d_iname[DNAME_INLINE_LEN - 1] = 0;
	if (unlikely(!name)) {
		name = &slash_name;
		dname = dentry->d_iname;
	} else if (name->len > DNAME_INLINE_LEN - 1) {
		struct external_name *p = (struct external_name *)kmalloc(
			offsetof(struct external_name, name[1]) + name->len, GFP_KERNEL_ACCOUNT);

		if (!p) {
			kmem_cache_free(dentry_cache, dentry);
			return nullptr;
		}
		atomic_set(&p->u.count, 1);
		dname = p->name;
	} else {
		dname = dentry->d_iname;
	}
	dentry->d_name.len = name->len;
	dentry->d_name.hash = name->hash;
	memcpy(dname, name->name, name->len);
	dname[name->len] = 0;
	__atomic_store_n(&dentry->d_name.name, dname, __ATOMIC_RELEASE);

	dentry->d_lockref.count = 1;
	dentry->d_flags = 0;
	spin_lock_init(&dentry->d_lockref.lock);
	dentry->d_seq = 0;
	dentry->d_inode = nullptr;
	dentry->d_parent = dentry;
	dentry->d_sb = sb;
	dentry->d_op = nullptr;
	dentry->d_fsdata = nullptr;
	dentry->d_time = 0;
	INIT_HLIST_NODE(&dentry->d_hash);
	INIT_LIST_HEAD(&dentry->d_lru);
	INIT_LIST_HEAD(&dentry->d_subdirs);
	INIT_HLIST_NODE(&dentry->d_u.d_alias);
	INIT_LIST_HEAD(&dentry->d_child);
	d_set_d_op(dentry, dentry->d_sb->s_d_op);

	if (dentry->d_op && dentry->d_op->d_init) {
		int err = dentry->d_op->d_init(dentry);

		if (err) {
			if (!d_name_is_inline(dentry))
				kfree(external_name(dentry));
			kmem_cache_free(dentry_cache, dentry);
			return nullptr;
		}
	}
	atomic_long_inc(&nr_dentry);
	return dentry;
}

struct dentry *d_alloc(struct dentry *parent, const struct qstr *name)
{
	struct dentry *dentry = __d_alloc(parent->d_sb, name);

	if (!dentry)
		return nullptr;
	spin_lock(&parent->d_lockref.lock);
	dget_dlock(parent);
	dentry->d_parent = parent;
	list_add(&dentry->d_child, &parent->d_subdirs);
	spin_unlock(&parent->d_lockref.lock);
	return dentry;
}

struct dentry *d_alloc_name(struct dentry *parent, const char *name)
{
	struct qstr q;

	q.name = (const unsigned char *)name;
	q.hash_len = hashlen_string(parent, name);
	return d_alloc(parent, &q);
}

struct dentry *d_alloc_anon(struct super_block *sb)
{
	return __d_alloc(sb, nullptr);
}

struct dentry *d_alloc_pseudo(struct super_block *sb, const struct qstr *name)
{
	struct dentry *dentry = __d_alloc(sb, name);

	if (likely(dentry))
		dentry->d_flags |= DCF_NORCU;
	return dentry;
}

struct dentry *d_alloc_cursor(struct dentry *parent)
{
	struct dentry *dentry = d_alloc_anon(parent ? parent->d_sb : nullptr);

	if (dentry) {
		dentry->d_flags |= DCF_CURSOR;
		dentry->d_parent = dget(parent);
	}
	return dentry;
}

void d_set_d_op(struct dentry *dentry, const struct dentry_operations *op)
{
	WARN_ON_ONCE(dentry->d_op);
	WARN_ON_ONCE(dentry->d_flags & (DCF_OP_HASH | DCF_OP_COMPARE | DCF_OP_REVALIDATE | DCF_OP_WEAK_REVALIDATE |
					DCF_OP_DELETE | DCF_OP_REAL));
	dentry->d_op = op;
	if (!op)
		return;
	if (op->d_hash)
		dentry->d_flags |= DCF_OP_HASH;
	if (op->d_compare)
		dentry->d_flags |= DCF_OP_COMPARE;
	if (op->d_revalidate)
		dentry->d_flags |= DCF_OP_REVALIDATE;
	if (op->d_weak_revalidate)
		dentry->d_flags |= DCF_OP_WEAK_REVALIDATE;
	if (op->d_delete)
		dentry->d_flags |= DCF_OP_DELETE;
	if (op->d_prune)
		dentry->d_flags |= DCF_OP_PRUNE;
	if (op->d_real)
		dentry->d_flags |= DCF_OP_REAL;
}

unsigned int d_flags_for_inode(struct inode *inode)
{
	unsigned add_flags = DCF_REGULAR_TYPE;

	if (!inode)
		return DCF_MISS_TYPE;
	if (S_ISDIR(inode->i_mode)) {
		add_flags = DCF_DIRECTORY_TYPE;
		if (unlikely(!(inode->i_opflags & IOPF_LOOKUP))) {
			if (unlikely(!inode->i_op->lookup))
				add_flags = DCF_AUTODIR_TYPE;
			else
				inode->i_opflags |= IOPF_LOOKUP;
		}
		goto type_determined;
	}
	if (unlikely(!(inode->i_opflags & IOPF_NOFOLLOW))) {
		if (unlikely(inode->i_op->get_link)) {
			add_flags = DCF_SYMLINK_TYPE;
			goto type_determined;
		}
		inode->i_opflags |= IOPF_NOFOLLOW;
	}
	if (unlikely(!S_ISREG(inode->i_mode)))
		add_flags = DCF_SPECIAL_TYPE;
type_determined:
	if (unlikely(inode->i_flags & INODE_AUTOMOUNT))
		add_flags |= DCF_NEED_AUTOMOUNT;
	return add_flags;
}

/* LRU bookkeeping, all under the entry's lock. */
static void d_lru_add(struct dentry *dentry) __requires(dentry->d_lockref.lock)
{
	struct super_block *sb = dentry->d_sb;

	WARN_ON_ONCE(dentry->d_flags & DCF_LRU_LIST);
	dentry->d_flags |= DCF_LRU_LIST;
	atomic_long_inc(&nr_dentry_unused);
	if (d_is_negative(dentry))
		atomic_long_inc(&nr_dentry_negative);
	spin_guard g(&sb->s_lru_lock);
	list_add_tail(&dentry->d_lru, &sb->s_dentry_lru);
	sb->s_dentry_lru_nr++;
}

static void d_lru_del(struct dentry *dentry) __requires(dentry->d_lockref.lock)
{
	struct super_block *sb = dentry->d_sb;

	WARN_ON_ONCE((dentry->d_flags & (DCF_LRU_LIST | DCF_SHRINK_LIST)) != DCF_LRU_LIST);
	dentry->d_flags &= ~DCF_LRU_LIST;
	atomic_long_dec(&nr_dentry_unused);
	if (d_is_negative(dentry))
		atomic_long_dec(&nr_dentry_negative);
	spin_guard g(&sb->s_lru_lock);
	list_del_init(&dentry->d_lru);
	sb->s_dentry_lru_nr--;
}

static void d_shrink_add(struct dentry *dentry, struct list_head *list) __requires(dentry->d_lockref.lock)
{
	WARN_ON_ONCE(dentry->d_flags & (DCF_LRU_LIST | DCF_SHRINK_LIST));
	list_add(&dentry->d_lru, list);
	dentry->d_flags |= DCF_SHRINK_LIST | DCF_LRU_LIST;
	atomic_long_inc(&nr_dentry_unused);
}

static void d_shrink_del(struct dentry *dentry) __requires(dentry->d_lockref.lock)
{
	WARN_ON_ONCE((dentry->d_flags & (DCF_LRU_LIST | DCF_SHRINK_LIST)) != (DCF_LRU_LIST | DCF_SHRINK_LIST));
	list_del_init(&dentry->d_lru);
	dentry->d_flags &= ~(DCF_SHRINK_LIST | DCF_LRU_LIST);
	atomic_long_dec(&nr_dentry_unused);
}

/* Unhash without touching d_seq. */
static void ___d_drop(struct dentry *dentry)
{
	spin_guard g(&dcache_hash_lock);

	hlist_del_rcu(&dentry->d_hash);
}

void __d_drop(struct dentry *dentry)
{
	if (!d_unhashed(dentry)) {
		___d_drop(dentry);
		dentry->d_hash.pprev = nullptr;
		__atomic_add_fetch(&dentry->d_seq, 2, __ATOMIC_RELEASE);
	}
}

void d_drop(struct dentry *dentry)
{
	spin_lock(&dentry->d_lockref.lock);
	__d_drop(dentry);
	spin_unlock(&dentry->d_lockref.lock);
}

static void __d_rehash(struct dentry *entry)
{
	spin_guard g(&dcache_hash_lock);

	hlist_add_head_rcu(&entry->d_hash, d_hash(entry->d_name.hash));
}

void d_rehash(struct dentry *entry)
{
	spin_lock(&entry->d_lockref.lock);
	__d_rehash(entry);
	spin_unlock(&entry->d_lockref.lock);
}

/* Detach the inode from a dying or deleted entry; releases the entry's lock and the inode's. */
static void dentry_unlink_inode(struct dentry *dentry, struct inode *inode) __releases(dentry->d_lockref.lock)
	__releases(inode->i_lock)
{
	d_seq_begin(dentry);
	dentry->d_flags &= ~(DCF_ENTRY_TYPE | DCF_FALLTHRU);
	dentry->d_inode = nullptr;
	if (dentry->d_flags & DCF_LRU_LIST)
		atomic_long_inc(&nr_dentry_negative);
	hlist_del_init(&dentry->d_u.d_alias);
	d_seq_end(dentry);
	spin_unlock(&dentry->d_lockref.lock);
	spin_unlock(&inode->i_lock);
	if (dentry->d_op && dentry->d_op->d_iput)
		dentry->d_op->d_iput(dentry, inode);
	else
		iput(inode);
}

/*
 * Kill an entry whose last reference is going: called with its lock,
 * its inode's lock (if positive) and its parent's lock (if not a root)
 * held; releases all three. Returns the parent, whose reference the
 * entry held, for the caller to drop.
 */
static struct dentry *__dentry_kill(struct dentry *dentry) __releases(dentry->d_lockref.lock) __no_thread_safety
{
	struct dentry *parent = nullptr;
	bool can_free = true;

	if (!IS_ROOT(dentry))
		parent = dentry->d_parent;
	lockref_mark_dead(&dentry->d_lockref);
	if (dentry->d_flags & DCF_OP_PRUNE)
		dentry->d_op->d_prune(dentry);
	if (dentry->d_flags & DCF_LRU_LIST) {
		if (!(dentry->d_flags & DCF_SHRINK_LIST))
			d_lru_del(dentry);
	}
	__d_drop(dentry);
	dentry->d_flags |= DCF_KILLED;
	list_del_init(&dentry->d_child);
	if (parent)
		spin_unlock(&parent->d_lockref.lock);
	if (dentry->d_inode)
		dentry_unlink_inode(dentry, dentry->d_inode);
	else
		spin_unlock(&dentry->d_lockref.lock);
	atomic_long_dec(&nr_dentry);
	if (dentry->d_op && dentry->d_op->d_release)
		dentry->d_op->d_release(dentry);

	spin_lock(&dentry->d_lockref.lock);
	if (dentry->d_flags & DCF_SHRINK_LIST) {
		dentry->d_flags |= DCF_MAY_FREE;
		can_free = false;
	}
	spin_unlock(&dentry->d_lockref.lock);
	if (likely(can_free))
		dentry_free(dentry);
	cond_resched();
	return parent;
}

/*
 * Kill an entry whose lock is held, first taking the inode's and the
 * parent's locks by try-locking (the order forbids waiting for them
 * here). Always releases the entry's lock. *busy says that a lock was
 * busy and nothing was done: the caller looks again.
 */
static struct dentry *dentry_kill_locked(struct dentry *dentry, bool *busy) __releases(dentry->d_lockref.lock)
	__no_thread_safety
{
	struct inode *inode = dentry->d_inode;

	*busy = false;
	if (inode && unlikely(!spin_trylock(&inode->i_lock)))
		goto busy;
	if (!IS_ROOT(dentry) && unlikely(!spin_trylock(&dentry->d_parent->d_lockref.lock))) {
		if (inode)
			spin_unlock(&inode->i_lock);
		goto busy;
	}
	return __dentry_kill(dentry);
busy:
	spin_unlock(&dentry->d_lockref.lock);
	*busy = true;
	return nullptr;
}

/* Whether an unreferenced entry stays cached. */
static bool retain_dentry(struct dentry *dentry) __requires(dentry->d_lockref.lock)
{
	WARN_ON(d_in_lookup(dentry));
	if (unlikely(d_unhashed(dentry)))
		return false;
	if (unlikely(dentry->d_flags & DCF_DISCONNECTED))
		return false;
	if (unlikely(dentry->d_flags & DCF_OP_DELETE)) {
		if (dentry->d_op->d_delete(dentry))
			return false;
	}
	dentry->d_lockref.count = 0;
	if (unlikely(!(dentry->d_flags & DCF_LRU_LIST)))
		d_lru_add(dentry);
	else if (unlikely(!(dentry->d_flags & DCF_REFERENCED)))
		dentry->d_flags |= DCF_REFERENCED;
	return true;
}

void dput(struct dentry *dentry)
{
	while (dentry) {
		if (lockref_put_or_lock(&dentry->d_lockref))
			return;
		/* Locked, count 1: keep it cached or kill it. */
		if (retain_dentry(dentry)) {
			spin_unlock(&dentry->d_lockref.lock);
			return;
		}
		bool busy;
		struct dentry *parent = dentry_kill_locked(dentry, &busy);

		if (busy)
			cpu_relax();
		else
			dentry = parent;
	}
}

struct dentry *dget_parent(struct dentry *dentry)
{
	struct dentry *ret;

	for (;;) {
		read_seqbegin(&rename_lock);
		ret = READ_ONCE(dentry->d_parent);
		spin_lock(&ret->d_lockref.lock);
		if (likely(ret == READ_ONCE(dentry->d_parent)))
			break;
		spin_unlock(&ret->d_lockref.lock);
	}
	BUG_ON(ret->d_lockref.count <= 0);
	dget_dlock(ret);
	spin_unlock(&ret->d_lockref.lock);
	return ret;
}

static bool dentry_name_eq(const struct dentry *dentry, const struct qstr *name)
{
	/* Byte-wise: the entry's name and the wanted one may each end at an object's edge. */
	return dentry->d_name.len == name->len && !memcmp(dentry->d_name.name, name->name, name->len);
}

static bool d_same_name_locked(const struct dentry *dentry, const struct dentry *parent, const struct qstr *name)
{
	if (likely(!(parent->d_flags & DCF_OP_COMPARE)))
		return dentry_name_eq(dentry, name);
	return parent->d_op->d_compare(dentry, dentry->d_name.len, (const char *)dentry->d_name.name, name) == 0;
}

bool d_same_name(const struct dentry *dentry, const struct dentry *parent, const struct qstr *name)
{
	return d_same_name_locked(dentry, parent, name);
}

/* A hashed child of @parent named @name, referenced; the caller holds the hash lock. */
static struct dentry *d_lookup_hashed(const struct dentry *parent, const struct qstr *name)
	__requires(dcache_hash_lock)
{
	struct dentry *dentry;
restart:
	hlist_for_each_entry(dentry, d_hash(name->hash), d_hash) {
		if (dentry->d_name.hash != name->hash || dentry->d_parent != parent)
			continue;
		/* Entry locks come before the hash lock: only try here. */
		if (!spin_trylock(&dentry->d_lockref.lock)) {
			spin_unlock(&dcache_hash_lock);
			cpu_relax();
			spin_lock(&dcache_hash_lock);
			goto restart;
		}
		if (dentry->d_parent != parent || d_unhashed(dentry) || !d_same_name_locked(dentry, parent, name) ||
		    __lockref_is_dead(&dentry->d_lockref)) {
			spin_unlock(&dentry->d_lockref.lock);
			continue;
		}
		dentry->d_lockref.count++;
		spin_unlock(&dentry->d_lockref.lock);
		return dentry;
	}
	return nullptr;
}

struct dentry *__d_lookup(const struct dentry *parent, const struct qstr *name)
{
	spin_guard g(&dcache_hash_lock);

	return d_lookup_hashed(parent, name);
}

struct dentry *d_lookup(const struct dentry *parent, const struct qstr *name)
{
	struct dentry *dentry;
	unsigned seq;

	do {
		seq = read_seqbegin(&rename_lock);
		dentry = __d_lookup(parent, name);
		if (dentry)
			break;
	} while (read_seqretry(&rename_lock, seq));
	return dentry;
}

struct dentry *d_hash_and_lookup(struct dentry *dir, struct qstr *name)
{
	name->hash = full_name_hash(dir, (const char *)name->name, name->len);
	if (dir->d_flags & DCF_OP_HASH) {
		int err = dir->d_op->d_hash(dir, name);

		if (unlikely(err < 0))
			return (struct dentry *)ERR_PTR(err);
	}
	return d_lookup(dir, name);
}

/* The in-lookup entry for (parent, name), referenced, or NULL. */
static struct dentry *find_in_lookup(struct dentry *parent, const struct qstr *name)
	__requires(dcache_hash_lock)
{
	struct dentry *dentry;

	hlist_for_each_entry(dentry, in_lookup_hash(parent, name->hash), d_u.d_in_lookup_hash) {
		if (dentry->d_name.hash != name->hash || dentry->d_parent != parent)
			continue;
		if (!d_same_name_locked(dentry, parent, name))
			continue;
		/* Still in lookup, so referenced by its looker: a lock-free increment is safe. */
		lockref_get(&dentry->d_lockref);
		return dentry;
	}
	return nullptr;
}

/* Sleep until the entry's parallel lookup is over; with its lock held on entry and exit. */
static void d_wait_lookup(struct dentry *dentry) __requires(dentry->d_lockref.lock)
{
	while (d_in_lookup(dentry)) {
		wait_queue_head_t *wq = dentry->d_wait;
		DEFINE_WAIT(wait);

		prepare_to_wait(wq, &wait, TASK_UNINTERRUPTIBLE);
		spin_unlock(&dentry->d_lockref.lock);
		schedule();
		spin_lock(&dentry->d_lockref.lock);
		/* Woken entries are off the queue already; the queue may be gone. */
		if (d_in_lookup(dentry) && dentry->d_wait == wq)
			finish_wait(wq, &wait);
	}
}

/* A prepared entry that lost to an existing one. */
static void d_alloc_parallel_discard(struct dentry *dentry)
{
	spin_lock(&dentry->d_lockref.lock);
	dentry->d_flags &= ~DCF_PAR_LOOKUP;
	dentry->d_wait = nullptr;
	INIT_LIST_HEAD(&dentry->d_lru);
	spin_unlock(&dentry->d_lockref.lock);
	dput(dentry);
}

struct dentry *d_alloc_parallel(struct dentry *parent, const struct qstr *name, wait_queue_head_t *wq)
{
	struct dentry *new_dentry = d_alloc(parent, name);
	struct dentry *dentry;

	if (unlikely(!new_dentry))
		return (struct dentry *)ERR_PTR(-ENOMEM);
	/* Marked before it can be found; unmarked again if another entry wins. */
	spin_lock(&new_dentry->d_lockref.lock);
	new_dentry->d_flags |= DCF_PAR_LOOKUP;
	new_dentry->d_wait = wq;
	spin_unlock(&new_dentry->d_lockref.lock);
retry:
	spin_lock(&dcache_hash_lock);
	dentry = d_lookup_hashed(parent, name);
	if (!dentry)
		dentry = find_in_lookup(parent, name);
	if (dentry) {
		spin_unlock(&dcache_hash_lock);
		if (!d_in_lookup(dentry)) {
			d_alloc_parallel_discard(new_dentry);
			return dentry;
		}
		spin_lock(&dentry->d_lockref.lock);
		d_wait_lookup(dentry);
		/* The first looker is done: use its entry if it kept it, else start over. */
		if (unlikely(dentry->d_parent != parent) || unlikely(d_unhashed(dentry)) ||
		    !d_same_name_locked(dentry, parent, name)) {
			spin_unlock(&dentry->d_lockref.lock);
			dput(dentry);
			goto retry;
		}
		spin_unlock(&dentry->d_lockref.lock);
		d_alloc_parallel_discard(new_dentry);
		return dentry;
	}
	hlist_add_head_rcu(&new_dentry->d_u.d_in_lookup_hash, in_lookup_hash(parent, name->hash));
	spin_unlock(&dcache_hash_lock);
	return new_dentry;
}

void __d_lookup_done(struct dentry *dentry)
{
	wait_queue_head_t *wq;

	{
		spin_guard g(&dcache_hash_lock);
		hlist_del_rcu(&dentry->d_u.d_in_lookup_hash);
	}
	dentry->d_flags &= ~DCF_PAR_LOOKUP;
	wq = dentry->d_wait;
	dentry->d_wait = nullptr;
	wake_up_all(wq);
	INIT_HLIST_NODE(&dentry->d_u.d_alias);
	INIT_LIST_HEAD(&dentry->d_lru);
}

static void __d_set_inode_and_type(struct dentry *dentry, struct inode *inode, unsigned type_flags)
	__requires(dentry->d_lockref.lock)
{
	unsigned flags;

	dentry->d_inode = inode;
	flags = READ_ONCE(dentry->d_flags);
	flags &= ~(DCF_ENTRY_TYPE | DCF_FALLTHRU);
	flags |= type_flags;
	__atomic_store_n(&dentry->d_flags, flags, __ATOMIC_RELEASE);
}

static void __d_instantiate(struct dentry *dentry, struct inode *inode) __requires(dentry->d_lockref.lock)
{
	unsigned add_flags = d_flags_for_inode(inode);

	WARN_ON(d_in_lookup(dentry));
	if (dentry->d_flags & DCF_LRU_LIST)
		atomic_long_dec(&nr_dentry_negative);
	hlist_add_head(&dentry->d_u.d_alias, &inode->i_dentry);
	d_seq_begin(dentry);
	__d_set_inode_and_type(dentry, inode, add_flags);
	d_seq_end(dentry);
}

void d_instantiate(struct dentry *entry, struct inode *inode)
{
	BUG_ON(!hlist_unhashed(&entry->d_u.d_alias));
	if (inode) {
		spin_lock(&inode->i_lock);
		spin_lock(&entry->d_lockref.lock);
		__d_instantiate(entry, inode);
		spin_unlock(&entry->d_lockref.lock);
		spin_unlock(&inode->i_lock);
	}
}

void d_instantiate_new(struct dentry *entry, struct inode *inode)
{
	BUG_ON(!hlist_unhashed(&entry->d_u.d_alias));
	BUG_ON(!inode);
	d_instantiate(entry, inode);
	unlock_new_inode(inode);
}

/* The dentry half of __d_add; the caller holds the inode's lock when there is one. */
static void __d_add_dentry(struct dentry *dentry, struct inode *inode)
{
	spin_lock(&dentry->d_lockref.lock);
	if (unlikely(d_in_lookup(dentry)))
		__d_lookup_done(dentry);
	if (inode)
		__d_instantiate(dentry, inode);
	__d_rehash(dentry);
	spin_unlock(&dentry->d_lockref.lock);
}

static void __d_add(struct dentry *dentry, struct inode *inode)
{
	if (!inode) {
		__d_add_dentry(dentry, nullptr);
		return;
	}
	spin_lock(&inode->i_lock);
	__d_add_dentry(dentry, inode);
	spin_unlock(&inode->i_lock);
}

void d_add(struct dentry *entry, struct inode *inode)
{
	__d_add(entry, inode);
}

struct dentry *d_find_any_alias(struct inode *inode)
{
	struct dentry *de = nullptr;
	spin_guard g(&inode->i_lock);

	if (!hlist_empty(&inode->i_dentry)) {
		de = hlist_entry(inode->i_dentry.first, struct dentry, d_u.d_alias);
		lockref_get(&de->d_lockref);
	}
	return de;
}

struct dentry *d_find_alias(struct inode *inode)
{
	struct dentry *alias;

	if (hlist_empty(&inode->i_dentry))
		return nullptr;
	if (S_ISDIR(inode->i_mode))
		return d_find_any_alias(inode);
	spin_guard g(&inode->i_lock);
	hlist_for_each_entry(alias, &inode->i_dentry, d_u.d_alias) {
		spin_lock(&alias->d_lockref.lock);
		if (!d_unhashed(alias)) {
			dget_dlock(alias);
			spin_unlock(&alias->d_lockref.lock);
			return alias;
		}
		spin_unlock(&alias->d_lockref.lock);
	}
	return nullptr;
}

struct dentry *d_exact_alias(struct dentry *entry, struct inode *inode)
{
	struct dentry *alias;
	unsigned int hash = entry->d_name.hash;
	spin_guard g(&inode->i_lock);

	hlist_for_each_entry(alias, &inode->i_dentry, d_u.d_alias) {
		if (alias->d_name.hash != hash || alias->d_parent != entry->d_parent)
			continue;
		if (!d_same_name(alias, entry->d_parent, &entry->d_name))
			continue;
		spin_lock(&alias->d_lockref.lock);
		if (!d_unhashed(alias)) {
			spin_unlock(&alias->d_lockref.lock);
			return nullptr;
		}
		dget_dlock(alias);
		__d_rehash(alias);
		spin_unlock(&alias->d_lockref.lock);
		return alias;
	}
	return nullptr;
}

struct dentry *d_make_root(struct inode *root_inode)
{
	struct dentry *res = nullptr;

	if (root_inode) {
		res = d_alloc_anon(root_inode->i_sb);
		if (res)
			d_instantiate(res, root_inode);
		else
			iput(root_inode);
	}
	return res;
}

static struct dentry *__d_instantiate_anon(struct dentry *dentry, struct inode *inode, bool disconnected)
{
	struct dentry *res;

	spin_lock(&inode->i_lock);
	if (!hlist_empty(&inode->i_dentry)) {
		res = hlist_entry(inode->i_dentry.first, struct dentry, d_u.d_alias);
		lockref_get(&res->d_lockref);
		spin_unlock(&inode->i_lock);
		dput(dentry);
		iput(inode);
		return res;
	}
	spin_lock(&dentry->d_lockref.lock);
	__d_set_inode_and_type(dentry, inode, d_flags_for_inode(inode) | (disconnected ? DCF_DISCONNECTED : 0));
	hlist_add_head(&dentry->d_u.d_alias, &inode->i_dentry);
	if (!disconnected) {
		spin_guard g(&dcache_hash_lock);
		hlist_add_head(&dentry->d_hash, &dentry->d_sb->s_roots);
	}
	spin_unlock(&dentry->d_lockref.lock);
	spin_unlock(&inode->i_lock);
	return dentry;
}

static struct dentry *__d_obtain_alias(struct inode *inode, bool disconnected)
{
	struct dentry *tmp, *res;

	if (!inode)
		return (struct dentry *)ERR_PTR(-ESTALE);
	if (IS_ERR(inode))
		return (struct dentry *)inode;
	res = d_find_any_alias(inode);
	if (res) {
		iput(inode);
		return res;
	}
	tmp = d_alloc_anon(inode->i_sb);
	if (!tmp) {
		iput(inode);
		return (struct dentry *)ERR_PTR(-ENOMEM);
	}
	return __d_instantiate_anon(tmp, inode, disconnected);
}

struct dentry *d_obtain_alias(struct inode *inode) { return __d_obtain_alias(inode, true); }
struct dentry *d_obtain_root(struct inode *inode) { return __d_obtain_alias(inode, false); }

static void __d_move(struct dentry *dentry, struct dentry *target) __requires(rename_lock.lock);

struct dentry *d_splice_alias(struct inode *inode, struct dentry *dentry)
{
	if (IS_ERR(inode))
		return (struct dentry *)inode;
	BUG_ON(!d_unhashed(dentry));
	if (inode && S_ISDIR(inode->i_mode)) {
		struct dentry *alias = d_find_any_alias(inode);

		if (alias) {
			/* A directory has one name: move the one it has here, unless that makes a loop. */
			write_seqlock(&rename_lock);
			if (unlikely(alias == dentry || d_ancestor(alias, dentry))) {
				write_sequnlock(&rename_lock);
				static DEFINE_RATELIMIT_STATE(loop_rs, 5 * HZ, 10);
				if (__ratelimit(&loop_rs))
					pr_warn("VFS: Lookup of '%s' in %s %s would have caused loop\n",
						dentry->d_name.name, inode->i_sb->s_type->name, inode->i_sb->s_id);
				dput(alias);
				iput(inode);
				return (struct dentry *)ERR_PTR(-ELOOP);
			}
			__d_move(alias, dentry);
			write_sequnlock(&rename_lock);
			iput(inode);
			return alias;
		}
	}
	__d_add(dentry, inode);
	return nullptr;
}

void d_tmpfile(struct dentry *dentry, struct inode *inode)
{
	drop_nlink(inode);
	BUG_ON(dentry->d_name.name != dentry->d_iname || !hlist_unhashed(&dentry->d_u.d_alias) ||
	       !d_unlinked(dentry));
	spin_lock(&dentry->d_parent->d_lockref.lock);
	spin_lock(&dentry->d_lockref.lock);
	dentry->d_name.len = snprintf((char *)dentry->d_iname, DNAME_INLINE_LEN, "#%llu",
				      (unsigned long long)inode->i_ino);
	spin_unlock(&dentry->d_lockref.lock);
	spin_unlock(&dentry->d_parent->d_lockref.lock);
	d_instantiate(dentry, inode);
}

void d_delete(struct dentry *dentry)
{
	struct inode *inode = dentry->d_inode;

	spin_lock(&inode->i_lock);
	spin_lock(&dentry->d_lockref.lock);
	if (dentry->d_lockref.count == 1) {
		dentry->d_flags &= ~DCF_CANT_MOUNT;
		dentry_unlink_inode(dentry, inode);
	} else {
		__d_drop(dentry);
		spin_unlock(&dentry->d_lockref.lock);
		spin_unlock(&inode->i_lock);
	}
}

void take_dentry_name_snapshot(struct name_snapshot *name, struct dentry *dentry)
{
	spin_guard g(&dentry->d_lockref.lock);

	name->name = dentry->d_name;
	if (unlikely(!d_name_is_inline(dentry))) {
		atomic_inc(&external_name(dentry)->u.count);
	} else {
		memcpy(name->inline_name, dentry->d_iname, dentry->d_name.len + 1);
		name->name.name = name->inline_name;
	}
}

static void free_external_name(struct rcu_head *head)
{
	kfree(container_of(head, struct external_name, u.head));
}

void release_dentry_name_snapshot(struct name_snapshot *name)
{
	if (unlikely(name->name.name != name->inline_name)) {
		struct external_name *p = container_of(name->name.name, struct external_name, name[0]);

		if (unlikely(atomic_dec_and_test(&p->u.count)))
			call_rcu(&p->u.head, free_external_name);
	}
}

/* Trees of entries. */

struct dentry *d_ancestor(struct dentry *p1, struct dentry *p2)
{
	struct dentry *p;

	for (p = p2; !IS_ROOT(p); p = p->d_parent) {
		if (p->d_parent == p1)
			return p;
	}
	return nullptr;
}

bool is_subdir(struct dentry *new_dentry, struct dentry *old_dentry)
{
	bool result;
	unsigned seq;

	if (new_dentry == old_dentry)
		return true;
	do {
		seq = read_seqbegin(&rename_lock);
		result = d_ancestor(old_dentry, new_dentry) != nullptr;
	} while (read_seqretry(&rename_lock, seq));
	return result;
}

/*
 * Visit @parent and everything below it, depth first, with each visited
 * entry's lock held while @enter runs. The tree must not change shape
 * meanwhile: callers hold the super block's s_umount or own the tree.
 */
static enum d_walk_ret d_walk_one(struct dentry *dentry, void *data, enum d_walk_ret (*enter)(void *, struct dentry *))
{
	enum d_walk_ret ret;

	spin_lock(&dentry->d_lockref.lock);
	ret = enter(data, dentry);
	spin_unlock(&dentry->d_lockref.lock);
	if (ret == D_WALK_QUIT)
		return ret;
	if (ret == D_WALK_SKIP)
		return D_WALK_CONTINUE;
	struct dentry *child;
	list_for_each_entry(child, &dentry->d_subdirs, d_child) {
		if (child->d_flags & DCF_CURSOR)
			continue;
		if (d_walk_one(child, data, enter) == D_WALK_QUIT)
			return D_WALK_QUIT;
	}
	return D_WALK_CONTINUE;
}

void d_walk(struct dentry *parent, void *data, enum d_walk_ret (*enter)(void *, struct dentry *))
{
	d_walk_one(parent, data, enter);
}

struct select_data {
	struct dentry *start;
	struct list_head dispose;
	long found;
};

static enum d_walk_ret select_collect(void *_data, struct dentry *dentry) __requires(dentry->d_lockref.lock)
{
	struct select_data *data = (struct select_data *)_data;

	if (data->start == dentry)
		return D_WALK_CONTINUE;
	if (dentry->d_flags & DCF_SHRINK_LIST) {
		data->found++;
	} else {
		if (dentry->d_flags & DCF_LRU_LIST)
			d_lru_del(dentry);
		if (!dentry->d_lockref.count) {
			d_shrink_add(dentry, &data->dispose);
			data->found++;
		}
	}
	return D_WALK_CONTINUE;
}

/* Kill every unreferenced entry of a private shrink list, and ancestors that become unused. */
static void shrink_dentry_list(struct list_head *list)
{
	while (!list_empty(list)) {
		struct dentry *dentry = list_last_entry(list, struct dentry, d_lru);

		spin_lock(&dentry->d_lockref.lock);
		if (dentry->d_lockref.count != 0) {
			bool can_free = dentry->d_flags & DCF_MAY_FREE;

			d_shrink_del(dentry);
			spin_unlock(&dentry->d_lockref.lock);
			if (can_free && dentry->d_lockref.count < 0)
				dentry_free(dentry);
			continue;
		}
		d_shrink_del(dentry);
		bool busy;
		struct dentry *parent = dentry_kill_locked(dentry, &busy);

		if (busy) {
			/* Back on the list for another try. */
			spin_lock(&dentry->d_lockref.lock);
			if (!(dentry->d_flags & DCF_SHRINK_LIST) && !dentry->d_lockref.count)
				d_shrink_add(dentry, list);
			spin_unlock(&dentry->d_lockref.lock);
			cpu_relax();
			continue;
		}
		/* The parent lost the child's reference: drop it the ordinary way. */
		dput(parent);
	}
}

void shrink_dcache_parent(struct dentry *parent)
{
	for (;;) {
		struct select_data data = {parent, LIST_HEAD_INIT(data.dispose), 0};

		d_walk(parent, &data, select_collect);
		if (!list_empty(&data.dispose)) {
			shrink_dentry_list(&data.dispose);
			continue;
		}
		cond_resched();
		if (!data.found)
			break;
	}
}

long prune_dcache_sb(struct super_block *sb, unsigned long nr_to_scan)
{
	LIST_HEAD(dispose);
	long freed = 0;

	{
		spin_guard l(&sb->s_lru_lock);
		while (nr_to_scan-- && !list_empty(&sb->s_dentry_lru)) {
			struct dentry *dentry = list_first_entry(&sb->s_dentry_lru, struct dentry, d_lru);

			if (!spin_trylock(&dentry->d_lockref.lock)) {
				list_move_tail(&dentry->d_lru, &sb->s_dentry_lru);
				continue;
			}
			if (dentry->d_lockref.count) {
				dentry->d_flags &= ~DCF_LRU_LIST;
				list_del_init(&dentry->d_lru);
				sb->s_dentry_lru_nr--;
				atomic_long_dec(&nr_dentry_unused);
				if (d_is_negative(dentry))
					atomic_long_dec(&nr_dentry_negative);
			} else if (dentry->d_flags & DCF_REFERENCED) {
				dentry->d_flags &= ~DCF_REFERENCED;
				list_move_tail(&dentry->d_lru, &sb->s_dentry_lru);
			} else {
				dentry->d_flags |= DCF_SHRINK_LIST;
				if (d_is_negative(dentry))
					atomic_long_dec(&nr_dentry_negative);
				list_move(&dentry->d_lru, &dispose);
				sb->s_dentry_lru_nr--;
				freed++;
			}
			spin_unlock(&dentry->d_lockref.lock);
		}
	}
	shrink_dentry_list(&dispose);
	return freed;
}

void shrink_dcache_sb(struct super_block *sb)
{
	for (;;) {
		bool empty;
		{
			spin_guard l(&sb->s_lru_lock);
			empty = list_empty(&sb->s_dentry_lru);
		}
		if (empty)
			break;
		prune_dcache_sb(sb, 1024);
	}
}

static enum d_walk_ret umount_check(void *_data, struct dentry *dentry) __requires(dentry->d_lockref.lock)
{
	struct dentry *root = (struct dentry *)_data;

	if (!list_empty(&dentry->d_subdirs))
		return D_WALK_CONTINUE;
	if (dentry == root && dentry->d_lockref.count == 1)
		return D_WALK_CONTINUE;
	if (dentry->d_lockref.count) {
		pr_err("BUG: Dentry %p{i=%lx,n=%pd}  still in use (%d) [unmount of %s %s]\n", dentry,
		       dentry->d_inode ? dentry->d_inode->i_ino : 0UL, dentry, dentry->d_lockref.count,
		       dentry->d_sb->s_type->name, dentry->d_sb->s_id);
		WARN_ON(1);
	}
	return D_WALK_CONTINUE;
}

static void do_one_tree(struct dentry *dentry)
{
	shrink_dcache_parent(dentry);
	d_walk(dentry, dentry, umount_check);
	d_drop(dentry);
	dput(dentry);
}

void shrink_dcache_for_umount(struct super_block *sb)
{
	struct dentry *dentry;

	dentry = sb->s_root;
	sb->s_root = nullptr;
	do_one_tree(dentry);
	for (;;) {
		{
			spin_guard g(&dcache_hash_lock);
			if (hlist_empty(&sb->s_roots))
				break;
			dentry = hlist_entry(sb->s_roots.first, struct dentry, d_hash);
		}
		do_one_tree(dget(dentry));
	}
}

static enum d_walk_ret find_submount(void *_data, struct dentry *dentry) __requires(dentry->d_lockref.lock)
{
	struct dentry **victim = (struct dentry **)_data;

	if (d_mountpoint(dentry)) {
		dget_dlock(dentry);
		*victim = dentry;
		return D_WALK_QUIT;
	}
	return D_WALK_CONTINUE;
}

void d_invalidate(struct dentry *dentry)
{
	bool had_submounts = false;

	spin_lock(&dentry->d_lockref.lock);
	if (d_unhashed(dentry)) {
		spin_unlock(&dentry->d_lockref.lock);
		return;
	}
	__d_drop(dentry);
	spin_unlock(&dentry->d_lockref.lock);
	if (!dentry->d_inode)
		return;
	shrink_dcache_parent(dentry);
	for (;;) {
		struct dentry *victim = nullptr;

		d_walk(dentry, &victim, find_submount);
		if (!victim) {
			if (had_submounts)
				shrink_dcache_parent(dentry);
			return;
		}
		had_submounts = true;
		__detach_mounts(victim);
		dput(victim);
	}
}

void d_prune_aliases(struct inode *inode)
{
	struct dentry *dentry;
restart:
	spin_lock(&inode->i_lock);
	hlist_for_each_entry(dentry, &inode->i_dentry, d_u.d_alias) {
		spin_lock(&dentry->d_lockref.lock);
		if (!dentry->d_lockref.count) {
			spin_unlock(&inode->i_lock);
			bool busy;
			struct dentry *parent = dentry_kill_locked(dentry, &busy);

			if (busy)
				cpu_relax();
			else
				dput(parent);
			goto restart;
		}
		spin_unlock(&dentry->d_lockref.lock);
	}
	spin_unlock(&inode->i_lock);
}

static enum d_walk_ret d_genocide_kill(void *data, struct dentry *dentry) __requires(dentry->d_lockref.lock)
{
	struct dentry *root = (struct dentry *)data;

	if (dentry != root) {
		if (d_unhashed(dentry) || !dentry->d_inode)
			return D_WALK_SKIP;
		if (!(dentry->d_flags & DCF_GENOCIDE)) {
			dentry->d_flags |= DCF_GENOCIDE;
			dentry->d_lockref.count--;
		}
	}
	return D_WALK_CONTINUE;
}

void d_genocide(struct dentry *parent)
{
	d_walk(parent, parent, d_genocide_kill);
}

static void copy_name(struct dentry *dentry, struct dentry *target)
{
	struct external_name *old_name = nullptr;

	if (unlikely(!d_name_is_inline(dentry)))
		old_name = external_name(dentry);
	if (unlikely(!d_name_is_inline(target))) {
		atomic_inc(&external_name(target)->u.count);
		dentry->d_name = target->d_name;
	} else {
		memcpy(dentry->d_iname, target->d_name.name, target->d_name.len + 1);
		dentry->d_name.name = dentry->d_iname;
		dentry->d_name.hash_len = target->d_name.hash_len;
	}
	if (old_name && likely(atomic_dec_and_test(&old_name->u.count)))
		call_rcu(&old_name->u.head, free_external_name);
}

/*
 * Move @dentry to @target's parent and name; @target is unhashed. The
 * caller holds rename_lock for writing; the directories are locked by
 * the rename code above.
 */
static void __d_move(struct dentry *dentry, struct dentry *target) __requires(rename_lock.lock)
{
	struct dentry *old_parent = dentry->d_parent;
	struct dentry *new_parent = target->d_parent;

	WARN_ON(!dentry->d_inode);
	if (WARN_ON(dentry == target))
		return;
	BUG_ON(d_ancestor(dentry, target));
	spin_lock(&dentry->d_lockref.lock);
	spin_lock(&target->d_lockref.lock);
	if (unlikely(d_in_lookup(target)))
		__d_lookup_done(target);
	d_seq_begin(dentry);
	d_seq_begin(target);
	if (!d_unhashed(dentry)) {
		___d_drop(dentry);
		dentry->d_hash.pprev = nullptr;
	}
	if (!d_unhashed(target)) {
		___d_drop(target);
		target->d_hash.pprev = nullptr;
	}
	copy_name(dentry, target);
	dentry->d_parent = new_parent;
	list_del_init(&dentry->d_child);
	list_add(&dentry->d_child, &new_parent->d_subdirs);
	if (new_parent != old_parent) {
		dget(new_parent);
	}
	dentry->d_flags &= ~DCF_ENCRYPTED_NAME;
	__d_rehash(dentry);
	d_seq_end(target);
	d_seq_end(dentry);
	spin_unlock(&target->d_lockref.lock);
	spin_unlock(&dentry->d_lockref.lock);
	if (new_parent != old_parent && old_parent != dentry)
		dput(old_parent);
}

void d_move(struct dentry *dentry, struct dentry *target)
{
	write_seqlock(&rename_lock);
	__d_move(dentry, target);
	write_sequnlock(&rename_lock);
}

/* Swap the names of two entries; inline names are copied, outside ones change hands. */
static void swap_names(struct dentry *dentry, struct dentry *target)
{
	bool inl1 = d_name_is_inline(dentry), inl2 = d_name_is_inline(target);
	u64 hash_len = dentry->d_name.hash_len;

	if (!inl1 && !inl2) {
		const unsigned char *name = dentry->d_name.name;

		dentry->d_name.name = target->d_name.name;
		target->d_name.name = name;
	} else if (inl1 && inl2) {
		unsigned char tmp[DNAME_INLINE_LEN];

		memcpy(tmp, dentry->d_iname, DNAME_INLINE_LEN);
		memcpy(dentry->d_iname, target->d_iname, DNAME_INLINE_LEN);
		memcpy(target->d_iname, tmp, DNAME_INLINE_LEN);
	} else if (inl1) {
		/* @dentry takes the outside name; @target gets the inline one. */
		memcpy(target->d_iname, dentry->d_iname, DNAME_INLINE_LEN);
		dentry->d_name.name = target->d_name.name;
		target->d_name.name = target->d_iname;
	} else {
		memcpy(dentry->d_iname, target->d_iname, DNAME_INLINE_LEN);
		target->d_name.name = dentry->d_name.name;
		dentry->d_name.name = dentry->d_iname;
	}
	dentry->d_name.hash_len = target->d_name.hash_len;
	target->d_name.hash_len = hash_len;
}

void d_exchange(struct dentry *dentry1, struct dentry *dentry2)
{
	struct dentry *p1, *p2, *first, *second;

	write_seqlock(&rename_lock);
	WARN_ON(!dentry1->d_inode);
	WARN_ON(!dentry2->d_inode);
	BUG_ON(dentry1 == dentry2);
	BUG_ON(d_ancestor(dentry1, dentry2));
	BUG_ON(d_ancestor(dentry2, dentry1));
	first = dentry1 < dentry2 ? dentry1 : dentry2;
	second = dentry1 < dentry2 ? dentry2 : dentry1;
	spin_lock(&first->d_lockref.lock);
	spin_lock(&second->d_lockref.lock);
	d_seq_begin(dentry1);
	d_seq_begin(dentry2);
	if (!d_unhashed(dentry1)) {
		___d_drop(dentry1);
		dentry1->d_hash.pprev = nullptr;
	}
	if (!d_unhashed(dentry2)) {
		___d_drop(dentry2);
		dentry2->d_hash.pprev = nullptr;
	}
	swap_names(dentry1, dentry2);
	p1 = dentry1->d_parent;
	p2 = dentry2->d_parent;
	/* Each parent keeps one reference from a child: the counts do not change. */
	dentry1->d_parent = p2;
	dentry2->d_parent = p1;
	list_del_init(&dentry1->d_child);
	list_del_init(&dentry2->d_child);
	list_add(&dentry1->d_child, &p2->d_subdirs);
	list_add(&dentry2->d_child, &p1->d_subdirs);
	__d_rehash(dentry1);
	__d_rehash(dentry2);
	d_seq_end(dentry2);
	d_seq_end(dentry1);
	spin_unlock(&second->d_lockref.lock);
	spin_unlock(&first->d_lockref.lock);
	write_sequnlock(&rename_lock);
}

int d_set_mounted(struct dentry *dentry)
{
	struct dentry *p;
	int ret = -ENOENT;

	write_seqlock(&rename_lock);
	for (p = dentry->d_parent; !IS_ROOT(p); p = p->d_parent) {
		bool unhashed;
		{
			spin_guard g(&p->d_lockref.lock);
			unhashed = d_unhashed(p);
		}
		if (unlikely(unhashed))
			goto out;
	}
	spin_lock(&dentry->d_lockref.lock);
	if (!d_unlinked(dentry)) {
		ret = -EBUSY;
		if (!d_mountpoint(dentry)) {
			dentry->d_flags |= DCF_MOUNTED;
			ret = 0;
		}
	}
	spin_unlock(&dentry->d_lockref.lock);
out:
	write_sequnlock(&rename_lock);
	return ret;
}

void d_clear_mounted(struct dentry *dentry)
{
	spin_guard g(&dentry->d_lockref.lock);

	dentry->d_flags &= ~DCF_MOUNTED;
}

struct check_mount {
	struct vfsmount *mnt;
	int mounted;
};

static enum d_walk_ret path_check_mount(void *data, struct dentry *dentry) __requires(dentry->d_lockref.lock)
{
	struct check_mount *info = (struct check_mount *)data;
	struct path path = {info->mnt, dentry};

	if (likely(!d_mountpoint(dentry)))
		return D_WALK_CONTINUE;
	struct mount *m = __lookup_mnt(path.mnt, path.dentry);

	if (m && !(m->mnt.mnt_flags & MNT_SYNC_UMOUNT)) {
		info->mounted = 1;
		return D_WALK_QUIT;
	}
	return D_WALK_CONTINUE;
}

int path_has_submounts(const struct path *parent)
{
	struct check_mount data = {parent->mnt, 0};

	read_seqbegin(&mount_lock);
	d_walk(parent->dentry, &data, path_check_mount);
	return data.mounted;
}

void d_set_fallthru(struct dentry *dentry)
{
	spin_guard g(&dentry->d_lockref.lock);

	dentry->d_flags |= DCF_FALLTHRU;
}

void __init dcache_init_early(void)
{
}

void __init dcache_init(void)
{
	dentry_cache = kmem_cache_create_usercopy("dentry", sizeof(struct dentry), 8,
						  SLABF_RECLAIM_ACCOUNT | SLABF_PANIC | SLABF_MEM_SPREAD | SLABF_ACCOUNT,
						  offsetof(struct dentry, d_iname), DNAME_INLINE_LEN, nullptr);
	spin_guard g(&dcache_hash_lock);
	dentry_hashtable = (struct hlist_head *)alloc_large_system_hash(
		"Dentry cache", sizeof(struct hlist_head), dhash_entries, 13, LARGE_HASH_ZERO, &d_hash_shift,
		&d_hash_mask, 0, 0);
	d_hash_shift = 32 - d_hash_shift;
}

void __init vfs_caches_init_early(void)
{
	dcache_init_early();
	inode_init_early();
}

void __init vfs_caches_init(void)
{
	names_cachep = kmem_cache_create_usercopy("names_cache", 4096, 0, SLABF_HWCACHE_ALIGN | SLABF_PANIC, 0,
						  4096, nullptr);
	dcache_init();
	inode_init();
	files_init();
	files_maxfiles_init();
	mnt_init();
	chrdev_init();
}
