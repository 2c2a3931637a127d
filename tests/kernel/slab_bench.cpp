/*
 * Cost of object allocation: an allocate+free pair of one cache on the
 * per-CPU fast path, and kmalloc(64)+kfree, whose constant size picks the
 * cache inline.
 */
#include <vemro/kbench.h>
#include <vemro/slab.h>
#include <vemro/printk.h>

static void bench_cache_pairs(struct kmem_cache *s, u64 ops)
{
	/* Warm: the CPU slab is in place and its free list filled. */
	for (int i = 0; i < 1000; i++)
		kmem_cache_free(s, kmem_cache_alloc(s, GFP_KERNEL));
	u64 t0 = kbench_clock();
	for (u64 i = 0; i < ops; i++) {
		void *p = kmem_cache_alloc(s, GFP_KERNEL);
		kmem_cache_free(s, p);
	}
	kbench_report("kmem_cache_alloc+kmem_cache_free (fast path)", kbench_clock() - t0, ops);
}

static void bench_kmalloc_pairs(u64 ops)
{
	for (int i = 0; i < 1000; i++)
		kfree(kmalloc(64, GFP_KERNEL));
	u64 t0 = kbench_clock();
	for (u64 i = 0; i < ops; i++) {
		void *p = kmalloc(64, GFP_KERNEL);
		kfree(p);
	}
	kbench_report("kmalloc(64)+kfree", kbench_clock() - t0, ops);
}

KBENCH(slab)
{
	if (!slab_is_available()) {
		pr_err("BENCH slab: no allocator\n");
		return;
	}
	struct kmem_cache *s = kmem_cache_create("bench_objects", 64, 8, 0, nullptr);
	if (!s) {
		pr_err("BENCH slab: no cache\n");
		return;
	}
	bench_cache_pairs(s, 20000);
	bench_kmalloc_pairs(20000);
	kmem_cache_destroy(s);
}
