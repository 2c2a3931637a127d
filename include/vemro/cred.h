/*
 * Credentials: who a task is (user and group ids, supplementary groups)
 * and what it may do (capability sets), interpreted in a user namespace.
 *
 * A published record is never written: a change copies the current record
 * (prepare_creds), edits the copy and publishes it (commit_creds) or drops
 * it (abort_creds). Readers look at a task's record under RCU or hold a
 * reference.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>
#include <vemro/atomic.h>
#include <vemro/refcount.h>
#include <vemro/list.h>
#include <vemro/ratelimit.h>
#include <vemro/uidgid.h>
#include <vemro/capability.h>
#include <vemro/bug.h>
#include <vemro/sched.h>

struct key;
struct user_namespace;

/* Bit numbers of the secure bits (cred->securebits). */
#define SECURE_NOROOT          0
#define SECURE_NO_SETUID_FIXUP 2

/* The sorted supplementary groups; shared by reference. */
struct group_info {
	atomic_t usage;
	int ngroups;
	kgid_t gid[];
};

/* One per global user id in use: what all of the user's processes consume together. */
struct user_struct {
	refcount_t __count;
	atomic_t processes;	/* processes and threads whose real uid this is */
	atomic_t sigpending;
	atomic_t fanotify_listeners;
	atomic_long_t epoll_watches;
	unsigned long mq_bytes;
	unsigned long locked_shm;
	unsigned long unix_inflight;
	atomic_long_t pipe_bufs;
	struct hlist_node uidhash_node;	/* guarded by uidhash_lock */
	kuid_t uid;
	atomic_long_t locked_vm;
	struct ratelimit_state ratelimit;
};

struct cred {
	atomic_t usage;
	kuid_t uid;
	kgid_t gid;
	kuid_t suid;
	kgid_t sgid;
	kuid_t euid;
	kgid_t egid;
	kuid_t fsuid;
	kgid_t fsgid;
	unsigned securebits;
	kernel_cap_t cap_inheritable;
	kernel_cap_t cap_permitted;
	kernel_cap_t cap_effective;
	kernel_cap_t cap_bset;
	kernel_cap_t cap_ambient;
	unsigned char jit_keyring;	/* where keys obtained on request go */
	struct key *session_keyring;
	struct key *process_keyring;
	struct key *thread_keyring;
	struct key *request_key_auth;
	void *security;
	struct user_struct *user;
	struct user_namespace *user_ns;
	struct group_info *group_info;
	/* Until the last put: non-zero when no RCU reader ever saw the record. */
	union {
		int non_rcu;
		struct rcu_head rcu;
	};
};

/* Where keys obtained on request go: the thread keyring. */
#define KEY_REQKEY_DEFAULT_THREAD_KEYRING 1

__BEGIN_DECLS
extern struct cred init_cred;
extern struct group_info init_groups;
extern struct user_struct root_user;

/* Start-up: creates the record cache; stops the system if it cannot. */
void __init cred_init(void);

/*
 * The change protocol, on the current task. prepare_creds copies the
 * subjective record (null when out of memory or refused); commit_creds
 * publishes a prepared record as both the objective and the subjective one
 * and consumes the caller's reference; abort_creds drops one never
 * committed. These may sleep (allocation) and take no lock.
 */
[[nodiscard]] struct cred *prepare_creds(void);
int commit_creds(struct cred *new_cred);
void abort_creds(struct cred *new_cred);
/* Subjective credentials only, for a while: returns the previous record, whose reference passes to the caller. */
const struct cred *override_creds(const struct cred *new_cred);
void revert_creds(const struct cred *old);

/* Credentials of a task being created, and their release when it is freed. */
[[nodiscard]] int copy_creds(struct task_struct *p, unsigned long clone_flags);
void exit_creds(struct task_struct *tsk);
/* A counted reference to another task's objective credentials. */
const struct cred *get_task_cred(struct task_struct *task);

[[nodiscard]] struct cred *cred_alloc_blank(void);
[[nodiscard]] struct cred *prepare_exec_creds(void);
/* Credentials for a kernel service: of @daemon, or the initial ones when null. */
[[nodiscard]] struct cred *prepare_kernel_cred(struct task_struct *daemon);
int set_security_override(struct cred *new_cred, u32 secid);
int set_security_override_from_ctx(struct cred *new_cred, const char *secctx);
/* A total order over the file-system view (fsuid, fsgid, groups): -1, 0 or 1. */
int cred_fscmp(const struct cred *a, const struct cred *b);

/* The last reference is gone: frees now or after a grace period. */
void __put_cred(struct cred *cred);
void groups_free(struct group_info *group_info);
/* Whether the caller's file-system group, or one of its supplementary groups, is @grp. */
bool groups_search(const struct group_info *group_info, kgid_t grp);
int in_group_p(kgid_t grp);
int in_egroup_p(kgid_t grp);

/*
 * Per-user records, found by global uid. alloc_uid creates the record when
 * missing; find_user only looks. Both return a new reference or null;
 * free_uid drops one (null allowed). Any context but NMI; alloc_uid may
 * sleep.
 */
struct user_struct *alloc_uid(kuid_t uid);
struct user_struct *find_user(kuid_t uid);
void free_uid(struct user_struct *up);
/* Start-up: the record cache and the hash, with the root user in it. */
int __init uid_cache_init(void);
__END_DECLS

static inline struct user_struct *get_uid(struct user_struct *u)
{
	refcount_inc(&u->__count);
	return u;
}

static inline struct group_info *get_group_info(struct group_info *gi)
{
	atomic_inc(&gi->usage);
	return gi;
}

static inline void put_group_info(struct group_info *gi)
{
	if (atomic_dec_and_test(&gi->usage))
		groups_free(gi);
}

/* A reference on a record still private to its preparer: keeps non_rcu. */
static inline struct cred *get_new_cred(struct cred *cred)
{
	atomic_inc(&cred->usage);
	return cred;
}

/* A reference on a possibly published record: RCU readers may have seen it. */
static inline const struct cred *get_cred(const struct cred *cred)
{
	struct cred *nonconst_cred = (struct cred *)cred;

	if (!cred)
		return cred;
	nonconst_cred->non_rcu = 0;
	return get_new_cred(nonconst_cred);
}

static inline void put_cred(const struct cred *cred)
{
	struct cred *nonconst_cred = (struct cred *)cred;

	if (cred && atomic_dec_and_test(&nonconst_cred->usage))
		__put_cred(nonconst_cred);
}

/* The current task's subjective credentials and their parts. */
#define current_cred() (rcu_dereference_protected(current->cred, 1))
#define current_real_cred() (rcu_dereference_protected(current->real_cred, 1))
#define current_user_ns() (current_cred()->user_ns)
#define current_uid() (current_cred()->uid)
#define current_gid() (current_cred()->gid)
#define current_euid() (current_cred()->euid)
#define current_egid() (current_cred()->egid)
#define current_fsuid() (current_cred()->fsuid)
#define current_fsgid() (current_cred()->fsgid)
#define current_user() (current_cred()->user)

/* Under rcu_read_lock: a task's objective credentials. */
#define __task_cred(task) (rcu_dereference((task)->real_cred))
