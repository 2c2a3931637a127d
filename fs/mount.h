/* The file-system core's own view of mounts, namespaces and mount points. */
#pragma once

#include <vemro/mount.h>
#include <vemro/ns_common.h>
#include <vemro/seqlock.h>
#include <vemro/rwsem.h>
#include <vemro/list.h>
#include <vemro/llist.h>
#include <vemro/wait.h>
#include <vemro/atomic.h>
#include <vemro/err.h>
#include <vemro/kernel.h>

extern seqlock_t mount_lock;
extern struct rw_semaphore namespace_sem;

struct mnt_namespace {
	atomic_t count;
	struct ns_common ns;
	struct mount *root;
	struct list_head list;
	struct user_namespace *user_ns;
	void *ucounts;
	u64 seq; /* 0: anonymous, holds a detached tree */
	wait_queue_head_t poll;
	u64 event;
	unsigned int mounts;
	unsigned int pending_mounts;
};

struct mountpoint {
	struct hlist_node m_hash;
	struct dentry *m_dentry;
	struct hlist_head m_list;
	int m_count;
};

struct mount {
	struct hlist_node mnt_hash;
	struct mount *mnt_parent;
	struct dentry *mnt_mountpoint;
	struct vfsmount mnt;
	union {
		struct rcu_head mnt_rcu;
		struct llist_node mnt_llist;
	};
	atomic_t mnt_count; /* references; one counter stands for the per-CPU pairs */
	atomic_t mnt_writers;
	struct list_head mnt_mounts;
	struct list_head mnt_child;
	struct list_head mnt_instance;
	const char *mnt_devname;
	struct list_head mnt_list;
	struct list_head mnt_expire;
	struct list_head mnt_share;
	struct list_head mnt_slave_list;
	struct list_head mnt_slave;
	struct mount *mnt_master;
	struct mnt_namespace *mnt_ns;
	struct mountpoint *mnt_mp;
	union {
		struct hlist_node mnt_mp_list;
		struct hlist_node mnt_umount;
	};
	struct list_head mnt_umounting;
	int mnt_id;
	int mnt_group_id;
	int mnt_expiry_mark;
	struct hlist_head mnt_pins;
	struct hlist_head mnt_stuck_children;
};

/* Kernel-internal mounts carry this as their namespace: it matches no caller's. */
#define MNT_NS_INTERNAL ((struct mnt_namespace *)(long)-EINVAL)

static inline struct mount *real_mount(struct vfsmount *mnt) { return container_of(mnt, struct mount, mnt); }
static inline bool mnt_has_parent(struct mount *mnt) { return mnt != mnt->mnt_parent; }
static inline bool is_mounted(struct vfsmount *mnt) { return !IS_ERR_OR_NULL(real_mount(mnt)->mnt_ns); }
static inline bool is_anon_ns(struct mnt_namespace *ns) { return ns->seq == 0; }


static inline void lock_mount_hash(void) __acquires(mount_lock.lock) { write_seqlock(&mount_lock); }
static inline void unlock_mount_hash(void) __releases(mount_lock.lock) { write_sequnlock(&mount_lock); }

__BEGIN_DECLS
struct mount *__lookup_mnt(struct vfsmount *mnt, struct dentry *dentry);
struct mount *__lookup_mnt_locked(struct vfsmount *mnt, struct dentry *dentry) __requires(mount_lock.lock);
int mnt_get_count(struct mount *mnt);
void mnt_set_mountpoint(struct mount *mnt, struct mountpoint *mp, struct mount *child_mnt) __requires(mount_lock.lock);
void mnt_change_mountpoint(struct mount *parent, struct mountpoint *mp, struct mount *mnt)
	__requires(mount_lock.lock) __requires(namespace_sem);
struct mount *copy_tree(struct mount *mnt, struct dentry *dentry, int flag) __requires(namespace_sem);
void umount_tree(struct mount *mnt, int how) __requires(namespace_sem) __requires(mount_lock.lock);
void namespace_unlock(void) __releases(namespace_sem);
void namespace_lock(void) __acquires(namespace_sem);
struct mnt_namespace *alloc_mnt_ns(struct user_namespace *user_ns, bool anon);
void free_mnt_ns(struct mnt_namespace *ns);
struct mountpoint *get_mountpoint(struct dentry *dentry);
void put_mountpoint(struct mountpoint *mp);
int attach_recursive_mnt(struct mount *source_mnt, struct mount *dest_mnt, struct mountpoint *dest_mp,
			 bool moving) __requires(namespace_sem);
int count_mounts(struct mnt_namespace *ns, struct mount *mnt);
int invent_group_ids(struct mount *mnt, bool recurse);
void cleanup_group_ids(struct mount *mnt, struct mount *end);
void mnt_release_group_id(struct mount *mnt);
struct mount *next_mnt(struct mount *p, struct mount *root);
void touch_mnt_namespace(struct mnt_namespace *ns);
void __detach_mounts(struct dentry *dentry);
void dissolve_on_fput(struct vfsmount *mnt);
int do_add_mount(struct mount *newmnt, struct path *path, int mnt_flags);

/* Propagation. */
void change_mnt_propagation(struct mount *mnt, int type);
int propagate_mnt(struct mount *dest_mnt, struct mountpoint *dest_mp, struct mount *source_mnt,
		  struct hlist_head *tree_list) __requires(namespace_sem);
int propagate_umount(struct list_head *list) __requires(mount_lock.lock) __requires(namespace_sem);
int propagate_mount_busy(struct mount *mnt, int refcnt) __requires(mount_lock.lock);
void propagate_mount_unlock(struct mount *mnt) __requires(mount_lock.lock);
int get_dominating_id(struct mount *mnt, const struct path *root);
bool is_path_reachable(struct mount *mnt, struct dentry *dentry, const struct path *root);
__END_DECLS

/* Clone flags. */
#define CL_EXPIRE          0x01
#define CL_SLAVE           0x02
#define CL_COPY_UNBINDABLE 0x04
#define CL_MAKE_SHARED     0x08
#define CL_PRIVATE         0x10
#define CL_SHARED_TO_SLAVE 0x20
#define CL_COPY_MNT_NS_FILE 0x40
#define CL_COPY_ALL (CL_COPY_UNBINDABLE | CL_COPY_MNT_NS_FILE)

/* Propagation types (mount(2) flag values). */
#define MS_SHARED     0x100000
#define MS_SLAVE      0x80000
#define MS_PRIVATE    0x40000
#define MS_UNBINDABLE 0x20000

enum umount_tree_flags {
	UMOUNT_SYNC = 1,
	UMOUNT_PROPAGATE = 2,
	UMOUNT_CONNECTED = 4,
};

#define IS_MNT_SHARED(m) ((m)->mnt.mnt_flags & MNT_SHARED)
#define IS_MNT_SLAVE(m) ((m)->mnt_master)
#define IS_MNT_NEW(m) (!(m)->mnt_ns || is_anon_ns((m)->mnt_ns))
#define CLEAR_MNT_SHARED(m) ((m)->mnt.mnt_flags &= ~MNT_SHARED)
#define IS_MNT_UNBINDABLE(m) ((m)->mnt.mnt_flags & MNT_UNBINDABLE)
#define IS_MNT_MARKED(m) ((m)->mnt.mnt_flags & MNT_MARKED)
#define SET_MNT_MARK(m) ((m)->mnt.mnt_flags |= MNT_MARKED)
#define CLEAR_MNT_MARK(m) ((m)->mnt.mnt_flags &= ~MNT_MARKED)
#define IS_MNT_LOCKED(m) ((m)->mnt.mnt_flags & MNT_LOCKED)
