/* The legacy vsyscall page: its emulation and its start-up mapping. */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>
#include <asm/fixmap.h>

struct pt_regs;

__BEGIN_DECLS
/* Maps the page when the boot asked for emulation; start-up, before any user space. */
void map_vsyscall(void);
/*
 * A user fault at the page, interrupts on. True when it was handled (the
 * entry emulated, or a signal sent); false leaves the fault to the caller.
 */
bool emulate_vsyscall(unsigned long error_code, struct pt_regs *regs, unsigned long address);
__END_DECLS
