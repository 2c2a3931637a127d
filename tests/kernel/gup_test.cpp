/*
 * Pinning the pages behind user addresses, in a fresh address space
 * entered by the test task: faulting them in for writes, forced writes
 * to read-only private ranges, partial results and refusals.
 */
#include <vtest.h>
#include <vemro/mman.h>
#include "user_space.h"

VTEST(gup, pages_come_back_pinned_and_faulted_in)
{
	user_space us;
	VASSERT_TRUE(us.mm != nullptr);
	unsigned long addr = map_anon(0, 4 * PAGE_SIZE);
	VASSERT_LT(addr, TASK_SIZE_MAX);
	VASSERT_EQ(0, put_user(0x77UL, (unsigned long __user *)(addr + PAGE_SIZE + 8)));

	struct page *pages[4] = {};
	down_read(&us.mm->mmap_sem);
	long n = get_user_pages_remote(current, us.mm, addr, 4, FOLL_WRITE, pages, nullptr, nullptr);
	up_read(&us.mm->mmap_sem);
	VASSERT_EQ(4L, n);
	/* Every page is present and writable now, and each pin is the page the entry maps. */
	for (int i = 0; i < 4; i++) {
		pte_t pte = pte_at(us.mm, addr + i * PAGE_SIZE);
		VEXPECT_TRUE(pte_write(pte));
		VEXPECT_EQ(page_to_pfn(pages[i]), pte_pfn(pte));
		VEXPECT_GE(page_ref_count(pages[i]), 2);
	}
	VEXPECT_EQ(0x77UL, ((unsigned long *)page_address(pages[1]))[1]);
	/* A store through the pin is what user space reads. */
	((unsigned long *)page_address(pages[3]))[0] = 0x99;
	unsigned long v = 0;
	VEXPECT_EQ(0, get_user(v, (unsigned long __user *)(addr + 3 * PAGE_SIZE)));
	VEXPECT_EQ(0x99UL, v);
	put_user_pages(pages, 4);
	VEXPECT_EQ(4UL, get_mm_counter(us.mm, MM_ANONPAGES));
}

VTEST(gup, refusals_and_partial_results)
{
	user_space us;
	VASSERT_TRUE(us.mm != nullptr);
	unsigned long base = free_range(4);
	VASSERT_NE(0UL, base);
	VASSERT_EQ(base, vm_mmap_pgoff(nullptr, base, 2 * PAGE_SIZE, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED,
				      0));
	VASSERT_EQ(-EFAULT, put_user(1UL, (unsigned long __user *)base));

	struct page *pages[4] = {};
	const struct {
		unsigned long start, nr;
		unsigned int flags;
		long expect;
	} cases[] = {
		{base, 0, 0, 0},
		/* Reads stop where the mapping ends: the part done is the answer. */
		{base, 4, 0, 2},
		{base + 2 * PAGE_SIZE, 1, 0, -EFAULT},
		/* Writes to a read-only range need force. */
		{base, 1, FOLL_WRITE, -EFAULT},
		{base, 1, FOLL_WRITE | FOLL_FORCE, 1},
		{base, 1, FOLL_ANON, 1},
	};
	for (const auto &c : cases) {
		down_read(&us.mm->mmap_sem);
		long n = get_user_pages_remote(current, us.mm, c.start, c.nr, c.flags, pages, nullptr, nullptr);
		up_read(&us.mm->mmap_sem);
		VEXPECT_EQ(c.expect, n);
		if (n > 0)
			put_user_pages(pages, (unsigned long)n);
	}
}

VTEST(gup, a_forced_write_gets_a_private_copy)
{
	user_space us;
	VASSERT_TRUE(us.mm != nullptr);
	unsigned long addr = vm_mmap_pgoff(nullptr, 0, PAGE_SIZE, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, 0);
	VASSERT_LT(addr, TASK_SIZE_MAX);
	unsigned long v = 1;
	/* A read maps the shared zero page. */
	VASSERT_EQ(0, get_user(v, (unsigned long __user *)addr));
	VEXPECT_EQ(zero_pfn, pte_pfn(pte_at(us.mm, addr)));

	struct page *page = nullptr;
	down_read(&us.mm->mmap_sem);
	long n = get_user_pages_remote(current, us.mm, addr, 1, FOLL_WRITE | FOLL_FORCE, &page, nullptr, nullptr);
	up_read(&us.mm->mmap_sem);
	VASSERT_EQ(1L, n);
	/* The copy is the range's own page, still read-only to user space. */
	pte_t pte = pte_at(us.mm, addr);
	VEXPECT_NE(zero_pfn, pte_pfn(pte));
	VEXPECT_EQ(page_to_pfn(page), pte_pfn(pte));
	VEXPECT_FALSE(pte_write(pte));
	*(unsigned long *)page_address(page) = 0x1234;
	put_user_pages(&page, 1);
	VEXPECT_EQ(0, get_user(v, (unsigned long __user *)addr));
	VEXPECT_EQ(0x1234UL, v);
	VEXPECT_EQ(0UL, empty_zero_page[0]);
	VEXPECT_EQ(-EFAULT, put_user(1UL, (unsigned long __user *)addr));
}
