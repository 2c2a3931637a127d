/*
 * The deadline CPU heap of a root domain: a binary max-heap of CPUs keyed
 * by the earliest deadline queued on each, plus the mask of CPUs with no
 * deadline task at all. The deadline class asks it, without taking any
 * run-queue lock, where a task would run earliest: on a free CPU, or on
 * the CPU whose earliest deadline is the latest.
 *
 * One array serves two indexings: elements[k].dl and .cpu describe heap
 * slot k, while elements[c].idx is the slot of CPU c (-1: not in the heap).
 */
#include "sched.h"
#include <vemro/slab.h>
#include <vemro/errno.h>

#define IDX_INVALID -1

static inline int parent(int i) { return (i - 1) >> 1; }
static inline int left_child(int i) { return (i << 1) + 1; }
static inline int right_child(int i) { return (i << 1) + 2; }


static void cpudl_heapify_down(struct cpudl *cp, int idx) __requires(cp->lock)
{
	int orig_cpu = cp->elements[idx].cpu;
	u64 orig_dl = cp->elements[idx].dl;

	if (left_child(idx) >= cp->size)
		return;

	/* Move the larger child up until the remembered entry fits. */
	for (;;) {
		int l = left_child(idx), r = right_child(idx), largest = idx;
		u64 largest_dl = orig_dl;

		if (l < cp->size && dl_time_before(orig_dl, cp->elements[l].dl)) {
			largest = l;
			largest_dl = cp->elements[l].dl;
		}
		if (r < cp->size && dl_time_before(largest_dl, cp->elements[r].dl))
			largest = r;
		if (largest == idx)
			break;

		cp->elements[idx].cpu = cp->elements[largest].cpu;
		cp->elements[idx].dl = cp->elements[largest].dl;
		cp->elements[cp->elements[idx].cpu].idx = idx;
		idx = largest;
	}
	cp->elements[idx].cpu = orig_cpu;
	cp->elements[idx].dl = orig_dl;
	cp->elements[orig_cpu].idx = idx;
}

static void cpudl_heapify_up(struct cpudl *cp, int idx) __requires(cp->lock)
{
	int orig_cpu = cp->elements[idx].cpu;
	u64 orig_dl = cp->elements[idx].dl;

	if (idx <= 0)
		return;

	/* Equal deadlines move up: only a strictly later parent stops the climb. */
	do {
		int p = parent(idx);
		if (dl_time_before(orig_dl, cp->elements[p].dl))
			break;
		cp->elements[idx].cpu = cp->elements[p].cpu;
		cp->elements[idx].dl = cp->elements[p].dl;
		cp->elements[cp->elements[idx].cpu].idx = idx;
		idx = p;
	} while (idx > 0);
	cp->elements[idx].cpu = orig_cpu;
	cp->elements[idx].dl = orig_dl;
	cp->elements[orig_cpu].idx = idx;
}

static void cpudl_heapify(struct cpudl *cp, int idx) __requires(cp->lock)
{
	if (idx > 0 && dl_time_before(cp->elements[parent(idx)].dl, cp->elements[idx].dl))
		cpudl_heapify_up(cp, idx);
	else
		cpudl_heapify_down(cp, idx);
}

/* A CPU outside the array would write past it: refuse it, whatever the warning costs. */
static bool cpudl_cpu_valid(int cpu)
{
	if (WARN_ON(cpu < 0 || (unsigned int)cpu >= nr_cpu_ids))
		return false;
	WARN_ON(!cpu_present(cpu));
	return true;
}

int cpudl_find(struct cpudl *cp, struct task_struct *p, struct cpumask *later_mask)
{
	const struct sched_dl_entity *dl_se = &p->dl;

	if (later_mask && cpumask_and(later_mask, &cp->free_cpus, p->cpus_ptr))
		return 1;

	/* Read without the lock: the answer is a hint that callers re-check under rq locks. */
	if (READ_ONCE(cp->size) > 0) {
		int best_cpu = READ_ONCE(cp->elements[0].cpu);
		u64 max_dl = READ_ONCE(cp->elements[0].dl);

		WARN_ON(best_cpu < 0 || (unsigned int)best_cpu >= nr_cpu_ids || !cpu_present(best_cpu));
		if (best_cpu >= 0 && (unsigned int)best_cpu < nr_cpu_ids &&
		    cpumask_test_cpu(best_cpu, p->cpus_ptr) && dl_time_before(dl_se->deadline, max_dl)) {
			if (later_mask)
				cpumask_set_cpu(best_cpu, later_mask);
			return 1;
		}
	}
	return 0;
}

void cpudl_clear(struct cpudl *cp, int cpu)
{
	if (!cpudl_cpu_valid(cpu))
		return;

	raw_spin_irqsave_guard guard(&cp->lock);
	int old_idx = cp->elements[cpu].idx;
	if (old_idx == IDX_INVALID) {
		/* Not in the heap (an offline path for a CPU without deadline tasks): nothing to do. */
		return;
	}

	int new_cpu = cp->elements[cp->size - 1].cpu;
	cp->elements[old_idx].dl = cp->elements[cp->size - 1].dl;
	cp->elements[old_idx].cpu = new_cpu;
	cp->size--;
	cp->elements[new_cpu].idx = old_idx;
	cp->elements[cpu].idx = IDX_INVALID;
	if (old_idx < cp->size)
		cpudl_heapify(cp, old_idx);
	cpumask_set_cpu(cpu, &cp->free_cpus);
}

void cpudl_set(struct cpudl *cp, int cpu, u64 dl)
{
	if (!cpudl_cpu_valid(cpu))
		return;

	raw_spin_irqsave_guard guard(&cp->lock);
	int old_idx = cp->elements[cpu].idx;
	if (old_idx == IDX_INVALID) {
		int new_idx = cp->size++;
		cp->elements[new_idx].dl = dl;
		cp->elements[new_idx].cpu = cpu;
		cp->elements[cpu].idx = new_idx;
		cpudl_heapify_up(cp, new_idx);
		cpumask_clear_cpu(cpu, &cp->free_cpus);
	} else {
		cp->elements[old_idx].dl = dl;
		cpudl_heapify(cp, old_idx);
	}
}

void cpudl_set_freecpu(struct cpudl *cp, int cpu)
{
	cpumask_set_cpu(cpu, &cp->free_cpus);
}

void cpudl_clear_freecpu(struct cpudl *cp, int cpu)
{
	cpumask_clear_cpu(cpu, &cp->free_cpus);
}

int cpudl_init(struct cpudl *cp)
{
	cp->size = 0;
	raw_spin_lock_init(&cp->lock);
	cp->elements = (struct cpudl_item *)kcalloc(nr_cpu_ids, sizeof(struct cpudl_item), GFP_KERNEL);
	if (!cp->elements)
		return -ENOMEM;
	cpumask_clear(&cp->free_cpus);
	for (unsigned int i = 0; i < nr_cpu_ids; i++)
		cp->elements[i].idx = IDX_INVALID;
	return 0;
}

void cpudl_cleanup(struct cpudl *cp)
{
	kfree(cp->elements);
	cp->elements = nullptr;
}
