/*
 * Per-CPU threads that live as long as their CPU is usable: described
 * once, created for every CPU, parked while it is away.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/list.h>
#include <vemro/percpu-defs.h>

struct task_struct;

struct smp_hotplug_thread {
	/* Where each CPU's thread is kept. */
	struct task_struct *__percpu *store;
	struct list_head list;
	/* Non-zero when the thread has work; thread_fn does one piece of it. */
	int (*thread_should_run)(unsigned int cpu);
	void (*thread_fn)(unsigned int cpu);
	/* Once, after the CPU's thread is created and parked. */
	void (*create)(unsigned int cpu);
	/* In the thread: the first time it runs, when stopped, before it parks, when it resumes. */
	void (*setup)(unsigned int cpu);
	void (*cleanup)(unsigned int cpu, bool online);
	void (*park)(unsigned int cpu);
	void (*unpark)(unsigned int cpu);
	/* Parked and unparked by its owner, not by the CPU's coming and going. */
	bool selfparking;
	/* The name; the CPU number is its one argument. */
	const char *thread_comm;
};

__BEGIN_DECLS
/* Creates the thread of every online CPU: 0 or the creation error, after undoing it all. */
int smpboot_register_percpu_thread(struct smp_hotplug_thread *plug_thread);
__END_DECLS
