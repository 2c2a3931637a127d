/*
 * Cross-CPU function calls: only the boot CPU runs until the
 * other CPUs are brought up, so a call "on each CPU" is a call here.
 */
#include <vemro/smp.h>
#include <vemro/cpumask.h>
#include <vemro/irqflags.h>

void on_each_cpu_cond(smp_cond_func_t cond_func, smp_call_func_t func, void *info, bool wait,
		      gfp_t gfp_flags)
{
	int cpu = smp_processor_id();
	unsigned long flags;

	if (!cpu_online(cpu) || !cond_func(cpu, info))
		return;
	local_irq_save(flags);
	func(info);
	local_irq_restore(flags);
}
