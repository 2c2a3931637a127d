/* Counting semaphores (see <vemro/semaphore.h>). */
#include <vemro/semaphore.h>

void down(struct semaphore *sem)
{
	for (;;) {
		{
			raw_spin_irqsave_guard guard(&sem->lock);
			if (sem->count > 0) {
				sem->count--;
				return;
			}
		}
		cpu_relax();
	}
}

/* 0 when the semaphore was taken, 1 when it was not available. */
int down_trylock(struct semaphore *sem)
{
	raw_spin_irqsave_guard guard(&sem->lock);

	if (sem->count == 0)
		return 1;
	sem->count--;
	return 0;
}

void up(struct semaphore *sem)
{
	raw_spin_irqsave_guard guard(&sem->lock);
	sem->count++;
}
