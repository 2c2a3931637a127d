/*
 * Host stand-ins for what the device model reaches outside itself: the
 * start-up debug switch, the initial user namespace, whose ids map to
 * themselves, and the housekeeping set, which without isolation is every
 * possible CPU.
 */
#include "host_names.h"
#include <vemro/uidgid.h>
#include <vemro/user_namespace.h>
#include <vemro/cpumask.h>
#include <vemro/sched/isolation.h>

bool initcall_debug;
struct user_namespace init_user_ns;

extern "C" uid_t from_kuid(struct user_namespace *targ, kuid_t kuid)
{
	return __kuid_val(kuid);
}

extern "C" gid_t from_kgid(struct user_namespace *targ, kgid_t kgid)
{
	return __kgid_val(kgid);
}

const struct cpumask *housekeeping_cpumask(enum hk_flags flags)
{
	return cpu_possible_mask;
}
