/*
 * The CPU stopper and stop-machine. Each CPU's stopper ("migration/N")
 * runs queued stop works one after another and nothing else on its CPU
 * preempts it; stop-machine holds every online CPU in its stopper with
 * interrupts off while a function runs.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>
#include <vemro/list.h>
#include <vemro/cpumask.h>

/* A stop function runs with preemption counted as disabled and must not sleep. */
typedef int (*cpu_stop_fn_t)(void *arg);

struct cpu_stop_done;

/* Owned by the caller; the stopper holds it only while it is queued. */
struct cpu_stop_work {
	struct list_head list;
	cpu_stop_fn_t fn;
	void *arg;
	struct cpu_stop_done *done;
};

__BEGIN_DECLS
/* Runs fn(arg) in cpu's stopper and waits: its result, or -ENOENT (cpu offline, fn not run). May sleep. */
int stop_one_cpu(unsigned int cpu, cpu_stop_fn_t fn, void *arg);
/* Queues fn(arg) in work_buf, which must live until it has run; false when cpu is offline. */
bool stop_one_cpu_nowait(unsigned int cpu, cpu_stop_fn_t fn, void *arg, struct cpu_stop_work *work_buf);
/* Holds both CPUs in their stoppers and runs fn(arg) on cpu1: its result, or -ENOENT. May sleep. */
int stop_two_cpus(unsigned int cpu1, unsigned int cpu2, cpu_stop_fn_t fn, void *arg);
/*
 * Runs fn(arg) in the stopper of every CPU of the mask and waits: the
 * last non-zero result, 0, or -ENOENT when no CPU took it. May sleep.
 */
int stop_cpus(const struct cpumask *cpumask, cpu_stop_fn_t fn, void *arg);
/* The same, or -EAGAIN at once while another multi-CPU stop runs. */
int try_stop_cpus(const struct cpumask *cpumask, cpu_stop_fn_t fn, void *arg);

/* Disables a CPU's stopper and parks its thread, or enables and unparks it. */
void stop_machine_park(int cpu);
void stop_machine_unpark(int cpu);
/* What a CPU does while it waits in stop-machine. */
void stop_machine_yield(const struct cpumask *cpumask);

/*
 * Runs fn(data) on the CPUs of cpus (null: the first online CPU) while
 * every online CPU is held with interrupts off. The result of fn (the
 * last non-zero one). May sleep; the _cpuslocked form expects the
 * caller to hold cpus_read_lock().
 */
int stop_machine(cpu_stop_fn_t fn, void *data, const struct cpumask *cpus);
int stop_machine_cpuslocked(cpu_stop_fn_t fn, void *data, const struct cpumask *cpus);
/* The same from a CPU being brought up and not yet active; does not sleep. */
int stop_machine_from_inactive_cpu(cpu_stop_fn_t fn, void *data, const struct cpumask *cpus);
__END_DECLS
