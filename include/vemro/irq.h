/*
 * Interrupts: descriptors, chips and the vector bookkeeping.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/bitmap.h>
#include <vemro/cpumask.h>

/*
 * The vector matrix: every CPU has its own set of up to 256 vectors, of
 * which the window [alloc_start, alloc_end) is handed out. System vectors
 * are taken from every CPU; managed interrupts reserve one vector on each
 * CPU of their affinity ahead of time. No lock of its own: run-time
 * callers hold the vector lock, start-up callers run before the other
 * CPUs are up.
 */
#define IRQ_MATRIX_BITS 256
#define IRQ_MATRIX_SIZE BITS_TO_LONGS(IRQ_MATRIX_BITS)

struct cpumap {
	unsigned int available;		/* free window vectors of this CPU */
	unsigned int allocated;		/* managed and not */
	unsigned int managed;		/* managed reservations */
	unsigned int managed_allocated;	/* managed reservations in use */
	bool initialized;		/* available computed once */
	bool online;
	DECLARE_BITMAP(alloc_map, IRQ_MATRIX_BITS);
	DECLARE_BITMAP(managed_map, IRQ_MATRIX_BITS);
};

struct irq_matrix {
	unsigned int matrix_bits;
	unsigned int alloc_start;
	unsigned int alloc_end;
	unsigned int alloc_size;
	unsigned int global_available;	/* sum of the online maps' available */
	unsigned int global_reserved;	/* promised a vector, holding none yet */
	unsigned int systembits_inalloc;
	unsigned int total_allocated;
	unsigned int online_maps;
	struct cpumap *maps;		/* per CPU */
	DECLARE_BITMAP(scratch_map, IRQ_MATRIX_BITS);
	DECLARE_BITMAP(system_map, IRQ_MATRIX_BITS);
};

__BEGIN_DECLS
struct irq_matrix *irq_alloc_matrix(unsigned int matrix_bits, unsigned int alloc_start, unsigned int alloc_end);
void irq_matrix_online(struct irq_matrix *m);
void irq_matrix_offline(struct irq_matrix *m);
void irq_matrix_assign_system(struct irq_matrix *m, unsigned int bit, bool replace);
int irq_matrix_reserve_managed(struct irq_matrix *m, const struct cpumask *msk);
void irq_matrix_remove_managed(struct irq_matrix *m, const struct cpumask *msk);
int irq_matrix_alloc_managed(struct irq_matrix *m, const struct cpumask *msk, unsigned int *mapped_cpu);
void irq_matrix_assign(struct irq_matrix *m, unsigned int bit);
void irq_matrix_reserve(struct irq_matrix *m);
void irq_matrix_remove_reserved(struct irq_matrix *m);
int irq_matrix_alloc(struct irq_matrix *m, const struct cpumask *msk, bool reserved, unsigned int *mapped_cpu);
void irq_matrix_free(struct irq_matrix *m, unsigned int cpu, unsigned int bit, bool managed);
unsigned int irq_matrix_available(struct irq_matrix *m, bool cpudown);
unsigned int irq_matrix_reserved(struct irq_matrix *m);
unsigned int irq_matrix_allocated(struct irq_matrix *m);
__END_DECLS
