/* Trap numbers, the exception entry points and their handlers. */
#pragma once

#include <asm/ptrace.h>
#include <asm/segment.h>
#include <vemro/percpu-defs.h>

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
	X86_TRAP_IRET = 32,
};

/* The error code of a page fault. */
enum x86_pf_error_code {
	X86_PF_PROT = 1 << 0,
	X86_PF_WRITE = 1 << 1,
	X86_PF_USER = 1 << 2,
	X86_PF_RSVD = 1 << 3,
	X86_PF_INSTR = 1 << 4,
	X86_PF_PK = 1 << 5,
};

/* DR6 bits a debug exception reports; the rest are reserved and read as ones. */
#define DR_TRAP0 0x1
#define DR_TRAP_BITS 0xf
#define DR_STEP 0x4000
#define DR6_RESERVED (~0xf00fUL)

static inline bool user_mode(const struct pt_regs *regs)
{
	return !!(regs->cs & 3);
}

__BEGIN_DECLS
/* Entry stubs (arch/x86/entry/entry_64.S). */
void divide_error(void);
/* System-vector entry points. */
void irq_move_cleanup_interrupt(void);
void x86_platform_ipi(void);
void zyn_posted_intr_ipi(void);
void zyn_posted_intr_wakeup_ipi(void);
void zyn_posted_intr_nested_ipi(void);
void irq_work_interrupt(void);
void spurious_interrupt(void);
void error_interrupt(void);
void debug(void);
void nmi(void);
void int3(void);
void overflow(void);
void bounds(void);
void invalid_op(void);
void device_not_available(void);
void double_fault(void);
void coprocessor_segment_overrun(void);
void invalid_TSS(void);
void segment_not_present(void);
void stack_segment(void);
void general_protection(void);
void page_fault(void);
void spurious_interrupt_bug(void);
void coprocessor_error(void);
void alignment_check(void);
void machine_check(void);
void simd_coprocessor_error(void);
extern const char native_irq_return_iret[];
void native_load_gs_index(unsigned int selector);

/* Handlers, called by the stubs with interrupts off; the error code is -1 where the CPU gives none. */
void do_divide_error(struct pt_regs *regs, long error_code);
void do_debug(struct pt_regs *regs, long error_code);
void do_nmi(struct pt_regs *regs, long error_code);
void do_int3(struct pt_regs *regs, long error_code);
void do_overflow(struct pt_regs *regs, long error_code);
void do_bounds(struct pt_regs *regs, long error_code);
void do_invalid_op(struct pt_regs *regs, long error_code);
void do_device_not_available(struct pt_regs *regs, long error_code);
void do_double_fault(struct pt_regs *regs, long error_code, unsigned long cr2);
void do_coprocessor_segment_overrun(struct pt_regs *regs, long error_code);
void do_invalid_TSS(struct pt_regs *regs, long error_code);
void do_segment_not_present(struct pt_regs *regs, long error_code);
void do_stack_segment(struct pt_regs *regs, long error_code);
void do_general_protection(struct pt_regs *regs, long error_code);
void do_page_fault(struct pt_regs *regs, unsigned long error_code, unsigned long address);
void do_spurious_interrupt_bug(struct pt_regs *regs, long error_code);
void do_coprocessor_error(struct pt_regs *regs, long error_code);
void do_alignment_check(struct pt_regs *regs, long error_code);
void do_mce(struct pt_regs *regs, long error_code);
void do_simd_coprocessor_error(struct pt_regs *regs, long error_code);

/* Called by the entry code: the frame on the task stack, and a faulted IRET rebuilt as a user fault. */
struct pt_regs *sync_regs(struct pt_regs *eregs);
struct pt_regs *fixup_bad_iret(struct pt_regs *bad_regs);

void show_regs(struct pt_regs *regs);
void show_stack_regs(struct pt_regs *regs);
int fixup_bug(struct pt_regs *regs, int trapnr);
int is_valid_bugaddr(unsigned long addr);

/* For handlers on interrupt-stack-table stacks: an NMI-like section for RCU. */
void ist_enter(struct pt_regs *regs);
void ist_exit(struct pt_regs *regs);
void ist_begin_non_atomic(struct pt_regs *regs);
void ist_end_non_atomic(void);

/* Reports the overflow, oopses and panics: the stack is gone. */
__noreturn void handle_stack_overflow(const char *message, struct pt_regs *regs,
				      unsigned long fault_address);
void trap_init(void);

/* Debug exceptions in progress on this CPU (per-CPU): the NMI code stays off the debug stack. */
extern int debug_stack_usage PER_CPU_SECTION("");

/* Whether the kernel prints a line for a fatal signal nobody handles ("exception-trace"). */
extern int show_unhandled_signals;
__END_DECLS
