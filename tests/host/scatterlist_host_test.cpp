/*
 * Scatter-gather lists on the host only: failing allocations part way
 * through the default tables, lists with their own pages and the pool
 * set-up; which pool serves a chunk; warnings; and the fatal misuses.
 */
#include <vtest.h>
#include <vemro/scatterlist.h>
#include <vemro/errno.h>
#include <vemro/kernel.h>
#include <vemro/string.h>
#include <vemro/mm.h>
#include "host_hooks.h"
#include "../cases/test_pages.h"

namespace {

/* A pool chunk taken while the object allocator fails: only the pool's reserve can serve it. */
struct scatterlist *from_reserve(unsigned int nents)
{
	vemro_host_alloc_fail_after(0);
	struct scatterlist *sgl = sg_pool_alloc(nents, GFP_ATOMIC);
	vemro_host_alloc_fail_after(-1);
	return sgl;
}

/* Takes chunks of nents entries from the reserve until it is empty (at most 4); the count. */
int drain(unsigned int nents, struct scatterlist **out)
{
	int n = 0;

	while (n < 4 && (out[n] = from_reserve(nents)))
		n++;
	return n;
}

} // namespace

TEST(scatterlist_host, default_table_failure_returns_its_pages)
{
	test_boot_pages();
	unsigned long before = test_free_pages();
	struct sg_table t;

	/* 300 entries: two page-sized arrays, then 46 entries from the object allocator, which fails. */
	vemro_host_alloc_fail_after(0);
	EXPECT_EQ(-ENOMEM, sg_alloc_table(&t, 300, GFP_KERNEL));
	vemro_host_alloc_fail_after(-1);
	EXPECT_EQ(nullptr, t.sgl);
	EXPECT_EQ(before, test_free_pages());

	ASSERT_EQ(0, sg_alloc_table(&t, 300, GFP_KERNEL));
	EXPECT_EQ(before - 2, test_free_pages());
	EXPECT_EQ(300, sg_nents(t.sgl));
	sg_free_table(&t);
	EXPECT_EQ(before, test_free_pages());

	/* The entry array of a list with its own pages fails first: no page is taken. */
	vemro_host_alloc_fail_after(0);
	EXPECT_EQ(nullptr, sgl_alloc(3 * 4096, GFP_KERNEL, nullptr));
	vemro_host_alloc_fail_after(-1);
	EXPECT_EQ(before, test_free_pages());

	/* A page-array build whose table cannot be allocated. */
	struct page *pages[] = {pfn_to_page(40), pfn_to_page(50)};
	vemro_host_alloc_fail_after(0);
	EXPECT_EQ(-ENOMEM, sg_alloc_table_from_pages(&t, pages, 2, 0, 8192, GFP_KERNEL));
	vemro_host_alloc_fail_after(-1);
	EXPECT_EQ(nullptr, t.sgl);
}

TEST(scatterlist_host, pool_set_up_undoes_itself_on_failure)
{
	/* Each pool: its cache, the pool record, its reserve array and two reserved chunks. */
	const char *names[] = {"sgpool-8", "sgpool-16", "sgpool-32", "sgpool-64", "sgpool-128"};
	for (int n = 0; n < 25; n++) {
		vemro_host_reset_reports();
		vemro_host_alloc_fail_after(n);
		EXPECT_EQ(-ENOMEM, sg_pool_init()) << "failing allocation " << n;
		vemro_host_alloc_fail_after(-1);
		char want[64];
		snprintf(want, sizeof(want), "SG_POOL: can't init sg %s %s\n", n % 5 ? "mempool" : "slab", names[n / 5]);
		EXPECT_NE(nullptr, strstr(vemro_host_log(), want)) << vemro_host_log();
	}
	/* Nothing was left behind (the leak checker sees it at exit), and a later set-up works. */
	vemro_host_alloc_fail_after(25);
	EXPECT_EQ(0, sg_pool_init());
	vemro_host_alloc_fail_after(-1);
	sg_pool_exit();
}

TEST(scatterlist_host, chunks_come_from_the_smallest_pool_that_fits)
{
	ASSERT_EQ(0, sg_pool_init());
	/* Each pool has a reserve of two chunks; sizes sharing a pool share its reserve. */
	static const struct {
		unsigned int a, b, third_same_pool;
	} pools[] = {{1, 8, 5}, {9, 16, 12}, {17, 32, 20}, {33, 64, 40}, {65, 128, 100}};
	struct scatterlist *held[10];
	int nheld = 0;
	unsigned int held_nents[10];
	for (const auto &p : pools) {
		for (unsigned int n : {p.a, p.b}) {
			held[nheld] = from_reserve(n);
			held_nents[nheld] = n;
			EXPECT_NE(nullptr, held[nheld]) << n << " entries";
			nheld++;
		}
		EXPECT_EQ(nullptr, from_reserve(p.third_same_pool)) << p.third_same_pool << " entries";
	}
	/* Chunks go back to the pool they came from: the reserves refill. */
	for (int i = 0; i < nheld; i++)
		sg_pool_free(held[i], held_nents[i]);
	for (const auto &p : pools) {
		struct scatterlist *x = from_reserve(p.third_same_pool);
		EXPECT_NE(nullptr, x) << p.third_same_pool << " entries";
		sg_pool_free(x, p.third_same_pool);
	}
	sg_pool_exit();
}

TEST(scatterlist_host, chained_table_failure_returns_chunks_to_their_pools)
{
	ASSERT_EQ(0, sg_pool_init());
	struct scatterlist first[4];
	struct sg_table t;

	/* 3 entries in the caller's chunk, then 127 + 127 in full chunks, then 46 (sgpool-64). */
	for (long n = 0; n < 3; n++) {
		/* With both reserves taken, a failing allocator fails the table. */
		struct scatterlist *r128[4], *r64[4];
		int n128 = drain(128, r128), n64 = drain(64, r64);
		ASSERT_EQ(2, n128);
		ASSERT_EQ(2, n64);

		t.sgl = first;
		vemro_host_alloc_fail_after(n);
		EXPECT_EQ(-ENOMEM, sg_alloc_table_chained(&t, 303, first, 4)) << "failing allocation " << n;
		vemro_host_alloc_fail_after(-1);

		/* The chunks built before the failure refilled their pool's reserve. */
		struct scatterlist *back[4];
		int nback = drain(128, back);
		EXPECT_EQ((int)n, nback) << "failing allocation " << n;
		EXPECT_EQ(0, drain(64, back + nback));
		for (int i = 0; i < nback; i++)
			sg_pool_free(back[i], 128);
		for (int i = 0; i < 2; i++) {
			sg_pool_free(r128[i], 128);
			sg_pool_free(r64[i], 64);
		}
	}
	t.sgl = first;
	ASSERT_EQ(0, sg_alloc_table_chained(&t, 303, first, 4));
	EXPECT_EQ(first, t.sgl);
	EXPECT_EQ(303, sg_nents(t.sgl));
	sg_free_table_chained(&t, 4);
	sg_pool_exit();
}

TEST(scatterlist_host, cursor_misuse_warns_and_stays_in_bounds)
{
	test_boot_pages();
	struct scatterlist sg[2];
	struct page *p = alloc_pages(GFP_KERNEL, 1);
	ASSERT_NE(nullptr, p);
	sg_init_table(sg, 2);
	sg_set_page(&sg[0], p, 100, 0);
	sg_set_page(&sg[1], p + 1, 100, 0);

	vemro_host_reset_reports();
	struct sg_mapping_iter m;
	sg_miter_start(&m, sg, 2, 0);
	EXPECT_EQ(1, vemro_host_warn_count()) << "a cursor without a direction";

	/* Claiming more than the piece is reported and counts as the whole piece. */
	ASSERT_TRUE(sg_miter_next(&m));
	m.consumed = 5000;
	ASSERT_TRUE(sg_miter_next(&m));
	EXPECT_EQ(2, vemro_host_warn_count());
	EXPECT_EQ(page_address(p + 1), m.addr);
	EXPECT_EQ(100u, m.length);
	EXPECT_FALSE(sg_miter_next(&m));
	sg_miter_stop(&m);

	struct sg_table t;
	struct page *pages[] = {p};
	EXPECT_EQ(-EINVAL, __sg_alloc_table_from_pages(&t, pages, 1, 0, 100, 4095, GFP_KERNEL));
	EXPECT_EQ(3, vemro_host_warn_count()) << "an unaligned segment limit";
	__free_pages(p, 1);
}

TEST(scatterlist_host, fatal_misuse)
{
	struct scatterlist sg[3];
	sg_init_table(sg, 3);
	sg_unmark_end(&sg[2]);
	EXPECT_DEATH(vtest_ignore(sg_last(sg, 3)), "kernel BUG");
	sg_mark_end(&sg[1]);
	EXPECT_DEATH(vtest_ignore(sg_last(sg, 3)), "kernel BUG") << "the list ends before the count";
	EXPECT_DEATH(sg_assign_page(&sg[0], (struct page *)0x1002), "kernel BUG");
	EXPECT_DEATH(vtest_ignore(sg_pool_alloc(129, GFP_ATOMIC)), "kernel BUG");
	struct sg_table t;
	EXPECT_DEATH(vtest_ignore(sg_alloc_table_chained(&t, 0, nullptr, 0)), "kernel BUG");
}
