/*
 * Per-CPU read-write semaphores (see <vemro/percpu-rwsem.h>).
 *
 * A reader raises its CPU's count, then looks at readers_block; a writer
 * sets readers_block, then sums the counts. With full barriers on both
 * sides either the reader sees the block and backs out, or the writer
 * sees the reader's count and waits for it; a reader that backs out wakes
 * the writer so that it sums again.
 */
#include <vemro/percpu-rwsem.h>
#include <vemro/cpumask.h>
#include <vemro/errno.h>

int __percpu_init_rwsem(struct percpu_rw_semaphore *sem, const char *name, struct lock_class_key *key)
{
	sem->read_count = alloc_percpu(int);
	if (unlikely(!sem->read_count))
		return -ENOMEM;

	rcu_sync_init(&sem->rss);
	__init_rwsem(&sem->rw_sem, name, key);
	rcuwait_init(&sem->writer);
	sem->readers_block = 0;
	return 0;
}

void percpu_free_rwsem(struct percpu_rw_semaphore *sem)
{
	/* Never initialised, or initialisation failed. */
	if (!sem->read_count)
		return;

	rcu_sync_dtor(&sem->rss);
	free_percpu(sem->read_count);
	sem->read_count = nullptr;
}

int __percpu_down_read(struct percpu_rw_semaphore *sem, bool try_only)
{
	/* Our count is visible before we look for a writer (pairs with percpu_down_write). */
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	if (likely(!__atomic_load_n(&sem->readers_block, __ATOMIC_ACQUIRE)))
		return 1;

	/* A writer is in: back out, and let it sum again. */
	__percpu_up_read(sem);
	if (try_only)
		return 0;

	/* Sleep behind the writer; once it has left we are in. */
	__down_read(&sem->rw_sem);
	this_cpu_add(*sem->read_count, 1);
	__up_read(&sem->rw_sem);
	return 1;
}

void __percpu_up_read(struct percpu_rw_semaphore *sem)
{
	/* Our critical section is over before the count says so. */
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	this_cpu_sub(*sem->read_count, 1);
	rcuwait_wake_up(&sem->writer);
}

/* Held by the writer while it waits: no reader can come in by the slow path. */
static int readers_active_sum(struct percpu_rw_semaphore *sem) __requires(sem->rw_sem)
{
	int sum = 0;
	unsigned int cpu;

	for_each_possible_cpu (cpu)
		sum += __atomic_load_n(per_cpu_ptr(sem->read_count, cpu), __ATOMIC_RELAXED);
	return sum;
}

void __sched percpu_down_write(struct percpu_rw_semaphore *sem) __no_thread_safety
{
	/* From here on, new readers take the slow path. */
	rcu_sync_enter(&sem->rss);

	/* Other writers, and slow-path readers, wait on rw_sem. */
	down_write(&sem->rw_sem);
	__atomic_store_n(&sem->readers_block, 1, __ATOMIC_RELAXED);
	/* The block is visible before we sum (pairs with __percpu_down_read). */
	__atomic_thread_fence(__ATOMIC_SEQ_CST);

	__atomic_store_n(&sem->writer.task, current, __ATOMIC_RELEASE);
	for (;;) {
		set_current_state(TASK_UNINTERRUPTIBLE);
		if (readers_active_sum(sem) == 0)
			break;
		schedule();
	}
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	__atomic_store_n(&sem->writer.task, (struct task_struct *)nullptr, __ATOMIC_RELAXED);
	__set_current_state(TASK_RUNNING);
}

void percpu_up_write(struct percpu_rw_semaphore *sem) __no_thread_safety
{
	/* New readers may come in through the slow path... */
	__atomic_store_n(&sem->readers_block, 0, __ATOMIC_RELEASE);
	up_write(&sem->rw_sem);
	/* ...and back onto the fast path after a grace period. */
	rcu_sync_exit(&sem->rss);
}
