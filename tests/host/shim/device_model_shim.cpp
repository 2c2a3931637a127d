/*
 * Host stand-ins for what the device model reaches outside itself: the
 * start-up debug switch and the initial user namespace, whose ids map to
 * themselves.
 */
#include "host_names.h"
#include <vemro/uidgid.h>
#include <vemro/user_namespace.h>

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
