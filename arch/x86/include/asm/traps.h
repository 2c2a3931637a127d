/* Trap numbers and the register dumps of fault reports. */
#pragma once

#include <asm/ptrace.h>

#define __KERNEL_CS_SELECTOR 0x10

enum x86_trap {
	X86_TRAP_DE = 0,
	X86_TRAP_DB,
	X86_TRAP_NMI,
	X86_TRAP_BP,
	X86_TRAP_OF,
	X86_TRAP_BR,
	X86_TRAP_UD,
	X86_TRAP_NM,
	X86_TRAP_DF,
	X86_TRAP_OLD_MF,
	X86_TRAP_TS,
	X86_TRAP_NP,
	X86_TRAP_SS,
	X86_TRAP_GP,
	X86_TRAP_PF,
	X86_TRAP_SPURIOUS,
	X86_TRAP_MF,
	X86_TRAP_AC,
	X86_TRAP_MC,
	X86_TRAP_XF,
};

__BEGIN_DECLS
void show_regs(struct pt_regs *regs);
void show_stack_regs(struct pt_regs *regs);
int fixup_bug(struct pt_regs *regs, int trapnr);
__END_DECLS
