/* The boot CPU's shadow of CR4, kept so CR4 need not be read back. */
#pragma once

#include <vemro/types.h>
#include <asm/special_insns.h>

__BEGIN_DECLS
extern unsigned long cpu_tlbstate_cr4;
__END_DECLS

static inline void cr4_init_shadow(void)
{
	cpu_tlbstate_cr4 = __read_cr4();
}
static inline unsigned long cr4_read_shadow(void)
{
	return cpu_tlbstate_cr4;
}
