/* Namespaces, until they are built: every task shares the initial set. */
#include <vemro/nsproxy.h>
#include <vemro/pid_namespace.h>
#include <vemro/sched.h>
#include <vemro/errno.h>

struct nsproxy init_nsproxy = {
	.count = REFCOUNT_INIT(1),
	.uts_ns = nullptr,
	.ipc_ns = nullptr,
	.mnt_ns = nullptr,
	.pid_ns_for_children = &init_pid_ns,
	.net_ns = nullptr,
	.cgroup_ns = nullptr,
};

__stub int copy_namespaces(unsigned long flags, struct task_struct *tsk)
{
	/* The CLONE_NEW* flags: no namespace can be made yet. */
	if (flags & 0x6e020000UL)
		return -EINVAL;
	refcount_inc(&tsk->nsproxy->count);
	return 0;
}

__stub void exit_task_namespaces(struct task_struct *tsk)
{
	struct nsproxy *ns = tsk->nsproxy;

	tsk->nsproxy = nullptr;
	if (ns)
		refcount_dec(&ns->count);
}
