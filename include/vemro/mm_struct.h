/*
 * An address space and its mapped ranges.
 *
 * `mm_struct` holds the ranges twice: an address-ordered list and a
 * red-black tree augmented with the largest free gap of each subtree.
 * `mmap_sem` guards both (readers for faults and lookups, the writer for
 * changes of the range set); `page_table_lock` guards page-table
 * population. `mm_users` counts the tasks running in it (at 0 the ranges
 * go), `mm_count` the references to the record (at 0 it is freed).
 */
#pragma once

#include <vemro/types.h>
#include <vemro/spinlock.h>
#include <vemro/cpumask.h>
#include <vemro/atomic.h>
#include <vemro/rbtree.h>
#include <vemro/rwsem.h>
#include <vemro/mutex.h>
#include <vemro/list.h>
#include <asm/pgtable_types.h>

struct file;
struct page;
struct anon_vma;
struct vm_area_struct;
struct vm_fault;
struct user_namespace;
struct task_struct;
struct vemro_binfmt;
struct vdso_image;

/* Resident-page counters of an address space. */
enum {
	MM_FILEPAGES,
	MM_ANONPAGES,
	MM_SWAPENTS,
	MM_SHMEMPAGES,
	NR_MM_COUNTERS
};

struct mm_rss_stat {
	atomic_long_t count[NR_MM_COUNTERS];
};

struct ldt_struct;

struct mm_context {
	/* Unique for the life of the system; 0 for no address space. */
	u64 ctx_id;
	/* Incremented by every flush request on the address space. */
	atomic64_t tlb_gen;
	struct ldt_struct *ldt;
	unsigned short ia32_compat;
	void __user *vdso;
	const struct vdso_image *vdso_image;
	atomic_t perf_rdpmc_allowed;
	u16 pkey_allocation_map;
	s16 execute_only_pkey;
};

typedef unsigned long (*get_unmapped_area_fn)(struct file *filp, unsigned long addr, unsigned long len,
					      unsigned long pgoff, unsigned long flags);

struct mm_struct {
	struct vm_area_struct *mmap;
	struct rb_root mm_rb;
	u64 vmacache_seqnum;
	get_unmapped_area_fn get_unmapped_area;
	unsigned long mmap_base;
	unsigned long mmap_legacy_base;
	unsigned long mmap_compat_base;
	unsigned long mmap_compat_legacy_base;
	unsigned long task_size;
	unsigned long highest_vm_end;
	pgd_t *pgd;
	atomic_t membarrier_state;
	atomic_t mm_users;
	/* References to the record itself (lazy users included). */
	atomic_t mm_count;
	atomic_long_t pgtables_bytes;
	int map_count;
	spinlock_t page_table_lock;
	struct rw_semaphore mmap_sem;
	struct list_head mmlist;
	unsigned long hiwater_rss;
	unsigned long hiwater_vm;
	/* Pages of all its mappings (the strict overcommit check reads it). */
	unsigned long total_vm;
	unsigned long locked_vm;
	atomic64_t pinned_vm;
	unsigned long data_vm;
	unsigned long exec_vm;
	unsigned long stack_vm;
	unsigned long def_flags;
	unsigned long start_code, end_code, start_data, end_data;
	unsigned long start_brk, brk, start_stack;
	unsigned long arg_start, arg_end, env_start, env_end;
	unsigned long saved_auxv[46];
	struct mm_rss_stat rss_stat;
	struct vemro_binfmt *binfmt;
	struct mm_context context;
	unsigned long flags;
	void *core_state;
	struct task_struct *owner;
	struct user_namespace *user_ns;
	struct file *exe_file;
	struct mmu_notifier_mm *mmu_notifier_mm;
	atomic_t tlb_flush_pending;
	bool tlb_flush_batched;
	/* CPUs that may hold TLB entries of this address space. */
	struct cpumask cpu_bitmap;
};

/*
 * After a call that let go of mmap_sem so the fault can be retried (a
 * handler's VM_FAULT_RETRY, a page-lock wait): tells the lock analysis,
 * and does nothing.
 */
static inline void mmap_sem_released_for_retry(struct mm_struct *mm) __releases_shared(&mm->mmap_sem)
	__no_thread_safety
{
}

/* Bits of mm_struct.flags. */
#define MMF_DUMP_FILTER_DEFAULT 0xccUL
#define MMF_INIT_MASK           0x10007ffUL
#define MMF_VM_MERGEABLE        16
#define MMF_VM_HUGEPAGE         17
#define MMF_OOM_SKIP            21
#define MMF_UNSTABLE            22
#define MMF_OOM_VICTIM          25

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

/* Page-table bytes of an address space: one page per table. */
static inline void mm_inc_nr_ptes(struct mm_struct *mm)
{
	atomic_long_add(4096, &mm->pgtables_bytes);
}
static inline void mm_dec_nr_ptes(struct mm_struct *mm)
{
	atomic_long_sub(4096, &mm->pgtables_bytes);
}
#define mm_inc_nr_pmds mm_inc_nr_ptes
#define mm_dec_nr_pmds mm_dec_nr_ptes
#define mm_inc_nr_puds mm_inc_nr_ptes
#define mm_dec_nr_puds mm_dec_nr_ptes
