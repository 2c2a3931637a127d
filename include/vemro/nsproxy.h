/* The set of namespaces a task lives in, shared until one of them changes. */
#pragma once

#include <vemro/types.h>
#include <vemro/refcount.h>

struct task_struct;
struct uts_namespace;
struct ipc_namespace;
struct mnt_namespace;
struct pid_namespace;
struct net;
struct cgroup_namespace;

struct nsproxy {
	refcount_t count;
	struct uts_namespace *uts_ns;
	struct ipc_namespace *ipc_ns;
	struct mnt_namespace *mnt_ns;
	struct pid_namespace *pid_ns_for_children;
	struct net *net_ns;
	struct cgroup_namespace *cgroup_ns;
};

__BEGIN_DECLS
extern struct nsproxy init_nsproxy;
/* The child's namespaces at creation: shared, or new ones for the CLONE_NEW* flags. 0 or -errno. */
int copy_namespaces(unsigned long flags, struct task_struct *tsk);
void exit_task_namespaces(struct task_struct *tsk);
__END_DECLS
