/*
 * The capability module: privilege is what a credential record's effective
 * set holds in its own user namespace, and everything in the namespaces its
 * effective uid created below it.
 */
#include <vemro/lsm_hooks.h>
#include <vemro/sched.h>
#include <vemro/capability.h>
#include <vemro/init.h>
#include <vemro/kernel.h>
#include <vemro/cred.h>
#include <vemro/user_namespace.h>
#include <vemro/errno.h>

extern "C" int cap_capable(const struct cred *cred, struct user_namespace *targ_ns, int cap, unsigned int opts)
{
	struct user_namespace *ns = targ_ns;

	/*
	 * Walk from the target up towards the credentials' own namespace; the
	 * creator of a namespace directly below it holds everything there.
	 */
	for (;;) {
		if (ns == cred->user_ns)
			return cap_raised(cred->cap_effective, cap) ? 0 : -EPERM;
		if (ns->level <= cred->user_ns->level)
			return -EPERM;
		if (ns->parent == cred->user_ns && uid_eq(ns->owner, cred->euid))
			return 0;
		ns = ns->parent;
	}
}

/* Mapping below this needs CAP_SYS_RAWIO; the effective limit never goes under 64 KiB. */
unsigned long dac_mmap_min_addr = 65536;
unsigned long mmap_min_addr = 65536;

extern "C" int cap_vm_enough_memory(struct mm_struct *mm, long pages)
{
	return cap_capable(current_cred(), &init_user_ns, CAP_SYS_ADMIN, CAP_OPT_NOAUDIT) == 0;
}

extern "C" int cap_mmap_addr(unsigned long addr)
{
	if (addr < dac_mmap_min_addr) {
		if (cap_capable(current_cred(), &init_user_ns, CAP_SYS_RAWIO, CAP_OPT_NONE))
			return -EPERM;
		current->flags |= PF_SUPERPRIV;
	}
	return 0;
}

extern "C" int cap_mmap_file(struct file *file, unsigned long reqprot, unsigned long prot, unsigned long flags)
{
	return 0;
}

static struct security_hook_list capability_hooks[] __ro_after_init = {
	LSM_HOOK_INIT(capable, cap_capable),
	LSM_HOOK_INIT(mmap_addr, cap_mmap_addr),
	LSM_HOOK_INIT(mmap_file, cap_mmap_file),
	LSM_HOOK_INIT(vm_enough_memory, cap_vm_enough_memory),
};

static int __init capability_init(void)
{
	security_add_hooks(capability_hooks, ARRAY_SIZE(capability_hooks), "capability");
	return 0;
}

DEFINE_LSM(capability) = {
	.name = "capability",
	.order = LSM_ORDER_FIRST,
	.flags = 0,
	.enabled = nullptr,
	.init = capability_init,
	.blobs = nullptr,
};
