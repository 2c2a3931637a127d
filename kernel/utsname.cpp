/* UTS namespaces: the host names, copied whole into each new namespace. */
#include <vemro/utsname.h>
#include <vemro/user_namespace.h>
#include <vemro/cred.h>
#include <vemro/sched/task.h>
#include <vemro/slab.h>
#include <vemro/string.h>
#include <vemro/err.h>
#include <vemro/errno.h>
#include <vemro/init.h>
#include <generated/compile.h>

struct uts_namespace init_uts_ns = {
	.kref = KREF_INIT(2),
	.name = {
		.sysname = UTS_SYSNAME,
		.nodename = "(none)",
		.release = UTS_RELEASE,
		.version = UTS_VERSION,
		.machine = UTS_MACHINE,
		.domainname = "(none)",
	},
	.user_ns = &init_user_ns,
	.ucounts = nullptr,
};

DECLARE_RWSEM(uts_sem);

static struct kmem_cache *uts_ns_cache;

struct uts_namespace *copy_utsname(unsigned long flags, struct user_namespace *user_ns,
				   struct uts_namespace *old_ns)
{
	struct uts_namespace *ns;
	struct ucounts *ucounts;

	if (!(flags & CLN_NEWUTS)) {
		get_uts_ns(old_ns);
		return old_ns;
	}

	ucounts = inc_ucount(user_ns, current_euid(), UCOUNT_UTS_NAMESPACES);
	if (!ucounts)
		return (struct uts_namespace *)ERR_PTR(-ENOSPC);
	ns = (struct uts_namespace *)kmem_cache_zalloc(uts_ns_cache, GFP_KERNEL);
	if (!ns) {
		dec_ucount(ucounts, UCOUNT_UTS_NAMESPACES);
		return (struct uts_namespace *)ERR_PTR(-ENOMEM);
	}
	kref_init(&ns->kref);
	ns->ucounts = ucounts;
	{
		rwsem_read_guard guard(&uts_sem);

		memcpy(&ns->name, &old_ns->name, sizeof(ns->name));
	}
	ns->user_ns = get_user_ns(user_ns);
	return ns;
}

void free_uts_ns(struct kref *kref)
{
	struct uts_namespace *ns = container_of(kref, struct uts_namespace, kref);

	dec_ucount(ns->ucounts, UCOUNT_UTS_NAMESPACES);
	put_user_ns(ns->user_ns);
	kmem_cache_free(uts_ns_cache, ns);
}

void __init uts_ns_init(void)
{
	uts_ns_cache = kmem_cache_create_usercopy("uts_namespace", sizeof(struct uts_namespace), 0,
						  SLABF_PANIC | SLABF_ACCOUNT,
						  __builtin_offsetof(struct uts_namespace, name),
						  sizeof(init_uts_ns.name), nullptr);
}
