/*
 * The exception handlers. A kernel-mode exception first gets its
 * exception-table fix-up, then the die chain (debuggers, tests), then an
 * oops; a user-mode one becomes a signal to the task. The double fault and
 * a kernel stack overflow always end in a panic after their report.
 */
#include <vemro/kernel.h>
#include <vemro/init.h>
#include <vemro/printk.h>
#include <vemro/bug.h>
#include <vemro/notifier.h>
#include <vemro/irqflags.h>
#include <vemro/signal.h>
#include <vemro/string.h>
#include <vemro/percpu-defs.h>
#include <vemro/rcupdate.h>
#include <asm/traps.h>
#include <asm/kdebug.h>
#include <asm/extable.h>
#include <asm/desc.h>
#include <asm/processor.h>
#include <asm/processor-flags.h>
#include <asm/cpu_entry_area.h>
#include <asm/special_insns.h>
#include <asm/text-patching.h>
#include <asm/x86_init.h>
#include <asm/pgtable.h>

int debug_stack_usage PER_CPU_SECTION("");

static inline void cond_local_irq_enable(struct pt_regs *regs)
{
	if (regs->flags & X86_EFLAGS_IF)
		local_irq_enable();
}

static inline void cond_local_irq_disable(struct pt_regs *regs)
{
	if (regs->flags & X86_EFLAGS_IF)
		local_irq_disable();
}

void ist_enter(struct pt_regs *regs)
{
	if (!user_mode(regs))
		rcu_nmi_enter();
}

void ist_exit(struct pt_regs *regs)
{
	if (!user_mode(regs))
		rcu_nmi_exit();
}

/* Sleeping on an IST stack is allowed only for an exception from user mode, on the task stack. */
void ist_begin_non_atomic(struct pt_regs *regs)
{
	BUG_ON(!user_mode(regs) ||
	       current_top_of_stack() - current_stack_pointer() >= THREAD_SIZE);
}

void ist_end_non_atomic(void)
{
}

/* Two bytes of kernel text, or false when the address cannot be read. */
static bool read_insn_word(unsigned long addr, u16 *val)
{
	int trap;
	u16 v = 0;

	asm volatile("1: movw (%2), %1\n"
		     "   xorl %%eax, %%eax\n"
		     "2:\n" _ASM_EXTABLE_FAULT(1b, 2b)
		     : "=a"(trap), "+r"(v)
		     : "r"(addr)
		     : "memory");
	*val = v;
	return !trap;
}

#define INSN_UD2 0x0b0f
#define INSN_UD0 0xff0f

int is_valid_bugaddr(unsigned long addr)
{
	u16 ud;

	if (addr < TASK_SIZE_MAX)
		return 0;
	if (!read_insn_word(addr, &ud))
		return 0;
	return ud == INSN_UD0 || ud == INSN_UD2;
}

/* A warning continues after its UD2 once reported; everything else is the trap's. */
int fixup_bug(struct pt_regs *regs, int trapnr)
{
	if (trapnr != X86_TRAP_UD)
		return 0;
	switch (report_bug(regs->ip, regs)) {
	case BUG_TRAP_TYPE_NONE:
	case BUG_TRAP_TYPE_BUG:
		break;
	case BUG_TRAP_TYPE_WARN:
		regs->ip += 2;
		return 1;
	}
	return 0;
}

static int do_trap_no_signal(int trapnr, const char *str, struct pt_regs *regs, long error_code)
{
	if (user_mode(regs))
		return -1;
	if (fixup_exception(regs, trapnr, (unsigned long)error_code, 0))
		return 0;
	die(str, regs, error_code);
	return -1;
}

static void do_trap(int trapnr, int signr, const char *str, struct pt_regs *regs, long error_code,
		    int sicode, void __user *addr)
{
	if (!do_trap_no_signal(trapnr, str, regs, error_code))
		return;
	if (sicode)
		force_sig_fault(signr, sicode, addr);
	else
		force_sig(signr);
}

static void do_error_trap(struct pt_regs *regs, long error_code, const char *str, int trapnr,
			  int signr, int sicode, void __user *addr)
{
	if (!user_mode(regs) && fixup_bug(regs, trapnr))
		return;
	if (notify_die(DIE_TRAP, str, regs, error_code, trapnr, signr) == NOTIFY_STOP)
		return;
	cond_local_irq_enable(regs);
	do_trap(trapnr, signr, str, regs, error_code, sicode, addr);
}

static void __user *error_get_trap_addr(struct pt_regs *regs)
{
	return (void __user *)regs->ip;
}

#define FPE_INTDIV 1
#define ILL_ILLOPN 2
#define BUS_ADRALN 1
#define TRAP_BRKPT 1
#define TRAP_TRACE 2
#define TRAP_HWBKPT 4

#define DO_ERROR(trapnr, signr, sicode, addr, str, name)                                  \
	void do_##name(struct pt_regs *regs, long error_code)                             \
	{                                                                                 \
		do_error_trap(regs, error_code, str, trapnr, signr, sicode, addr);        \
	}

DO_ERROR(X86_TRAP_DE, SIGFPE, FPE_INTDIV, error_get_trap_addr(regs), "divide error", divide_error)
DO_ERROR(X86_TRAP_OF, SIGSEGV, 0, nullptr, "overflow", overflow)
DO_ERROR(X86_TRAP_UD, SIGILL, ILL_ILLOPN, error_get_trap_addr(regs), "invalid opcode", invalid_op)
DO_ERROR(X86_TRAP_OLD_MF, SIGFPE, 0, nullptr, "coprocessor segment overrun", coprocessor_segment_overrun)
DO_ERROR(X86_TRAP_TS, SIGSEGV, 0, nullptr, "invalid TSS", invalid_TSS)
DO_ERROR(X86_TRAP_NP, SIGBUS, 0, nullptr, "segment not present", segment_not_present)
DO_ERROR(X86_TRAP_SS, SIGBUS, 0, nullptr, "stack segment", stack_segment)
DO_ERROR(X86_TRAP_AC, SIGBUS, BUS_ADRALN, nullptr, "alignment check", alignment_check)

void do_bounds(struct pt_regs *regs, long error_code)
{
	if (notify_die(DIE_TRAP, "bounds", regs, error_code, X86_TRAP_BR, SIGSEGV) == NOTIFY_STOP)
		return;
	cond_local_irq_enable(regs);
	if (!user_mode(regs))
		die("bounds", regs, error_code);
	/* No bound-register extensions are enabled: a plain trap. */
	do_trap(X86_TRAP_BR, SIGSEGV, "bounds", regs, error_code, 0, nullptr);
}

void do_general_protection(struct pt_regs *regs, long error_code)
{
	const char *desc = "general protection fault";

	cond_local_irq_enable(regs);
	if (user_mode(regs)) {
		force_sig(SIGSEGV);
		return;
	}
	if (fixup_exception(regs, X86_TRAP_GP, (unsigned long)error_code, 0))
		return;
	if (notify_die(DIE_GPF, desc, regs, error_code, X86_TRAP_GP, SIGSEGV) != NOTIFY_STOP)
		die(desc, regs, error_code);
}

void do_int3(struct pt_regs *regs, long error_code)
{
	/* A breakpoint of the text-patching machinery; no lock may be taken before this. */
	if (poke_int3_handler(regs))
		return;

	ist_enter(regs);
	if (notify_die(DIE_INT3, "int3", regs, error_code, X86_TRAP_BP, SIGTRAP) == NOTIFY_STOP)
		goto exit;
	cond_local_irq_enable(regs);
	do_trap(X86_TRAP_BP, SIGTRAP, "int3", regs, error_code, 0, nullptr);
	cond_local_irq_disable(regs);
exit:
	ist_exit(regs);
}

static inline unsigned long read_debugreg6(void)
{
	unsigned long v;
	asm volatile("movq %%db6, %0" : "=r"(v));
	return v;
}

static inline void write_debugreg6(unsigned long v)
{
	asm volatile("movq %0, %%db6" : : "r"(v));
}

void do_debug(struct pt_regs *regs, long error_code)
{
	unsigned long dr6;
	bool user_icebp;
	int si_code;

	ist_enter(regs);

	/* The processor never clears some of the status bits itself. */
	dr6 = read_debugreg6();
	write_debugreg6(0);
	dr6 &= ~DR6_RESERVED;

	/* ICEBP (F1) reports no status bit at all. */
	user_icebp = user_mode(regs) && !dr6;

	if (notify_die(DIE_DEBUG, "debug", regs, (long)&dr6, error_code, SIGTRAP) == NOTIFY_STOP)
		goto exit;

	this_cpu_add(debug_stack_usage, 1);
	cond_local_irq_enable(regs);

	/* A single step that nobody claimed in the kernel: stop stepping instead of trapping forever. */
	if ((dr6 & DR_STEP) && !user_mode(regs)) {
		WARN_ONCE(1, "debug: unexpected single step at %pS\n", (void *)regs->ip);
		dr6 &= ~DR_STEP;
		regs->flags &= ~X86_EFLAGS_TF;
	}
	si_code = (dr6 & DR_STEP) ? TRAP_TRACE : (dr6 & DR_TRAP_BITS) ? TRAP_HWBKPT : TRAP_BRKPT;
	if (user_mode(regs) && ((dr6 & (DR_STEP | DR_TRAP_BITS)) || user_icebp))
		force_sig_fault(SIGTRAP, si_code, (void __user *)regs->ip);
	cond_local_irq_disable(regs);
	this_cpu_sub(debug_stack_usage, 1);
exit:
	ist_exit(regs);
}

static void math_error(struct pt_regs *regs, long error_code, int trapnr)
{
	const char *str = trapnr == X86_TRAP_MF ? "fpu exception" : "simd exception";

	cond_local_irq_enable(regs);
	if (!user_mode(regs)) {
		if (fixup_exception(regs, trapnr, (unsigned long)error_code, 0))
			return;
		if (notify_die(DIE_TRAP, str, regs, error_code, trapnr, SIGFPE) != NOTIFY_STOP)
			die(str, regs, error_code);
		return;
	}
	/* The code comes from the saved FPU status, which the FPU layer reads. */
	force_sig(SIGFPE);
}

void do_coprocessor_error(struct pt_regs *regs, long error_code)
{
	math_error(regs, error_code, X86_TRAP_MF);
}

void do_simd_coprocessor_error(struct pt_regs *regs, long error_code)
{
	math_error(regs, error_code, X86_TRAP_XF);
}

void do_spurious_interrupt_bug(struct pt_regs *regs, long error_code)
{
	cond_local_irq_enable(regs);
}

static inline void native_clts(void)
{
	asm volatile("clts");
}

/* The kernel never sets CR0.TS; an #NM without it would fault again forever. */
void do_device_not_available(struct pt_regs *regs, long error_code)
{
	if (native_read_cr0() & X86_CR0_TS) {
		WARN(1, "CR0.TS was set");
		native_clts();
		return;
	}
	die("unexpected #NM exception", regs, error_code);
}

/* The frame of a user-mode entry, moved from the entry or IST stack to the task stack. */
struct pt_regs *sync_regs(struct pt_regs *eregs)
{
	struct pt_regs *regs = (struct pt_regs *)current_top_of_stack() - 1;

	if (regs != eregs)
		*regs = *eregs;
	return regs;
}

/*
 * The IRET to user mode faulted: rebuild the frame on the entry stack as if
 * the user instruction at the IRET target had faulted.
 */
struct pt_regs *fixup_bad_iret(struct pt_regs *bad_regs)
{
	struct tss_struct *tss = this_cpu_ptr(&cpu_tss_rw);
	struct pt_regs *fixed = (struct pt_regs *)tss->x86_tss.sp0 - 1;

	/* The five IRET words from the user frame, then the registers below them. */
	memcpy(&fixed->ip, (void *)bad_regs->sp, 5 * 8);
	memcpy(fixed, bad_regs, __builtin_offsetof(struct pt_regs, ip));
	BUG_ON(!user_mode(fixed));
	return fixed;
}

static unsigned long current_stack_base(void)
{
	return current_top_of_stack() - THREAD_SIZE;
}

void handle_stack_overflow(const char *message, struct pt_regs *regs, unsigned long fault_address)
{
	unsigned long stack = current_stack_base();

	printk(KERN_EMERG "BUG: stack guard page was hit at %p (stack is %p..%p)\n", (void *)fault_address,
	       (void *)stack, (void *)(stack + THREAD_SIZE - 1));
	die(message, regs, 0);
	panic("%s", message);
}

/* A fault on IRET to a 16-bit user stack through espfix arrives as a double fault. */
static bool espfix_iret_fault(struct pt_regs *regs)
{
	return ((long)regs->sp >> 39) == -2 && regs->cs == __KERNEL_CS &&
	       regs->ip == (unsigned long)native_irq_return_iret;
}

void do_double_fault(struct pt_regs *regs, long error_code, unsigned long cr2)
{
	static const char str[] = "double fault";

	if (espfix_iret_fault(regs)) {
		struct pt_regs *gpregs = (struct pt_regs *)this_cpu_ptr(&cpu_tss_rw)->x86_tss.sp0 - 1;

		/* The failed IRET frame below sp0 with error code 0: the GP stub sees a #GP at the IRET. */
		memcpy(&gpregs->ip, (void *)regs->sp, 5 * 8);
		gpregs->orig_ax = 0;
		regs->ip = (unsigned long)general_protection;
		regs->sp = (unsigned long)&gpregs->orig_ax;
		return;
	}

	ist_enter(regs);
	notify_die(DIE_TRAP, str, regs, error_code, X86_TRAP_DF, SIGSEGV);

	/* The processor could not push the #PF frame: the stack ran into its guard page. */
	if (current_stack_base() - 1 - cr2 < PAGE_SIZE)
		handle_stack_overflow("kernel stack overflow (double-fault)", regs, cr2);

	printk(KERN_EMERG "traps: PANIC: double fault, error_code: 0x%lx\n", (unsigned long)error_code);
	die(str, regs, error_code);
	panic("Machine halted.");
}

/* The IDT's page mapped read-only at a fixed address, which is what the processor uses. */
static void __init idt_map_in_cea(void)
{
	cea_set_pte((void *)CPU_ENTRY_AREA_RO_IDT_VADDR, __pa_symbol(idt_table), PAGE_KERNEL_RO);
	idt_descr.address = CPU_ENTRY_AREA_RO_IDT_VADDR;
}

void __init trap_init(void)
{
	setup_cpu_entry_areas();
	idt_setup_traps();
	idt_map_in_cea();
	cpu_init();
	idt_setup_ist_traps();
	x86_init.irqs.trap_init();
	idt_setup_debugidt_traps();
}
