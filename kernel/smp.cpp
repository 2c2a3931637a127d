/*
 * Cross-CPU function calls: only the boot CPU runs until the
 * other CPUs are brought up, so a call "on each CPU" is a call here.
 */
#include <vemro/smp.h>
#include <vemro/cpumask.h>
#include <vemro/irqflags.h>
#include <vemro/errno.h>
#include <vemro/bug.h>
#include <vemro/init.h>
#include <vemro/printk.h>
#include <vemro/cpu.h>
#include <vemro/cpuhotplug.h>
#include <vemro/smpboot.h>
#include <vemro/nodemask.h>
#include <vemro/kstrtox.h>
#include <vemro/kernel.h>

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

/* CPUs to bring up at boot: "maxcpus=" and "nosmp" lower it. */
unsigned int setup_max_cpus = NR_CPUS;

static int __init nosmp(char *str)
{
	setup_max_cpus = 0;
	return 0;
}
early_param("nosmp", nosmp);

static int __init maxcpus(char *str)
{
	get_option(&str, (int *)&setup_max_cpus);
	return 0;
}
early_param("maxcpus", maxcpus);

/* The other CPUs' idle tasks and hot-plug threads, then every present CPU that is not up. */
void __init smp_init(void)
{
	int num_nodes, num_cpus;
	unsigned int cpu;

	idle_threads_init();
	cpuhp_threads_init();
	pr_info("smp: Bringing up secondary CPUs ...\n");
	for_each_present_cpu(cpu) {
		if (num_online_cpus() >= setup_max_cpus)
			break;
		if (!cpu_online(cpu))
			cpu_up(cpu);
	}
	num_nodes = (int)num_online_nodes();
	num_cpus = (int)num_online_cpus();
	pr_info("smp: Brought up %d node%s, %d CPU%s\n", num_nodes, num_nodes > 1 ? "s" : "", num_cpus,
		num_cpus > 1 ? "s" : "");
}
