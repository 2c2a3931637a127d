/* The out-of-memory killer, until it is built: it never makes progress. */
#include <vemro/oom.h>
#include <vemro/compiler.h>

__stub bool out_of_memory(struct oom_control *oc)
{
	return false;
}
