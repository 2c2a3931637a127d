/*
 * Capability checks: validate the number, ask the security modules with
 * the right credentials, and mark the task when it used privilege.
 */
#define pr_fmt(fmt) "capability: " fmt

#include <vemro/capability.h>
#include <vemro/cred.h>
#include <vemro/user_namespace.h>
#include <vemro/security.h>
#include <vemro/fs.h>
#include <vemro/printk.h>
#include <vemro/bug.h>

const kernel_cap_t __cap_empty_set = CAP_EMPTY_SET;

static bool ns_capable_common(struct user_namespace *ns, int cap, unsigned int opts)
{
	if (unlikely(!cap_valid(cap))) {
		pr_crit("capable() called with invalid cap=%u\n", cap);
		BUG();
	}
	if (security_capable(current_cred(), ns, cap, opts) == 0) {
		current->flags |= PF_SUPERPRIV;
		return true;
	}
	return false;
}

extern "C" bool ns_capable(struct user_namespace *ns, int cap)
{
	return ns_capable_common(ns, cap, CAP_OPT_NONE);
}

extern "C" bool ns_capable_noaudit(struct user_namespace *ns, int cap)
{
	return ns_capable_common(ns, cap, CAP_OPT_NOAUDIT);
}

extern "C" bool ns_capable_setid(struct user_namespace *ns, int cap)
{
	return ns_capable_common(ns, cap, CAP_OPT_INSETID);
}

extern "C" bool capable(int cap)
{
	return ns_capable(&init_user_ns, cap);
}

static bool has_ns_capability_opts(struct task_struct *t, struct user_namespace *ns, int cap, unsigned int opts)
{
	rcu_read_guard guard;

	return security_capable(__task_cred(t), ns, cap, opts) == 0;
}

extern "C" bool has_ns_capability(struct task_struct *t, struct user_namespace *ns, int cap)
{
	return has_ns_capability_opts(t, ns, cap, CAP_OPT_NONE);
}

extern "C" bool has_ns_capability_noaudit(struct task_struct *t, struct user_namespace *ns, int cap)
{
	return has_ns_capability_opts(t, ns, cap, CAP_OPT_NOAUDIT);
}

extern "C" bool has_capability(struct task_struct *t, int cap)
{
	return has_ns_capability(t, &init_user_ns, cap);
}

extern "C" bool has_capability_noaudit(struct task_struct *t, int cap)
{
	return has_ns_capability_noaudit(t, &init_user_ns, cap);
}

extern "C" bool ptracer_capable(struct task_struct *tsk, struct user_namespace *ns)
{
	rcu_read_guard guard;
	const struct cred *cred = rcu_dereference(tsk->ptracer_cred);

	if (!cred)
		return true;
	return security_capable(cred, ns, CAP_SYS_PTRACE, CAP_OPT_NOAUDIT) == 0;
}

extern "C" bool privileged_wrt_inode_uidgid(struct user_namespace *ns, const struct inode *inode)
{
	return kuid_has_mapping(ns, inode->i_uid) && kgid_has_mapping(ns, inode->i_gid);
}

extern "C" bool capable_wrt_inode_uidgid(const struct inode *inode, int cap)
{
	struct user_namespace *ns = current_user_ns();

	return ns_capable(ns, cap) && privileged_wrt_inode_uidgid(ns, inode);
}
