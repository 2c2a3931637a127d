/* Assertions do not trap yet: no trapping address is one of theirs. */
#include <vemro/bug.h>

__stub enum bug_trap_type report_bug(unsigned long bug_addr, struct pt_regs *regs)
{
	return BUG_TRAP_TYPE_NONE;
}
