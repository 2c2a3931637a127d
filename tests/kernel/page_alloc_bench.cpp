/*
 * Cost of page allocation: an order-0 allocate+free pair goes through the
 * per-CPU lists, an order-3 pair through the buddy lists.
 */
#include <vemro/kbench.h>
#include <vemro/gfp.h>
#include <vemro/mm.h>
#include <vemro/printk.h>

static void bench_pairs(const char *what, unsigned int order, u64 ops)
{
	/* Warm the lists first so the steady state is measured. */
	for (int i = 0; i < 1000; i++) {
		struct page *p = alloc_pages(GFP_KERNEL, order);
		if (!p) {
			pr_err("BENCH %s: allocation failed\n", what);
			return;
		}
		__free_pages(p, order);
	}
	u64 t0 = kbench_clock();
	for (u64 i = 0; i < ops; i++) {
		struct page *p = alloc_pages(GFP_KERNEL, order);
		__free_pages(p, order);
	}
	kbench_report(what, kbench_clock() - t0, ops);
}

KBENCH(page_alloc)
{
	bench_pairs("order-0 allocate+free (per-CPU lists)", 0, 20000);
	bench_pairs("order-3 allocate+free (buddy lists)", 3, 20000);
}
