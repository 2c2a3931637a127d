/*
 * Cost of vmalloc: a 1 MiB allocate+free pair reserves a range, takes 256
 * pages one by one, maps them, then unmaps them and queues the range for
 * the lazy purge, whose flushes are part of the steady state measured.
 */
#include <vemro/kbench.h>
#include <vemro/vmalloc.h>
#include <vemro/printk.h>

KBENCH(vmalloc)
{
	const unsigned long size = 1UL << 20;
	const u64 ops = 2000;

	/* Warm the page tables and the per-CPU page lists. */
	for (int i = 0; i < 100; i++) {
		void *p = vmalloc(size);
		if (!p) {
			pr_err("BENCH vmalloc: allocation failed\n");
			return;
		}
		vfree(p);
	}
	u64 t0 = kbench_clock();
	for (u64 i = 0; i < ops; i++)
		vfree(vmalloc(size));
	kbench_report("vmalloc(1 MiB)+vfree", kbench_clock() - t0, ops);
}
