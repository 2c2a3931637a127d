/*
 * Per-CPU hot-plug threads: a subsystem describes its thread once and
 * gets one thread per CPU, created when the CPU is prepared, parked while
 * the CPU is down and unparked when it is back. Every hook runs in the
 * thread itself, on its CPU: setup before the first piece of work, park
 * before it parks, unpark when it resumes, cleanup when it is stopped
 * (only if setup ran).
 *
 * Also here: each CPU's idle task, kept for its bring-up, and the word
 * through which a dying CPU and the CPU waiting for its death agree.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>
#include <vemro/list.h>
#include <vemro/percpu-defs.h>

struct task_struct;

struct smp_hotplug_thread {
	struct task_struct *__percpu *store;
	struct list_head list;
	int (*thread_should_run)(unsigned int cpu);
	void (*thread_fn)(unsigned int cpu);
	void (*create)(unsigned int cpu);
	void (*setup)(unsigned int cpu);
	void (*cleanup)(unsigned int cpu, bool online);
	void (*park)(unsigned int cpu);
	void (*unpark)(unsigned int cpu);
	bool selfparking; /* its owner parks and unparks it, not the framework */
	const char *thread_comm; /* the CPU number is the one argument */
};

/* The values of a CPU's hot-plug report word. */
#define CPU_ONLINE        0x0002
#define CPU_UP_PREPARE    0x0003
#define CPU_DEAD          0x0007
#define CPU_DEAD_FROZEN   0x0008
#define CPU_POST_DEAD     0x0009
#define CPU_BROKEN        0x000B

__BEGIN_DECLS
/*
 * Creates and (unless self-parking) unparks the thread on every online
 * CPU: 0, or the creation error after every thread made so far is stopped
 * again. May sleep.
 */
int smpboot_register_percpu_thread(struct smp_hotplug_thread *plug_thread);
/* Stops and forgets every thread of the description. May sleep. */
void smpboot_unregister_percpu_thread(struct smp_hotplug_thread *plug_thread);

/* The hot-plug callbacks of "threads:prepare" and "smpboot/threads:online". */
int smpboot_create_threads(unsigned int cpu);
int smpboot_unpark_threads(unsigned int cpu);
int smpboot_park_threads(unsigned int cpu);

/* The CPU's idle task ready for its bring-up, or ERR_PTR(-ENOMEM) when it has none. */
struct task_struct *idle_thread_get(unsigned int cpu);
/* The scheduler's start-up: the running task is the boot CPU's idle task. */
void idle_thread_set_boot_cpu(void);
/* Forks an idle task for every other possible CPU that has none. */
void idle_threads_init(void);

int cpu_report_state(int cpu);
/* Before a CPU is started: 0, -EBUSY (it died late; go on), -EAGAIN (still dying) or -EIO. */
int cpu_check_up_prepare(int cpu);
void cpu_set_state_online(int cpu);
/* Waits up to seconds for cpu to report its death; false (and the CPU marked broken) if it did not. */
bool cpu_wait_death(unsigned int cpu, int seconds);
/* On the dying CPU: true when its death was seen in time. */
bool cpu_report_death(void);
__END_DECLS
