/*
 * Kernel virtual memory inside the image: vmalloc areas with their guard
 * pages, lazy purging and its threshold, the area allocator's placement,
 * vmap and vm_map_ram, congruent per-CPU areas, the range mapper's entries
 * (huge ones included), copies through vread and vwrite, deferred frees
 * and kvmalloc. Each case skips while the allocators are not up.
 */
#include <vtest.h>
#include <vemro/vmalloc.h>
#include <vemro/vmstat.h>
#include <vemro/mm.h>
#include <vemro/kvmalloc.h>
#include <vemro/slab.h>
#include <vemro/string.h>
#include <vemro/err.h>
#include <vemro/cpumask.h>
#include <vemro/bitops.h>
#include <vemro/preempt.h>
#include <vemro/workqueue.h>
#include <vemro/notifier.h>
#include <vemro/init.h>
#include <vemro/pgtable.h>
#include <vemro/prandom.h>
#include <asm/extable.h>
#include <asm/traps.h>
#include <asm/tlbflush.h>
#include <asm/set_memory.h>
#include <asm/proto.h>
#include <asm/pgtable_64_types.h>
#include "../../mm/vmalloc_internal.h"
#include "../../arch/x86/mm/mm_internal.h"
#include "memory_room.h"

namespace {

bool vmalloc_ready()
{
	return vmap_initialized && slab_is_available() && totalram_pages();
}

/* Each case also starts from a consistent free space: earlier ones left no damage. */
#define REQUIRE_VMALLOC()                                                  \
	do {                                                               \
		if (!vmalloc_ready())                                      \
			VSKIP("vmalloc has no record allocator yet");      \
		VASSERT_EQ(0, vmap_check_free_tree());                     \
	} while (0)

/* Writes a byte; on a fault returns the trap number instead of 0. */
int probe_write(unsigned long addr, unsigned char val)
{
	int trap;

	asm volatile("1: movb %b2, (%1)\n"
		     "   xorl %%eax, %%eax\n"
		     "2:\n" _ASM_EXTABLE_FAULT(1b, 2b)
		     : "=a"(trap)
		     : "r"(addr), "q"(val)
		     : "memory");
	return trap;
}

/* Empties the lazy queue, so a case starts from a known count. */
void purge_all()
{
	purge_vmap_area_lazy();
}

/* The leaf level that maps addr in the kernel tables: 1 (4 KiB), 2 (2 MiB), 3 (1 GiB), 0 none. */
int mapping_level(unsigned long addr)
{
	pgd_t *pgd = pgd_offset_k(addr);
	if (pgd_none(*pgd))
		return 0;
	pud_t *pud = pud_offset(pgd, addr);
	if (pud_none(*pud))
		return 0;
	if (pud_large(*pud))
		return 3;
	pmd_t *pmd = pmd_offset(pud, addr);
	if (pmd_none(*pmd))
		return 0;
	if (pmd_large(*pmd))
		return 2;
	pte_t *pte = pte_offset_kernel(pmd, addr);
	return pte_present(*pte) ? 1 : 0;
}

} // namespace

VTEST(vmalloc, areas_are_mapped_and_end_in_a_guard_page)
{
	REQUIRE_VMALLOC();
	static const unsigned long sizes[] = {1, 4096, 4097, 65536, (1UL << 20) + 1, 16UL << 20, 40UL << 20};
	bool left_out = false;

	for (unsigned long size : sizes) {
		unsigned long before = vmalloc_nr_pages();
		unsigned long pages = PAGE_ALIGN(size) / PAGE_SIZE;

		/* Half the free memory at most, so the rest of the system keeps room. */
		if (pages > global_zone_page_state(NR_FREE_PAGES) / 2) {
			left_out = true;
			continue;
		}
		char *p = (char *)vmalloc(size);

		VASSERT_TRUE(p != nullptr) << "size " << size;
		VEXPECT_TRUE(is_vmalloc_addr(p));
		VEXPECT_EQ(0UL, (unsigned long)p % PAGE_SIZE);
		/* A page array above a page is vmalloc memory and counts too. */
		unsigned long array = pages * sizeof(void *);
		VEXPECT_EQ(before + pages + (array > PAGE_SIZE ? PAGE_ALIGN(array) / PAGE_SIZE : 0),
			   vmalloc_nr_pages());

		struct vm_struct *area = find_vm_area(p + size - 1);
		VASSERT_TRUE(area != nullptr);
		VEXPECT_EQ((void *)p, area->addr);
		VEXPECT_EQ(pages * PAGE_SIZE + PAGE_SIZE, area->size) << "guard page counted";
		VEXPECT_EQ(VM_AREA_ALLOC, area->flags);
		VEXPECT_EQ(pages, (unsigned long)area->nr_pages);
		/* Arrays above a page (513 pages and up) are vmalloc memory themselves. */
		VEXPECT_EQ(pages * sizeof(void *) > PAGE_SIZE, is_vmalloc_addr(area->pages)) << "size " << size;

		/* Every page is its own, writable and reached through the tables. */
		for (unsigned long i = 0; i < pages; i++) {
			p[i * PAGE_SIZE] = (char)i;
			p[i * PAGE_SIZE + PAGE_SIZE - 1] = (char)~i;
			VASSERT_EQ(area->pages[i], vmalloc_to_page(p + i * PAGE_SIZE)) << "page " << i;
		}
		for (unsigned long i = 0; i < pages; i++) {
			VASSERT_EQ((char)i, *(char *)page_address(area->pages[i]));
			VASSERT_EQ((char)~i, ((char *)page_address(area->pages[i]))[PAGE_SIZE - 1]);
		}
		VEXPECT_EQ(vmalloc_to_pfn(p), page_to_pfn(area->pages[0]));

		/* The page after the last one faults. */
		VEXPECT_EQ((int)X86_TRAP_PF, probe_write((unsigned long)p + pages * PAGE_SIZE, 1));
		VEXPECT_TRUE(vmalloc_to_page(p + pages * PAGE_SIZE) == nullptr);

		vfree(p);
		VEXPECT_TRUE(find_vm_area(p) == nullptr);
		VEXPECT_EQ(before, vmalloc_nr_pages());
		/* Unmapped at once; stale TLB entries may live until the purge flushes them. */
		VEXPECT_TRUE(vmalloc_to_page(p) == nullptr);
		purge_all();
		VEXPECT_EQ((int)X86_TRAP_PF, probe_write((unsigned long)p, 1));
	}
	if (left_out)
		VSKIP("sizes above half the free memory left out: too little memory");
}

VTEST(vmalloc, impossible_requests_fail_and_reserve_nothing)
{
	REQUIRE_VMALLOC();
	purge_all();
	void *probe = vmalloc(PAGE_SIZE);
	VASSERT_TRUE(probe != nullptr);
	vfree(probe);
	purge_all();

	unsigned long before = vmalloc_nr_pages();
	VEXPECT_TRUE(__vmalloc(0, GFP_KERNEL | __GFP_NOWARN, PAGE_KERNEL) == nullptr);
	VEXPECT_TRUE(__vmalloc((totalram_pages() + 1) * PAGE_SIZE, GFP_KERNEL | __GFP_NOWARN,
			       PAGE_KERNEL) == nullptr);
	/* A size that wraps when rounded up to a page. */
	VEXPECT_TRUE(__vmalloc(~0UL - 10, GFP_KERNEL | __GFP_NOWARN, PAGE_KERNEL) == nullptr);
	VEXPECT_EQ(before, vmalloc_nr_pages());

	/* The lowest fit is where it was: nothing was left reserved. */
	void *again = vmalloc(PAGE_SIZE);
	VEXPECT_EQ(probe, again);
	vfree(again);
}

VTEST(vmalloc, zeroed_and_user_variants)
{
	REQUIRE_VMALLOC();
	/* Dirty some pages first, so the zeroing is not luck. */
	char *dirty = (char *)vmalloc(64 * PAGE_SIZE);
	VASSERT_TRUE(dirty != nullptr);
	memset(dirty, 0xa5, 64 * PAGE_SIZE);
	vfree(dirty);
	purge_all();

	struct {
		const char *what;
		void *(*fn)(unsigned long);
		unsigned long flags;
	} const cases[] = {
		{"vzalloc", vzalloc, 0},
		{"vmalloc_user", vmalloc_user, VM_AREA_USERMAP},
		{"vmalloc_32_user", vmalloc_32_user, VM_AREA_USERMAP},
	};
	for (const auto &c : cases) {
		unsigned char *p = (unsigned char *)c.fn(64 * PAGE_SIZE);
		VASSERT_TRUE(p != nullptr) << c.what;
		unsigned long nonzero = 0;
		for (unsigned long i = 0; i < 64 * PAGE_SIZE; i++)
			nonzero += p[i] != 0;
		VEXPECT_EQ(0UL, nonzero) << c.what;
		VEXPECT_EQ(VM_AREA_ALLOC | c.flags, find_vm_area(p)->flags) << c.what;
		vfree(p);
	}

	/* 32-bit pages lie below 4 GiB. */
	void *p32 = vmalloc_32(8 * PAGE_SIZE);
	VASSERT_TRUE(p32 != nullptr);
	struct vm_struct *area = find_vm_area(p32);
	for (unsigned int i = 0; i < area->nr_pages; i++)
		VEXPECT_LT(page_to_pfn(area->pages[i]), 1UL << (32 - PAGE_SHIFT));
	vfree(p32);
}

VTEST(vmalloc, bad_frees_warn_and_free_nothing)
{
	REQUIRE_VMALLOC();
	/* Deferred frees of others (exited tasks' stacks) go first, so that only these are counted. */
	flush_scheduled_work();
	char *p = (char *)vmalloc(2 * PAGE_SIZE);
	VASSERT_TRUE(p != nullptr);
	/* An address no area holds: past the guard page another area (a task's stack) may start. */
	char *gone = (char *)vmalloc(PAGE_SIZE);
	VASSERT_TRUE(gone != nullptr);
	vfree(gone);
	unsigned long pages = vmalloc_nr_pages();

	vfree(p + 1);			/* not page aligned */
	vfree(gone);			/* freed already: no area */
	vfree(nullptr);
	VEXPECT_TRUE(find_vm_area(p) != nullptr);
	VEXPECT_EQ(pages, vmalloc_nr_pages());
	p[0] = 1;
	vfree(p);
	VEXPECT_EQ(pages - 2, vmalloc_nr_pages());
}

VTEST(vmalloc, lazy_purge_starts_above_the_threshold)
{
	REQUIRE_VMALLOC();
	unsigned int cpus = num_online_cpus();
	VEXPECT_EQ((unsigned long)fls((int)cpus) * 8192UL, lazy_max_pages());
	const unsigned long limit = lazy_max_pages();

	purge_all();
	VASSERT_EQ(0UL, vmap_lazy_pages());

	/*
	 * Bare reservations without guard pages, freed lazily, add up to
	 * exactly the threshold: nothing is purged yet.
	 */
	const unsigned long chunk = 1024;
	static unsigned long starts[64];
	unsigned long queued = 0, nr = 0;
	while (queued < limit && nr < 64) {
		unsigned long n = min(chunk, limit - queued);
		struct vm_struct *vm = get_vm_area(n * PAGE_SIZE, VM_AREA_IOREMAP | VM_AREA_NO_GUARD);
		VASSERT_TRUE(vm != nullptr);
		starts[nr++] = (unsigned long)vm->addr;
		free_vm_area(vm);
		queued += n;
		VASSERT_EQ(queued, vmap_lazy_pages());
	}
	VASSERT_EQ(limit, queued);

	/* Queued ranges are not handed out again before the purge. */
	struct vm_struct *vm = get_vm_area(PAGE_SIZE, VM_AREA_NO_GUARD);
	VASSERT_TRUE(vm != nullptr);
	for (unsigned long i = 0; i < nr; i++)
		VEXPECT_TRUE((unsigned long)vm->addr < starts[i] ||
			     (unsigned long)vm->addr >= starts[i] + chunk * PAGE_SIZE);
	VEXPECT_EQ(limit, vmap_lazy_pages());

	/* One page more crosses it: the whole queue goes back at once. */
	free_vm_area(vm);
	VEXPECT_EQ(0UL, vmap_lazy_pages());

	/* Nothing queued: the next purge finds nothing. */
	mutex_lock(&vmap_purge_lock);
	VEXPECT_FALSE(__purge_vmap_area_lazy(ULONG_MAX, 0));
	mutex_unlock(&vmap_purge_lock);

	/* And the range is reused. */
	vm = get_vm_area(PAGE_SIZE, VM_AREA_NO_GUARD);
	VASSERT_TRUE(vm != nullptr);
	VEXPECT_LE((unsigned long)vm->addr, starts[0]);
	free_vm_area(vm);

	VEXPECT_EQ(1UL, vmap_lazy_pages());

	/* After set_iounmap_nonlazy a single lazy free purges, and only that one. */
	set_iounmap_nonlazy();
	vm = get_vm_area(PAGE_SIZE, 0);
	VASSERT_TRUE(vm != nullptr);
	free_vm_area(vm);
	VEXPECT_EQ(0UL, vmap_lazy_pages());
	vm = get_vm_area(PAGE_SIZE, 0);
	VASSERT_TRUE(vm != nullptr);
	free_vm_area(vm);
	VEXPECT_EQ(2UL, vmap_lazy_pages());
	purge_all();
}

VTEST(vmalloc, nothing_happens_before_set_up)
{
	REQUIRE_VMALLOC();
	purge_all();
	struct vm_struct *vm = get_vm_area(PAGE_SIZE, 0);
	VASSERT_TRUE(vm != nullptr);
	free_vm_area(vm);
	VASSERT_EQ(2UL, vmap_lazy_pages());

	/* As before vmalloc_init: no area, no purge, no flush. */
	vmap_initialized = false;
	struct vmap_area *va = alloc_vmap_area(PAGE_SIZE, PAGE_SIZE, VMALLOC_START, VMALLOC_END,
					       NUMA_NO_NODE, GFP_KERNEL);
	vm_unmap_aliases();
	vmap_initialized = true;
	VEXPECT_TRUE(IS_ERR(va) && PTR_ERR(va) == -EBUSY);
	VEXPECT_EQ(2UL, vmap_lazy_pages());
	purge_all();
}

VTEST(vmalloc, alignment_requests)
{
	REQUIRE_VMALLOC();
	/* Ioremap-style reservations align to their size, between a page and 1 GiB. */
	static const struct {
		unsigned long size, align;
	} ioremap[] = {
		{PAGE_SIZE, PAGE_SIZE},
		{3 * PAGE_SIZE, 4 * PAGE_SIZE},
		{2UL << 20, 2UL << 20},
		{3UL << 20, 4UL << 20},
		{4UL << 30, 1UL << 30},
	};
	for (const auto &c : ioremap) {
		struct vm_struct *vm = get_vm_area(c.size, VM_AREA_IOREMAP);
		VASSERT_TRUE(vm != nullptr) << "size " << c.size;
		VEXPECT_EQ(0UL, (unsigned long)vm->addr % c.align) << "size " << c.size;
		VEXPECT_EQ(c.size + PAGE_SIZE, vm->size);
		free_vm_area(vm);
	}

	/* A caller's alignment, with an unaligned neighbour below. */
	void *pad = vmalloc(PAGE_SIZE);
	static const unsigned long aligns[] = {PAGE_SIZE, 64UL << 10, 2UL << 20, 1UL << 30};
	for (unsigned long align : aligns) {
		void *p = __vmalloc_node_range(3 * PAGE_SIZE, align, VMALLOC_START, VMALLOC_END, GFP_KERNEL,
					       PAGE_KERNEL, 0, NUMA_NO_NODE, nullptr);
		VASSERT_TRUE(p != nullptr) << "align " << align;
		VEXPECT_EQ(0UL, (unsigned long)p % align);
		*(volatile char *)p = 1;
		vfree(p);
	}
	vfree(pad);
}

VTEST(vmalloc, area_allocator_lowest_fit_and_merging)
{
	REQUIRE_VMALLOC();
	purge_all();
	/* A private window: one aligned 64-page stretch taken and given back whole. */
	struct vmap_area *win = alloc_vmap_area(64 * PAGE_SIZE, 64 * PAGE_SIZE, VMALLOC_START, VMALLOC_END,
						NUMA_NO_NODE, GFP_KERNEL);
	VASSERT_FALSE(IS_ERR(win));
	const unsigned long base = win->va_start, end = win->va_end;
	free_vmap_area(win);

	auto take = [&](unsigned long pages, unsigned long align, unsigned long vstart, unsigned long vend) {
		return alloc_vmap_area(pages * PAGE_SIZE, align, vstart, vend, NUMA_NO_NODE,
				       GFP_KERNEL | __GFP_NOWARN);
	};

	/*
	 * Byte alignment, as vmalloc asks: only then is the lowest fit exact
	 * whatever the free tree's shape (page alignment searches by
	 * size + align - 1 bytes and may pass over an exact hole).
	 */
	struct vmap_area *a = take(4, 1, base, end);
	struct vmap_area *b = take(4, 1, base, end);
	struct vmap_area *c = take(4, 1, base, end);
	VASSERT_FALSE(IS_ERR(a) || IS_ERR(b) || IS_ERR(c));
	VEXPECT_EQ(base, a->va_start);
	VEXPECT_EQ(a->va_end, b->va_start);
	VEXPECT_EQ(b->va_end, c->va_start);
	VEXPECT_TRUE(find_vmap_area(b->va_start + 5) == b);

	/* A hole in the middle is the lowest fit for its size, not for a larger one. */
	unsigned long hole = b->va_start;
	free_vmap_area(b);
	struct vmap_area *big = take(5, 1, base, end);
	VASSERT_FALSE(IS_ERR(big));
	VEXPECT_EQ(c->va_end, big->va_start);
	b = take(4, 1, base, end);
	VASSERT_FALSE(IS_ERR(b));
	VEXPECT_EQ(hole, b->va_start);

	/* Alignment inside a free area with an unaligned start: the remainder below stays free. */
	VEXPECT_EQ(base + 17 * PAGE_SIZE, big->va_end);
	struct vmap_area *al = take(1, 16 * PAGE_SIZE, base, end);
	VASSERT_FALSE(IS_ERR(al));
	VEXPECT_EQ(base + 32 * PAGE_SIZE, al->va_start);
	struct vmap_area *small = take(1, 1, base, end);
	VASSERT_FALSE(IS_ERR(small));
	VEXPECT_EQ(big->va_end, small->va_start);

	/* A start that rounds up past the window's end fails. */
	struct vmap_area *none = take(1, 64 * PAGE_SIZE, base + PAGE_SIZE, end);
	VEXPECT_TRUE(IS_ERR(none) && PTR_ERR(none) == -EBUSY);

	/* Freed back, everything merges into the one stretch it came from. */
	free_vmap_area(small);
	free_vmap_area(al);
	free_vmap_area(a);
	free_vmap_area(c);
	free_vmap_area(b);
	free_vmap_area(big);
	struct vmap_area *all = take(64, PAGE_SIZE, base, end);
	VASSERT_FALSE(IS_ERR(all));
	VEXPECT_EQ(base, all->va_start);
	VEXPECT_EQ(end, all->va_end);
	free_vmap_area(all);
}

VTEST(vmalloc, area_allocator_agrees_with_a_first_fit_model)
{
	REQUIRE_VMALLOC();
	/* A private window of 256 pages; a bitmap of its pages is the model. */
	const unsigned long npages = 256;
	struct vmap_area *win = alloc_vmap_area(npages * PAGE_SIZE, npages * PAGE_SIZE, VMALLOC_START,
						VMALLOC_END, NUMA_NO_NODE, GFP_KERNEL);
	VASSERT_FALSE(IS_ERR(win));
	const unsigned long base = win->va_start;
	free_vmap_area(win);

	static bool used[256];
	static struct vmap_area *live[256];
	int nlive = 0;
	memset(used, 0, sizeof(used));
	struct rnd_state rnd;
	prandom_seed_state(&rnd, 0x766d616c6c6f63ULL);

	for (int op = 0; op < 3000; op++) {
		VASSERT_EQ(0, vmap_check_free_tree()) << "before op " << op;
		if (nlive && (prandom_u32_state(&rnd) % 3 == 0 || nlive == 256)) {
			int i = (int)(prandom_u32_state(&rnd) % (unsigned int)nlive);
			struct vmap_area *va = live[i];
			for (unsigned long p = (va->va_start - base) / PAGE_SIZE; p < (va->va_end - base) / PAGE_SIZE; p++)
				used[p] = false;
			free_vmap_area(va);
			live[i] = live[--nlive];
			continue;
		}
		unsigned long pages = 1 + prandom_u32_state(&rnd) % 16;
		/* In pages; 0 stands for byte alignment, as vmalloc asks. */
		unsigned long k = prandom_u32_state(&rnd) % 5;
		unsigned long align = k ? 1UL << k : 1;
		unsigned long align_bytes = k ? align * PAGE_SIZE : 1;
		/* The model: the lowest aligned run of free pages, and the longest free run. */
		long want = -1;
		for (unsigned long st = 0; st + pages <= npages && want < 0; st += align) {
			unsigned long p = st;
			while (p < st + pages && !used[p])
				p++;
			if (p == st + pages)
				want = (long)st;
		}
		unsigned long longest = 0, run = 0;
		for (unsigned long p = 0; p < npages; p++) {
			run = used[p] ? 0 : run + 1;
			longest = max(longest, run);
		}
		struct vmap_area *va = alloc_vmap_area(pages * PAGE_SIZE, align_bytes, base,
						       base + npages * PAGE_SIZE, NUMA_NO_NODE,
						       GFP_KERNEL | __GFP_NOWARN);
		if (want < 0) {
			VASSERT_TRUE(IS_ERR(va)) << "op " << op << ": no room, yet got an area";
			continue;
		}
		/*
		 * Byte-aligned requests get exactly the lowest fit. Page-aligned
		 * ones are searched by size + align - 1 bytes, so they may land
		 * higher, and may fail only when no free run is that long.
		 */
		if (IS_ERR(va)) {
			VASSERT_TRUE(k != 0 && longest < pages + align) << "op " << op << ": room, yet no area";
			continue;
		}
		unsigned long got = (va->va_start - base) / PAGE_SIZE;
		if (!k) {
			VASSERT_EQ((unsigned long)want, got) << "op " << op << ": not the lowest fit";
		}
		VASSERT_EQ(0UL, got % align) << "op " << op;
		VASSERT_LE(got + pages, npages) << "op " << op;
		for (unsigned long p = got; p < got + pages; p++) {
			VASSERT_FALSE(used[p]) << "op " << op << ": page " << p << " handed out twice";
			used[p] = true;
		}
		live[nlive++] = va;
	}
	while (nlive)
		free_vmap_area(live[--nlive]);

	/* Everything merged back into one stretch. */
	struct vmap_area *all = alloc_vmap_area(npages * PAGE_SIZE, PAGE_SIZE, base, base + npages * PAGE_SIZE,
						NUMA_NO_NODE, GFP_KERNEL);
	VASSERT_FALSE(IS_ERR(all));
	VEXPECT_EQ(base, all->va_start);
	free_vmap_area(all);
}

namespace {
int notifier_calls;
unsigned long notifier_frees;
int count_purge_notifier(struct notifier_block *nb, unsigned long action, void *data)
{
	notifier_calls++;
	*(unsigned long *)data += notifier_frees;
	if (notifier_frees)
		notifier_frees = 0;
	return NOTIFY_OK;
}
} // namespace

VTEST(vmalloc, purge_notifiers_run_when_space_runs_out)
{
	REQUIRE_VMALLOC();
	static struct notifier_block nb = {count_purge_notifier, nullptr, 0};
	struct vmap_area *win = alloc_vmap_area(4 * PAGE_SIZE, 4 * PAGE_SIZE, VMALLOC_START, VMALLOC_END,
						NUMA_NO_NODE, GFP_KERNEL);
	VASSERT_FALSE(IS_ERR(win));
	unsigned long base = win->va_start, end = win->va_end;

	register_vmap_purge_notifier(&nb);
	/* The window is full: one notifier round that frees units retries once more. */
	notifier_calls = 0;
	notifier_frees = 1;
	struct vmap_area *va = alloc_vmap_area(PAGE_SIZE, PAGE_SIZE, base, end, NUMA_NO_NODE,
					       GFP_KERNEL | __GFP_NOWARN);
	VEXPECT_TRUE(IS_ERR(va) && PTR_ERR(va) == -EBUSY);
	VEXPECT_EQ(2, notifier_calls);

	/* Without blocking no notifier is asked. */
	notifier_calls = 0;
	va = alloc_vmap_area(PAGE_SIZE, PAGE_SIZE, base, end, NUMA_NO_NODE, GFP_NOWAIT | __GFP_NOWARN);
	VEXPECT_TRUE(IS_ERR(va));
	VEXPECT_EQ(0, notifier_calls);
	VEXPECT_EQ(0, unregister_vmap_purge_notifier(&nb));
	VEXPECT_EQ(-ENOENT, unregister_vmap_purge_notifier(&nb));
	free_vmap_area(win);
}

VTEST(vmalloc, vmap_maps_the_given_pages)
{
	REQUIRE_VMALLOC();
	struct page *pages[3];
	for (int i = 0; i < 3; i++) {
		pages[i] = alloc_page(GFP_KERNEL);
		VASSERT_TRUE(pages[i] != nullptr);
		memset(page_address(pages[i]), 'a' + i, PAGE_SIZE);
	}
	char *p = (char *)vmap(pages, 3, VM_AREA_MAP, PAGE_KERNEL);
	VASSERT_TRUE(p != nullptr);
	struct vm_struct *area = find_vm_area(p);
	VASSERT_TRUE(area != nullptr);
	VEXPECT_EQ(VM_AREA_MAP, area->flags);
	VEXPECT_EQ(4 * PAGE_SIZE, area->size);
	for (int i = 0; i < 3; i++) {
		VEXPECT_EQ('a' + i, p[i * PAGE_SIZE + 7]);
		VEXPECT_EQ(pages[i], vmalloc_to_page(p + i * PAGE_SIZE + 100));
	}
	p[PAGE_SIZE] = 'X';
	VEXPECT_EQ((int)X86_TRAP_PF, probe_write((unsigned long)p + 3 * PAGE_SIZE, 0));
	vunmap(p);
	VEXPECT_TRUE(find_vm_area(p) == nullptr);
	/* The pages stay the caller's, with what was written through the mapping. */
	VEXPECT_EQ('X', *(char *)page_address(pages[1]));
	VEXPECT_TRUE(vmap(pages, (unsigned int)totalram_pages() + 1, VM_AREA_MAP, PAGE_KERNEL) == nullptr);
	for (int i = 0; i < 3; i++)
		__free_page(pages[i]);
}

VTEST(vmalloc, vm_map_ram_through_per_cpu_blocks)
{
	REQUIRE_VMALLOC();
	struct page *pages[65];
	for (int i = 0; i < 65; i++) {
		pages[i] = alloc_page(GFP_KERNEL);
		VASSERT_TRUE(pages[i] != nullptr);
		*(int *)page_address(pages[i]) = i;
	}
	purge_all();

	/* Three pages take four of a block: 256 pieces fill its 1024 pages. */
	static char *piece[257];
	for (int i = 0; i < 257; i++) {
		piece[i] = (char *)vm_map_ram(pages, 3, NUMA_NO_NODE, PAGE_KERNEL);
		VASSERT_TRUE(piece[i] != nullptr) << "piece " << i;
		VASSERT_EQ(2, *(int *)(piece[i] + 2 * PAGE_SIZE));
		VEXPECT_TRUE(vmalloc_to_page(piece[i] + 3 * PAGE_SIZE) == nullptr);
	}
	const unsigned long block = (unsigned long)piece[0] & ~((4UL << 20) - 1);
	VEXPECT_EQ(block, (unsigned long)piece[0]);
	for (int i = 1; i < 256; i++)
		VEXPECT_EQ((unsigned long)piece[0] + (unsigned long)i * 4 * PAGE_SIZE, (unsigned long)piece[i]);
	/* The 257th needs a new block. */
	VEXPECT_NE(block, (unsigned long)piece[256] & ~((4UL << 20) - 1));
	VEXPECT_EQ(0UL, (unsigned long)piece[256] % (4UL << 20));
	/* Block ranges carry no area description. */
	VEXPECT_TRUE(find_vm_area(piece[3]) == nullptr);
	VEXPECT_TRUE(find_vmap_area((unsigned long)piece[3]) != nullptr);

	/* Releasing every piece of the full block frees it: its 1024 pages become lazy. */
	VASSERT_EQ(0UL, vmap_lazy_pages());
	for (int i = 0; i < 256; i++)
		vm_unmap_ram(piece[i], 3);
	VEXPECT_EQ(1024UL, vmap_lazy_pages());
	VEXPECT_TRUE(find_vmap_area(block) == nullptr);

	/* A block whose used pieces are all released is recycled by the next purge. */
	struct vmap_area *second = find_vmap_area((unsigned long)piece[256]);
	VASSERT_TRUE(second != nullptr);
	vm_unmap_ram(piece[256], 3);
	VEXPECT_TRUE(find_vmap_area((unsigned long)piece[256]) != nullptr);
	purge_all();
	VEXPECT_TRUE(find_vmap_area((unsigned long)piece[256]) == nullptr);
	VEXPECT_EQ(0UL, vmap_lazy_pages());

	/* 65 pages get an area of their own, without a description. */
	char *large = (char *)vm_map_ram(pages, 65, NUMA_NO_NODE, PAGE_KERNEL);
	VASSERT_TRUE(large != nullptr);
	struct vmap_area *va = find_vmap_area((unsigned long)large);
	VASSERT_TRUE(va != nullptr);
	VEXPECT_EQ(65 * PAGE_SIZE, va->va_end - va->va_start);
	VEXPECT_TRUE(find_vm_area(large) == nullptr);
	VEXPECT_EQ(64, *(int *)(large + 64 * PAGE_SIZE));
	vm_unmap_ram(large, 65);
	VEXPECT_EQ(65UL, vmap_lazy_pages());

	VEXPECT_TRUE(vm_map_ram(pages, 0, NUMA_NO_NODE, PAGE_KERNEL) == nullptr);

	/* Flushing the aliases purges what is queued. */
	vm_unmap_aliases();
	VEXPECT_EQ(0UL, vmap_lazy_pages());
	for (int i = 0; i < 65; i++)
		__free_page(pages[i]);
}

VTEST(vmalloc, congruent_per_cpu_areas)
{
	REQUIRE_VMALLOC();
	const size_t align = 2UL << 20;
	void *low = vmalloc(PAGE_SIZE);
	VASSERT_TRUE(low != nullptr);

	/* One group lands at the top of the space, far above ordinary areas. */
	static const unsigned long off1[] = {0};
	static const size_t size1[] = {2UL << 20};
	struct vm_struct **top = pcpu_get_vm_areas(off1, size1, 1, align);
	VASSERT_TRUE(top != nullptr);
	unsigned long t = (unsigned long)top[0]->addr;
	VEXPECT_EQ(0UL, t % align);
	VEXPECT_LE(t + size1[0], VMALLOC_END);
	VEXPECT_GT(t, (unsigned long)low);
	VEXPECT_EQ(VM_AREA_ALLOC, top[0]->flags);
	VEXPECT_EQ(size1[0], top[0]->size) << "no guard page";
	VEXPECT_EQ((const void *)pcpu_get_vm_areas, top[0]->caller);

	/* Two groups 1 GiB apart stay 1 GiB apart below the area already there. */
	static const unsigned long off2[] = {0, 1UL << 30, 8UL << 20};
	static const size_t size2[] = {4UL << 20, 2UL << 20, 2UL << 20};
	struct vm_struct **vms = pcpu_get_vm_areas(off2, size2, 3, align);
	VASSERT_TRUE(vms != nullptr);
	unsigned long base = (unsigned long)vms[0]->addr;
	for (int i = 0; i < 3; i++) {
		VEXPECT_EQ(base + off2[i], (unsigned long)vms[i]->addr);
		VEXPECT_EQ(size2[i], vms[i]->size);
		VEXPECT_TRUE(find_vm_area(vms[i]->addr) == vms[i]);
	}
	VEXPECT_TRUE(base + (1UL << 30) + (2UL << 20) <= t || base >= t + size1[0]);

	/* A span larger than the space fails with a warning. */
	static const size_t huge[] = {64UL << 40};
	VEXPECT_TRUE(pcpu_get_vm_areas(off1, huge, 1, align) == nullptr);

	pcpu_free_vm_areas(vms, 3);
	pcpu_free_vm_areas(top, 1);
	vfree(low);
	purge_all();
}

VTEST(vmalloc, copies_through_vread_and_vwrite)
{
	REQUIRE_VMALLOC();
	char *p = (char *)vmalloc(2 * PAGE_SIZE);
	VASSERT_TRUE(p != nullptr);
	memset(p, 'v', 2 * PAGE_SIZE);
	static char buf[3 * PAGE_SIZE];

	/* Starting in the hole before the area: zeros, then the area's bytes. */
	memset(buf, 1, sizeof(buf));
	VEXPECT_EQ(300L, vread(buf, p - 100, 300));
	VEXPECT_EQ(0, buf[0]);
	VEXPECT_EQ(0, buf[99]);
	VEXPECT_EQ('v', buf[100]);
	VEXPECT_EQ('v', buf[299]);
	VEXPECT_EQ(1, buf[300]);

	/* Across the page boundary and up to the guard page, which reads as zeros. */
	memcpy(buf, "written", 7);
	VEXPECT_EQ(7L, vwrite(buf, p + PAGE_SIZE - 3, 7));
	VEXPECT_EQ(0, memcmp(p + PAGE_SIZE - 3, "written", 7));
	VEXPECT_EQ(20L, vread(buf, p + 2 * PAGE_SIZE - 10, 20));
	VEXPECT_EQ('v', buf[9]);
	VEXPECT_EQ(0, buf[10]);

	/* Nothing above the highest area. */
	VEXPECT_EQ(0L, vread(buf, (char *)0xffffffffffff0000UL, 64));
	VEXPECT_EQ(0L, vwrite(buf, (char *)0xffffffffffff0000UL, 64));
	vfree(p);
}

VTEST(vmalloc, frees_from_interrupts_are_deferred)
{
	REQUIRE_VMALLOC();
	/* Deferred frees of others (exited tasks' stacks) go first, so that only these two are counted. */
	flush_scheduled_work();
	void *a = vmalloc(3 * PAGE_SIZE);
	void *b = vmalloc(PAGE_SIZE);
	VASSERT_TRUE(a && b);
	unsigned long pages = vmalloc_nr_pages();

	__preempt_count_add(HARDIRQ_OFFSET);
	vfree(a);
	__preempt_count_sub(HARDIRQ_OFFSET);
	vfree_atomic(b);
	VEXPECT_TRUE(find_vm_area(a) != nullptr);
	VEXPECT_TRUE(find_vm_area(b) != nullptr);
	VEXPECT_EQ(pages, vmalloc_nr_pages());

	/* The work item frees them. */
	flush_scheduled_work();
	VEXPECT_TRUE(find_vm_area(a) == nullptr);
	VEXPECT_TRUE(find_vm_area(b) == nullptr);
	VEXPECT_EQ(pages - 4, vmalloc_nr_pages());
}

VTEST(vmalloc, kvmalloc_falls_back_above_the_slab)
{
	REQUIRE_VMALLOC();
	unsigned long pages = vmalloc_nr_pages();
	void *small = kvmalloc(100, GFP_KERNEL);
	VASSERT_TRUE(small != nullptr);
	VEXPECT_FALSE(is_vmalloc_addr(small));

	/* Beyond what the slab allocator can give in one piece. */
	unsigned char *big = (unsigned char *)kvzalloc(8UL << 20, GFP_KERNEL);
	VASSERT_TRUE(big != nullptr);
	VEXPECT_TRUE(is_vmalloc_addr(big));
	VEXPECT_EQ(0, big[(8UL << 20) - 1]);
	big[12345] = 7;

	/* Without the ordinary flags it never falls back. */
	void *atomic = kvmalloc(8UL << 20, GFP_ATOMIC | __GFP_NOWARN);
	VEXPECT_FALSE(is_vmalloc_addr(atomic));

	VEXPECT_GE(vmalloc_nr_pages(), pages + 2048);
	kvfree(big);
	VEXPECT_EQ(pages, vmalloc_nr_pages());
	kvfree(small);
	kvfree(atomic);
	kvfree(nullptr);
}

VTEST(vmalloc_map, kernel_range_mapping)
{
	REQUIRE_VMALLOC();
	struct page *pages[4];
	for (int i = 0; i < 4; i++) {
		pages[i] = alloc_page(GFP_KERNEL);
		VASSERT_TRUE(pages[i] != nullptr);
	}
	/* Four pages across a 2 MiB boundary: two leaf tables, four entries. */
	struct vm_struct *vm = __get_vm_area_node(4 << 20, 2 << 20, VM_AREA_NO_GUARD, VMALLOC_START,
						  VMALLOC_END, NUMA_NO_NODE, GFP_KERNEL, nullptr);
	VASSERT_TRUE(vm != nullptr);
	unsigned long addr = (unsigned long)vm->addr + (2UL << 20) - 2 * PAGE_SIZE;
	VEXPECT_EQ(4, map_kernel_range_noflush(addr, 4 * PAGE_SIZE, PAGE_KERNEL, pages));
	for (int i = 0; i < 4; i++)
		VEXPECT_EQ(pages[i], vmalloc_to_page((void *)(addr + i * PAGE_SIZE)));

	/* Over a populated first entry nothing more is mapped. */
	VEXPECT_EQ(-ENOMEM, map_kernel_range_noflush(addr, PAGE_SIZE, PAGE_KERNEL, pages));
	/* A null page in the array ends the walk after what was mapped. */
	struct page *holey[2] = {pages[0], nullptr};
	VEXPECT_EQ(-ENOMEM, map_kernel_range_noflush(addr + 4 * PAGE_SIZE, 2 * PAGE_SIZE, PAGE_KERNEL, holey));
	VEXPECT_EQ(pages[0], vmalloc_to_page((void *)(addr + 4 * PAGE_SIZE)));

	unmap_kernel_range(addr, 6 * PAGE_SIZE);
	for (int i = 0; i < 6; i++)
		VEXPECT_EQ(0, mapping_level(addr + i * PAGE_SIZE));

	/* Tables without pages, one entry address per page. */
	pte_t *ptes[3];
	struct vm_struct *bare = alloc_vm_area(3 * PAGE_SIZE, ptes);
	VASSERT_TRUE(bare != nullptr);
	for (int i = 0; i < 3; i++) {
		unsigned long a = (unsigned long)bare->addr + i * PAGE_SIZE;
		pmd_t *pmd = pmd_offset(pud_offset(pgd_offset_k(a), a), a);
		VEXPECT_EQ(pte_offset_kernel(pmd, a), ptes[i]);
		VEXPECT_TRUE(pte_none(*ptes[i]));
	}
	free_vm_area(bare);
	free_vm_area(vm);
	for (int i = 0; i < 4; i++)
		__free_page(pages[i]);
}

VTEST(vmalloc_map, ioremap_uses_huge_entries_where_allowed)
{
	REQUIRE_VMALLOC();
	bool nohuge = strstr(boot_command_line, "nohugeiomap") != nullptr;

	/* 2 MiB of RAM at a 2 MiB-aligned address, mapped a second time. */
	struct page *block = alloc_pages(GFP_KERNEL | __GFP_NOWARN, 9);
	if (!block)
		VSKIP("no free 2 MiB block: too little memory");
	phys_addr_t phys = page_to_phys(block);
	*(unsigned long *)page_address(block + 300) = 0x1234abcd;

	struct vm_struct *vm = get_vm_area(2UL << 20, VM_AREA_IOREMAP);
	VASSERT_TRUE(vm != nullptr);
	unsigned long addr = (unsigned long)vm->addr;
	VEXPECT_EQ(0UL, addr % (2UL << 20));
	VASSERT_EQ(0, ioremap_page_range(addr, addr + (2UL << 20), phys, PAGE_KERNEL));
	VEXPECT_EQ(nohuge || !cpu_has_pse() ? 1 : 2, mapping_level(addr));
	VEXPECT_EQ(0x1234abcdUL, *(volatile unsigned long *)(addr + 300 * PAGE_SIZE));
	/* Unmapping clears the huge entry without looking below it. */
	free_vm_area(vm);
	VEXPECT_EQ(0, mapping_level(addr));
	__free_pages(block, 9);

	/* A whole 1 GiB, aligned on both sides: one upper-level entry (nothing is read through it). */
	vm = get_vm_area(1UL << 30, VM_AREA_IOREMAP);
	VASSERT_TRUE(vm != nullptr);
	addr = (unsigned long)vm->addr;
	VASSERT_EQ(0, ioremap_page_range(addr, addr + (1UL << 30), 0, PAGE_KERNEL_IO));
	int expect = nohuge ? 1 : cpu_has_gbpages() ? 3 : cpu_has_pse() ? 2 : 1;
	VEXPECT_EQ(expect, mapping_level(addr));
	VEXPECT_EQ(expect, mapping_level(addr + (1UL << 30) - PAGE_SIZE));
	free_vm_area(vm);
	VEXPECT_EQ(0, mapping_level(addr));
	purge_all();
}

/* Executable areas give their pages back with ordinary direct-map entries. */
VTEST(vmalloc, executable_areas_reset_the_direct_map_on_free)
{
	REQUIRE_VMALLOC();
	enum { NPAGES = 3 };
	unsigned char *text = (unsigned char *)vmalloc_exec(NPAGES * PAGE_SIZE);
	VASSERT_TRUE(text != nullptr);
	struct page *pages[NPAGES];
	for (int i = 0; i < NPAGES; i++) {
		pages[i] = vmalloc_to_page(text + i * PAGE_SIZE);
		VASSERT_TRUE(pages[i] != nullptr);
	}
	vfree(text);
	for (int i = 0; i < NPAGES; i++) {
		unsigned int level;
		unsigned long addr = (unsigned long)page_address(pages[i]);
		pte_t *pte = lookup_address(addr, &level);
		VASSERT_TRUE(pte != nullptr);
		VEXPECT_TRUE(pte_present(*pte)) << "page " << i;
		VEXPECT_TRUE(pte_flags(*pte) & _PAGE_RW) << "page " << i;
		VEXPECT_EQ(__supported_pte_mask & _PAGE_NX, pte_flags(*pte) & _PAGE_NX) << "page " << i;
	}
	/* The area's own addresses are gone. */
	VEXPECT_EQ(nullptr, vmalloc_to_page(text));
}
