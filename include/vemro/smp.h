/* The current CPU. */
#pragma once

#include <vemro/types.h>

#ifdef VEMRO_HOST
/* Host tests: each thread says which CPU it plays (0 unless set). */
__BEGIN_DECLS
int vemro_host_cpu_id(void);
__END_DECLS
static inline int raw_smp_processor_id(void) { return vemro_host_cpu_id(); }
#else
/* One CPU runs until the per-CPU areas and the other CPUs are brought up. */
static inline int raw_smp_processor_id(void) { return 0; }
#endif
#define smp_processor_id() raw_smp_processor_id()
#define NR_CPUS 512

typedef void (*smp_call_func_t)(void *info);
typedef bool (*smp_cond_func_t)(int cpu, void *info);

__BEGIN_DECLS
/*
 * Runs func(info) with interrupts disabled on every online CPU for which
 * cond_func(cpu, info) is true; with wait, returns after all have run.
 * Only the boot CPU runs until the other CPUs are brought up, so today
 * this is a call on the calling CPU (kernel/smp.cpp).
 */
void on_each_cpu_cond(smp_cond_func_t cond_func, smp_call_func_t func, void *info, bool wait,
		      gfp_t gfp_flags);
/* func(info) on every online CPU, with interrupts disabled; with wait, returns after all have run. */
void on_each_cpu(smp_call_func_t func, void *info, int wait);
/*
 * func(info) on @cpu with interrupts disabled; 0, or -ENXIO when @cpu is
 * not online. With wait, returns after it has run.
 */
int smp_call_function_single(int cpu, smp_call_func_t func, void *info, int wait);
/* func(info) on the online CPUs of @mask other than the caller's; the caller runs it itself. */
struct cpumask;
void smp_call_function_many(const struct cpumask *mask, smp_call_func_t func, void *info, bool wait);
/* Interrupts @cpu so that it reschedules (the reschedule IPI). */
void smp_send_reschedule(int cpu);
/* Start-up: brings up the CPUs there are, at most setup_max_cpus of them. */
void smp_init(void);
extern unsigned int setup_max_cpus;
__END_DECLS
