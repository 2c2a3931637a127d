/* Counting semaphores (see <vemro/semaphore.h>). */
#include <vemro/semaphore.h>

void down(struct semaphore *sem)
{
	for (;;) {
		unsigned long flags;
		raw_spin_lock_irqsave(&sem->lock, flags);
		if (sem->count > 0) {
			sem->count--;
			raw_spin_unlock_irqrestore(&sem->lock, flags);
			return;
		}
		raw_spin_unlock_irqrestore(&sem->lock, flags);
		cpu_relax();
	}
}

/* 0 when the semaphore was taken, 1 when it was not available. */
int down_trylock(struct semaphore *sem)
{
	unsigned long flags;
	int busy;

	raw_spin_lock_irqsave(&sem->lock, flags);
	busy = sem->count == 0;
	if (!busy)
		sem->count--;
	raw_spin_unlock_irqrestore(&sem->lock, flags);
	return busy;
}

void up(struct semaphore *sem)
{
	unsigned long flags;
	raw_spin_lock_irqsave(&sem->lock, flags);
	sem->count++;
	raw_spin_unlock_irqrestore(&sem->lock, flags);
}
