/*
 * Pid namespaces: nested number spaces for process ids. Every task has a
 * number in its own namespace and in each one above it; number 1 of a
 * namespace is its init, which reaps the namespace's orphans and whose
 * exit ends every other process in it.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>
#include <vemro/idr.h>
#include <vemro/kref.h>
#include <vemro/rcupdate.h>

struct task_struct;
struct kmem_cache;
struct user_namespace;
struct ucounts;

/* Set in pid_allocated while the namespace admits new numbers. */
#define PIDNS_ACCEPTING 0x80000000U
/* The deepest level: a namespace there has no children. */
#define MAX_PID_NS_LEVEL 32

struct pid_namespace {
	struct kref kref;
	struct idr idr;	/* number to pid, under pidmap_lock */
	struct rcu_head rcu;
	unsigned int pid_allocated;	/* numbers in use, plus PIDNS_ACCEPTING; pidmap_lock */
	struct task_struct *child_reaper;
	struct kmem_cache *pid_cachep;
	unsigned int level;
	struct pid_namespace *parent;
	struct user_namespace *user_ns;
	struct ucounts *ucounts;
	int reboot;	/* the init's exit signal after a reboot inside; 0 otherwise */
};

__BEGIN_DECLS
extern struct pid_namespace init_pid_ns;

/*
 * The namespace for a new set's children: @old_ns with one more reference
 * without CLN_NEWPID, else a new child of it (-EINVAL unless @old_ns is
 * the caller's own namespace). May sleep.
 */
struct pid_namespace *copy_pid_ns(unsigned long flags, struct user_namespace *user_ns,
				  struct pid_namespace *old_ns);
/*
 * A new namespace below @parent owned by @user_ns: -EINVAL for an owner
 * outside the parent's, -ENOSPC past the deepest level or the owner's
 * limit, -ENOMEM. May sleep.
 */
struct pid_namespace *create_pid_namespace(struct user_namespace *user_ns, struct pid_namespace *parent);
/* Drops a reference; empty namespaces are freed up the chain. Any context. */
void put_pid_ns(struct pid_namespace *ns);
/* Run by the last exiting thread of @ns's init: kills and reaps the rest of the namespace. */
void zap_pid_ns_processes(struct pid_namespace *ns);
/* The reboot call inside a namespace: 0 for the initial one, -EINVAL, or it ends the caller. */
int reboot_pid_ns(struct pid_namespace *ns, int cmd);
__END_DECLS

static inline struct pid_namespace *get_pid_ns(struct pid_namespace *ns)
{
	if (ns != &init_pid_ns)
		kref_get(&ns->kref);
	return ns;
}
