/*
 * A task's namespaces, shared by tasks until one of them asks for a new
 * one. Each member holds a reference on its namespace. A task's set is
 * replaced only by the task itself, under its task lock; others read it
 * under that lock or RCU.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>
#include <vemro/atomic.h>

struct task_struct;
struct fs_struct;
struct user_namespace;
struct uts_namespace;
struct ipc_namespace;
struct mnt_namespace;
struct pid_namespace;
struct net;
struct cgroup_namespace;

struct nsproxy {
	atomic_t count;
	struct uts_namespace *uts_ns;
	struct ipc_namespace *ipc_ns;
	struct mnt_namespace *mnt_ns;
	/* For the tasks this one creates; its own is that of its pid. */
	struct pid_namespace *pid_ns_for_children;
	struct net *net_ns;
	struct cgroup_namespace *cgroup_ns;
};

__BEGIN_DECLS
extern struct nsproxy init_nsproxy;

/* Start-up: the set cache. */
void nsproxy_cache_init(void);
/*
 * The set of the new task @tsk (which holds its credentials already):
 * shared without namespace flags, else new. 0, -EPERM, -EINVAL, -ENOMEM,
 * -ENOSPC. May sleep.
 */
int copy_namespaces(unsigned long flags, struct task_struct *tsk);
/* A new set for @tsk: new namespaces for @flags owned by @user_ns, the rest shared. May sleep. */
struct nsproxy *create_new_namespaces(unsigned long flags, struct task_struct *tsk,
				      struct user_namespace *user_ns, struct fs_struct *new_fs);
/* Installs @new (may be null) as @tsk's set and drops the old. @tsk is the caller or not yet running. */
void switch_task_namespaces(struct task_struct *tsk, struct nsproxy *new_ns);
void exit_task_namespaces(struct task_struct *tsk);
void free_nsproxy(struct nsproxy *ns);
__END_DECLS

static inline void get_nsproxy(struct nsproxy *ns)
{
	atomic_inc(&ns->count);
}

static inline void put_nsproxy(struct nsproxy *ns)
{
	if (atomic_dec_and_test(&ns->count))
		free_nsproxy(ns);
}
