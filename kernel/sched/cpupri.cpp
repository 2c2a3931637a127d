/*
 * The CPU priority map: for every level, the CPUs whose most important
 * runnable task is at that level, so that the real-time class can find
 * a CPU where a task would run first without taking any run-queue lock.
 *
 * A CPU's level changes only under its run-queue lock, so updates of one
 * CPU never race; readers tolerate concurrent change and their callers
 * re-check under the locks. A moving CPU joins its new vector before it
 * leaves the old one, so a search that misses it in one finds it in the
 * other.
 */
#include "sched.h"
#include <vemro/errno.h>
#include <vemro/slab.h>
#include <vemro/barrier.h>

/*
 *   -1 (invalid)  -> -1 (not in the map)
 *   140 (idle)    ->  0
 *   100..139      ->  1 (a normal task)
 *   0..99         ->  101 - prio (2..101)
 */
static int convert_prio(int prio)
{
	if (prio == CPUPRI_INVALID)
		return CPUPRI_INVALID;
	if (prio == MAX_PRIO)
		return CPUPRI_IDLE;
	if (prio >= MAX_RT_PRIO)
		return CPUPRI_NORMAL;
	return MAX_RT_PRIO + 1 - prio;
}

int cpupri_find(struct cpupri *cp, struct task_struct *p, struct cpumask *lowest_mask)
{
	int task_pri = convert_prio(p->prio);

	BUG_ON(task_pri >= CPUPRI_NR_PRIORITIES);

	for (int idx = 0; idx < task_pri; idx++) {
		struct cpupri_vec *vec = &cp->pri_to_cpu[idx];

		if (!atomic_read(&vec->count))
			continue;
		/* The mask is read after the count: a counted CPU is in it. */
		smp_rmb();

		if (!cpumask_intersects(p->cpus_ptr, &vec->mask))
			continue;

		if (lowest_mask) {
			cpumask_and(lowest_mask, p->cpus_ptr, &vec->mask);
			/* The vector emptied between the two reads: as if never seen. */
			if (cpumask_empty(lowest_mask))
				continue;
		}
		return 1;
	}
	return 0;
}

void cpupri_set(struct cpupri *cp, int cpu, int newpri)
{
	int *currpri = &cp->cpu_to_pri[cpu];
	int oldpri = *currpri;

	newpri = convert_prio(newpri);
	BUG_ON(newpri >= CPUPRI_NR_PRIORITIES);

	if (newpri == oldpri)
		return;

	if (newpri != CPUPRI_INVALID) {
		struct cpupri_vec *vec = &cp->pri_to_cpu[newpri];

		cpumask_set_cpu(cpu, &vec->mask);
		/* Counted only once the bit is visible (pairs with the search's read barrier). */
		smp_mb__before_atomic();
		atomic_inc(&vec->count);
	}
	if (oldpri != CPUPRI_INVALID) {
		struct cpupri_vec *vec = &cp->pri_to_cpu[oldpri];

		/* The new vector holds the CPU before the old one lets it go. */
		smp_mb__after_atomic();
		atomic_dec(&vec->count);
		smp_mb__after_atomic();
		cpumask_clear_cpu(cpu, &vec->mask);
	}
	*currpri = newpri;
}

int cpupri_init(struct cpupri *cp)
{
	for (int i = 0; i < CPUPRI_NR_PRIORITIES; i++) {
		atomic_set(&cp->pri_to_cpu[i].count, 0);
		cpumask_clear(&cp->pri_to_cpu[i].mask);
	}

	cp->cpu_to_pri = (int *)kcalloc(nr_cpu_ids, sizeof(int), GFP_KERNEL);
	if (!cp->cpu_to_pri)
		return -ENOMEM;

	int cpu;
	for_each_possible_cpu(cpu)
		cp->cpu_to_pri[cpu] = CPUPRI_INVALID;
	return 0;
}

void cpupri_cleanup(struct cpupri *cp)
{
	kfree(cp->cpu_to_pri);
	cp->cpu_to_pri = nullptr;
}
