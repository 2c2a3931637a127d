/*
 * Host stand-ins for the per-CPU threads and the idle tasks: the CPUs the
 * host tests play have no threads of their own, so the hot-plug states
 * that would run in them are run by the caller, and every CPU counts as
 * having an idle task.
 */
#include "host_names.h"
#include <vemro/smpboot.h>
#include <vemro/kthread.h>
#include <vemro/stop_machine.h>
#include <vemro/sched.h>
#include <vemro/smp.h>

int smpboot_create_threads(unsigned int cpu)
{
	return 0;
}

int smpboot_unpark_threads(unsigned int cpu)
{
	return 0;
}

int smpboot_park_threads(unsigned int cpu)
{
	return 0;
}

int smpboot_register_percpu_thread(struct smp_hotplug_thread *plug_thread)
{
	return 0;
}

static struct task_struct host_idle_task;

struct task_struct *idle_thread_get(unsigned int cpu)
{
	return &host_idle_task;
}

/* Nothing to park: the played CPUs have no threads. */
int kthread_park(struct task_struct *k)
{
	return 0;
}

void kthread_unpark(struct task_struct *k)
{
}

bool __kthread_should_park(struct task_struct *k)
{
	return false;
}

/* No stoppers either. */
void stop_machine_unpark(int cpu)
{
}

/* A cross-CPU call runs at once in the caller: no CPU of the host runs anything else. */
int smp_call_function_single(int cpu, smp_call_func_t func, void *info, int wait)
{
	func(info);
	return 0;
}
