/*
 * The life of an address space: creation, the user and record
 * references, and the allocation of its ranges.
 */
#include <vemro/mm.h>
#include <vemro/slab.h>
#include <vemro/sched.h>
#include <vemro/sched/signal.h>
#include <vemro/capability.h>
#include <vemro/cred.h>
#include <vemro/user_namespace.h>
#include <vemro/printk.h>
#include <vemro/bug.h>
#include <vemro/string.h>
#include <vemro/init.h>
#include <vemro/rmap.h>
#include <asm/pgtable.h>

static struct kmem_cache *mm_cachep;
static struct kmem_cache *vm_area_cachep;
static atomic_long_t last_mm_ctx_id = ATOMIC_LONG_INIT(1);

/* The table every new range starts with: all slots empty, but not yet anonymous. */
static const struct vm_operations_struct dummy_vm_ops = {};

void __init mmap_caches_init(void)
{
	mm_cachep = kmem_cache_create("mm_struct", sizeof(struct mm_struct), alignof(struct mm_struct),
				      SLABF_HWCACHE_ALIGN | SLABF_PANIC | SLABF_ACCOUNT, nullptr);
	vm_area_cachep = kmem_cache_create("vm_area_struct", sizeof(struct vm_area_struct),
					   alignof(struct vm_area_struct), SLABF_PANIC | SLABF_ACCOUNT, nullptr);
	anon_vma_init();
}

struct vm_area_struct *vm_area_alloc(struct mm_struct *mm)
{
	struct vm_area_struct *vma = (struct vm_area_struct *)kmem_cache_zalloc(vm_area_cachep, GFP_KERNEL);

	if (vma) {
		vma->vm_mm = mm;
		vma->vm_ops = &dummy_vm_ops;
		INIT_LIST_HEAD(&vma->anon_vma_chain);
	}
	return vma;
}

struct vm_area_struct *vm_area_dup(struct vm_area_struct *orig)
{
	struct vm_area_struct *new_ = (struct vm_area_struct *)kmem_cache_alloc(vm_area_cachep, GFP_KERNEL);

	if (new_) {
		*new_ = *orig;
		INIT_LIST_HEAD(&new_->anon_vma_chain);
	}
	return new_;
}

void vm_area_free(struct vm_area_struct *vma)
{
	kmem_cache_free(vm_area_cachep, vma);
}

static struct mm_struct *mm_init(struct mm_struct *mm, struct task_struct *p, struct user_namespace *user_ns)
{
	mm->mmap = nullptr;
	mm->mm_rb = RB_ROOT;
	mm->vmacache_seqnum = 0;
	atomic_set(&mm->mm_users, 1);
	atomic_set(&mm->mm_count, 1);
	init_rwsem(&mm->mmap_sem);
	INIT_LIST_HEAD(&mm->mmlist);
	mm->core_state = nullptr;
	atomic_long_set(&mm->pgtables_bytes, 0);
	mm->map_count = 0;
	mm->locked_vm = 0;
	__atomic_store_n(&mm->pinned_vm.counter, 0, __ATOMIC_RELAXED);
	memset(&mm->rss_stat, 0, sizeof(mm->rss_stat));
	spin_lock_init(&mm->page_table_lock);
	cpumask_clear(mm_cpumask(mm));
	mm->owner = p;
	mm->exe_file = nullptr;
	mm->mmu_notifier_mm = nullptr;
	atomic_set(&mm->tlb_flush_pending, 0);
	mm->task_size = TASK_SIZE_MAX;

	if (current->mm) {
		mm->flags = current->mm->flags & MMF_INIT_MASK;
		mm->def_flags = current->mm->def_flags & VM_INIT_DEF_MASK;
	} else {
		mm->flags = MMF_DUMP_FILTER_DEFAULT;
		mm->def_flags = 0;
	}
	if (!pgd_alloc(mm))
		goto fail_nopgd;

	mm->context.ctx_id = (u64)atomic_long_add_return(1, &last_mm_ctx_id);
	__atomic_store_n(&mm->context.tlb_gen.counter, 0, __ATOMIC_RELAXED);
	mm->context.pkey_allocation_map = 0x1;
	mm->context.execute_only_pkey = -1;
	mm->context.ldt = nullptr;
	mm->user_ns = get_user_ns(user_ns);
	return mm;

fail_nopgd:
	kmem_cache_free(mm_cachep, mm);
	return nullptr;
}

struct mm_struct *mm_alloc(void)
{
	struct mm_struct *mm = (struct mm_struct *)kmem_cache_zalloc(mm_cachep, GFP_KERNEL);

	if (!mm)
		return nullptr;
	return mm_init(mm, current, current_user_ns());
}

static const char *const resident_page_types[NR_MM_COUNTERS] = {
	"MM_FILEPAGES",
	"MM_ANONPAGES",
	"MM_SWAPENTS",
	"MM_SHMEMPAGES",
};

static void check_mm(struct mm_struct *mm)
{
	for (int i = 0; i < NR_MM_COUNTERS; i++) {
		long x = atomic_long_read(&mm->rss_stat.count[i]);

		if (unlikely(x))
			pr_alert("BUG: Bad rss-counter state mm:%p type:%s val:%ld\n", (void *)mm,
				 resident_page_types[i], x);
	}
	if (atomic_long_read(&mm->pgtables_bytes))
		pr_alert("BUG: non-zero pgtables_bytes on freeing mm: %ld\n", atomic_long_read(&mm->pgtables_bytes));
}

void __mmdrop(struct mm_struct *mm)
{
	BUG_ON(mm == &init_mm);
	WARN_ON_ONCE(mm == current->mm);
	WARN_ON_ONCE(mm == current->active_mm);
	pgd_free(mm, mm->pgd);
	check_mm(mm);
	put_user_ns(mm->user_ns);
	kmem_cache_free(mm_cachep, mm);
}

void mmput(struct mm_struct *mm)
{
	if (atomic_dec_and_test(&mm->mm_users)) {
		exit_mmap(mm);
		mmdrop(mm);
	}
}

struct mm_struct *get_task_mm(struct task_struct *task)
{
	struct mm_struct *mm;

	spin_lock(&task->alloc_lock);
	mm = task->mm;
	if (mm) {
		if (task->flags & PF_KTHREAD)
			mm = nullptr;
		else
			mmget(mm);
	}
	spin_unlock(&task->alloc_lock);
	return mm;
}

bool can_do_mlock(void)
{
	if (rlimit(RLIMIT_MEMLOCK) != 0)
		return true;
	return capable(CAP_IPC_LOCK);
}
