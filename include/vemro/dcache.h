/*
 * Directory entries: one per name looked up in a directory, positive
 * (bound to an inode) or negative. Entries are counted by the lock-and-
 * count word; unused ones stay cached on their super block's LRU list.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/list.h>
#include <vemro/lockref.h>
#include <vemro/seqlock.h>
#include <vemro/spinlock.h>
#include <vemro/wait.h>

struct inode;
struct super_block;
struct path;
struct vfsmount;

/* A name: its 32-bit hash and length, readable together, and the bytes. */
struct qstr {
	union {
		struct {
			u32 hash;
			u32 len;
		};
		u64 hash_len;
	};
	const unsigned char *name; /* NUL-terminated */
};

#define QSTR_INIT(n, l) {{{.hash = 0, .len = (l)}}, (const unsigned char *)(n)}
#define hashlen_hash(hashlen) ((u32)(hashlen))
#define hashlen_len(hashlen) ((u32)((hashlen) >> 32))
#define hashlen_create(hash, len) ((u64)(len) << 32 | (u32)(hash))

/* Names up to this length live inside the entry. */
#define DNAME_INLINE_LEN 32

struct dentry {
	unsigned int d_flags;
	unsigned int d_seq; /* odd while the name, parent or inode change */
	struct hlist_node d_hash;
	struct dentry *d_parent; /* the root is its own parent */
	struct qstr d_name;
	struct inode *d_inode;
	unsigned char d_iname[DNAME_INLINE_LEN];
	struct lockref d_lockref;
	const struct dentry_operations *d_op;
	struct super_block *d_sb;
	unsigned long d_time;
	void *d_fsdata;
	union {
		struct list_head d_lru;
		wait_queue_head_t *d_wait;
	};
	struct list_head d_child;
	struct list_head d_subdirs;
	union {
		struct hlist_node d_alias;
		struct hlist_node d_in_lookup_hash;
		struct rcu_head d_rcu;
	} d_u;
};

struct dentry_operations {
	int (*d_revalidate)(struct dentry *, unsigned int);
	int (*d_weak_revalidate)(struct dentry *, unsigned int);
	int (*d_hash)(const struct dentry *, struct qstr *);
	int (*d_compare)(const struct dentry *, unsigned int, const char *, const struct qstr *);
	int (*d_delete)(const struct dentry *);
	int (*d_init)(struct dentry *);
	void (*d_release)(struct dentry *);
	void (*d_prune)(struct dentry *);
	void (*d_iput)(struct dentry *, struct inode *);
	char *(*d_dname)(struct dentry *, char *, int);
	struct vfsmount *(*d_automount)(struct path *);
	int (*d_manage)(const struct path *, bool);
	struct dentry *(*d_real)(struct dentry *, const struct inode *);
};

/* d_flags */
#define DCF_OP_HASH            0x1
#define DCF_OP_COMPARE         0x2
#define DCF_OP_REVALIDATE      0x4
#define DCF_OP_DELETE          0x8
#define DCF_OP_PRUNE           0x10
#define DCF_DISCONNECTED       0x20
#define DCF_REFERENCED         0x40
#define DCF_CANT_MOUNT         0x100
#define DCF_GENOCIDE           0x200
#define DCF_SHRINK_LIST        0x400
#define DCF_OP_WEAK_REVALIDATE 0x800
#define DCF_PARENT_WATCHED     0x4000
#define DCF_KILLED             0x8000
#define DCF_MOUNTED            0x10000
#define DCF_NEED_AUTOMOUNT     0x20000
#define DCF_MANAGE_TRANSIT     0x40000
#define DCF_MANAGED            (DCF_MOUNTED | DCF_NEED_AUTOMOUNT | DCF_MANAGE_TRANSIT)
#define DCF_LRU_LIST           0x80000
#define DCF_ENTRY_TYPE         0x700000
#define DCF_MISS_TYPE          0x000000
#define DCF_WHITEOUT_TYPE      0x100000
#define DCF_DIRECTORY_TYPE     0x200000
#define DCF_AUTODIR_TYPE       0x300000
#define DCF_REGULAR_TYPE       0x400000
#define DCF_SPECIAL_TYPE       0x500000
#define DCF_SYMLINK_TYPE       0x600000
#define DCF_MAY_FREE           0x800000
#define DCF_FALLTHRU           0x1000000
#define DCF_ENCRYPTED_NAME     0x2000000
#define DCF_OP_REAL            0x4000000
#define DCF_PAR_LOOKUP         0x10000000
#define DCF_CURSOR             0x20000000
#define DCF_NORCU              0x40000000

/* A stable copy of an entry's name. */
struct name_snapshot {
	struct qstr name;
	unsigned char inline_name[DNAME_INLINE_LEN];
};

/* The answers of a tree walk's visitor. */
enum d_walk_ret {
	D_WALK_CONTINUE,
	D_WALK_QUIT,
	D_WALK_NORETRY,
	D_WALK_SKIP,
};

extern seqlock_t rename_lock;

__BEGIN_DECLS
struct dentry *__d_alloc(struct super_block *sb, const struct qstr *name);
struct dentry *d_alloc(struct dentry *parent, const struct qstr *name);
struct dentry *d_alloc_name(struct dentry *parent, const char *name);
struct dentry *d_alloc_anon(struct super_block *sb);
struct dentry *d_alloc_pseudo(struct super_block *sb, const struct qstr *name);
struct dentry *d_alloc_cursor(struct dentry *parent);
struct dentry *d_make_root(struct inode *root_inode);
void d_set_d_op(struct dentry *dentry, const struct dentry_operations *op);
unsigned int d_flags_for_inode(struct inode *inode);
struct dentry *dget_parent(struct dentry *dentry);
void dput(struct dentry *dentry);
struct dentry *__d_lookup(const struct dentry *parent, const struct qstr *name);
struct dentry *d_lookup(const struct dentry *parent, const struct qstr *name);
struct dentry *d_hash_and_lookup(struct dentry *dir, struct qstr *name);
struct dentry *d_alloc_parallel(struct dentry *parent, const struct qstr *name, wait_queue_head_t *wq);
void __d_lookup_done(struct dentry *dentry) __requires(dentry->d_lockref.lock);
struct dentry *d_find_alias(struct inode *inode);
struct dentry *d_find_any_alias(struct inode *inode);
struct dentry *d_exact_alias(struct dentry *entry, struct inode *inode);
void d_instantiate(struct dentry *dentry, struct inode *inode);
void d_instantiate_new(struct dentry *dentry, struct inode *inode);
void d_add(struct dentry *dentry, struct inode *inode);
struct dentry *d_splice_alias(struct inode *inode, struct dentry *dentry);
struct dentry *d_obtain_alias(struct inode *inode);
struct dentry *d_obtain_root(struct inode *inode);
void d_tmpfile(struct dentry *dentry, struct inode *inode);
void d_delete(struct dentry *dentry);
void d_drop(struct dentry *dentry);
void __d_drop(struct dentry *dentry) __requires(dentry->d_lockref.lock);
void d_rehash(struct dentry *dentry);
void take_dentry_name_snapshot(struct name_snapshot *name, struct dentry *dentry);
void release_dentry_name_snapshot(struct name_snapshot *name);
bool d_same_name(const struct dentry *dentry, const struct dentry *parent, const struct qstr *name);
u64 hashlen_string(const void *salt, const char *name);
unsigned int full_name_hash(const void *salt, const char *name, unsigned int len);
long get_nr_dentry(void);
long get_nr_dentry_unused(void);
long get_nr_dentry_negative(void);

/* Trees of entries. */
void d_walk(struct dentry *parent, void *data, enum d_walk_ret (*enter)(void *, struct dentry *));
void shrink_dcache_parent(struct dentry *parent);
void shrink_dcache_sb(struct super_block *sb);
void shrink_dcache_for_umount(struct super_block *sb);
long prune_dcache_sb(struct super_block *sb, unsigned long nr_to_scan);
void d_invalidate(struct dentry *dentry);
void d_prune_aliases(struct inode *inode);
void d_genocide(struct dentry *root);
void d_move(struct dentry *dentry, struct dentry *target);
/* Swap two positive entries: names and parents; neither is an ancestor of the other. */
void d_exchange(struct dentry *dentry1, struct dentry *dentry2);
struct dentry *d_ancestor(struct dentry *p1, struct dentry *p2);
bool is_subdir(struct dentry *new_dentry, struct dentry *old_dentry);
int d_set_mounted(struct dentry *dentry);
int path_has_submounts(const struct path *parent);
void d_set_fallthru(struct dentry *dentry);

/* Path names. */
char *d_path(const struct path *path, char *buf, int buflen);
char *__d_path(const struct path *path, const struct path *root, char *buf, int buflen);
char *d_absolute_path(const struct path *path, char *buf, int buflen);
char *dentry_path_raw(struct dentry *dentry, char *buf, int buflen);
char *dentry_path(struct dentry *dentry, char *buf, int buflen);
char *dynamic_dname(struct dentry *dentry, char *buffer, int buflen, const char *fmt, ...)
	__attribute__((format(printf, 4, 5)));
char *simple_dname(struct dentry *dentry, char *buffer, int buflen);
int prepend(char **buffer, int *buflen, const char *str, int namelen);
int prepend_name(char **buffer, int *buflen, const struct qstr *name);
__END_DECLS

static inline struct dentry *dget_dlock(struct dentry *dentry) __requires(dentry->d_lockref.lock)
{
	if (dentry)
		dentry->d_lockref.count++;
	return dentry;
}
static inline struct dentry *dget(struct dentry *dentry)
{
	if (dentry)
		lockref_get(&dentry->d_lockref);
	return dentry;
}
static inline unsigned d_count(const struct dentry *dentry) { return dentry->d_lockref.count; }
static inline bool d_unhashed(const struct dentry *dentry) { return hlist_unhashed(&dentry->d_hash); }
static inline bool d_unlinked(const struct dentry *dentry) { return d_unhashed(dentry) && dentry->d_parent != dentry; }
static inline bool IS_ROOT(const struct dentry *dentry) { return dentry == dentry->d_parent; }
static inline bool d_mountpoint(const struct dentry *dentry) { return dentry->d_flags & DCF_MOUNTED; }
static inline bool d_in_lookup(const struct dentry *dentry) { return dentry->d_flags & DCF_PAR_LOOKUP; }
/* End a parallel lookup still in progress (the file system may have ended it already). */
static inline void d_lookup_done(struct dentry *dentry)
{
	if (unlikely(d_in_lookup(dentry))) {
		spin_lock(&dentry->d_lockref.lock);
		__d_lookup_done(dentry);
		spin_unlock(&dentry->d_lockref.lock);
	}
}
static inline struct inode *d_inode(const struct dentry *dentry) { return dentry->d_inode; }
static inline struct inode *d_backing_inode(const struct dentry *dentry) { return dentry->d_inode; }
static inline bool d_really_is_negative(const struct dentry *dentry) { return !dentry->d_inode; }
static inline bool d_really_is_positive(const struct dentry *dentry) { return dentry->d_inode; }
static inline unsigned d_entry_type(const struct dentry *dentry) { return dentry->d_flags & DCF_ENTRY_TYPE; }
static inline bool d_is_dir(const struct dentry *dentry)
{
	return d_entry_type(dentry) == DCF_DIRECTORY_TYPE || d_entry_type(dentry) == DCF_AUTODIR_TYPE;
}
static inline bool d_can_lookup(const struct dentry *dentry) { return d_entry_type(dentry) == DCF_DIRECTORY_TYPE; }
static inline bool d_is_reg(const struct dentry *dentry) { return d_entry_type(dentry) == DCF_REGULAR_TYPE; }
static inline bool d_is_special(const struct dentry *dentry) { return d_entry_type(dentry) == DCF_SPECIAL_TYPE; }
static inline bool d_is_symlink(const struct dentry *dentry) { return d_entry_type(dentry) == DCF_SYMLINK_TYPE; }
static inline bool d_is_negative(const struct dentry *dentry) { return d_entry_type(dentry) == DCF_MISS_TYPE; }
static inline bool d_is_positive(const struct dentry *dentry) { return !d_is_negative(dentry); }
static inline bool d_name_is_inline(const struct dentry *dentry)
{
	return dentry->d_name.name == dentry->d_iname;
}
