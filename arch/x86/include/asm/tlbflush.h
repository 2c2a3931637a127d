/*
 * TLB state and flushing, and the per-CPU shadow of CR4. The per-CPU
 * record is touched only by its own CPU with interrupts disabled.
 */
#pragma once

#include <vemro/types.h>
#include <asm/special_insns.h>
#include <asm/processor-flags.h>
#include <asm/percpu.h>
#include <asm/page_types.h>

struct mm_struct;
struct task_struct;

#define TLB_NR_DYN_ASIDS 6
/* Kernel PCIDs are ASID + 1; the user copy of an address space sets bit 11. */
#define X86_CR3_PCID_NOFLUSH_BIT 63
#define X86_CR3_PCID_NOFLUSH     (1UL << X86_CR3_PCID_NOFLUSH_BIT)
#define X86_CR3_PCID_MASK        0xfffUL
#define CR3_ADDR_MASK            0x7ffffffffffff000UL
#define TLB_FLUSH_ALL            (~0UL)

struct tlb_context {
	u64 ctx_id;
	u64 tlb_gen;
};

struct tlb_state {
	/* The address space CR3 holds; 1 while a switch is in progress. */
	struct mm_struct *loaded_mm;
	union {
		struct mm_struct *last_user_mm;
		unsigned long last_user_mm_ibpb;
	};
	u16 loaded_mm_asid;
	u16 next_asid;
	bool is_lazy;
	bool invalidate_other;
	unsigned short user_pcid_flush_mask;
	unsigned long cr4;
	struct tlb_context ctxs[TLB_NR_DYN_ASIDS];
};

/* One flush request. */
struct flush_tlb_info {
	struct mm_struct *mm;
	unsigned long start;
	unsigned long end;
	u64 new_tlb_gen;
	unsigned int stride_shift;
	bool freed_tables;
};

__BEGIN_DECLS
extern struct tlb_state cpu_tlbstate PER_CPU_SECTION("..shared_aligned");
/* CR4 bits every CPU sets up (also read by the secondary-CPU start-up). */
extern unsigned long mmu_cr4_features;
extern unsigned long tlb_single_page_flush_ceiling;
/* The processor has PCID but it is not used; single-context INVPCID works. */
extern bool tlb_pcid_disabled;
extern bool tlb_invpcid_single;

void cr4_set_bits(unsigned long mask);
void cr4_clear_bits(unsigned long mask);
void cr4_set_bits_and_update_boot(unsigned long mask);

void __flush_tlb_local(void);
void __flush_tlb_global(void);
void __flush_tlb_all(void);
void __flush_tlb_one_user(unsigned long addr);
void __flush_tlb_one_kernel(unsigned long addr);
void flush_tlb_all(void);
void flush_tlb_kernel_range(unsigned long start, unsigned long end);
void flush_tlb_mm_range(struct mm_struct *mm, unsigned long start, unsigned long end,
			unsigned int stride_shift, bool freed_tables);
void flush_tlb_func_remote(void *info);
void native_flush_tlb_others(const struct cpumask *cpumask, const struct flush_tlb_info *info);

void switch_mm(struct mm_struct *prev, struct mm_struct *next, struct task_struct *tsk);
void switch_mm_irqs_off(struct mm_struct *prev, struct mm_struct *next, struct task_struct *tsk);
void enter_lazy_tlb(struct mm_struct *mm, struct task_struct *tsk);
void leave_mm(int cpu);
void initialize_tlbstate_and_flush(void);
__END_DECLS

/* The TLB entries of [start, end) of a user range, with the huge stride for huge-page ranges. */
#define flush_tlb_range(vma, start, end)                                                           \
	flush_tlb_mm_range((vma)->vm_mm, (start), (end),                                            \
			   ((vma)->vm_flags & VM_HUGETLB) ? PMD_SHIFT : PAGE_SHIFT, false)

static inline struct tlb_state *this_tlbstate(void)
{
	return this_cpu_addr(&cpu_tlbstate);
}

static inline void cr4_init_shadow(void)
{
	this_tlbstate()->cr4 = __read_cr4();
}
static inline unsigned long cr4_read_shadow(void)
{
	return this_tlbstate()->cr4;
}

static inline bool cpu_uses_pcid(void)
{
	return cr4_read_shadow() & X86_CR4_PCIDE;
}

/* Loads a top-level table (kernel address) with ASID 0, flushing its entries. */
static inline void load_cr3(void *pgdir)
{
	write_cr3(__pa(pgdir) | (cpu_uses_pcid() ? 1 : 0));
}
