/*
 * The boot CPU's part of the SMP bring-up. Other CPUs are not started
 * yet: the firmware's count of processors is reported and the system
 * runs on the boot CPU alone.
 */
#include <vemro/types.h>
#include <vemro/kernel.h>
#include <vemro/printk.h>
#include <vemro/init.h>
#include <vemro/cpumask.h>
#include <vemro/smpboot.h>
#include <vemro/smp.h>
#include <asm/smp.h>
#include <asm/cpufeature.h>
#include <asm/desc.h>
#include <vemro/jiffies.h>

struct cpumask __cpu_callout_mask, __cpu_callin_mask;
unsigned int num_processors, disabled_cpus;

void __init native_smp_prepare_boot_cpu(void)
{
	int me = smp_processor_id();

	switch_to_new_gdt(me);
	cpumask_set_cpu((unsigned int)me, cpu_callout_mask);
	cpu_set_state_online(me);
}

void __init native_smp_prepare_cpus(unsigned int max_cpus)
{
	cpumask_set_cpu(0, cpu_callin_mask);
	boot_cpu_data.cpu_index = 0;
	boot_cpu_data.initialized = 1;
	pr_info("smpboot: CPU0: ");
	print_cpu_info(&boot_cpu_data);
}

void __init native_smp_cpus_done(unsigned int max_cpus)
{
	pr_debug("smpboot: Boot done\n");
	if (num_processors > 1)
		pr_info("smpboot: %u processors listed by the firmware; starting the others is not supported, running on CPU0 alone\n",
			num_processors);
	pr_info("smpboot: Total of %d processors activated (%lu.%02lu BogoMIPS)\n", num_online_cpus(),
		boot_cpu_data.loops_per_jiffy / (500000 / HZ), (boot_cpu_data.loops_per_jiffy / (5000 / HZ)) % 100);
}
