/*
 * TLB management and address-space switching.
 *
 * Each CPU remembers, per address-space identifier (ASID), which address
 * space its TLB may hold entries of and up to which flush generation it has
 * caught up; a switch back to a recently used address space then needs no
 * flush. Every flush request raises the address space's generation, so a
 * CPU only flushes what it has not yet caught up with. Cross-CPU requests
 * come with the other CPUs: until then every mask holds this CPU only.
 */
#include <vemro/init.h>
#include <vemro/kernel.h>
#include <vemro/bug.h>
#include <vemro/irqflags.h>
#include <vemro/cpumask.h>
#include <vemro/mm_struct.h>
#include <asm/tlbflush.h>
#include <asm/pgtable.h>
#include "mm_internal.h"

struct tlb_state cpu_tlbstate PER_CPU_SECTION("..shared_aligned") = {
	.loaded_mm = &init_mm,
	.last_user_mm = nullptr,
	.loaded_mm_asid = 0,
	.next_asid = 1,
	.is_lazy = false,
	.invalidate_other = false,
	.user_pcid_flush_mask = 0,
	.cr4 = ~0UL,
	.ctxs = {},
};

unsigned long mmu_cr4_features;
unsigned long tlb_single_page_flush_ceiling __read_mostly = 33;
bool tlb_pcid_disabled;
bool tlb_invpcid_single;

#define LOADED_MM_SWITCHING ((struct mm_struct *)1UL)

static bool tlb_has_pcid(void)
{
	return cpu_has_pcid() && !tlb_pcid_disabled && (cr4_read_shadow() & X86_CR4_PCIDE);
}

/* ---- the CR4 shadow ---- */

static void __cr4_set(unsigned long cr4)
{
	this_tlbstate()->cr4 = cr4;
	native_write_cr4(cr4);
}

void cr4_set_bits(unsigned long mask)
{
	unsigned long flags, cr4;

	local_irq_save(flags);
	cr4 = this_tlbstate()->cr4;
	if ((cr4 | mask) != cr4)
		__cr4_set(cr4 | mask);
	local_irq_restore(flags);
}

void cr4_clear_bits(unsigned long mask)
{
	unsigned long flags, cr4;

	local_irq_save(flags);
	cr4 = this_tlbstate()->cr4;
	if ((cr4 & ~mask) != cr4)
		__cr4_set(cr4 & ~mask);
	local_irq_restore(flags);
}

void cr4_set_bits_and_update_boot(unsigned long mask)
{
	mmu_cr4_features |= mask;
	cr4_set_bits(mask);
}

/* ---- native flush primitives ---- */

static inline void invlpg(unsigned long addr)
{
	asm volatile("invlpg (%0)" : : "r"(addr) : "memory");
}

/* Rewriting CR3 drops the non-global entries of the current PCID. */
void __flush_tlb_local(void)
{
	native_write_cr3(__native_read_cr3());
}

void __flush_tlb_global(void)
{
	unsigned long flags, cr4;

	local_irq_save(flags);
	cr4 = this_tlbstate()->cr4;
	/* Toggling PGE drops every entry, global ones included. */
	native_write_cr4(cr4 ^ X86_CR4_PGE);
	native_write_cr4(cr4);
	local_irq_restore(flags);
}

void __flush_tlb_all(void)
{
	if (cpu_has_pge())
		__flush_tlb_global();
	else
		__flush_tlb_local();
}

void __flush_tlb_one_user(unsigned long addr)
{
	invlpg(addr);
}

void __flush_tlb_one_kernel(unsigned long addr)
{
	__flush_tlb_one_user(addr);
}

/* ---- switching ---- */

static void mask_set_cpu(struct cpumask *m, unsigned int cpu)
{
	__atomic_fetch_or(&m->bits[cpu / BITS_PER_LONG], 1UL << (cpu % BITS_PER_LONG), __ATOMIC_SEQ_CST);
}

static void mask_clear_cpu(struct cpumask *m, unsigned int cpu)
{
	__atomic_fetch_and(&m->bits[cpu / BITS_PER_LONG], ~(1UL << (cpu % BITS_PER_LONG)),
			   __ATOMIC_SEQ_CST);
}

static u64 read_tlb_gen(struct mm_struct *mm)
{
	return (u64)__atomic_load_n(&mm->context.tlb_gen.counter, __ATOMIC_SEQ_CST);
}

static void choose_new_asid(struct mm_struct *next, u64 next_tlb_gen, u16 *new_asid,
			    bool *need_flush)
{
	struct tlb_state *ts = this_tlbstate();

	if (!tlb_has_pcid()) {
		*new_asid = 0;
		*need_flush = true;
		return;
	}

	if (ts->invalidate_other) {
		/* Only page-table isolation marks other ASIDs stale; it is not built. */
		WARN_ON_ONCE(true);
	}

	for (u16 asid = 0; asid < TLB_NR_DYN_ASIDS; asid++) {
		if (ts->ctxs[asid].ctx_id != next->context.ctx_id)
			continue;
		*new_asid = asid;
		*need_flush = ts->ctxs[asid].tlb_gen < next_tlb_gen;
		return;
	}

	*new_asid = ts->next_asid++;
	if (*new_asid >= TLB_NR_DYN_ASIDS) {
		*new_asid = 0;
		ts->next_asid = 1;
	}
	*need_flush = true;
}

static void load_new_mm_cr3(pgd_t *pgdir, u16 new_asid, bool need_flush)
{
	unsigned long cr3 = __pa(pgdir);

	if (tlb_has_pcid())
		cr3 |= (unsigned long)new_asid + 1;
	if (!need_flush)
		cr3 |= X86_CR3_PCID_NOFLUSH;
	native_write_cr3(cr3);
}

static void update_pce(struct mm_struct *next)
{
	if (__atomic_load_n(&next->context.perf_rdpmc_allowed.counter, __ATOMIC_RELAXED))
		cr4_set_bits(X86_CR4_PCE);
	else
		cr4_clear_bits(X86_CR4_PCE);
}

void switch_mm_irqs_off(struct mm_struct *prev, struct mm_struct *next, struct task_struct *tsk)
{
	struct tlb_state *ts = this_tlbstate();
	struct mm_struct *real_prev = ts->loaded_mm;
	u16 prev_asid = ts->loaded_mm_asid;
	bool was_lazy = ts->is_lazy;
	unsigned int cpu = smp_processor_id();
	u64 next_tlb_gen;
	bool need_flush;
	u16 new_asid;

	ts->is_lazy = false;

	if (real_prev == next) {
		if (next != &init_mm && !cpumask_test_cpu(cpu, mm_cpumask(next))) {
			WARN_ON_ONCE(true);
			mask_set_cpu(mm_cpumask(next), cpu);
		}
		if (!was_lazy)
			return;
		__atomic_thread_fence(__ATOMIC_SEQ_CST);
		next_tlb_gen = read_tlb_gen(next);
		if (ts->ctxs[prev_asid].tlb_gen == next_tlb_gen)
			return;
		new_asid = prev_asid;
		need_flush = true;
	} else {
		unsigned long sp;
		pgd_t *next_pgd, *init_pgd;

		/* The top-level entry of the stack must exist in the next tables. */
		asm volatile("mov %%rsp, %0" : "=r"(sp));
		next_pgd = next->pgd + pgd_index(sp);
		init_pgd = init_mm.pgd + pgd_index(sp);
		if (pgd_none(*next_pgd))
			set_pgd(next_pgd, *init_pgd);

		/* Leave the old mask, join the new one, then read its generation. */
		if (real_prev != &init_mm)
			mask_clear_cpu(mm_cpumask(real_prev), cpu);
		if (next != &init_mm)
			mask_set_cpu(mm_cpumask(next), cpu);
		next_tlb_gen = read_tlb_gen(next);

		choose_new_asid(next, next_tlb_gen, &new_asid, &need_flush);
		ts->loaded_mm = LOADED_MM_SWITCHING;
		barrier();
	}

	if (need_flush) {
		ts->ctxs[new_asid].ctx_id = next->context.ctx_id;
		ts->ctxs[new_asid].tlb_gen = next_tlb_gen;
	}
	load_new_mm_cr3(next->pgd, new_asid, need_flush);

	barrier();
	ts->loaded_mm = next;
	ts->loaded_mm_asid = new_asid;

	if (next != real_prev)
		update_pce(next);
}

void switch_mm(struct mm_struct *prev, struct mm_struct *next, struct task_struct *tsk)
{
	unsigned long flags;

	local_irq_save(flags);
	switch_mm_irqs_off(prev, next, tsk);
	local_irq_restore(flags);
}

void enter_lazy_tlb(struct mm_struct *mm, struct task_struct *tsk)
{
	if (this_tlbstate()->loaded_mm == &init_mm)
		return;
	this_tlbstate()->is_lazy = true;
}

void leave_mm(int cpu)
{
	struct tlb_state *ts = this_tlbstate();

	if (ts->loaded_mm == &init_mm)
		return;
	WARN_ON(!ts->is_lazy);
	switch_mm(nullptr, &init_mm, nullptr);
}

void initialize_tlbstate_and_flush(void)
{
	struct tlb_state *ts = this_tlbstate();
	struct mm_struct *mm = ts->loaded_mm;
	unsigned long cr3 = __native_read_cr3();

	WARN_ON((cr3 & CR3_ADDR_MASK) != __pa(mm->pgd));
	WARN_ON(cpu_has_pcid() && !tlb_pcid_disabled && !(cr4_read_shadow() & X86_CR4_PCIDE));

	write_cr3(__pa(mm->pgd) | (tlb_has_pcid() ? 1 : 0));

	ts->last_user_mm_ibpb = 1;
	ts->loaded_mm_asid = 0;
	ts->next_asid = 1;
	ts->ctxs[0].ctx_id = mm->context.ctx_id;
	ts->ctxs[0].tlb_gen = read_tlb_gen(&init_mm);
	for (int i = 1; i < TLB_NR_DYN_ASIDS; i++)
		ts->ctxs[i].ctx_id = 0;
}

/* ---- flushing ---- */

static void flush_tlb_func_common(const struct flush_tlb_info *f, bool local)
{
	struct tlb_state *ts = this_tlbstate();
	struct mm_struct *loaded_mm = ts->loaded_mm;
	u16 asid = ts->loaded_mm_asid;
	u64 mm_tlb_gen, local_tlb_gen;

	if (loaded_mm == &init_mm)
		return;

	if (ts->is_lazy) {
		/* Leave the address space instead of catching up with it. */
		switch_mm_irqs_off(nullptr, &init_mm, nullptr);
		return;
	}

	mm_tlb_gen = read_tlb_gen(loaded_mm);
	local_tlb_gen = ts->ctxs[asid].tlb_gen;
	if (local_tlb_gen == mm_tlb_gen)
		return;

	WARN_ON_ONCE(local_tlb_gen > mm_tlb_gen);
	WARN_ON_ONCE(f->new_tlb_gen > mm_tlb_gen);

	/* A partial flush only when it brings this CPU exactly up to date. */
	if (f->end != TLB_FLUSH_ALL && f->new_tlb_gen == local_tlb_gen + 1 &&
	    f->new_tlb_gen == mm_tlb_gen) {
		for (unsigned long addr = f->start; addr < f->end; addr += 1UL << f->stride_shift)
			__flush_tlb_one_user(addr);
	} else {
		__flush_tlb_local();
	}
	ts->ctxs[asid].tlb_gen = mm_tlb_gen;
}

void flush_tlb_func_remote(void *info)
{
	const struct flush_tlb_info *f = (const struct flush_tlb_info *)info;

	if (f->mm && f->mm != this_tlbstate()->loaded_mm)
		return;
	flush_tlb_func_common(f, false);
}

void native_flush_tlb_others(const struct cpumask *cpumask, const struct flush_tlb_info *info)
{
	/* Cross-CPU calls arrive with the other CPUs; none runs yet. */
	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++)
		if (cpu != (unsigned int)smp_processor_id() && cpumask_test_cpu(cpu, cpumask))
			WARN_ONCE(true, "TLB flush for CPU %u without cross-CPU calls\n", cpu);
}

static struct flush_tlb_info flush_info PER_CPU_SECTION("..shared_aligned");

void flush_tlb_mm_range(struct mm_struct *mm, unsigned long start, unsigned long end,
			unsigned int stride_shift, bool freed_tables)
{
	struct flush_tlb_info *info = this_cpu_addr(&flush_info);
	unsigned int cpu = smp_processor_id();
	unsigned long flags;
	u64 new_tlb_gen;

	if (end == TLB_FLUSH_ALL || ((end - start) >> stride_shift) > tlb_single_page_flush_ceiling) {
		start = 0;
		end = TLB_FLUSH_ALL;
	}

	new_tlb_gen = (u64)__atomic_add_fetch(&mm->context.tlb_gen.counter, 1, __ATOMIC_SEQ_CST);

	*info = {mm, start, end, new_tlb_gen, stride_shift, freed_tables};

	if (mm == this_tlbstate()->loaded_mm) {
		local_irq_save(flags);
		flush_tlb_func_common(info, true);
		local_irq_restore(flags);
	}

	struct cpumask others = *mm_cpumask(mm);
	others.bits[cpu / BITS_PER_LONG] &= ~(1UL << (cpu % BITS_PER_LONG));
	for (unsigned long w : others.bits)
		if (w) {
			native_flush_tlb_others(&others, info);
			break;
		}
}

void flush_tlb_all(void)
{
	__flush_tlb_all();
}

void flush_tlb_kernel_range(unsigned long start, unsigned long end)
{
	if (end == TLB_FLUSH_ALL || (end - start) > tlb_single_page_flush_ceiling << PAGE_SHIFT) {
		flush_tlb_all();
		return;
	}
	for (unsigned long addr = start; addr < end; addr += PAGE_SIZE)
		__flush_tlb_one_kernel(addr);
}
