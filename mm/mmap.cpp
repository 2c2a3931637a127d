/*
 * Creating and removing mappings: mmap, munmap and brk, merging and
 * splitting ranges, special mappings and the tear-down of a whole address
 * space. Every change of the range set runs under mmap_sem held for
 * writing.
 */
#include <vemro/mm.h>
#include <vemro/mman.h>
#include <vemro/rmap.h>
#include <vemro/sched.h>
#include <vemro/sched/signal.h>
#include <vemro/security.h>
#include <vemro/syscalls.h>
#include <vemro/capability.h>
#include <vemro/printk.h>
#include <vemro/errno.h>
#include <vemro/err.h>
#include <vemro/bug.h>
#include <vemro/init.h>
#include <vemro/kstrtox.h>
#include <vemro/tlb.h>
#include <vemro/fs.h>
#include <uapi/vemro/mman.h>
#include <asm/ptrace.h>
#include <asm/pgtable.h>
#include <asm/proto.h>

int sysctl_max_map_count = 65530;
static bool ignore_rlimit_data;

/* Private writable ranges map read-only (copy on write); write and execute imply read. */
#define __P000 0x120UL
#define __PRO  0x8000000000000025UL
#define __PRW  0x8000000000000027UL
#define __PX   0x25UL
#define __PXW  0x27UL
const pgprot_t protection_map[16] = {
	__pgprot(__P000), __pgprot(__PRO), __pgprot(__PRO), __pgprot(__PRO),
	__pgprot(__PX),   __pgprot(__PX),  __pgprot(__PX),  __pgprot(__PX),
	__pgprot(__P000), __pgprot(__PRO), __pgprot(__PRW), __pgprot(__PRW),
	__pgprot(__PX),   __pgprot(__PX),  __pgprot(__PXW), __pgprot(__PXW),
};

pgprot_t vm_get_page_prot(unsigned long vm_flags)
{
	pgprotval_t prot = pgprot_val(protection_map[vm_flags & (VM_READ | VM_WRITE | VM_EXEC | VM_SHARED)]);

	prot |= ((vm_flags & VM_PKEY_MASK) >> VM_PKEY_SHIFT) << 59;
	if (prot & _PAGE_PRESENT)
		prot &= __supported_pte_mask;
	return __pgprot(prot);
}

bool vma_wants_writenotify(struct vm_area_struct *vma, pgprot_t vm_page_prot)
{
	unsigned long vm_flags = vma->vm_flags;
	const struct vm_operations_struct *vm_ops = vma->vm_ops;

	if ((vm_flags & (VM_WRITE | VM_SHARED)) != (VM_WRITE | VM_SHARED))
		return false;
	if (vm_ops && (vm_ops->page_mkwrite || vm_ops->pfn_mkwrite))
		return true;
	if (pgprot_val(vm_page_prot) != pgprot_val(vm_get_page_prot(vm_flags)))
		return false;
	if (!(vm_flags & VM_SOFTDIRTY))
		return true;
	/* No file here keeps dirty accounts yet. */
	return false;
}

void vma_set_page_prot(struct vm_area_struct *vma)
{
	unsigned long vm_flags = vma->vm_flags;
	pgprot_t prot = __pgprot((pgprot_val(vma->vm_page_prot) & _PAGE_CHG_MASK) |
				 (pgprot_val(vm_get_page_prot(vm_flags)) & ~_PAGE_CHG_MASK));

	if (vma_wants_writenotify(vma, prot)) {
		vm_flags &= ~VM_SHARED;
		prot = __pgprot((pgprot_val(prot) & _PAGE_CHG_MASK) |
				(pgprot_val(vm_get_page_prot(vm_flags)) & ~_PAGE_CHG_MASK));
	}
	WRITE_ONCE(vma->vm_page_prot.pgprot, pgprot_val(prot));
}

static bool is_exec_mapping(unsigned long flags)
{
	return (flags & (VM_EXEC | VM_WRITE | VM_SHARED | VM_STACK)) == VM_EXEC;
}
static bool is_stack_mapping(unsigned long flags)
{
	return flags & VM_STACK;
}
static bool is_data_mapping(unsigned long flags)
{
	return (flags & (VM_WRITE | VM_SHARED | VM_STACK)) == VM_WRITE;
}

void vm_stat_account(struct mm_struct *mm, unsigned long flags, long npages)
{
	mm->total_vm += npages;
	if (is_exec_mapping(flags))
		mm->exec_vm += npages;
	else if (is_stack_mapping(flags))
		mm->stack_vm += npages;
	else if (is_data_mapping(flags))
		mm->data_vm += npages;
}

bool may_expand_vm(struct mm_struct *mm, unsigned long flags, unsigned long npages)
{
	if (mm->total_vm + npages > rlimit(RLIMIT_AS) >> PAGE_SHIFT)
		return false;
	if (is_data_mapping(flags) && mm->data_vm + npages > rlimit(RLIMIT_DATA) >> PAGE_SHIFT) {
		static bool warned;

		/* A soft limit of 0 with room under the hard one only asks for a warning-free pass. */
		if (rlimit(RLIMIT_DATA) == 0 &&
		    mm->data_vm + npages <= task_rlimit_max(current, RLIMIT_DATA) >> PAGE_SHIFT)
			return true;
		if (!warned) {
			warned = true;
			pr_warn("mmap: %s (%d): VmData %lu exceed data ulimit %lu. Update limits%s.\n",
				current->comm, current->pid, (mm->data_vm + npages) << PAGE_SHIFT,
				rlimit(RLIMIT_DATA), ignore_rlimit_data ? "" : " or use boot option ignore_rlimit_data");
		}
		if (!ignore_rlimit_data)
			return false;
	}
	return true;
}

/* The largest address a task's mappings may reach. */
static unsigned long task_size_limit(void)
{
	return current->mm ? current->mm->task_size : TASK_SIZE_MAX;
}

unsigned long get_unmapped_area(struct file *file, unsigned long addr, unsigned long len, unsigned long pgoff,
				unsigned long flags)
{
	unsigned long limit = task_size_limit();
	get_unmapped_area_fn get_area = current->mm->get_unmapped_area;
	int error;

	if (len > limit)
		return -ENOMEM;
	/* Shared anonymous memory has no object offset to colour by. */
	if (!file && (flags & MAP_SHARED))
		pgoff = 0;
	addr = get_area(file, addr, len, pgoff, flags);
	if (IS_ERR_VALUE(addr))
		return addr;
	if (addr > limit - len)
		return -ENOMEM;
	if (offset_in_page(addr))
		return -EINVAL;
	error = security_mmap_addr(addr);
	return error ? (unsigned long)error : addr;
}

/* Where a new range [addr, end) goes: its predecessor and tree slot; -ENOMEM when it overlaps one. */
static int find_vma_links(struct mm_struct *mm, unsigned long addr, unsigned long end,
			  struct vm_area_struct **pprev, struct rb_node ***rb_link, struct rb_node **rb_parent)
{
	struct rb_node **__rb_link = &mm->mm_rb.rb_node, *__rb_parent = nullptr, *rb_prev = nullptr;

	while (*__rb_link) {
		struct vm_area_struct *vma_tmp = rb_entry(*__rb_link, struct vm_area_struct, vm_rb);

		__rb_parent = *__rb_link;
		if (vma_tmp->vm_end > addr) {
			if (vma_tmp->vm_start < end)
				return -ENOMEM;
			__rb_link = &__rb_parent->rb_left;
		} else {
			rb_prev = __rb_parent;
			__rb_link = &__rb_parent->rb_right;
		}
	}
	*pprev = rb_prev ? rb_entry(rb_prev, struct vm_area_struct, vm_rb) : nullptr;
	*rb_link = __rb_link;
	*rb_parent = __rb_parent;
	return 0;
}

/* Pages of existing ranges inside [addr, end). */
static unsigned long count_vma_pages_range(struct mm_struct *mm, unsigned long addr, unsigned long end)
{
	unsigned long nr_pages = 0;

	for (struct vm_area_struct *vma = find_vma(mm, addr); vma && vma->vm_start < end; vma = vma->vm_next) {
		unsigned long s = vma->vm_start > addr ? vma->vm_start : addr;
		unsigned long e = vma->vm_end < end ? vma->vm_end : end;

		nr_pages += (e - s) >> PAGE_SHIFT;
	}
	return nr_pages;
}

/* Clears whatever overlaps [addr, addr + len) and finds the new range's slot. */
static int munmap_vma_range(struct mm_struct *mm, unsigned long addr, unsigned long len,
			    struct vm_area_struct **pprev, struct rb_node ***link, struct rb_node **parent,
			    struct list_head *uf)
{
	while (find_vma_links(mm, addr, addr + len, pprev, link, parent))
		if (do_munmap(mm, addr, len, uf))
			return -ENOMEM;
	return 0;
}

static void __vma_unlink_common(struct mm_struct *mm, struct vm_area_struct *vma, struct vm_area_struct *ignore)
{
	struct vm_area_struct *prev = vma->vm_prev, *next = vma->vm_next;

	__vma_rb_erase(vma, &mm->mm_rb);
	if (prev)
		prev->vm_next = next;
	else
		mm->mmap = next;
	if (next)
		next->vm_prev = prev;
	vmacache_invalidate(mm);
}

static void __insert_vm_struct(struct mm_struct *mm, struct vm_area_struct *vma)
{
	struct vm_area_struct *prev;
	struct rb_node **rb_link, *rb_parent;

	BUG_ON(find_vma_links(mm, vma->vm_start, vma->vm_end, &prev, &rb_link, &rb_parent));
	vma_link(mm, vma, prev, rb_link, rb_parent);
}

int __vma_adjust(struct vm_area_struct *vma, unsigned long start, unsigned long end, unsigned long pgoff,
		 struct vm_area_struct *insert, struct vm_area_struct *expand)
{
	struct mm_struct *mm = vma->vm_mm;
	struct vm_area_struct *next = vma->vm_next, *orig_vma = vma;
	struct vm_area_struct *importer = nullptr;
	bool start_changed = false, end_changed = false;
	long adjust_next = 0;
	int remove_next = 0;

	if (next && !insert) {
		struct vm_area_struct *exporter = nullptr;

		if (end >= next->vm_end) {
			if (next == expand) {
				/* An exactly covered range goes and next grows down over it. */
				remove_next = 3;
				struct vm_area_struct *tmp = vma;
				vma = next;
				next = tmp;
			} else {
				remove_next = 1 + (end > next->vm_end);
				if (remove_next == 2)
					end = next->vm_end;
			}
			exporter = next;
			importer = vma;
			if (remove_next == 2 && !next->anon_vma)
				exporter = next->vm_next;
		} else if (end > next->vm_start) {
			adjust_next = (long)((end - next->vm_start) >> PAGE_SHIFT);
			exporter = next;
			importer = vma;
		} else if (end < vma->vm_end) {
			adjust_next = -(long)((vma->vm_end - end) >> PAGE_SHIFT);
			exporter = vma;
			importer = next;
		}
		if (exporter && exporter->anon_vma && !importer->anon_vma) {
			int error;

			importer->anon_vma = exporter->anon_vma;
			error = anon_vma_clone(importer, exporter);
			if (error)
				return error;
		}
	}
again:
	if (start != vma->vm_start) {
		vma->vm_start = start;
		start_changed = true;
	}
	if (end != vma->vm_end) {
		vma->vm_end = end;
		end_changed = true;
	}
	vma->vm_pgoff = pgoff;
	if (adjust_next) {
		next->vm_start += (unsigned long)adjust_next << PAGE_SHIFT;
		next->vm_pgoff += (unsigned long)adjust_next;
	}

	if (remove_next) {
		if (remove_next != 3)
			__vma_unlink_common(mm, next, next);
		else
			/* vma is the one that goes: next now precedes it. */
			__vma_unlink_common(mm, next, vma);
		mm->map_count--;
	} else if (insert) {
		__insert_vm_struct(mm, insert);
	} else {
		if (start_changed)
			vma_gap_update(vma);
		if (end_changed) {
			if (!next)
				mm->highest_vm_end = vm_end_gap(vma);
			else if (!adjust_next)
				vma_gap_update(next);
		}
	}
	if (adjust_next)
		vma_gap_update(next);

	if (remove_next) {
		if (next->anon_vma)
			unlink_anon_vmas(next);
		vm_area_free(next);
		if (remove_next != 3)
			next = vma->vm_next;
		else
			next = vma;
		if (remove_next == 2) {
			/* The range after the first removed one goes too. */
			remove_next = 1;
			end = next->vm_end;
			goto again;
		}
		if (next)
			vma_gap_update(next);
		else
			mm->highest_vm_end = vm_end_gap(vma);
	}
	(void)orig_vma;
	return 0;
}

static bool is_mergeable_vma(struct vm_area_struct *vma, struct file *file, unsigned long vm_flags,
			     void *uffd_ctx)
{
	if ((vma->vm_flags ^ vm_flags) & ~VM_SOFTDIRTY)
		return false;
	if (vma->vm_file != file)
		return false;
	if (vma->vm_ops && vma->vm_ops->close)
		return false;
	return vma->vm_userfaultfd_ctx == uffd_ctx;
}

static bool is_mergeable_anon_vma(struct anon_vma *anon_vma1, struct anon_vma *anon_vma2,
				  struct vm_area_struct *vma)
{
	/* A range cloned from a parent has more than one chain entry and keeps its own root. */
	if ((!anon_vma1 || !anon_vma2) && (!vma || list_is_singular(&vma->anon_vma_chain)))
		return true;
	return anon_vma1 == anon_vma2;
}

static bool can_vma_merge_before(struct vm_area_struct *vma, unsigned long vm_flags, struct anon_vma *anon_vma,
				 struct file *file, unsigned long vm_pgoff, void *uffd_ctx)
{
	return is_mergeable_vma(vma, file, vm_flags, uffd_ctx) &&
	       is_mergeable_anon_vma(anon_vma, vma->anon_vma, vma) && vma->vm_pgoff == vm_pgoff;
}

static bool can_vma_merge_after(struct vm_area_struct *vma, unsigned long vm_flags, struct anon_vma *anon_vma,
				struct file *file, unsigned long vm_pgoff, void *uffd_ctx)
{
	return is_mergeable_vma(vma, file, vm_flags, uffd_ctx) &&
	       is_mergeable_anon_vma(anon_vma, vma->anon_vma, vma) && vma->vm_pgoff + vma_pages(vma) == vm_pgoff;
}

struct vm_area_struct *vma_merge(struct mm_struct *mm, struct vm_area_struct *prev, unsigned long addr,
				 unsigned long end, unsigned long vm_flags, struct anon_vma *anon_vma,
				 struct file *file, unsigned long pgoff, struct mempolicy *policy,
				 void *uffd_ctx)
{
	unsigned long pglen = (end - addr) >> PAGE_SHIFT;
	struct vm_area_struct *area, *next;
	int err;

	if (vm_flags & VM_SPECIAL)
		return nullptr;
	next = prev ? prev->vm_next : mm->mmap;
	area = next;
	if (area && area->vm_end == end)
		next = next->vm_next;

	if (prev && prev->vm_end == addr && prev->vm_policy == policy &&
	    can_vma_merge_after(prev, vm_flags, anon_vma, file, pgoff, uffd_ctx)) {
		if (next && end == next->vm_start && next->vm_policy == policy &&
		    can_vma_merge_before(next, vm_flags, anon_vma, file, pgoff + pglen, uffd_ctx) &&
		    is_mergeable_anon_vma(prev->anon_vma, next->anon_vma, nullptr))
			err = __vma_adjust(prev, prev->vm_start, next->vm_end, prev->vm_pgoff, nullptr, prev);
		else
			err = __vma_adjust(prev, prev->vm_start, end, prev->vm_pgoff, nullptr, prev);
		return err ? nullptr : prev;
	}

	if (next && end == next->vm_start && next->vm_policy == policy &&
	    can_vma_merge_before(next, vm_flags, anon_vma, file, pgoff + pglen, uffd_ctx)) {
		if (prev && addr < prev->vm_end) {
			err = __vma_adjust(prev, prev->vm_start, addr, prev->vm_pgoff, nullptr, next);
		} else {
			err = __vma_adjust(area, addr, next->vm_end, next->vm_pgoff - pglen, nullptr, next);
			/* An exactly covered area was removed: next is the range that is left. */
			area = next;
		}
		return err ? nullptr : area;
	}
	return nullptr;
}

int __split_vma(struct mm_struct *mm, struct vm_area_struct *vma, unsigned long addr, int new_below)
{
	struct vm_area_struct *new_;
	int err;

	if (vma->vm_ops && vma->vm_ops->split) {
		err = vma->vm_ops->split(vma, addr);
		if (err)
			return err;
	}
	new_ = vm_area_dup(vma);
	if (!new_)
		return -ENOMEM;
	if (new_below) {
		new_->vm_end = addr;
	} else {
		new_->vm_start = addr;
		new_->vm_pgoff += (addr - vma->vm_start) >> PAGE_SHIFT;
	}
	err = anon_vma_clone(new_, vma);
	if (err)
		goto out_free;
	if (new_->vm_ops && new_->vm_ops->open)
		new_->vm_ops->open(new_);

	if (new_below)
		err = __vma_adjust(vma, addr, vma->vm_end, vma->vm_pgoff + ((addr - new_->vm_start) >> PAGE_SHIFT),
				   new_, nullptr);
	else
		err = __vma_adjust(vma, vma->vm_start, addr, vma->vm_pgoff, new_, nullptr);
	if (!err)
		return 0;

	if (new_->vm_ops && new_->vm_ops->close)
		new_->vm_ops->close(new_);
	unlink_anon_vmas(new_);
out_free:
	vm_area_free(new_);
	return err;
}

int split_vma(struct mm_struct *mm, struct vm_area_struct *vma, unsigned long addr, int new_below)
{
	if (mm->map_count >= sysctl_max_map_count)
		return -ENOMEM;
	return __split_vma(mm, vma, addr, new_below);
}

/* Private writable memory is charged to the overcommit count unless told not to reserve. */
static bool accountable_mapping(struct file *file, unsigned long vm_flags)
{
	return (vm_flags & (VM_NORESERVE | VM_SHARED | VM_WRITE)) == VM_WRITE;
}

unsigned long mmap_region(struct file *file, unsigned long addr, unsigned long len, unsigned long vm_flags,
			  unsigned long pgoff, struct list_head *uf)
{
	struct mm_struct *mm = current->mm;
	struct vm_area_struct *vma, *prev;
	struct rb_node **rb_link, *rb_parent;
	unsigned long charged = 0;

	if (!may_expand_vm(mm, vm_flags, len >> PAGE_SHIFT)) {
		unsigned long nr_pages = count_vma_pages_range(mm, addr, addr + len);

		if (!may_expand_vm(mm, vm_flags, (len >> PAGE_SHIFT) - nr_pages))
			return -ENOMEM;
	}
	if (munmap_vma_range(mm, addr, len, &prev, &rb_link, &rb_parent, uf))
		return -ENOMEM;

	if (accountable_mapping(file, vm_flags)) {
		charged = len >> PAGE_SHIFT;
		if (security_vm_enough_memory_mm(mm, (long)charged))
			return -ENOMEM;
		vm_flags |= VM_ACCOUNT;
	}

	vma = vma_merge(mm, prev, addr, addr + len, vm_flags, nullptr, file, pgoff, nullptr, nullptr);
	if (vma)
		goto out;

	vma = vm_area_alloc(mm);
	if (!vma) {
		if (charged)
			vm_unacct_memory((long)charged);
		return -ENOMEM;
	}
	vma->vm_start = addr;
	vma->vm_end = addr + len;
	vma->vm_flags = vm_flags;
	vma->vm_page_prot = vm_get_page_prot(vm_flags);
	vma->vm_pgoff = pgoff;

	if (file) {
		/* File mappings arrive with the files; nothing maps one yet. */
		vm_area_free(vma);
		if (charged)
			vm_unacct_memory((long)charged);
		return -ENODEV;
	}
	if (vm_flags & VM_SHARED) {
		/* Shared anonymous memory needs its shared-memory file, which does not exist yet. */
		vm_area_free(vma);
		if (charged)
			vm_unacct_memory((long)charged);
		return -ENOMEM;
	}
	vma_set_anonymous(vma);
	vma_link(mm, vma, prev, rb_link, rb_parent);
out:
	vm_stat_account(mm, vm_flags, (long)(len >> PAGE_SHIFT));
	if (vm_flags & VM_LOCKED) {
		if ((vm_flags & VM_SPECIAL) || vma == get_gate_vma(current->mm))
			vma->vm_flags &= VM_LOCKED_CLEAR_MASK;
		else
			mm->locked_vm += len >> PAGE_SHIFT;
	}
	vma->vm_flags |= VM_SOFTDIRTY;
	vma_set_page_prot(vma);
	return addr;
}

unsigned long do_mmap(struct file *file, unsigned long addr, unsigned long len, unsigned long prot,
		      unsigned long flags, unsigned long vm_flags, unsigned long pgoff, unsigned long *populate,
		      struct list_head *uf)
{
	struct mm_struct *mm = current->mm;
	int pkey = 0;

	*populate = 0;
	if (!len)
		return -EINVAL;
	if ((prot & PROT_READ) && (current->personality & READ_IMPLIES_EXEC))
		prot |= PROT_EXEC;
	if (flags & MAP_FIXED_NOREPLACE)
		flags |= MAP_FIXED;
	if (!(flags & MAP_FIXED)) {
		addr &= PAGE_MASK;
		if (addr && addr < mmap_min_addr)
			addr = PAGE_ALIGN(mmap_min_addr);
	}
	len = PAGE_ALIGN(len);
	if (!len)
		return -ENOMEM;
	if ((pgoff + (len >> PAGE_SHIFT)) < pgoff)
		return -EOVERFLOW;
	if (mm->map_count > sysctl_max_map_count)
		return -ENOMEM;

	addr = get_unmapped_area(file, addr, len, pgoff, flags);
	if (IS_ERR_VALUE(addr))
		return addr;
	if (flags & MAP_FIXED_NOREPLACE) {
		struct vm_area_struct *vma = find_vma(mm, addr);

		if (vma && vma->vm_start < addr + len)
			return -EEXIST;
	}

	vm_flags |= (prot & (PROT_READ | PROT_WRITE | PROT_EXEC)) | ((unsigned long)pkey << VM_PKEY_SHIFT) |
		    ((flags & MAP_GROWSDOWN) ? VM_GROWSDOWN : 0) | ((flags & MAP_DENYWRITE) ? VM_DENYWRITE : 0) |
		    ((flags & MAP_LOCKED) ? VM_LOCKED : 0) | ((flags & MAP_SYNC) ? VM_SYNC : 0) | mm->def_flags |
		    VM_MAYREAD | VM_MAYWRITE | VM_MAYEXEC;

	if ((flags & MAP_LOCKED) && !can_do_mlock())
		return -EPERM;
	if (vm_flags & VM_LOCKED) {
		unsigned long locked = mm->locked_vm + (len >> PAGE_SHIFT);

		if (locked > rlimit(RLIMIT_MEMLOCK) >> PAGE_SHIFT && !capable(CAP_IPC_LOCK))
			return -EAGAIN;
	}

	if (file)
		return -ENODEV;
	switch (flags & MAP_TYPE) {
	case MAP_SHARED:
		if (vm_flags & VM_GROWSDOWN)
			return -EINVAL;
		pgoff = 0;
		vm_flags |= VM_SHARED | VM_MAYSHARE;
		break;
	case MAP_PRIVATE:
		/* Anonymous ranges merge by offset: make it follow the address. */
		pgoff = addr >> PAGE_SHIFT;
		break;
	default:
		return -EINVAL;
	}

	if ((flags & MAP_NORESERVE) && sysctl_overcommit_memory != OVERCOMMIT_NEVER)
		vm_flags |= VM_NORESERVE;

	addr = mmap_region(file, addr, len, vm_flags, pgoff, uf);
	if (!IS_ERR_VALUE(addr) &&
	    ((vm_flags & VM_LOCKED) || (flags & (MAP_POPULATE | MAP_NONBLOCK)) == MAP_POPULATE))
		*populate = len;
	return addr;
}

unsigned long vm_mmap_pgoff(struct file *file, unsigned long addr, unsigned long len, unsigned long prot,
			    unsigned long flag, unsigned long pgoff)
{
	struct mm_struct *mm = current->mm;
	unsigned long ret, populate;
	int err = security_mmap_file(file, prot, flag);

	if (err)
		return (unsigned long)err;
	if (down_write_killable(&mm->mmap_sem))
		return -EINTR;
	ret = do_mmap(file, addr, len, prot, flag, 0, pgoff, &populate, nullptr);
	up_write(&mm->mmap_sem);
	/* Populating ahead comes with the pinning of user pages: pages fault in on first use. */
	return ret;
}

unsigned long ksys_mmap_pgoff(unsigned long addr, unsigned long len, unsigned long prot, unsigned long flags,
			      unsigned long fd, unsigned long pgoff)
{
	if (!(flags & MAP_ANONYMOUS))
		return -EBADF; /* no descriptor names a mappable file yet */
	if (flags & MAP_HUGETLB)
		return -EINVAL; /* no huge-page state exists */
	flags &= ~(MAP_EXECUTABLE | MAP_DENYWRITE);
	return vm_mmap_pgoff(nullptr, addr, len, prot, flags, pgoff);
}

SYSCALL_DEFINE6(mmap, unsigned long, addr, unsigned long, len, unsigned long, prot, unsigned long, flags,
		unsigned long, fd, unsigned long, off)
{
	if (offset_in_page(off))
		return -EINVAL;
	return (long)ksys_mmap_pgoff(addr, len, prot, flags, fd, off >> PAGE_SHIFT);
}

SYSCALL_DEFINE6(mmap_pgoff, unsigned long, addr, unsigned long, len, unsigned long, prot, unsigned long, flags,
		unsigned long, fd, unsigned long, pgoff)
{
	return (long)ksys_mmap_pgoff(addr, len, prot, flags, fd, pgoff);
}

struct vm_area_struct *copy_vma(struct vm_area_struct **vmap, unsigned long addr, unsigned long len,
			        unsigned long pgoff, bool *need_rmap_locks)
{
	struct vm_area_struct *vma = *vmap, *new_vma, *prev;
	unsigned long vma_start = vma->vm_start;
	struct mm_struct *mm = vma->vm_mm;
	struct rb_node **rb_link, *rb_parent;
	bool faulted_in_anon_vma = true;

	/* A never-faulted anonymous range takes the offset of its new place, so it can merge there. */
	if (unlikely(vma_is_anonymous(vma) && !vma->anon_vma)) {
		pgoff = addr >> PAGE_SHIFT;
		faulted_in_anon_vma = false;
	}
	if (find_vma_links(mm, addr, addr + len, &prev, &rb_link, &rb_parent))
		return nullptr;
	new_vma = vma_merge(mm, prev, addr, addr + len, vma->vm_flags, vma->anon_vma, vma->vm_file, pgoff,
			    vma->vm_policy, vma->vm_userfaultfd_ctx);
	if (new_vma) {
		if (unlikely(vma_start >= new_vma->vm_start && vma_start < new_vma->vm_end)) {
			/* Only an unfaulted source can be swallowed by its own destination. */
			BUG_ON(faulted_in_anon_vma);
			*vmap = vma = new_vma;
		}
		*need_rmap_locks = new_vma->vm_pgoff <= vma->vm_pgoff;
		return new_vma;
	}
	new_vma = vm_area_dup(vma);
	if (!new_vma)
		return nullptr;
	new_vma->vm_start = addr;
	new_vma->vm_end = addr + len;
	new_vma->vm_pgoff = pgoff;
	if (anon_vma_clone(new_vma, vma)) {
		vm_area_free(new_vma);
		return nullptr;
	}
	if (new_vma->vm_file)
		get_file(new_vma->vm_file);
	if (new_vma->vm_ops && new_vma->vm_ops->open)
		new_vma->vm_ops->open(new_vma);
	vma_link(mm, new_vma, prev, rb_link, rb_parent);
	*need_rmap_locks = false;
	return new_vma;
}

/* Drops a detached range and returns the one after it. May sleep. */
static struct vm_area_struct *remove_vma(struct vm_area_struct *vma)
{
	struct vm_area_struct *next = vma->vm_next;

	if (vma->vm_ops && vma->vm_ops->close)
		vma->vm_ops->close(vma);
	unlink_anon_vmas(vma);
	vm_area_free(vma);
	return next;
}

void unmap_region(struct mm_struct *mm, struct vm_area_struct *vma, struct vm_area_struct *prev,
		  unsigned long start, unsigned long end)
{
	struct vm_area_struct *next = prev ? prev->vm_next : mm->mmap;
	struct mmu_gather tlb;
	unsigned long rss = get_mm_rss(mm);

	tlb_gather_mmu(&tlb, mm, start, end);
	if (rss > mm->hiwater_rss)
		mm->hiwater_rss = rss;
	unmap_vmas(&tlb, vma, start, end);
	free_pgtables(&tlb, vma, prev ? prev->vm_end : 0, next ? next->vm_start : 0);
	tlb_finish_mmu(&tlb, start, end);
}

/* Takes the run [vma, end) out of the list and tree; it stays linked to itself. */
static void detach_vmas_to_be_unmapped(struct mm_struct *mm, struct vm_area_struct *vma,
				       struct vm_area_struct *prev, unsigned long end)
{
	struct vm_area_struct **insertion_point = prev ? &prev->vm_next : &mm->mmap;
	struct vm_area_struct *tail_vma = nullptr;

	vma->vm_prev = nullptr;
	do {
		__vma_rb_erase(vma, &mm->mm_rb);
		mm->map_count--;
		tail_vma = vma;
		vma = vma->vm_next;
	} while (vma && vma->vm_start < end);
	*insertion_point = vma;
	if (vma) {
		vma->vm_prev = prev;
		vma_gap_update(vma);
	} else {
		mm->highest_vm_end = prev ? vm_end_gap(prev) : 0;
	}
	tail_vma->vm_next = nullptr;
	vmacache_invalidate(mm);
}

static void remove_vma_list(struct mm_struct *mm, struct vm_area_struct *vma)
{
	unsigned long nr_accounted = 0;

	if (mm->total_vm > mm->hiwater_vm)
		mm->hiwater_vm = mm->total_vm;
	do {
		long nrpages = (long)vma_pages(vma);

		if (vma->vm_flags & VM_ACCOUNT)
			nr_accounted += (unsigned long)nrpages;
		vm_stat_account(mm, vma->vm_flags, -nrpages);
		vma = remove_vma(vma);
	} while (vma);
	vm_unacct_memory((long)nr_accounted);
}

/*
 * The first half of an unmap, under mmap_sem for writing: the ranges that
 * [start, start + len) touches are split at its ends and taken out of the
 * tree. 1 with *@first and *@prevp set when something was detached, 0 when
 * nothing is mapped there, or a negative error with nothing changed.
 */
static int munmap_detach(struct mm_struct *mm, unsigned long start, size_t len, struct vm_area_struct **first,
			 struct vm_area_struct **prevp) __requires(&mm->mmap_sem)
{
	unsigned long end, limit = mm->task_size;
	struct vm_area_struct *vma, *prev, *last;

	if (offset_in_page(start) || start > limit || len > limit - start)
		return -EINVAL;
	len = PAGE_ALIGN(len);
	end = start + len;
	if (len == 0)
		return -EINVAL;

	vma = find_vma(mm, start);
	if (!vma)
		return 0;
	prev = vma->vm_prev;
	if (vma->vm_start >= end)
		return 0;

	if (start > vma->vm_start) {
		int error;

		/* A hole would take the count over the limit after the call: refuse before changing anything. */
		if (end < vma->vm_end && mm->map_count >= sysctl_max_map_count)
			return -ENOMEM;
		error = __split_vma(mm, vma, start, 0);
		if (error)
			return error;
		prev = vma;
	}
	last = find_vma(mm, end);
	if (last && end > last->vm_start) {
		int error = __split_vma(mm, last, end, 1);

		if (error)
			return error;
	}
	vma = prev ? prev->vm_next : mm->mmap;

	if (mm->locked_vm) {
		for (struct vm_area_struct *tmp = vma; tmp && tmp->vm_start < end; tmp = tmp->vm_next)
			if (tmp->vm_flags & VM_LOCKED)
				mm->locked_vm -= vma_pages(tmp);
	}

	detach_vmas_to_be_unmapped(mm, vma, prev, end);
	*first = vma;
	*prevp = prev;
	return 1;
}

/*
 * The second half: the detached ranges' pages and tables go. No lookup
 * can find them any more, so mmap_sem held for reading is enough.
 */
static void munmap_finish(struct mm_struct *mm, struct vm_area_struct *vma, struct vm_area_struct *prev,
			  unsigned long start, unsigned long end) __requires_shared(&mm->mmap_sem)
{
	unmap_region(mm, vma, prev, start, end);
	remove_vma_list(mm, vma);
}

int do_munmap(struct mm_struct *mm, unsigned long start, size_t len, struct list_head *uf)
{
	struct vm_area_struct *vma, *prev;
	int ret;

	lockdep_assert_held(&mm->mmap_sem);
	ret = munmap_detach(mm, start, len, &vma, &prev);

	if (ret <= 0)
		return ret;
	munmap_finish(mm, vma, prev, start, start + PAGE_ALIGN(len));
	return 0;
}

/*
 * Unmapping for the calls: with @downgrade the pages are freed with
 * mmap_sem held for reading only, so faults elsewhere in the space go on.
 */
static int __vm_munmap(unsigned long start, size_t len, bool downgrade)
{
	struct mm_struct *mm = current->mm;
	struct vm_area_struct *vma, *prev;
	int ret;

	if (down_write_killable(&mm->mmap_sem))
		return -EINTR;
	ret = munmap_detach(mm, start, len, &vma, &prev);
	if (ret <= 0) {
		up_write(&mm->mmap_sem);
		return ret;
	}
	if (downgrade) {
		downgrade_write(&mm->mmap_sem);
		munmap_finish(mm, vma, prev, start, start + PAGE_ALIGN(len));
		up_read(&mm->mmap_sem);
	} else {
		munmap_finish(mm, vma, prev, start, start + PAGE_ALIGN(len));
		up_write(&mm->mmap_sem);
	}
	return 0;
}

int vm_munmap(unsigned long start, size_t len)
{
	return __vm_munmap(start, len, false);
}

SYSCALL_DEFINE2(munmap, unsigned long, addr, size_t, len)
{
	return __vm_munmap(addr, len, true);
}

static int do_brk_flags(unsigned long addr, unsigned long len, unsigned long flags, struct list_head *uf)
{
	struct mm_struct *mm = current->mm;
	struct vm_area_struct *vma, *prev;
	struct rb_node **rb_link, *rb_parent;
	unsigned long pgoff = addr >> PAGE_SHIFT;
	unsigned long mapped;

	if (flags & ~VM_EXEC)
		return -EINVAL;
	flags |= VM_READ | VM_WRITE | VM_MAYREAD | VM_MAYWRITE | VM_MAYEXEC | VM_ACCOUNT | mm->def_flags;
	if (current->personality & READ_IMPLIES_EXEC)
		flags |= VM_EXEC;

	mapped = get_unmapped_area(nullptr, addr, len, 0, MAP_FIXED);
	if (IS_ERR_VALUE(mapped))
		return (int)mapped;
	if ((mm->def_flags & VM_LOCKED) &&
	    mm->locked_vm + (len >> PAGE_SHIFT) > rlimit(RLIMIT_MEMLOCK) >> PAGE_SHIFT && !capable(CAP_IPC_LOCK))
		return -EAGAIN;
	if (munmap_vma_range(mm, addr, len, &prev, &rb_link, &rb_parent, uf))
		return -ENOMEM;
	if (!may_expand_vm(mm, flags, len >> PAGE_SHIFT) || mm->map_count > sysctl_max_map_count)
		return -ENOMEM;
	if (security_vm_enough_memory_mm(mm, (long)(len >> PAGE_SHIFT)))
		return -ENOMEM;

	vma = vma_merge(mm, prev, addr, addr + len, flags, nullptr, nullptr, pgoff, nullptr, nullptr);
	if (!vma) {
		vma = vm_area_alloc(mm);
		if (!vma) {
			vm_unacct_memory((long)(len >> PAGE_SHIFT));
			return -ENOMEM;
		}
		vma_set_anonymous(vma);
		vma->vm_start = addr;
		vma->vm_end = addr + len;
		vma->vm_pgoff = pgoff;
		vma->vm_flags = flags;
		vma->vm_page_prot = vm_get_page_prot(flags);
		vma_link(mm, vma, prev, rb_link, rb_parent);
	}
	mm->total_vm += len >> PAGE_SHIFT;
	mm->data_vm += len >> PAGE_SHIFT;
	if (flags & VM_LOCKED)
		mm->locked_vm += len >> PAGE_SHIFT;
	vma->vm_flags |= VM_SOFTDIRTY;
	return 0;
}

int vm_brk_flags(unsigned long addr, unsigned long request, unsigned long flags)
{
	struct mm_struct *mm = current->mm;
	unsigned long len = PAGE_ALIGN(request);
	int ret;

	if (len < request)
		return -ENOMEM;
	if (!len)
		return 0;
	if (down_write_killable(&mm->mmap_sem))
		return -EINTR;
	ret = do_brk_flags(addr, len, flags, nullptr);
	up_write(&mm->mmap_sem);
	return ret;
}

SYSCALL_DEFINE1(brk, unsigned long, brk)
{
	struct mm_struct *mm = current->mm;
	unsigned long newbrk, oldbrk, origbrk;
	struct vm_area_struct *next;

	if (down_write_killable(&mm->mmap_sem))
		return -EINTR;
	origbrk = mm->brk;
	if (brk < mm->start_brk)
		goto out;
	if (rlimit(RLIMIT_DATA) != RLIM_INFINITY &&
	    (brk - mm->start_brk) + (mm->end_data - mm->start_data) > rlimit(RLIMIT_DATA))
		goto out;

	newbrk = PAGE_ALIGN(brk);
	oldbrk = PAGE_ALIGN(mm->brk);
	if (oldbrk == newbrk) {
		mm->brk = brk;
		goto success;
	}
	if (brk <= mm->brk) {
		struct vm_area_struct *vma, *prev;
		int ret;

		/* The recorded end changes under the writer, before the unmap downgrades it. */
		mm->brk = brk;
		ret = munmap_detach(mm, newbrk, oldbrk - newbrk, &vma, &prev);
		if (ret < 0) {
			mm->brk = origbrk;
			goto out;
		}
		if (ret == 0)
			goto success;
		downgrade_write(&mm->mmap_sem);
		munmap_finish(mm, vma, prev, newbrk, oldbrk);
		up_read(&mm->mmap_sem);
		return (long)brk;
	}
	next = find_vma(mm, oldbrk);
	if (next && newbrk + PAGE_SIZE > vm_start_gap(next))
		goto out;
	if (do_brk_flags(oldbrk, newbrk - oldbrk, 0, nullptr) < 0)
		goto out;
	mm->brk = brk;
success:
	up_write(&mm->mmap_sem);
	return (long)brk;
out:
	up_write(&mm->mmap_sem);
	return (long)origbrk;
}

int expand_stack(struct vm_area_struct *vma, unsigned long address)
{
	struct mm_struct *mm = vma->vm_mm;
	struct vm_area_struct *prev = vma->vm_prev;
	int error = 0;

	address &= PAGE_MASK;
	if (address < mmap_min_addr)
		return -EPERM;
	if (prev && !(prev->vm_flags & VM_GROWSDOWN) && (prev->vm_flags & (VM_READ | VM_WRITE | VM_EXEC)) &&
	    address - prev->vm_end < stack_guard_gap)
		return -ENOMEM;
	if (unlikely(anon_vma_prepare(vma)))
		return -ENOMEM;

	down_write(&vma->anon_vma->root->rwsem);
	if (address < vma->vm_start) {
		unsigned long size = vma->vm_end - address;
		unsigned long grow = (vma->vm_start - address) >> PAGE_SHIFT;

		error = -ENOMEM;
		if (grow <= vma->vm_pgoff && may_expand_vm(mm, vma->vm_flags, grow) && size <= rlimit(RLIMIT_STACK) &&
		    (!(vma->vm_flags & VM_LOCKED) || capable(CAP_IPC_LOCK) ||
		     mm->locked_vm + grow <= rlimit(RLIMIT_MEMLOCK) >> PAGE_SHIFT) &&
		    !security_vm_enough_memory_mm(mm, (long)grow)) {
			spin_lock(&mm->page_table_lock);
			if (vma->vm_flags & VM_LOCKED)
				mm->locked_vm += grow;
			vm_stat_account(mm, vma->vm_flags, (long)grow);
			vma->vm_start = address;
			vma->vm_pgoff -= grow;
			vma_gap_update(vma);
			spin_unlock(&mm->page_table_lock);
			error = 0;
		}
	}
	up_write(&vma->anon_vma->root->rwsem);
	return error;
}

struct vm_area_struct *find_extend_vma(struct mm_struct *mm, unsigned long addr)
{
	struct vm_area_struct *vma;

	addr &= PAGE_MASK;
	vma = find_vma(mm, addr);
	if (!vma)
		return nullptr;
	if (vma->vm_start <= addr)
		return vma;
	if (!(vma->vm_flags & VM_GROWSDOWN) || mm->core_state)
		return nullptr;
	if (expand_stack(vma, addr))
		return nullptr;
	return vma;
}

/* "stack_guard_gap=": the guard below stacks, in pages. */
static int __init cmdline_parse_stack_guard_gap(char *p)
{
	unsigned long val;

	if (!kstrtoul(p, 10, &val))
		stack_guard_gap = val << PAGE_SHIFT;
	return 1;
}
__setup("stack_guard_gap=", cmdline_parse_stack_guard_gap);

int insert_vm_struct(struct mm_struct *mm, struct vm_area_struct *vma)
{
	struct vm_area_struct *prev;
	struct rb_node **rb_link, *rb_parent;

	if (find_vma_links(mm, vma->vm_start, vma->vm_end, &prev, &rb_link, &rb_parent))
		return -ENOMEM;
	if ((vma->vm_flags & VM_ACCOUNT) && security_vm_enough_memory_mm(mm, (long)vma_pages(vma)))
		return -ENOMEM;
	if (vma_is_anonymous(vma))
		vma->vm_pgoff = vma->vm_start >> PAGE_SHIFT;
	vma_link(mm, vma, prev, rb_link, rb_parent);
	return 0;
}

static void special_mapping_close(struct vm_area_struct *vma)
{
}

static const char *special_mapping_name(struct vm_area_struct *vma)
{
	return ((struct vm_special_mapping *)vma->vm_private_data)->name;
}

static int special_mapping_mremap(struct vm_area_struct *new_vma)
{
	const struct vm_special_mapping *sm = (const struct vm_special_mapping *)new_vma->vm_private_data;

	if (WARN_ON_ONCE(current->mm != new_vma->vm_mm))
		return -EFAULT;
	return sm->mremap ? sm->mremap(sm, new_vma) : 0;
}

static vm_fault_t special_mapping_fault(struct vm_fault *vmf);

static const struct vm_operations_struct special_mapping_vmops = {
	.close = special_mapping_close,
	.mremap = special_mapping_mremap,
	.fault = special_mapping_fault,
	.name = special_mapping_name,
};

static const struct vm_operations_struct legacy_special_mapping_vmops = {
	.close = special_mapping_close,
	.fault = special_mapping_fault,
};

static vm_fault_t special_mapping_fault(struct vm_fault *vmf)
{
	struct vm_area_struct *vma = vmf->vma;
	struct page **pages;
	unsigned long pgoff;

	if (vma->vm_ops == &legacy_special_mapping_vmops) {
		pages = (struct page **)vma->vm_private_data;
	} else {
		const struct vm_special_mapping *sm = (const struct vm_special_mapping *)vma->vm_private_data;

		if (sm->fault)
			return sm->fault(sm, vmf->vma, vmf);
		pages = sm->pages;
	}
	for (pgoff = vmf->pgoff; pgoff && *pages; ++pages)
		pgoff--;
	if (*pages) {
		struct page *page = *pages;

		page_ref_inc(page);
		vmf->page = page;
		return 0;
	}
	return VM_FAULT_SIGBUS;
}

static struct vm_area_struct *__install_special_mapping(struct mm_struct *mm, unsigned long addr,
							unsigned long len, unsigned long vm_flags,
							const struct vm_operations_struct *ops, void *priv)
{
	int ret;
	struct vm_area_struct *vma = vm_area_alloc(mm);

	if (unlikely(!vma))
		return (struct vm_area_struct *)ERR_PTR(-ENOMEM);
	vma->vm_start = addr;
	vma->vm_end = addr + len;
	vma->vm_flags = vm_flags | mm->def_flags | VM_DONTEXPAND | VM_SOFTDIRTY;
	vma->vm_page_prot = vm_get_page_prot(vma->vm_flags);
	vma->vm_ops = ops;
	vma->vm_private_data = priv;
	ret = insert_vm_struct(mm, vma);
	if (ret) {
		vm_area_free(vma);
		return (struct vm_area_struct *)ERR_PTR(ret);
	}
	vm_stat_account(mm, vma->vm_flags, (long)(len >> PAGE_SHIFT));
	return vma;
}

bool vma_is_special_mapping(const struct vm_area_struct *vma, const struct vm_special_mapping *sm)
{
	return vma->vm_private_data == sm &&
	       (vma->vm_ops == &special_mapping_vmops || vma->vm_ops == &legacy_special_mapping_vmops);
}

struct vm_area_struct *_install_special_mapping(struct mm_struct *mm, unsigned long addr, unsigned long len,
						unsigned long vm_flags, const struct vm_special_mapping *spec)
{
	return __install_special_mapping(mm, addr, len, vm_flags, &special_mapping_vmops, (void *)spec);
}

int install_special_mapping(struct mm_struct *mm, unsigned long addr, unsigned long len, unsigned long vm_flags,
			    struct page **pages)
{
	struct vm_area_struct *vma =
		__install_special_mapping(mm, addr, len, vm_flags, &legacy_special_mapping_vmops, (void *)pages);

	return PTR_ERR_OR_ZERO(vma);
}

void exit_mmap(struct mm_struct *mm)
{
	struct mmu_gather tlb;
	struct vm_area_struct *vma = mm->mmap;
	unsigned long nr_accounted = 0;

	if (!vma)
		return;
	tlb_gather_mmu(&tlb, mm, 0, ~0UL);
	unmap_vmas(&tlb, vma, 0, ~0UL);
	free_pgtables(&tlb, vma, FIRST_USER_ADDRESS, USER_PGTABLES_CEILING);
	tlb_finish_mmu(&tlb, 0, ~0UL);

	while (vma) {
		if (vma->vm_flags & VM_ACCOUNT)
			nr_accounted += vma_pages(vma);
		vma = remove_vma(vma);
	}
	vm_unacct_memory((long)nr_accounted);
}
