/*
 * Stopping the system, warnings and the taint mask. The full oops and
 * warning reports (registers, stack traces) grow here with the exception
 * work; what exists today prints the messages and stops or continues.
 */
#include <vemro/kernel.h>
#include <vemro/printk.h>
#include <vemro/bug.h>
#include <vemro/panic.h>
#include <vemro/irqflags.h>
#include <vemro/smp.h>
#include <asm/special_insns.h>
#include <asm/early_printk.h>

unsigned long tainted_mask;
int oops_in_progress;

void add_taint(unsigned flag, enum lockdep_ok lockdep_ok)
{
	__atomic_or_fetch(&tainted_mask, 1UL << flag, __ATOMIC_RELAXED);
}

void panic(const char *fmt, ...)
{
	static char buf[1024];
	va_list args;
	int len;

	local_irq_disable();
	early_printk_before_stop();
	va_start(args, fmt);
	len = vscnprintf(buf, sizeof(buf), fmt, args);
	va_end(args);
	/* The end marker closes the same line: one trailing newline is the caller's, not the text's. */
	if (len && buf[len - 1] == '\n')
		buf[len - 1] = '\0';
	pr_emerg("Kernel panic - not syncing: %s\n", buf);
	pr_emerg("---[ end Kernel panic - not syncing: %s ]---\n", buf);
	for (;;)
		native_halt();
}

void __warn_printk(const char *fmt, ...)
{
	va_list args;

	pr_warn("------------[ cut here ]------------\n");
	va_start(args, fmt);
	vprintk(fmt, args);
	va_end(args);
}

void __warn(const char *file, int line, void *caller, unsigned taint, void *regs, void *args)
{
	if (file)
		pr_warn("WARNING: CPU: %d PID: %d at %s:%d %pS\n", raw_smp_processor_id(), 0, file, line,
			caller);
	else
		pr_warn("WARNING: CPU: %d PID: %d at %pS\n", raw_smp_processor_id(), 0, caller);
	add_taint(taint, LOCKDEP_STILL_OK);
	pr_warn("---[ end trace %016llx ]---\n", 0ULL);
}

void __bug(const char *file, int line)
{
	pr_emerg("kernel BUG at %s:%d!\n", file, line);
	panic("Fatal exception");
}

/* The stack-protector canary: one global, filled with a random value at start-up. */
unsigned long __stack_chk_guard __section(".data") = 0x595e9fbd94fda766UL;

extern "C" __visible __noreturn void __stack_chk_fail(void)
{
	panic("stack-protector: Kernel stack is corrupted in: %pB", __builtin_return_address(0));
}
