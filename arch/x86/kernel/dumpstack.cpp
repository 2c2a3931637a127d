/*
 * Register dumps for fault reports. Stack traces come with the unwinder;
 * until then a report shows the saved registers.
 */
#include <vemro/kernel.h>
#include <vemro/printk.h>
#include <asm/ptrace.h>
#include <asm/traps.h>
#include <asm/special_insns.h>
#include <asm/kdebug.h>
#include <vemro/notifier.h>
#include <vemro/panic.h>
#include <vemro/irqflags.h>
#include <vemro/signal.h>

void show_regs(struct pt_regs *regs)
{
	printk(KERN_DEFAULT "RIP: %04lx:%pS\n", regs->cs & 0xffff, (void *)regs->ip);
	printk(KERN_DEFAULT "RSP: %04lx:%016lx EFLAGS: %08lx\n", regs->ss & 0xffff, regs->sp, regs->flags);
	printk(KERN_DEFAULT "RAX: %016lx RBX: %016lx RCX: %016lx\n", regs->ax, regs->bx, regs->cx);
	printk(KERN_DEFAULT "RDX: %016lx RSI: %016lx RDI: %016lx\n", regs->dx, regs->si, regs->di);
	printk(KERN_DEFAULT "RBP: %016lx R08: %016lx R09: %016lx\n", regs->bp, regs->r8, regs->r9);
	printk(KERN_DEFAULT "R10: %016lx R11: %016lx R12: %016lx\n", regs->r10, regs->r11, regs->r12);
	printk(KERN_DEFAULT "R13: %016lx R14: %016lx R15: %016lx\n", regs->r13, regs->r14, regs->r15);
	printk(KERN_DEFAULT "CR0: %016lx CR2: %016lx CR3: %016lx CR4: %016lx\n", native_read_cr0(),
	       native_read_cr2(), __native_read_cr3(), native_read_cr4());
}

void show_stack_regs(struct pt_regs *regs)
{
	show_regs(regs);
}

/* The oops framing, least form: one report at a time, then the stop the panic options give. */
static int die_counter;

unsigned long oops_begin(void)
{
	unsigned long flags;

	local_irq_save(flags);
	oops_in_progress++;
	return flags;
}

int __die(const char *str, struct pt_regs *regs, long err)
{
	printk(KERN_DEFAULT "%s: %04lx [#%d]\n", str, err & 0xffff, ++die_counter);
	show_regs(regs);
	return notify_die(DIE_OOPS, str, regs, err, 0, SIGSEGV) == NOTIFY_STOP;
}

void oops_end(unsigned long flags, struct pt_regs *regs, int signr)
{
	add_taint(TAINT_DIE, LOCKDEP_NOW_UNRELIABLE);
	oops_in_progress--;
	local_irq_restore(flags);
	if (!signr)
		return;
	panic("Fatal exception");
}

void die(const char *str, struct pt_regs *regs, long err)
{
	unsigned long flags = oops_begin();
	int sig = SIGSEGV;

	if (__die(str, regs, err))
		sig = 0;
	oops_end(flags, regs, sig);
}
