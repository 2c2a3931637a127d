/* Host stand-in for capability checks: every capability is held unless a test takes them away. */
#include "host_names.h"
#include <vemro/capability.h>
#include "host_hooks.h"

namespace {
int host_capable = 1;
} // namespace

void vemro_host_set_capable(int held)
{
	__atomic_store_n(&host_capable, held, __ATOMIC_SEQ_CST);
}

bool capable(int cap)
{
	return __atomic_load_n(&host_capable, __ATOMIC_SEQ_CST);
}
