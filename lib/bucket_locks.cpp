/* Spin-lock arrays for hash tables' buckets. */
#include <vemro/bucket_locks.h>
#include <vemro/cpumask.h>
#include <vemro/errno.h>
#include <vemro/kernel.h>
#include <vemro/kvmalloc.h>

int __alloc_bucket_spinlocks(spinlock_t **locks, unsigned int *locks_mask, size_t max_size,
			     unsigned int cpu_mult, gfp_t gfp, const char *name,
			     struct lock_class_key *key)
{
	unsigned int size = (unsigned int)max_size;
	spinlock_t *tlocks;

	if (cpu_mult) {
		unsigned int nr_pcpus = min_t(unsigned int, cpumask_weight(cpu_possible_mask), 64u);

		size = (unsigned int)min_t(size_t, (size_t)nr_pcpus * cpu_mult, max_size);
	}
	tlocks = (spinlock_t *)kvmalloc_array(size, sizeof(spinlock_t), gfp);
	if (!tlocks)
		return -ENOMEM;
	for (unsigned int i = 0; i < size; i++)
		spin_lock_init(&tlocks[i]);
	*locks = tlocks;
	*locks_mask = size - 1;
	return 0;
}

void free_bucket_spinlocks(spinlock_t *locks)
{
	kvfree(locks);
}
