/*
 * Cross-CPU function calls: only the boot CPU runs until the
 * other CPUs are brought up, so a call "on each CPU" is a call here.
 */
#include <vemro/smp.h>
#include <vemro/cpumask.h>
#include <vemro/irqflags.h>
#include <vemro/errno.h>
#include <vemro/bug.h>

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

void on_each_cpu(smp_call_func_t func, void *info, int wait)
{
	unsigned long flags;

	local_irq_save(flags);
	func(info);
	local_irq_restore(flags);
}

int smp_call_function_single(int cpu, smp_call_func_t func, void *info, int wait)
{
	unsigned long flags;

	if (cpu < 0 || (unsigned int)cpu >= nr_cpu_ids || !cpu_online(cpu))
		return -ENXIO;
	/* Running elsewhere needs the cross-CPU interrupt, which does not exist yet. */
	if (WARN_ON_ONCE(cpu != smp_processor_id()))
		return -ENXIO;
	local_irq_save(flags);
	func(info);
	local_irq_restore(flags);
	return 0;
}

void smp_call_function_many(const struct cpumask *mask, smp_call_func_t func, void *info, bool wait)
{
	/* No other CPU is online to run it; one that is would be missed. */
	WARN_ON_ONCE(num_online_cpus() > 1);
}
