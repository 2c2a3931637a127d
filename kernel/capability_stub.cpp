/*
 * Capability checks, until credentials exist: every task runs as the boot
 * task does, which holds every capability.
 */
#include <vemro/capability.h>

__stub bool capable(int cap)
{
	return true;
}

__stub bool ns_capable(struct user_namespace *ns, int cap)
{
	return true;
}
