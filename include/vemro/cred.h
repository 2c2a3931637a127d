/* Credentials: who a task is, shared by reference and never edited once published. */
#pragma once

#include <vemro/types.h>
#include <vemro/atomic.h>
#include <vemro/refcount.h>
#include <vemro/uidgid.h>
#include <vemro/sched.h>

struct user_namespace;

/* The accounting of one global user id. */
struct user_struct {
	refcount_t __count;
	atomic_t processes;
	atomic_t sigpending;
	kuid_t uid;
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
	struct user_struct *user;
	struct user_namespace *user_ns;
};

extern struct cred init_cred;
extern struct user_struct root_user;

static inline struct user_struct *get_uid(struct user_struct *u)
{
	refcount_inc(&u->__count);
	return u;
}

__BEGIN_DECLS
/* Drops a reference; null is ignored. */
void free_uid(struct user_struct *up);
__END_DECLS

/* The current task's subjective credentials; valid while it runs. */
#define current_cred() (current->cred)
/* A task's objective credentials; RCU held. */
#define __task_cred(task) rcu_dereference((task)->real_cred)
