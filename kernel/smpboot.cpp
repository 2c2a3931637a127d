/*
 * Per-CPU hot-plug threads, the idle tasks kept for CPU bring-up, and the
 * handshake of a dying CPU with the CPU that waits for its death.
 */
#include <vemro/smpboot.h>
#include <vemro/cpu.h>
#include <vemro/cpumask.h>
#include <vemro/kthread.h>
#include <vemro/sched.h>
#include <vemro/sched/task.h>
#include <vemro/slab.h>
#include <vemro/topology.h>
#include <vemro/mutex.h>
#include <vemro/percpu.h>
#include <vemro/jiffies.h>
#include <vemro/printk.h>
#include <vemro/errno.h>
#include <vemro/err.h>
#include <vemro/bug.h>
#include <vemro/init.h>

/* ---- idle tasks ---- */

static DEFINE_PER_CPU(struct task_struct *, idle_threads);

struct task_struct *idle_thread_get(unsigned int cpu)
{
	struct task_struct *tsk = per_cpu(idle_threads, cpu);

	if (!tsk)
		return (struct task_struct *)ERR_PTR(-ENOMEM);
	init_idle(tsk, (int)cpu);
	return tsk;
}

void __init idle_thread_set_boot_cpu(void)
{
	this_cpu_var(idle_threads) = current;
}

static void __init idle_init(unsigned int cpu)
{
	struct task_struct *tsk = per_cpu(idle_threads, cpu);

	if (tsk)
		return;
	tsk = fork_idle((int)cpu);
	if (IS_ERR(tsk))
		pr_err("SMP: fork_idle() failed for CPU %u\n", cpu);
	else
		per_cpu(idle_threads, cpu) = tsk;
}

void __init idle_threads_init(void)
{
	unsigned int cpu, boot_cpu = smp_processor_id();

	for_each_possible_cpu(cpu) {
		if (cpu != boot_cpu)
			idle_init(cpu);
	}
}

/* ---- per-CPU threads ---- */

static LIST_HEAD(hotplug_threads);
static DEFINE_MUTEX(smpboot_threads_lock);

struct smpboot_thread_data {
	unsigned int cpu;
	unsigned int status;
	struct smp_hotplug_thread *ht;
};

enum {
	HP_THREAD_NONE = 0,
	HP_THREAD_ACTIVE,
	HP_THREAD_PARKED,
};

static int smpboot_thread_fn(void *data)
{
	struct smpboot_thread_data *td = (struct smpboot_thread_data *)data;
	struct smp_hotplug_thread *ht = td->ht;

	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE);
		preempt_disable();
		if (kthread_should_stop()) {
			__set_current_state(TASK_RUNNING);
			preempt_enable();
			if (ht->cleanup && td->status != HP_THREAD_NONE)
				ht->cleanup(td->cpu, cpu_online(td->cpu));
			kfree(td);
			return 0;
		}

		if (kthread_should_park()) {
			__set_current_state(TASK_RUNNING);
			preempt_enable();
			if (ht->park && td->status == HP_THREAD_ACTIVE) {
				BUG_ON(td->cpu != (unsigned int)smp_processor_id());
				ht->park(td->cpu);
				td->status = HP_THREAD_PARKED;
			}
			kthread_parkme();
			/* We might have been woken for stop. */
			continue;
		}

		BUG_ON(td->cpu != (unsigned int)smp_processor_id());

		/* setup (or unpark after a park) comes before any work. */
		switch (td->status) {
		case HP_THREAD_NONE:
			__set_current_state(TASK_RUNNING);
			preempt_enable();
			if (ht->setup)
				ht->setup(td->cpu);
			td->status = HP_THREAD_ACTIVE;
			continue;
		case HP_THREAD_PARKED:
			__set_current_state(TASK_RUNNING);
			preempt_enable();
			if (ht->unpark)
				ht->unpark(td->cpu);
			td->status = HP_THREAD_ACTIVE;
			continue;
		}

		if (!ht->thread_should_run(td->cpu)) {
			preempt_enable_no_resched();
			schedule();
		} else {
			__set_current_state(TASK_RUNNING);
			preempt_enable();
			ht->thread_fn(td->cpu);
		}
	}
}

static int __smpboot_create_thread(struct smp_hotplug_thread *ht, unsigned int cpu)
	__requires(smpboot_threads_lock)
{
	struct task_struct *tsk = *per_cpu_ptr(ht->store, cpu);
	struct smpboot_thread_data *td;

	if (tsk)
		return 0;

	td = (struct smpboot_thread_data *)kzalloc_node(sizeof(*td), GFP_KERNEL, cpu_to_node((int)cpu));
	if (!td)
		return -ENOMEM;
	td->cpu = cpu;
	td->ht = ht;

	tsk = kthread_create_on_cpu(smpboot_thread_fn, td, cpu, ht->thread_comm);
	if (IS_ERR(tsk)) {
		kfree(td);
		return PTR_ERR(tsk);
	}
	/* Parked at once: it starts on its CPU as soon as the CPU can run it. */
	kthread_park(tsk);
	get_task_struct(tsk);
	*per_cpu_ptr(ht->store, cpu) = tsk;
	if (ht->create) {
		/* create may rely on the thread being off the CPU, parked. */
		if (!wait_task_inactive(tsk, TASK_PARKED))
			WARN_ON(1);
		else
			ht->create(cpu);
	}
	return 0;
}

int smpboot_create_threads(unsigned int cpu)
{
	struct smp_hotplug_thread *cur;
	int ret = 0;

	mutex_guard guard(&smpboot_threads_lock);
	list_for_each_entry (cur, &hotplug_threads, list) {
		ret = __smpboot_create_thread(cur, cpu);
		if (ret)
			break;
	}
	return ret;
}

static void smpboot_unpark_thread(struct smp_hotplug_thread *ht, unsigned int cpu)
{
	struct task_struct *tsk = *per_cpu_ptr(ht->store, cpu);

	if (!ht->selfparking)
		kthread_unpark(tsk);
}

int smpboot_unpark_threads(unsigned int cpu)
{
	struct smp_hotplug_thread *cur;

	mutex_guard guard(&smpboot_threads_lock);
	list_for_each_entry (cur, &hotplug_threads, list)
		smpboot_unpark_thread(cur, cpu);
	return 0;
}

static void smpboot_park_thread(struct smp_hotplug_thread *ht, unsigned int cpu)
{
	struct task_struct *tsk = *per_cpu_ptr(ht->store, cpu);

	if (tsk && !ht->selfparking)
		kthread_park(tsk);
}

int smpboot_park_threads(unsigned int cpu)
{
	struct smp_hotplug_thread *cur;

	/* The reverse of unparking: oldest first. */
	mutex_guard guard(&smpboot_threads_lock);
	list_for_each_entry_reverse (cur, &hotplug_threads, list)
		smpboot_park_thread(cur, cpu);
	return 0;
}

static void smpboot_destroy_threads(struct smp_hotplug_thread *ht)
{
	unsigned int cpu;

	/* Stopping a parked thread is fine: it leaves the park to see the stop. */
	for_each_possible_cpu(cpu) {
		struct task_struct *tsk = *per_cpu_ptr(ht->store, cpu);

		if (tsk) {
			kthread_stop(tsk);
			put_task_struct(tsk);
			*per_cpu_ptr(ht->store, cpu) = nullptr;
		}
	}
}

int smpboot_register_percpu_thread(struct smp_hotplug_thread *plug_thread)
{
	unsigned int cpu;
	int ret = 0;

	cpus_read_lock();
	{
		mutex_guard guard(&smpboot_threads_lock);
		for_each_online_cpu(cpu) {
			ret = __smpboot_create_thread(plug_thread, cpu);
			if (ret) {
				smpboot_destroy_threads(plug_thread);
				break;
			}
			smpboot_unpark_thread(plug_thread, cpu);
		}
		if (!ret)
			list_add(&plug_thread->list, &hotplug_threads);
	}
	cpus_read_unlock();
	return ret;
}

void smpboot_unregister_percpu_thread(struct smp_hotplug_thread *plug_thread)
{
	cpus_read_lock();
	{
		mutex_guard guard(&smpboot_threads_lock);
		list_del(&plug_thread->list);
		smpboot_destroy_threads(plug_thread);
	}
	cpus_read_unlock();
}

/* ---- CPU death reporting ---- */

static DEFINE_PER_CPU(int, cpu_hotplug_state) = CPU_POST_DEAD;

static int *cpu_state_word(int cpu)
{
	return per_cpu_ptr(&cpu_hotplug_state, cpu);
}

int cpu_report_state(int cpu)
{
	return __atomic_load_n(cpu_state_word(cpu), __ATOMIC_RELAXED);
}

int cpu_check_up_prepare(int cpu)
{
	int *word = cpu_state_word(cpu);

	switch (__atomic_load_n(word, __ATOMIC_RELAXED)) {
	case CPU_POST_DEAD:
		/* Dead and acknowledged: it may come up. */
		__atomic_store_n(word, CPU_UP_PREPARE, __ATOMIC_RELAXED);
		return 0;
	case CPU_DEAD_FROZEN:
		/* It died after the waiter had given up; the caller may go on. */
		return -EBUSY;
	case CPU_BROKEN:
		/* It never finished dying: try again later. */
		return -EAGAIN;
	default:
		return -EIO;
	}
}

void cpu_set_state_online(int cpu)
{
	(void)__atomic_exchange_n(cpu_state_word(cpu), CPU_ONLINE, __ATOMIC_SEQ_CST);
}

bool cpu_wait_death(unsigned int cpu, int seconds)
{
	int jf_left = seconds * HZ;
	int oldstate;
	bool ret = true;
	int sleep_jf = 1;
	int *word = cpu_state_word((int)cpu);

	while (__atomic_load_n(word, __ATOMIC_ACQUIRE) != CPU_DEAD) {
		schedule_timeout_uninterruptible(sleep_jf);
		jf_left -= sleep_jf;
		if (jf_left <= 0)
			break;
		sleep_jf = DIV_ROUND_UP(sleep_jf * 11, 10);
	}
	oldstate = __atomic_load_n(word, __ATOMIC_RELAXED);
	if (oldstate == CPU_DEAD) {
		/* Everything the dead CPU did is visible before it is acknowledged. */
		smp_mb();
		__atomic_store_n(word, CPU_POST_DEAD, __ATOMIC_RELAXED);
	} else {
		/* Give up; the CPU may still report its death meanwhile. */
		while (!__atomic_compare_exchange_n(word, &oldstate, oldstate == CPU_DEAD ? CPU_POST_DEAD : CPU_BROKEN,
						    false, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED))
			;
		ret = oldstate == CPU_DEAD;
	}
	return ret;
}

bool cpu_report_death(void)
{
	int *word = cpu_state_word(smp_processor_id());
	int oldstate = __atomic_load_n(word, __ATOMIC_RELAXED);
	int newstate;

	do {
		newstate = oldstate != CPU_BROKEN ? CPU_DEAD : CPU_DEAD_FROZEN;
	} while (!__atomic_compare_exchange_n(word, &oldstate, newstate, false, __ATOMIC_SEQ_CST,
					      __ATOMIC_RELAXED));
	return newstate == CPU_DEAD;
}
