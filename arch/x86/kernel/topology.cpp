/*
 * The devices of the processors: one per present CPU, registered at the
 * subsystem start-up level. The boot processor stays online for good:
 * it serves the legacy interrupts and the firmware calls.
 */
#include <vemro/cpu_device.h>
#include <vemro/cpumask.h>
#include <vemro/percpu.h>
#include <vemro/init.h>

static DEFINE_PER_CPU(struct cpu, cpu_devices);

int arch_register_cpu(int num)
{
	struct cpu *c = &per_cpu(cpu_devices, num);

	c->hotpluggable = num != 0;
	return register_cpu(c, num);
}

void arch_unregister_cpu(int num)
{
	unregister_cpu(&per_cpu(cpu_devices, num));
}

extern "C" int __init topology_init(void)
{
	int i;

	for_each_present_cpu(i)
		arch_register_cpu(i);
	return 0;
}
subsys_initcall(topology_init);
