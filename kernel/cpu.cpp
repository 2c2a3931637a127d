/* The CPU masks and the boot CPU's entry into them. */
#include <vemro/cpumask.h>
#include <vemro/init.h>

struct cpumask __cpu_possible_mask, __cpu_online_mask, __cpu_present_mask, __cpu_active_mask;
unsigned int __num_online_cpus;
unsigned int __boot_cpu_id;
unsigned int nr_cpu_ids = NR_CPUS;

static bool assign_bit(struct cpumask *m, unsigned int cpu, bool set)
{
	unsigned long bit = 1UL << (cpu % BITS_PER_LONG);
	unsigned long *word = &m->bits[cpu / BITS_PER_LONG];
	unsigned long old = set ? __atomic_fetch_or(word, bit, __ATOMIC_RELAXED)
				: __atomic_fetch_and(word, ~bit, __ATOMIC_RELAXED);
	return !!(old & bit) != set;
}

void set_cpu_online(unsigned int cpu, bool online)
{
	/* The count follows only real changes of the bit. */
	if (assign_bit(&__cpu_online_mask, cpu, online)) {
		if (online)
			__atomic_add_fetch(&__num_online_cpus, 1, __ATOMIC_RELAXED);
		else
			__atomic_sub_fetch(&__num_online_cpus, 1, __ATOMIC_RELAXED);
	}
}

void set_cpu_possible(unsigned int cpu, bool possible)
{
	assign_bit(&__cpu_possible_mask, cpu, possible);
}

void set_cpu_present(unsigned int cpu, bool present)
{
	assign_bit(&__cpu_present_mask, cpu, present);
}

void set_cpu_active(unsigned int cpu, bool active)
{
	assign_bit(&__cpu_active_mask, cpu, active);
}

void __init boot_cpu_init(void)
{
	int cpu = smp_processor_id();

	set_cpu_online(cpu, true);
	set_cpu_active(cpu, true);
	set_cpu_present(cpu, true);
	set_cpu_possible(cpu, true);
	__boot_cpu_id = cpu;
}
