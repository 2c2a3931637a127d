/*
 * The least of the MTRR set-up: the registers stay as the firmware left
 * them and are not read, so no range has a type known from them; the boot
 * CPU's set-up still programs PAT, which the MTRR set-up owns the timing
 * of.
 */
#include <vemro/init.h>
#include <asm/mtrr.h>
#include <asm/memtype.h>

void __init mtrr_bp_init(void)
{
	pat_init();
}

u8 mtrr_type_lookup(u64 start, u64 end, u8 *uniform)
{
	*uniform = 1;
	return MTRR_TYPE_INVALID;
}
