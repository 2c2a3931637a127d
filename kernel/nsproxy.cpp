/*
 * Namespace sets: shared by tasks until one asks for a new namespace, then
 * copied with every namespace it does not replace shared.
 */
#include <vemro/nsproxy.h>
#include <vemro/pid_namespace.h>
#include <vemro/utsname.h>
#include <vemro/sched.h>
#include <vemro/sched/task.h>
#include <vemro/cred.h>
#include <vemro/capability.h>
#include <vemro/spinlock.h>
#include <vemro/slab.h>
#include <vemro/err.h>
#include <vemro/errno.h>
#include <vemro/init.h>

static struct kmem_cache *nsproxy_cachep;

/* The boot task's set; every kernel thread shares it. */
struct nsproxy init_nsproxy = {
	.count = ATOMIC_INIT(1),
	.uts_ns = &init_uts_ns,
	.ipc_ns = nullptr,
	.mnt_ns = nullptr,
	.pid_ns_for_children = &init_pid_ns,
	.net_ns = nullptr,
	.cgroup_ns = nullptr,
};

/* The flags that make a new set. */
#define NS_CLONE_FLAGS (CLN_NEWMNT | CLN_NEWUTS | CLN_NEWIPC | CLN_NEWPID | CLN_NEWNET | CLN_NEWCGROUP)
/* Kinds this kernel has no namespaces of: they cannot be asked for new. */
#define NS_ABSENT_FLAGS (CLN_NEWMNT | CLN_NEWIPC | CLN_NEWNET | CLN_NEWCGROUP)

struct nsproxy *create_new_namespaces(unsigned long flags, struct task_struct *tsk,
				      struct user_namespace *user_ns, struct fs_struct *new_fs)
{
	struct nsproxy *old = tsk->nsproxy;
	struct nsproxy *new_nsp;
	long err;

	if (flags & NS_ABSENT_FLAGS)
		return (struct nsproxy *)ERR_PTR(-EINVAL);

	new_nsp = (struct nsproxy *)kmem_cache_alloc(nsproxy_cachep, GFP_KERNEL);
	if (!new_nsp)
		return (struct nsproxy *)ERR_PTR(-ENOMEM);
	atomic_set(&new_nsp->count, 1);

	new_nsp->mnt_ns = old->mnt_ns;
	new_nsp->uts_ns = copy_utsname(flags, user_ns, old->uts_ns);
	if (IS_ERR(new_nsp->uts_ns)) {
		err = PTR_ERR(new_nsp->uts_ns);
		goto out_uts;
	}
	new_nsp->ipc_ns = old->ipc_ns;
	new_nsp->pid_ns_for_children = copy_pid_ns(flags, user_ns, old->pid_ns_for_children);
	if (IS_ERR(new_nsp->pid_ns_for_children)) {
		err = PTR_ERR(new_nsp->pid_ns_for_children);
		goto out_pid;
	}
	new_nsp->cgroup_ns = old->cgroup_ns;
	new_nsp->net_ns = old->net_ns;
	return new_nsp;

out_pid:
	put_uts_ns(new_nsp->uts_ns);
out_uts:
	kmem_cache_free(nsproxy_cachep, new_nsp);
	return (struct nsproxy *)ERR_PTR(err);
}

int copy_namespaces(unsigned long flags, struct task_struct *tsk)
{
	struct user_namespace *user_ns;
	struct nsproxy *new_ns;

	if (!(flags & NS_CLONE_FLAGS)) {
		get_nsproxy(tsk->nsproxy);
		return 0;
	}

	/* The child's own credentials decide: a new user namespace grants what it needs. */
	user_ns = tsk->cred->user_ns;
	if (!ns_capable(user_ns, CAP_SYS_ADMIN))
		return -EPERM;
	/* A new IPC namespace cannot share the old one's semaphore undo lists. */
	if ((flags & (CLN_NEWIPC | CLN_SYSVSEM)) == (CLN_NEWIPC | CLN_SYSVSEM))
		return -EINVAL;

	new_ns = create_new_namespaces(flags, tsk, user_ns, tsk->fs);
	if (IS_ERR(new_ns))
		return (int)PTR_ERR(new_ns);
	tsk->nsproxy = new_ns;
	return 0;
}

void free_nsproxy(struct nsproxy *ns)
{
	if (ns->uts_ns)
		put_uts_ns(ns->uts_ns);
	if (ns->pid_ns_for_children)
		put_pid_ns(ns->pid_ns_for_children);
	kmem_cache_free(nsproxy_cachep, ns);
}

void switch_task_namespaces(struct task_struct *tsk, struct nsproxy *new_ns)
{
	struct nsproxy *ns;

	{
		spin_guard guard(&tsk->alloc_lock);

		ns = tsk->nsproxy;
		tsk->nsproxy = new_ns;
	}
	if (ns)
		put_nsproxy(ns);
}

void exit_task_namespaces(struct task_struct *tsk)
{
	switch_task_namespaces(tsk, nullptr);
}

void __init nsproxy_cache_init(void)
{
	nsproxy_cachep = KMEM_CACHE(nsproxy, SLABF_PANIC);
}
