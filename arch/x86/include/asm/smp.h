/* Bringing up the CPUs: the boot CPU's hooks and the masks a starting CPU waits on. */
#pragma once

#include <vemro/types.h>
#include <vemro/cpumask.h>

__BEGIN_DECLS
/* CPUs the boot CPU has let go on (cpu_init waits for its bit), and CPUs that reported in. */
extern struct cpumask __cpu_callout_mask, __cpu_callin_mask;
#define cpu_callout_mask (&__cpu_callout_mask)
#define cpu_callin_mask (&__cpu_callin_mask)
/* Processors the firmware tables listed, enabled or not. */
extern unsigned int num_processors, disabled_cpus;

void native_smp_prepare_boot_cpu(void);
void native_smp_prepare_cpus(unsigned int max_cpus);
void native_smp_cpus_done(unsigned int max_cpus);
void prefill_possible_map(void);
#define smp_prepare_boot_cpu() native_smp_prepare_boot_cpu()
#define smp_prepare_cpus(max) native_smp_prepare_cpus(max)
#define smp_cpus_done(max) native_smp_cpus_done(max)
__END_DECLS
