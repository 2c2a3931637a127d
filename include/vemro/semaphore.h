/*
 * Counting semaphores. Until tasks can sleep, a contended down() spins;
 * the interface is the sleeping one.
 */
#pragma once

#include <vemro/spinlock.h>

struct semaphore {
	raw_spinlock_t lock;
	unsigned int count __guarded_by(lock);
};

#define __SEMAPHORE_INITIALIZER(name, n) {{0}, (n)}
#define DEFINE_SEMAPHORE(name) struct semaphore name = __SEMAPHORE_INITIALIZER(name, 1)

static inline void sema_init(struct semaphore *sem, int val)
{
	raw_spin_lock_init(&sem->lock);
	raw_spin_guard guard(&sem->lock);
	sem->count = val;
}

__BEGIN_DECLS
void down(struct semaphore *sem);
int down_trylock(struct semaphore *sem);
void up(struct semaphore *sem);
__END_DECLS
