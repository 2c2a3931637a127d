/*
 * The address-space record, with the parts the kernel's page-table and TLB
 * code use so far: its top-level table, the lock for its table updates
 * and the TLB context.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/spinlock.h>
#include <vemro/cpumask.h>
#include <vemro/atomic.h>
#include <asm/pgtable_types.h>

struct mm_context {
	/* Unique for the life of the system; 0 for no address space. */
	u64 ctx_id;
	/* Incremented by every flush request on the address space. */
	atomic64_t tlb_gen;
	atomic_t perf_rdpmc_allowed;
	void *ldt;
};

struct mm_struct {
	pgd_t *pgd;
	/* References to the record itself (lazy users included). */
	atomic_t mm_count;
	spinlock_t page_table_lock;
	struct mm_context context;
	/* CPUs that may hold TLB entries of this address space. */
	struct cpumask cpu_bitmap;
	/* Pages of all its mappings (the strict overcommit check reads it). */
	unsigned long total_vm;
};

__BEGIN_DECLS
extern struct mm_struct init_mm;
/* Frees an address-space record whose last reference went. */
void __mmdrop(struct mm_struct *mm);
__END_DECLS

static inline void mmgrab(struct mm_struct *mm)
{
	atomic_inc(&mm->mm_count);
}

static inline void mmdrop(struct mm_struct *mm)
{
	if (atomic_dec_and_test(&mm->mm_count))
		__mmdrop(mm);
}

static inline struct cpumask *mm_cpumask(struct mm_struct *mm)
{
	return &mm->cpu_bitmap;
}
