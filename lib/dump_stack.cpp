/*
 * Stack dumps: the task line every dump starts with, and dump_stack(),
 * serialised across CPUs but re-entrant on the dumping CPU (an NMI may
 * interrupt a dump).
 */
#include <vemro/kernel.h>
#include <vemro/printk.h>
#include <vemro/panic.h>
#include <vemro/smp.h>
#include <vemro/sched.h>
#include <vemro/string.h>
#include <vemro/irqflags.h>
#include <generated/compile.h>
#include <asm/special_insns.h>
#include <asm/stacktrace.h>

/* The build's package-version suffix of the task line: none. */
#define DUMP_STACK_PACKAGE_SUFFIX ""

static char dump_stack_arch_desc_str[128];

void dump_stack_set_arch_desc(const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	vsnprintf(dump_stack_arch_desc_str, sizeof(dump_stack_arch_desc_str), fmt, args);
	va_end(args);
}

void dump_stack_print_info(const char *log_lvl)
{
	const char *version = UTS_VERSION, *space = strchr(version, ' ');
	int version_len = space ? (int)(space - version) : (int)strlen(version);

	printk("%sCPU: %d PID: %d Comm: %.20s %s%s %s %.*s%s\n", log_lvl, raw_smp_processor_id(),
	       task_pid_nr(current), current->comm, "", print_tainted(), UTS_RELEASE, version_len, version, DUMP_STACK_PACKAGE_SUFFIX);
	if (dump_stack_arch_desc_str[0])
		printk("%sHardware name: %s\n", log_lvl, dump_stack_arch_desc_str);
}

void show_regs_print_info(const char *log_lvl)
{
	dump_stack_print_info(log_lvl);
}

static int dump_lock = -1;

static noinline void __dump_stack(void)
{
	dump_stack_print_info(KERN_DEFAULT);
	show_stack(nullptr, nullptr);
}

void dump_stack(void)
{
	unsigned long flags;
	int was_locked, old, cpu;

retry:
	local_irq_save(flags);
	cpu = raw_smp_processor_id();
	old = -1;
	if (__atomic_compare_exchange_n(&dump_lock, &old, cpu, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
		was_locked = 0;
	} else if (old == cpu) {
		/* A dump nested in this CPU's own dump. */
		was_locked = 1;
	} else {
		local_irq_restore(flags);
		while (__atomic_load_n(&dump_lock, __ATOMIC_RELAXED) != -1)
			cpu_relax();
		goto retry;
	}

	__dump_stack();

	if (!was_locked)
		__atomic_store_n(&dump_lock, -1, __ATOMIC_RELEASE);
	local_irq_restore(flags);
}
