/*
 * Bringing CPUs up and down, and the locks that keep the set of online
 * CPUs still.
 *
 * cpus_read_lock is held by code that relies on the set of online CPUs
 * staying as it is (and by the registration of hot-plug states); the one
 * writer is the operation that moves a CPU through its states. All up and
 * down requests are serialised by cpu_add_remove_lock first
 * (cpu_maps_update_begin/done).
 */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>
#include <vemro/percpu-rwsem.h>

enum cpuhp_smt_control {
	CPU_SMT_ENABLED = 0,
	CPU_SMT_DISABLED = 1,
	CPU_SMT_FORCE_DISABLED = 2,
	CPU_SMT_NOT_SUPPORTED = 3,
	CPU_SMT_NOT_IMPLEMENTED = 4,
};

enum cpu_mitigations {
	CPU_MITIGATIONS_OFF = 0,
	CPU_MITIGATIONS_AUTO = 1,
	CPU_MITIGATIONS_AUTO_NOSMT = 2,
};

struct task_struct;

__BEGIN_DECLS
extern enum cpuhp_smt_control cpu_smt_control;
/* True while the current hot-plug operation is part of suspend or resume. */
extern bool cpuhp_tasks_frozen;

extern struct percpu_rw_semaphore cpu_hotplug_lock;

/* The read side may sleep behind a writer: task context only. */
void cpus_read_lock(void) __acquires_shared(cpu_hotplug_lock);
/* Never sleeps: true when taken. */
bool cpus_read_trylock(void) __try_acquires_shared(true, cpu_hotplug_lock);
void cpus_read_unlock(void) __releases_shared(cpu_hotplug_lock);
void cpus_write_lock(void) __acquires(cpu_hotplug_lock);
void cpus_write_unlock(void) __releases(cpu_hotplug_lock);
/* A check that the read or write side is held; nothing to check in this build. */
static inline void lockdep_assert_cpus_held(void) {}

void cpu_maps_update_begin(void);
void cpu_maps_update_done(void);

/* While disabled (nestable), every up and down request fails with -EBUSY. */
void cpu_hotplug_disable(void);
void cpu_hotplug_enable(void);

/*
 * Bring a CPU fully online (or to target), take it fully offline (or down
 * to target). 0 or a negative error: -EINVAL for a CPU that is not
 * possible or not present, -EBUSY while hot-plug is disabled or for the
 * last online CPU, -EPERM for an SMT sibling while SMT is off, or the
 * failing callback's error after the CPU went back where it was. May sleep.
 */
int cpu_up(unsigned int cpu);
int do_cpu_up(unsigned int cpu, int target);
int cpu_down(unsigned int cpu);
int do_cpu_down(unsigned int cpu, int target);

/* Turns SMT off at boot ("nosmt"); with force it cannot be turned on again. */
void cpu_smt_disable(bool force);
/* False when SMT is forced off or not supported. */
bool cpu_smt_possible(void);

bool cpu_mitigations_off(void);
bool cpu_mitigations_auto_nosmt(void);
__END_DECLS

#define get_online_cpus cpus_read_lock
#define put_online_cpus cpus_read_unlock
