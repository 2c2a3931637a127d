/* Generic radix trees over real pages from the page allocator. */
#include <vtest.h>
#include <vemro/generic-radix-tree.h>
#include <vemro/string.h>
#include "test_pages.h"

namespace {

struct rec12 {
	u32 a, b, c;
};

} // namespace

VTEST(genradix, grows_from_a_leaf_keeping_its_page)
{
	test_boot_pages();
	struct __genradix r = {nullptr};
	unsigned long before = test_free_pages();

	VEXPECT_EQ(nullptr, __genradix_ptr(&r, 0));
	u8 *first = (u8 *)__genradix_ptr_alloc(&r, 0, GFP_KERNEL);
	VASSERT_NE(nullptr, first);
	VEXPECT_EQ(0ul, (unsigned long)r.root & 7); /* depth 0: a leaf */
	VEXPECT_EQ(first + 100, __genradix_ptr(&r, 100));
	VEXPECT_EQ(nullptr, __genradix_ptr(&r, 4096));
	first[5] = 0x5a;

	/* The next page needs an interior node; the old leaf becomes child 0. */
	u8 *second = (u8 *)__genradix_ptr_alloc(&r, 4096, GFP_KERNEL);
	VASSERT_NE(nullptr, second);
	VEXPECT_EQ(1ul, (unsigned long)r.root & 7);
	VEXPECT_EQ(first, __genradix_ptr(&r, 0));
	VEXPECT_EQ(0x5a, first[5]);
	VEXPECT_EQ(0, second[7]); /* new pages are zeroed */
	VEXPECT_NE(first, second);

	/* Far offsets deepen the tree without moving anything. */
	const size_t far = (size_t)1 << 40;
	u8 *deep = (u8 *)__genradix_ptr_alloc(&r, far + 3, GFP_KERNEL);
	VASSERT_NE(nullptr, deep);
	VEXPECT_EQ(4ul, (unsigned long)r.root & 7);
	VEXPECT_EQ(first, __genradix_ptr(&r, 0));
	VEXPECT_EQ(second, __genradix_ptr(&r, 4096));
	VEXPECT_EQ(deep, __genradix_ptr(&r, far + 3));
	VEXPECT_EQ(nullptr, __genradix_ptr(&r, far + 4096));

	__genradix_free(&r);
	VEXPECT_EQ(nullptr, __genradix_ptr(&r, 0));
	VEXPECT_EQ(before, test_free_pages());
}

VTEST(genradix, typed_objects_never_straddle_pages)
{
	test_boot_pages();
	genradix<rec12> r;
	genradix_init(&r);
	const size_t per_page = genradix_objs_per_page<rec12>();
	VEXPECT_EQ((size_t)341, per_page);

	const size_t idx[] = {0, 1, per_page - 1, per_page, 5000, 300000};
	for (size_t i : idx) {
		rec12 *p = genradix_ptr_alloc(&r, i, GFP_KERNEL);
		VASSERT_NE(nullptr, p) << "index " << i;
		VEXPECT_LE(((unsigned long)p & (PAGE_SIZE - 1)) + sizeof(rec12), PAGE_SIZE) << "index " << i;
		p->a = (u32)i;
		p->c = (u32)~i;
	}
	for (size_t i : idx) {
		rec12 *p = genradix_ptr(&r, i);
		VASSERT_NE(nullptr, p);
		VEXPECT_EQ((u32)i, p->a);
		VEXPECT_EQ((u32)~i, p->c);
	}
	/* The last object of a page and the first of the next are a page apart in offset. */
	VEXPECT_EQ(genradix_idx_to_offset<rec12>(per_page), (size_t)PAGE_SIZE);
	VEXPECT_EQ(nullptr, genradix_ptr(&r, 4000 * per_page));
	genradix_free(&r);
}

VTEST(genradix, iteration_skips_missing_pages)
{
	test_boot_pages();
	genradix<u64> r;
	genradix_init(&r);
	const size_t per_page = genradix_objs_per_page<u64>();
	/* Pages 700 and 1500; growth keeps the first leaf as page 0. */
	*genradix_ptr_alloc(&r, 700 * per_page + 2, GFP_KERNEL) = 11;
	*genradix_ptr_alloc(&r, 1500 * per_page, GFP_KERNEL) = 22;

	/* From page 512: its subtree exists but the page does not. */
	struct genradix_iter it = genradix_iter_init(&r, 512 * per_page);
	u64 *p = genradix_iter_peek(&it, &r);
	VASSERT_NE(nullptr, p);
	VEXPECT_EQ(700 * per_page, it.pos);
	VEXPECT_EQ(0u, *p);

	size_t seen = 0, last_pos = 0;
	u64 sum = 0;
	for (; (p = genradix_iter_peek(&it, &r)); genradix_iter_advance(&it, &r)) {
		seen++;
		sum += *p;
		last_pos = it.pos;
	}
	VEXPECT_EQ(2 * per_page, seen); /* every slot of the two pages */
	VEXPECT_EQ(33u, sum);
	VEXPECT_EQ(1501 * per_page - 1, last_pos);
	genradix_free(&r);
}

VTEST(genradix, prealloc_covers_the_range)
{
	test_boot_pages();
	struct __genradix r = {nullptr};
	unsigned long before = test_free_pages();
	VEXPECT_EQ(0, __genradix_prealloc(&r, 10 * PAGE_SIZE + 1, GFP_KERNEL));
	for (size_t off = 0; off < 11 * PAGE_SIZE; off += 512)
		VEXPECT_NE(nullptr, __genradix_ptr(&r, off)) << "offset " << off;
	VEXPECT_EQ(nullptr, __genradix_ptr(&r, 11 * PAGE_SIZE));
	/* 11 leaves and one interior node. */
	VEXPECT_EQ(before - 12, test_free_pages());
	__genradix_free(&r);
	VEXPECT_EQ(before, test_free_pages());
}
