/* CPU masks: one bit per possible CPU number. */
#pragma once

#include <vemro/types.h>
#include <vemro/smp.h>

struct cpumask {
	unsigned long bits[NR_CPUS / BITS_PER_LONG];
};

__BEGIN_DECLS
extern struct cpumask __cpu_possible_mask, __cpu_online_mask, __cpu_present_mask, __cpu_active_mask;
extern unsigned int __num_online_cpus;
extern unsigned int __boot_cpu_id;
extern unsigned int nr_cpu_ids;
void set_cpu_online(unsigned int cpu, bool online);
void set_cpu_possible(unsigned int cpu, bool possible);
void set_cpu_present(unsigned int cpu, bool present);
void set_cpu_active(unsigned int cpu, bool active);
void boot_cpu_init(void);
__END_DECLS

#define cpu_possible_mask (&__cpu_possible_mask)
#define cpu_online_mask (&__cpu_online_mask)
#define cpu_present_mask (&__cpu_present_mask)
#define cpu_active_mask (&__cpu_active_mask)

static inline bool cpumask_test_cpu(int cpu, const struct cpumask *m)
{
	return (m->bits[cpu / BITS_PER_LONG] >> (cpu % BITS_PER_LONG)) & 1;
}
#define cpu_online(cpu) cpumask_test_cpu((cpu), cpu_online_mask)
#define cpu_possible(cpu) cpumask_test_cpu((cpu), cpu_possible_mask)
#define cpu_present(cpu) cpumask_test_cpu((cpu), cpu_present_mask)
#define cpu_active(cpu) cpumask_test_cpu((cpu), cpu_active_mask)
static inline unsigned int num_online_cpus(void) { return __num_online_cpus; }
