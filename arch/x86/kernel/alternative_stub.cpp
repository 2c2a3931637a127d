/* Text patching does not exist yet: no breakpoint is ever a patch site's. */
#include <asm/text-patching.h>

__stub int poke_int3_handler(struct pt_regs *regs)
{
	return 0;
}
