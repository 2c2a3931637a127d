/*
 * Protection changes, moves of mapped ranges and the page-table walker,
 * in a fresh user address space entered by the test task.
 */
#include <vtest.h>
#include <vemro/mman.h>
#include <vemro/pagewalk.h>
#include <vemro/syscalls.h>
#include "user_space.h"

extern "C" long __x64_sys_mremap(const struct pt_regs *regs);

namespace {

long mremap_call(unsigned long addr, unsigned long old_len, unsigned long new_len, unsigned long flags,
		 unsigned long new_addr = 0)
{
	struct pt_regs regs = {};

	regs.di = addr;
	regs.si = old_len;
	regs.dx = new_len;
	regs.r10 = flags;
	regs.r8 = new_addr;
	return __x64_sys_mremap(&regs);
}

/* Fills each page of [addr, addr + pages) with its own word; false when a store faulted. */
bool fill_pages(unsigned long addr, unsigned long pages, unsigned long tag)
{
	for (unsigned long i = 0; i < pages; i++)
		if (put_user(tag + i, (unsigned long __user *)(addr + i * PAGE_SIZE + 16)))
			return false;
	return true;
}

bool pages_hold(unsigned long addr, unsigned long pages, unsigned long tag)
{
	for (unsigned long i = 0; i < pages; i++) {
		unsigned long v = 0;

		if (get_user(v, (unsigned long __user *)(addr + i * PAGE_SIZE + 16)) || v != tag + i)
			return false;
	}
	return true;
}

unsigned long vma_flags_at(struct mm_struct *mm, unsigned long addr)
{
	struct vm_area_struct *vma = find_vma(mm, addr);

	return vma && vma->vm_start <= addr ? vma->vm_flags : 0;
}

/* A free range of @pages starting on a 2 MiB boundary. */
unsigned long free_aligned_range(unsigned long pages)
{
	unsigned long base = free_range(pages + PTRS_PER_PTE);

	return base ? (base + PMD_SIZE - 1) & PMD_MASK : 0;
}

} // namespace

VTEST(mprotect, arguments_are_checked)
{
	user_space us;
	VASSERT_TRUE(us.mm != nullptr);
	unsigned long addr = map_anon(0, 2 * PAGE_SIZE);
	VASSERT_LT(addr, TASK_SIZE_MAX);
	unsigned long unmapped = free_range(1);
	VASSERT_NE(0UL, unmapped);

	const struct {
		unsigned long start, len, prot;
		int pkey;
		int expect;
	} cases[] = {
		/* An empty length succeeds wherever it points. */
		{unmapped, 0, PROT_READ, -1, 0},
		{addr + 1, PAGE_SIZE, PROT_READ, -1, -EINVAL},
		{addr, PAGE_SIZE, PROT_READ | 0x10, -1, -EINVAL},
		{addr, PAGE_SIZE, PROT_READ | PROT_GROWSDOWN | PROT_GROWSUP, -1, -EINVAL},
		{addr, PAGE_SIZE, PROT_READ | PROT_GROWSUP, -1, -EINVAL},
		/* Not a stack: it cannot grow down. */
		{addr, PAGE_SIZE, PROT_READ | PROT_GROWSDOWN, -1, -EINVAL},
		{addr, ~0UL - PAGE_SIZE, PROT_READ, -1, -ENOMEM},
		{unmapped, PAGE_SIZE, PROT_READ, -1, -ENOMEM},
		/* A key nobody allocated. */
		{addr, PAGE_SIZE, PROT_READ, 3, -EINVAL},
		{addr, PAGE_SIZE, PROT_READ | PROT_SEM, -1, 0},
	};
	for (const auto &c : cases)
		VEXPECT_EQ(c.expect, do_mprotect_pkey(c.start, c.len, c.prot, c.pkey));
}

VTEST(mprotect, entries_follow_and_ranges_split_and_merge)
{
	user_space us;
	VASSERT_TRUE(us.mm != nullptr);
	unsigned long addr = map_anon(0, 4 * PAGE_SIZE);
	VASSERT_LT(addr, TASK_SIZE_MAX);
	VASSERT_TRUE(fill_pages(addr, 4, 0x100));
	unsigned long data_vm = us.mm->data_vm;

	/* The middle two pages become read-only: three ranges, entries write-protected, data kept. */
	VEXPECT_EQ(0, do_mprotect_pkey(addr + PAGE_SIZE, 2 * PAGE_SIZE, PROT_READ, -1));
	VEXPECT_EQ(3, us.mm->map_count);
	VEXPECT_TRUE(pte_write(pte_at(us.mm, addr)));
	VEXPECT_FALSE(pte_write(pte_at(us.mm, addr + PAGE_SIZE)));
	VEXPECT_FALSE(pte_write(pte_at(us.mm, addr + 2 * PAGE_SIZE)));
	VEXPECT_TRUE(pte_write(pte_at(us.mm, addr + 3 * PAGE_SIZE)));
	VEXPECT_EQ(-EFAULT, put_user(1UL, (unsigned long __user *)(addr + PAGE_SIZE)));
	VEXPECT_TRUE(pages_hold(addr, 4, 0x100));
	VEXPECT_EQ(data_vm - 2, us.mm->data_vm);

	/* No access at all: reads fault too, and the frame stays behind the entry. */
	unsigned long pfn = pte_pfn(pte_at(us.mm, addr + PAGE_SIZE));
	VEXPECT_EQ(0, do_mprotect_pkey(addr + PAGE_SIZE, PAGE_SIZE, PROT_NONE, -1));
	unsigned long v = 0;
	VEXPECT_EQ(-EFAULT, get_user(v, (unsigned long __user *)(addr + PAGE_SIZE)));
	(void)v;
	VEXPECT_EQ(pfn, pte_pfn(pte_at(us.mm, addr + PAGE_SIZE)));
	VEXPECT_EQ(4, us.mm->map_count);

	/* Back to the first flags: the pieces merge into one range again, and the pages are as they were. */
	VEXPECT_EQ(0, do_mprotect_pkey(addr, 4 * PAGE_SIZE, PROT_READ | PROT_WRITE, -1));
	VEXPECT_EQ(1, us.mm->map_count);
	VEXPECT_TRUE(pages_hold(addr, 4, 0x100));
	VEXPECT_TRUE(fill_pages(addr, 4, 0x200));
	VEXPECT_EQ(data_vm, us.mm->data_vm);
}

VTEST(mprotect, a_hole_stops_after_the_ranges_before_it)
{
	user_space us;
	VASSERT_TRUE(us.mm != nullptr);
	unsigned long base = free_range(3);
	VASSERT_NE(0UL, base);
	VASSERT_EQ(base, map_anon(base, PAGE_SIZE, MAP_FIXED));
	VASSERT_EQ(base + 2 * PAGE_SIZE, map_anon(base + 2 * PAGE_SIZE, PAGE_SIZE, MAP_FIXED));

	VEXPECT_EQ(-ENOMEM, do_mprotect_pkey(base, 3 * PAGE_SIZE, PROT_READ, -1));
	/* The range before the hole was changed, the one after it was not. */
	VEXPECT_EQ(VM_READ, vma_flags_at(us.mm, base) & (VM_READ | VM_WRITE));
	VEXPECT_EQ(VM_READ | VM_WRITE, vma_flags_at(us.mm, base + 2 * PAGE_SIZE) & (VM_READ | VM_WRITE));
}

VTEST(mprotect, rights_need_their_may_counterparts)
{
	user_space us;
	VASSERT_TRUE(us.mm != nullptr);
	unsigned long addr = vm_mmap_pgoff(nullptr, 0, PAGE_SIZE, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, 0);
	VASSERT_LT(addr, TASK_SIZE_MAX);
	struct vm_area_struct *vma = find_vma(us.mm, addr);
	VASSERT_TRUE(vma != nullptr);
	/* As a shared mapping of a file opened read-only has it. */
	vma->vm_flags &= ~VM_MAYWRITE;

	VEXPECT_EQ(-EACCES, do_mprotect_pkey(addr, PAGE_SIZE, PROT_READ | PROT_WRITE, -1));
	VEXPECT_EQ(0UL, vma->vm_flags & VM_WRITE);
	VEXPECT_EQ(0, do_mprotect_pkey(addr, PAGE_SIZE, PROT_READ | PROT_EXEC, -1));
	VEXPECT_EQ(VM_EXEC, vma_flags_at(us.mm, addr) & VM_EXEC);
}

VTEST(mprotect, read_implies_exec_only_where_exec_is_allowed)
{
	user_space us;
	VASSERT_TRUE(us.mm != nullptr);
	/* Apart, so the two do not merge. */
	unsigned long a = free_range(3);
	VASSERT_NE(0UL, a);
	unsigned long b = a + 2 * PAGE_SIZE;
	VASSERT_EQ(a, map_anon(a, PAGE_SIZE, MAP_FIXED));
	VASSERT_EQ(b, map_anon(b, PAGE_SIZE, MAP_FIXED));
	struct vm_area_struct *vb = find_vma(us.mm, b);
	VASSERT_TRUE(vb != nullptr);
	vb->vm_flags &= ~VM_MAYEXEC;

	unsigned int old = current->personality;
	current->personality |= READ_IMPLIES_EXEC;
	VEXPECT_EQ(0, do_mprotect_pkey(a, PAGE_SIZE, PROT_READ, -1));
	VEXPECT_EQ(0, do_mprotect_pkey(b, PAGE_SIZE, PROT_READ, -1));
	current->personality = old;
	VEXPECT_EQ(VM_READ | VM_EXEC, vma_flags_at(us.mm, a) & (VM_READ | VM_WRITE | VM_EXEC));
	VEXPECT_EQ(VM_READ, vma_flags_at(us.mm, b) & (VM_READ | VM_WRITE | VM_EXEC));
}

VTEST(mremap, arguments_are_checked)
{
	user_space us;
	VASSERT_TRUE(us.mm != nullptr);
	unsigned long addr = map_anon(0, 2 * PAGE_SIZE);
	VASSERT_LT(addr, TASK_SIZE_MAX);

	const struct {
		unsigned long addr, old_len, new_len, flags, new_addr;
		long expect;
	} cases[] = {
		{addr, PAGE_SIZE, PAGE_SIZE, 2, addr + 8 * PAGE_SIZE, -EINVAL},
		{addr, PAGE_SIZE, PAGE_SIZE, 4, 0, -EINVAL},
		{addr + 1, PAGE_SIZE, PAGE_SIZE, 0, 0, -EINVAL},
		{addr, PAGE_SIZE, 0, 0, 0, -EINVAL},
		/* A new length that rounds up past the top is zero. */
		{addr, PAGE_SIZE, ~0UL - 10, 1, 0, -EINVAL},
		/* A fixed move onto its own source. */
		{addr, 2 * PAGE_SIZE, 2 * PAGE_SIZE, 3, addr + PAGE_SIZE, -EINVAL},
		{addr, 2 * PAGE_SIZE, 2 * PAGE_SIZE, 3, addr + 3, -EINVAL},
		/* Reaching past the end of the range. */
		{addr, 3 * PAGE_SIZE, 4 * PAGE_SIZE, 1, 0, -EFAULT},
		{addr + 2 * PAGE_SIZE, PAGE_SIZE, 2 * PAGE_SIZE, 1, 0, -EFAULT},
		/* Duplicating a private range. */
		{addr, 0, PAGE_SIZE, 1, 0, -EINVAL},
		/* The same size, and shrinking, stay in place. */
		{addr, 2 * PAGE_SIZE, 2 * PAGE_SIZE, 0, 0, (long)addr},
	};
	for (const auto &c : cases)
		VEXPECT_EQ(c.expect, mremap_call(c.addr, c.old_len, c.new_len, c.flags, c.new_addr));
	VEXPECT_EQ(1, us.mm->map_count);
	VEXPECT_EQ((long)addr, mremap_call(addr, 2 * PAGE_SIZE, PAGE_SIZE, 0));
	VEXPECT_EQ(addr + PAGE_SIZE, find_vma(us.mm, addr)->vm_end);
}

VTEST(mremap, grows_in_place_or_moves_with_the_pages)
{
	user_space us;
	VASSERT_TRUE(us.mm != nullptr);
	unsigned long base = free_range(8);
	VASSERT_NE(0UL, base);
	VASSERT_EQ(base, map_anon(base, 2 * PAGE_SIZE, MAP_FIXED));
	VASSERT_TRUE(fill_pages(base, 2, 0x300));

	/* Free space above: the range grows where it is. */
	VEXPECT_EQ((long)base, mremap_call(base, 2 * PAGE_SIZE, 3 * PAGE_SIZE, 0));
	VEXPECT_EQ(base + 3 * PAGE_SIZE, find_vma(us.mm, base)->vm_end);
	VEXPECT_EQ(3UL, us.mm->total_vm);

	/* A neighbour in the way: refused without leave to move. */
	unsigned long wall = map_anon(base + 3 * PAGE_SIZE, PAGE_SIZE, MAP_FIXED);
	VASSERT_EQ(base + 3 * PAGE_SIZE, wall);
	VASSERT_EQ(0, do_mprotect_pkey(wall, PAGE_SIZE, PROT_READ, -1));
	VEXPECT_EQ(-ENOMEM, mremap_call(base, 3 * PAGE_SIZE, 5 * PAGE_SIZE, 0));

	/* With leave, the pages go along and the old place is free. */
	unsigned long anon = get_mm_counter(us.mm, MM_ANONPAGES);
	long moved = mremap_call(base, 3 * PAGE_SIZE, 5 * PAGE_SIZE, 1);
	VASSERT_GT(moved, 0L);
	VEXPECT_NE((long)base, moved);
	VEXPECT_TRUE(pages_hold((unsigned long)moved, 2, 0x300));
	VEXPECT_EQ(anon, get_mm_counter(us.mm, MM_ANONPAGES));
	struct vm_area_struct *vma = find_vma(us.mm, base);
	VASSERT_TRUE(vma != nullptr);
	VEXPECT_EQ(wall, vma->vm_start);
	VEXPECT_TRUE(pte_none(pte_at(us.mm, base)));
	VEXPECT_EQ(6UL, us.mm->total_vm);
	/* The grown tail is fresh memory. */
	unsigned long v = 1;
	VEXPECT_EQ(0, get_user(v, (unsigned long __user *)(moved + 4 * PAGE_SIZE)));
	VEXPECT_EQ(0UL, v);
}

VTEST(mremap, a_move_from_the_middle_keeps_the_charge)
{
	user_space us;
	VASSERT_TRUE(us.mm != nullptr);
	unsigned long addr = map_anon(0, 6 * PAGE_SIZE);
	VASSERT_LT(addr, TASK_SIZE_MAX);
	VASSERT_TRUE(fill_pages(addr, 6, 0x400));
	unsigned long dest = free_range(2);
	VASSERT_NE(0UL, dest);
	unsigned long committed = vm_memory_committed();

	VEXPECT_EQ((long)dest, mremap_call(addr + 2 * PAGE_SIZE, 2 * PAGE_SIZE, 2 * PAGE_SIZE, 3, dest));
	VEXPECT_EQ(committed, vm_memory_committed());
	VEXPECT_EQ(3, us.mm->map_count);
	VEXPECT_TRUE(vma_flags_at(us.mm, addr) & VM_ACCOUNT);
	VEXPECT_TRUE(vma_flags_at(us.mm, addr + 4 * PAGE_SIZE) & VM_ACCOUNT);
	VEXPECT_TRUE(vma_flags_at(us.mm, dest) & VM_ACCOUNT);
	VEXPECT_TRUE(pages_hold(dest, 2, 0x402));
	VEXPECT_TRUE(pages_hold(addr, 2, 0x400));
	VEXPECT_TRUE(pages_hold(addr + 4 * PAGE_SIZE, 2, 0x404));

	/* Dropping everything returns every charge. */
	VEXPECT_EQ(0, vm_munmap(addr, 6 * PAGE_SIZE));
	VEXPECT_EQ(0, vm_munmap(dest, 2 * PAGE_SIZE));
	VEXPECT_EQ(committed - 6, vm_memory_committed());
}

VTEST(mremap, entries_move_singly_or_as_whole_tables)
{
	user_space us;
	VASSERT_TRUE(us.mm != nullptr);
	/* 2 MiB aligned source and destination: the last-level table itself moves. */
	unsigned long src = free_aligned_range(PTRS_PER_PTE);
	VASSERT_NE(0UL, src);
	VASSERT_EQ(src, map_anon(src, PMD_SIZE, MAP_FIXED));
	VASSERT_TRUE(fill_pages(src, 4, 0x500));
	unsigned long table = pmd_page_vaddr(*pmd_offset(pud_offset(pgd_offset_pgd(us.mm->pgd, src), src), src));
	unsigned long dst = free_aligned_range(2 * PTRS_PER_PTE);
	VASSERT_NE(0UL, dst);
	dst += PMD_SIZE;
	VEXPECT_EQ((long)dst, mremap_call(src, PMD_SIZE, PMD_SIZE, 3, dst));
	VEXPECT_EQ(table, pmd_page_vaddr(*pmd_offset(pud_offset(pgd_offset_pgd(us.mm->pgd, dst), dst), dst)));
	VEXPECT_TRUE(pages_hold(dst, 4, 0x500));

	/* One page off: entry by entry, each marked soft-dirty, the frames unchanged. */
	unsigned long pfn = pte_pfn(pte_at(us.mm, dst + PAGE_SIZE));
	unsigned long odd = free_range(8);
	VASSERT_NE(0UL, odd);
	odd += PAGE_SIZE;
	VEXPECT_EQ((long)odd, mremap_call(dst + PAGE_SIZE, 3 * PAGE_SIZE, 3 * PAGE_SIZE, 3, odd));
	pte_t moved = pte_at(us.mm, odd);
	VEXPECT_EQ(pfn, pte_pfn(moved));
	VEXPECT_TRUE(pte_soft_dirty(moved));
	VEXPECT_TRUE(pte_write(moved));
	VEXPECT_TRUE(pte_none(pte_at(us.mm, dst + PAGE_SIZE)));
	VEXPECT_TRUE(pages_hold(odd, 3, 0x501));
	VEXPECT_TRUE(pages_hold(dst, 1, 0x500));
}

namespace {

struct walk_log {
	unsigned long holes[8][2];
	int nholes;
	int ptes, present;
	int stop_after;
};

int log_hole(unsigned long addr, unsigned long next, struct mm_walk *walk)
{
	struct walk_log *log = (struct walk_log *)walk->private_;

	if (log->nholes < 8) {
		log->holes[log->nholes][0] = addr;
		log->holes[log->nholes][1] = next;
	}
	log->nholes++;
	return 0;
}

int log_pte(pte_t *pte, unsigned long addr, unsigned long next, struct mm_walk *walk)
{
	struct walk_log *log = (struct walk_log *)walk->private_;

	log->ptes++;
	if (pte_present(*pte))
		log->present++;
	return log->stop_after && log->ptes == log->stop_after ? 7 : 0;
}

int skip_writable(unsigned long addr, unsigned long next, struct mm_walk *walk)
{
	return (walk->vma->vm_flags & VM_WRITE) ? 1 : 0;
}

} // namespace

VTEST(pagewalk, holes_entries_and_stops)
{
	user_space us;
	VASSERT_TRUE(us.mm != nullptr);
	unsigned long base = free_range(6);
	VASSERT_NE(0UL, base);
	VASSERT_EQ(base, map_anon(base, 2 * PAGE_SIZE, MAP_FIXED));
	VASSERT_EQ(base + 4 * PAGE_SIZE, map_anon(base + 4 * PAGE_SIZE, 2 * PAGE_SIZE, MAP_FIXED));
	VASSERT_EQ(0, do_mprotect_pkey(base + 4 * PAGE_SIZE, 2 * PAGE_SIZE, PROT_READ, -1));
	VASSERT_TRUE(fill_pages(base, 2, 0));
	/* Reads map the zero page: every entry of both mappings is present. */
	for (unsigned long a = base + 4 * PAGE_SIZE; a < base + 6 * PAGE_SIZE; a += PAGE_SIZE) {
		unsigned long v = 0;
		VASSERT_EQ(0, get_user(v, (unsigned long __user *)a));
		(void)v;
	}

	struct walk_log log = {};
	const struct mm_walk_ops holes_only = {.pte_hole = log_hole};
	VEXPECT_EQ(-EINVAL, walk_page_range(us.mm, base, base, &holes_only, &log));
	VEXPECT_EQ(-EINVAL, walk_page_range(nullptr, base, base + PAGE_SIZE, &holes_only, &log));
	VEXPECT_EQ(0, log.nholes);

	/* Only the gap between the mappings is reported: nothing is descended. */
	VEXPECT_EQ(0, walk_page_range(us.mm, base, base + 6 * PAGE_SIZE, &holes_only, &log));
	VASSERT_EQ(1, log.nholes);
	VEXPECT_EQ(base + 2 * PAGE_SIZE, log.holes[0][0]);
	VEXPECT_EQ(base + 4 * PAGE_SIZE, log.holes[0][1]);

	/* Every last-level entry of the mappings, the untouched ones included. */
	log = {};
	const struct mm_walk_ops entries = {.pte_entry = log_pte};
	VEXPECT_EQ(0, walk_page_range(us.mm, base, base + 6 * PAGE_SIZE, &entries, &log));
	VEXPECT_EQ(4, log.ptes);
	VEXPECT_EQ(4, log.present);

	/* A test that skips the writable range leaves only the other one. */
	log = {};
	const struct mm_walk_ops tested = {.pte_entry = log_pte, .test_walk = skip_writable};
	VEXPECT_EQ(0, walk_page_range(us.mm, base, base + 6 * PAGE_SIZE, &tested, &log));
	VEXPECT_EQ(2, log.ptes);
	VEXPECT_EQ(2, log.present);

	/* A callback's nonzero answer ends the walk and comes back. */
	log = {};
	log.stop_after = 1;
	VEXPECT_EQ(7, walk_page_range(us.mm, base, base + 6 * PAGE_SIZE, &entries, &log));
	VEXPECT_EQ(1, log.ptes);
	log = {};
	VEXPECT_EQ(0, walk_page_vma(find_vma(us.mm, base), &entries, &log));
	VEXPECT_EQ(2, log.ptes);
}
