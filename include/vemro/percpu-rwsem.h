/*
 * Per-CPU read-write semaphores, for data read very often and written
 * very rarely. A reader only counts itself on its own CPU; a writer first
 * closes a gate that sends readers to a slow path, blocks new readers and
 * waits for the per-CPU counts to drain. Readers may migrate while they
 * hold it, so only the sum of the counts means anything.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>
#include <vemro/percpu.h>
#include <asm/percpu.h>
#include <vemro/rwsem.h>
#include <vemro/rcu_sync.h>
#include <vemro/rcuwait.h>
#include <vemro/sched.h>

struct lock_class_key;

struct __capability("percpu_rw_semaphore") percpu_rw_semaphore {
	struct rcu_sync rss;
	int *read_count; /* per CPU */
	struct rw_semaphore rw_sem;
	struct rcuwait writer;
	int readers_block; /* 1 while a writer holds rw_sem */
};

__BEGIN_DECLS
/* 0, or -ENOMEM when the per-CPU counts cannot be allocated. */
[[nodiscard]] int __percpu_init_rwsem(struct percpu_rw_semaphore *sem, const char *name, struct lock_class_key *key);
/* Safe on a zero-filled semaphore that was never initialised. May sleep. */
void percpu_free_rwsem(struct percpu_rw_semaphore *sem);
/* The readers' slow paths: this CPU's count is already raised on entry. */
int __percpu_down_read(struct percpu_rw_semaphore *sem, bool try_only);
void __percpu_up_read(struct percpu_rw_semaphore *sem);
/* The writers' calls sleep: task context only. */
void percpu_down_write(struct percpu_rw_semaphore *sem) __acquires(sem);
void percpu_up_write(struct percpu_rw_semaphore *sem) __releases(sem);
__END_DECLS

#define percpu_init_rwsem(sem) __percpu_init_rwsem((sem), #sem, nullptr)

/* May sleep behind a writer: task context only. */
static inline void percpu_down_read(struct percpu_rw_semaphore *sem) __acquires_shared(sem) __no_thread_safety
{
	_cond_resched();
	this_cpu_add(*sem->read_count, 1);
	if (unlikely(!rcu_sync_is_idle(&sem->rss)))
		__percpu_down_read(sem, false);
}

/* 1 if taken for reading, else 0; never sleeps. */
static inline int percpu_down_read_trylock(struct percpu_rw_semaphore *sem) __try_acquires_shared(1, sem)
	__no_thread_safety
{
	this_cpu_add(*sem->read_count, 1);
	if (unlikely(!rcu_sync_is_idle(&sem->rss)))
		return __percpu_down_read(sem, true);
	return 1;
}

static inline void percpu_up_read(struct percpu_rw_semaphore *sem) __releases_shared(sem) __no_thread_safety
{
	if (likely(rcu_sync_is_idle(&sem->rss)))
		this_cpu_sub(*sem->read_count, 1);
	else
		__percpu_up_read(sem);
}
