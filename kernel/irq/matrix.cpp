/*
 * The vector matrix: per-CPU vector sets, balanced across CPUs, with
 * system vectors kept out of every set and managed interrupts holding a
 * reservation on each CPU of their affinity so they can always start.
 * Pure bookkeeping; the callers serialise (see include/vemro/irq.h).
 */
#include <vemro/irq.h>
#include <vemro/bitops.h>
#include <vemro/bug.h>
#include <vemro/errno.h>
#include <vemro/percpu.h>
#include <vemro/printk.h>
#include <vemro/slab.h>
#include <vemro/smp.h>

struct irq_matrix *irq_alloc_matrix(unsigned int matrix_bits, unsigned int alloc_start, unsigned int alloc_end)
{
	struct irq_matrix *m;

	if (matrix_bits > IRQ_MATRIX_BITS)
		return nullptr;
	/* The window must lie inside the maps, or the searches run off them. */
	if (alloc_start > alloc_end || alloc_end > matrix_bits)
		return nullptr;

	m = (struct irq_matrix *)kzalloc(sizeof(*m), GFP_KERNEL);
	if (!m)
		return nullptr;
	m->matrix_bits = matrix_bits;
	m->alloc_start = alloc_start;
	m->alloc_end = alloc_end;
	m->alloc_size = alloc_end - alloc_start;
	m->maps = alloc_percpu(struct cpumap);
	if (!m->maps) {
		kfree(m);
		return nullptr;
	}
	return m;
}

void irq_matrix_online(struct irq_matrix *m)
{
	struct cpumap *cm = this_cpu_ptr(m->maps);

	BUG_ON(cm->online);
	if (!cm->initialized) {
		cm->available = m->alloc_size - m->systembits_inalloc - cm->managed;
		cm->initialized = true;
	}
	m->global_available += cm->available;
	cm->online = true;
	m->online_maps++;
}

void irq_matrix_offline(struct irq_matrix *m)
{
	struct cpumap *cm = this_cpu_ptr(m->maps);

	/* Allocations and reservations stay recorded for the CPU's return. */
	m->global_available -= cm->available;
	cm->online = false;
	m->online_maps--;
}

/* The first vector of the window free in every map, at or above alloc_end when none. */
static unsigned int matrix_find_free(struct irq_matrix *m, struct cpumap *cm)
{
	bitmap_or(m->scratch_map, cm->managed_map, m->system_map, m->matrix_bits);
	bitmap_or(m->scratch_map, m->scratch_map, cm->alloc_map, m->matrix_bits);
	return (unsigned int)find_next_zero_bit(m->scratch_map, m->alloc_end, m->alloc_start);
}

static bool in_window(struct irq_matrix *m, unsigned int bit)
{
	return bit >= m->alloc_start && bit < m->alloc_end;
}

/* A CPU map's free count moves while it is offline too; only the global sum waits for it. */
static void matrix_take_available(struct irq_matrix *m, struct cpumap *cm)
{
	if (cm->initialized)
		cm->available--;
	if (cm->online)
		m->global_available--;
}

static void matrix_give_available(struct irq_matrix *m, struct cpumap *cm)
{
	if (cm->initialized)
		cm->available++;
	if (cm->online)
		m->global_available++;
}

void irq_matrix_assign_system(struct irq_matrix *m, unsigned int bit, bool replace)
{
	struct cpumap *cm = this_cpu_ptr(m->maps);

	BUG_ON(bit >= m->matrix_bits);
	/* Other CPUs' maps would keep the vector as free. */
	BUG_ON(m->online_maps > 1 || (m->online_maps && !replace));

	set_bit(bit, m->system_map);
	if (replace) {
		BUG_ON(!test_and_clear_bit(bit, cm->alloc_map));
		cm->allocated--;
		m->total_allocated--;
	}
	if (in_window(m, bit))
		m->systembits_inalloc++;
}

void irq_matrix_remove_managed(struct irq_matrix *m, const struct cpumask *msk)
{
	int cpu;

	for_each_cpu (cpu, msk) {
		struct cpumap *cm = per_cpu_ptr(m->maps, cpu);
		unsigned int bit;

		if (WARN_ON_ONCE(!cm->managed))
			continue;
		/* Any unused reservation will do: only the count matters. */
		bitmap_andnot(m->scratch_map, cm->managed_map, cm->alloc_map, m->matrix_bits);
		bit = (unsigned int)find_first_bit(m->scratch_map, m->matrix_bits);
		if (WARN_ON_ONCE(bit >= m->matrix_bits))
			continue;
		clear_bit(bit, cm->managed_map);
		cm->managed--;
		matrix_give_available(m, cm);
	}
}

int irq_matrix_reserve_managed(struct irq_matrix *m, const struct cpumask *msk)
{
	int cpu, failed_cpu;

	for_each_cpu (cpu, msk) {
		struct cpumap *cm = per_cpu_ptr(m->maps, cpu);
		unsigned int bit = matrix_find_free(m, cm);

		if (bit >= m->alloc_end)
			goto cleanup;
		set_bit(bit, cm->managed_map);
		cm->managed++;
		matrix_take_available(m, cm);
	}
	return 0;

cleanup:
	failed_cpu = cpu;
	for_each_cpu (cpu, msk) {
		if (cpu == failed_cpu)
			break;
		irq_matrix_remove_managed(m, cpumask_of(cpu));
	}
	return -ENOSPC;
}

int irq_matrix_alloc_managed(struct irq_matrix *m, const struct cpumask *msk, unsigned int *mapped_cpu)
{
	struct cpumap *cm, *best = nullptr;
	unsigned int best_cpu = 0, bit;
	int cpu;

	if (cpumask_empty(msk))
		return -EINVAL;
	/* The fewest managed vectors in use; the last such CPU on a tie. */
	for_each_cpu (cpu, msk) {
		cm = per_cpu_ptr(m->maps, cpu);
		if (!cm->online)
			continue;
		if (!best || cm->managed_allocated <= best->managed_allocated) {
			best = cm;
			best_cpu = (unsigned int)cpu;
		}
	}
	if (!best)
		return -ENOSPC;

	bitmap_andnot(m->scratch_map, best->managed_map, best->alloc_map, m->matrix_bits);
	bit = (unsigned int)find_first_bit(m->scratch_map, m->matrix_bits);
	if (bit >= m->matrix_bits)
		return -ENOSPC;
	set_bit(bit, best->alloc_map);
	best->allocated++;
	best->managed_allocated++;
	m->total_allocated++;
	*mapped_cpu = best_cpu;
	return (int)bit;
}

void irq_matrix_assign(struct irq_matrix *m, unsigned int bit)
{
	struct cpumap *cm = this_cpu_ptr(m->maps);

	if (WARN_ON_ONCE(!in_window(m, bit)))
		return;
	if (WARN_ON_ONCE(test_and_set_bit(bit, cm->alloc_map)))
		return;
	cm->allocated++;
	m->total_allocated++;
	cm->available--;
	m->global_available--;
}

void irq_matrix_reserve(struct irq_matrix *m)
{
	/* Said once, on crossing the line, not on every reservation past it. */
	if (m->global_reserved == m->global_available)
		pr_warn("Interrupt reservation exceeds available resources\n");
	m->global_reserved++;
}

void irq_matrix_remove_reserved(struct irq_matrix *m)
{
	m->global_reserved--;
}

int irq_matrix_alloc(struct irq_matrix *m, const struct cpumask *msk, bool reserved, unsigned int *mapped_cpu)
{
	struct cpumap *cm, *best = nullptr;
	unsigned int best_cpu = 0, bit;
	int cpu;

	/* The most free vectors; the first such CPU on a tie; never an empty one. */
	for_each_cpu (cpu, msk) {
		cm = per_cpu_ptr(m->maps, cpu);
		if (!cm->online || !cm->available)
			continue;
		if (!best || cm->available > best->available) {
			best = cm;
			best_cpu = (unsigned int)cpu;
		}
	}
	if (!best)
		return -ENOSPC;

	bit = matrix_find_free(m, best);
	if (bit >= m->alloc_end)
		return -ENOSPC;
	set_bit(bit, best->alloc_map);
	best->allocated++;
	best->available--;
	m->total_allocated++;
	m->global_available--;
	if (reserved)
		m->global_reserved--;
	*mapped_cpu = best_cpu;
	return (int)bit;
}

void irq_matrix_free(struct irq_matrix *m, unsigned int cpu, unsigned int bit, bool managed)
{
	struct cpumap *cm = per_cpu_ptr(m->maps, cpu);

	if (WARN_ON_ONCE(!in_window(m, bit)))
		return;
	/* A second free would drive the counts below zero. */
	if (WARN_ON_ONCE(!test_and_clear_bit(bit, cm->alloc_map)))
		return;
	cm->allocated--;
	if (cm->online)
		m->total_allocated--;
	if (managed) {
		/* The reservation stays, and with it the vector's place in available. */
		cm->managed_allocated--;
	} else {
		cm->available++;
		if (cm->online)
			m->global_available++;
	}
}

unsigned int irq_matrix_available(struct irq_matrix *m, bool cpudown)
{
	struct cpumap *cm = this_cpu_ptr(m->maps);

	if (!cpudown)
		return m->global_available;
	return m->global_available - cm->available;
}

unsigned int irq_matrix_reserved(struct irq_matrix *m)
{
	return m->global_reserved;
}

unsigned int irq_matrix_allocated(struct irq_matrix *m)
{
	struct cpumap *cm = this_cpu_ptr(m->maps);

	return cm->allocated;
}
