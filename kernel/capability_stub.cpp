/*
 * Capability checks, until credentials exist: every task runs as the boot
 * task does, which holds every capability.
 */
#include <vemro/capability.h>

__stub bool capable(int cap)
{
	return true;
}
