/*
 * Exception-table fix-ups: the handlers that decide how a faulting kernel
 * instruction continues, and the handler of the early interrupt table.
 */
#include <vemro/kernel.h>
#include <vemro/printk.h>
#include <vemro/bug.h>
#include <asm/extable.h>
#include <asm/ptrace.h>
#include <asm/special_insns.h>
#include <asm/traps.h>

extern "C" int early_recursion_flag;

bool ex_handler_default(const struct exception_table_entry *fixup, struct pt_regs *regs, int trapnr,
			unsigned long error_code, unsigned long fault_addr)
{
	regs->ip = ex_fixup_addr(fixup);
	return true;
}

bool ex_handler_fault(const struct exception_table_entry *fixup, struct pt_regs *regs, int trapnr,
		      unsigned long error_code, unsigned long fault_addr)
{
	regs->ip = ex_fixup_addr(fixup);
	regs->ax = (unsigned long)(long)trapnr;
	return true;
}

bool ex_handler_uaccess(const struct exception_table_entry *fixup, struct pt_regs *regs, int trapnr,
			unsigned long error_code, unsigned long fault_addr)
{
	WARN_ONCE(trapnr == X86_TRAP_GP, "General protection fault in user access. Non-canonical address?");
	regs->ip = ex_fixup_addr(fixup);
	return true;
}

bool ex_handler_rdmsr_unsafe(const struct exception_table_entry *fixup, struct pt_regs *regs, int trapnr,
			     unsigned long error_code, unsigned long fault_addr)
{
	static bool warned;
	if (!warned) {
		warned = true;
		pr_warn("unchecked MSR access error: RDMSR from 0x%x at rIP: 0x%lx (%pS)\n",
			(unsigned int)regs->cx, regs->ip, (void *)regs->ip);
		show_stack_regs(regs);
	}
	regs->ip = ex_fixup_addr(fixup);
	regs->ax = 0;
	regs->dx = 0;
	return true;
}

bool ex_handler_wrmsr_unsafe(const struct exception_table_entry *fixup, struct pt_regs *regs, int trapnr,
			     unsigned long error_code, unsigned long fault_addr)
{
	static bool warned;
	if (!warned) {
		warned = true;
		pr_warn("unchecked MSR access error: WRMSR to 0x%x (tried to write 0x%08x%08x) at rIP: 0x%lx (%pS)\n",
			(unsigned int)regs->cx, (unsigned int)regs->dx, (unsigned int)regs->ax, regs->ip,
			(void *)regs->ip);
		show_stack_regs(regs);
	}
	regs->ip = ex_fixup_addr(fixup);
	return true;
}

int fixup_exception(struct pt_regs *regs, int trapnr, unsigned long error_code, unsigned long fault_addr)
{
	const struct exception_table_entry *e = search_exception_tables(regs->ip);
	if (!e)
		return 0;
	return ex_fixup_handler(e)(e, regs, trapnr, error_code, fault_addr);
}

bool ex_has_fault_handler(unsigned long ip)
{
	const struct exception_table_entry *e = search_exception_tables(ip);
	return e && ex_fixup_handler(e) == ex_handler_fault;
}

void early_fixup_exception(struct pt_regs *regs, int trapnr)
{
	/* Ignore early NMIs. */
	if (trapnr == X86_TRAP_NMI)
		return;
	if (early_recursion_flag > 2)
		goto halt_loop;
	/* Old CPUs may leave the high bits of the saved CS undefined. */
	if ((regs->cs & 0xffff) != __KERNEL_CS)
		goto fail;
	if (fixup_exception(regs, trapnr, regs->orig_ax, 0))
		return;
	if (fixup_bug(regs, trapnr))
		return;
fail:
	early_printk("PANIC: early exception 0x%02x IP %lx:%lx error %lx cr2 0x%lx\n", (unsigned)trapnr,
		     (unsigned long)regs->cs, regs->ip, regs->orig_ax, read_cr2());
	show_regs(regs);
halt_loop:
	for (;;)
		native_halt();
}
