/*
 * The XArray: the shapes and results its callers rely on, then long
 * random sequences of every operation checked after each step against a
 * model of the entries (index ranges with their marks), with the whole
 * tree's structure verified.
 */
#include <vtest.h>
#include <vemro/xarray.h>
#include <vemro/errno.h>
#include "xarray_model.h"

using namespace xa_test;

namespace {

const char *check_xa(const struct xarray *xa)
{
	static tree_listing<2048> out;

	return check_tree(xa, tree_kind::xarray, &out);
}

struct xa_node *head_node(const struct xarray *xa)
{
	return xa_is_node(xa->xa_head) ? xa_to_node(xa->xa_head) : nullptr;
}

} // namespace

VTEST(xarray, entry_encoding)
{
	void *v = xa_mk_value(12345);

	VEXPECT_TRUE(xa_is_value(v));
	VEXPECT_EQ(12345ul, xa_to_value(v));
	VEXPECT_EQ(0x6073ul, (unsigned long)xa_mk_value(0x3039));
	VEXPECT_EQ((unsigned long)LONG_MAX, xa_to_value(xa_mk_value(LONG_MAX)));
	VEXPECT_EQ(1026ul, (unsigned long)XA_RETRY_ENTRY);
	VEXPECT_EQ(1030ul, (unsigned long)XA_ZERO_ENTRY);
	VEXPECT_TRUE(xa_is_sibling(xa_mk_sibling(62)));
	VEXPECT_FALSE(xa_is_sibling(xa_mk_internal(63)));
	VEXPECT_TRUE(xa_is_advanced(xa_mk_sibling(0)));
	VEXPECT_TRUE(xa_is_advanced(XA_RETRY_ENTRY));
	VEXPECT_FALSE(xa_is_advanced(XA_ZERO_ENTRY));
	/* Error entries sit above 4096 too: they must not pass for nodes. */
	VEXPECT_TRUE(xa_is_err(XA_ERROR(-ENOMEM)));
	VEXPECT_FALSE(xa_is_node(XA_ERROR(-ENOMEM)));
	VEXPECT_FALSE(xa_is_node(XA_ERROR(-MAX_ERRNO)));
	VEXPECT_EQ(-EBUSY, xa_err(XA_ERROR(-EBUSY)));
	VEXPECT_EQ(0, xa_err(XA_ZERO_ENTRY));
	VEXPECT_TRUE(xa_is_node(xa_mk_node((struct xa_node *)&test_objects[0])));
	VEXPECT_EQ(3u, xa_pointer_tag(xa_tag_pointer(&test_objects[1], 3)));
	VEXPECT_EQ((void *)&test_objects[1], xa_untag_pointer(xa_tag_pointer(&test_objects[1], 3)));
	/* Flags others read. */
	VEXPECT_EQ((gfp_t)(4 | (1U << 23)), XA_FLAGS_ALLOC);
	VEXPECT_EQ((gfp_t)(4 | 8), XA_FLAGS_ALLOC1);
	VEXPECT_EQ((gfp_t)(1U << 25), XA_FLAGS_MARK(XA_MARK_2));
}

VTEST(xarray, refuses_advanced_entries)
{
	DEFINE_XARRAY(xa);
	DEFINE_XARRAY_ALLOC(xaa);
	u32 id = 77;
	void *bad[] = {xa_mk_sibling(0), xa_mk_sibling(5), XA_RETRY_ENTRY};

	for (void *e : bad) {
		VEXPECT_EQ(-EINVAL, xa_err(xa_store(&xa, 3, e, GFP_KERNEL)));
		VEXPECT_EQ(-EINVAL, xa_err(xa_cmpxchg(&xa, 3, nullptr, e, GFP_KERNEL)));
		VEXPECT_EQ(-EINVAL, xa_insert(&xa, 3, e, GFP_KERNEL));
		VEXPECT_EQ(-EINVAL, xa_alloc(&xaa, &id, e, xa_limit_32b, GFP_KERNEL));
		VEXPECT_EQ(-EINVAL, xa_err(xa_store_range(&xa, 1, 9, e, GFP_KERNEL)));
	}
	/* store_range also refuses the zero entry (any internal entry) and an empty range. */
	VEXPECT_EQ(-EINVAL, xa_err(xa_store_range(&xa, 1, 9, XA_ZERO_ENTRY, GFP_KERNEL)));
	VEXPECT_EQ(-EINVAL, xa_err(xa_store_range(&xa, 9, 8, xa_mk_value(1), GFP_KERNEL)));
	/* Allocation needs free tracking. */
	VEXPECT_EQ(-EINVAL, xa_alloc(&xa, &id, xa_mk_value(1), xa_limit_32b, GFP_KERNEL));
	VEXPECT_EQ(77u, id);
	VEXPECT_TRUE(xa_empty(&xa));
	VEXPECT_TRUE(xa_empty(&xaa));
}

VTEST(xarray, index_0_lives_in_the_head)
{
	DEFINE_XARRAY(xa);
	void *e = xa_mk_value(5);

	/* A one-entry array at index 0 needs no node: this runs without an allocator. */
	VEXPECT_EQ(nullptr, xa_store(&xa, 0, e, GFP_KERNEL));
	VEXPECT_EQ(e, xa.xa_head);
	VEXPECT_EQ(e, xa_load(&xa, 0));
	VEXPECT_EQ(nullptr, xa_load(&xa, 1));
	VEXPECT_EQ(nullptr, xa_load(&xa, ULONG_MAX));
	xa_set_mark(&xa, 0, XA_MARK_1);
	VEXPECT_TRUE(xa_get_mark(&xa, 0, XA_MARK_1));
	VEXPECT_TRUE(xa_marked(&xa, XA_MARK_1));
	VEXPECT_FALSE(xa_get_mark(&xa, 1, XA_MARK_1));
	unsigned long index = 0;
	VEXPECT_EQ(e, xa_find(&xa, &index, ULONG_MAX, XA_MARK_1));
	VEXPECT_EQ(nullptr, xa_find_after(&xa, &index, ULONG_MAX, XA_PRESENT));
	VEXPECT_EQ(e, xa_cmpxchg(&xa, 0, e, &test_objects[0], GFP_KERNEL));
	VEXPECT_EQ(-EBUSY, xa_insert(&xa, 0, e, GFP_KERNEL));
	/* The replacement keeps the mark; erasing clears it. */
	VEXPECT_TRUE(xa_get_mark(&xa, 0, XA_MARK_1));
	VEXPECT_EQ((void *)&test_objects[0], xa_erase(&xa, 0));
	VEXPECT_FALSE(xa_marked(&xa, XA_MARK_1));
	VEXPECT_TRUE(xa_empty(&xa));
}

VTEST(xarray, grows_and_shrinks_back_into_the_head)
{
	XA_NEED_NODES();
	DEFINE_XARRAY(xa);
	long base = live_nodes();
	void *a = xa_mk_value(1), *b = ptr_entry(1);

	xa_store(&xa, 0, a, GFP_KERNEL);
	VEXPECT_EQ(nullptr, xa_store(&xa, 1, b, GFP_KERNEL));
	struct xa_node *leaf = head_node(&xa);
	VASSERT_NE(nullptr, leaf);
	VEXPECT_EQ(0, leaf->shift);
	VEXPECT_EQ(2, leaf->count);
	VEXPECT_EQ(1, leaf->nr_values);
	VEXPECT_STREQ(nullptr, check_xa(&xa));

	VEXPECT_EQ(b, xa_erase(&xa, 1));
	VEXPECT_EQ(a, xa.xa_head);
	if (base >= 0) {
		VEXPECT_EQ(base, live_nodes());
	}

	/* Index 64 needs a shift-6 root; 4096 one of shift 12. */
	xa_store(&xa, 64, b, GFP_KERNEL);
	VEXPECT_EQ(6, head_node(&xa)->shift);
	xa_store(&xa, 4096, b, GFP_KERNEL);
	VEXPECT_EQ(12, head_node(&xa)->shift);
	xa_store(&xa, ULONG_MAX, b, GFP_KERNEL);
	VEXPECT_EQ(60, head_node(&xa)->shift);
	VEXPECT_STREQ(nullptr, check_xa(&xa));
	xa_erase(&xa, ULONG_MAX);
	xa_erase(&xa, 4096);
	xa_erase(&xa, 64);
	VEXPECT_EQ(a, xa.xa_head);
	xa_destroy(&xa);
	if (base >= 0) {
		VEXPECT_EQ(base, live_nodes());
	}
}

VTEST(xarray, zero_entry_reads_as_null_but_occupies)
{
	XA_NEED_NODES();
	DEFINE_XARRAY(xa);
	unsigned long index = 0;

	const unsigned long at_list1[] = {0ul, 5ul, 1ul << 40};
	for (unsigned long at : at_list1) {
		VEXPECT_EQ(0, xa_reserve(&xa, at, GFP_KERNEL));
		/* Never in the head, even at index 0. */
		VEXPECT_NE(XA_ZERO_ENTRY, xa.xa_head);
		VEXPECT_EQ(nullptr, xa_load(&xa, at));
		VEXPECT_EQ(-EBUSY, xa_insert(&xa, at, xa_mk_value(1), GFP_KERNEL));
		index = 0;
		VEXPECT_EQ(nullptr, xa_find(&xa, &index, ULONG_MAX, XA_PRESENT));
		xa_release(&xa, at);
		VEXPECT_EQ(0, xa_insert(&xa, at, xa_mk_value(2), GFP_KERNEL));
		/* Releasing a used reservation does nothing. */
		xa_release(&xa, at);
		VEXPECT_EQ(xa_mk_value(2), xa_load(&xa, at));
		xa_erase(&xa, at);
		VEXPECT_STREQ(nullptr, check_xa(&xa));
	}
	VEXPECT_TRUE(xa_empty(&xa));
}

VTEST(xarray, allocation)
{
	XA_NEED_NODES();
	DEFINE_XARRAY_ALLOC(xa0);
	DEFINE_XARRAY_ALLOC1(xa1);
	u32 id;

	VEXPECT_EQ(0, xa_alloc(&xa0, &id, xa_mk_value(0), xa_limit_32b, GFP_KERNEL));
	VEXPECT_EQ(0u, id);
	VEXPECT_EQ(0, xa_alloc(&xa1, &id, xa_mk_value(0), xa_limit_32b, GFP_KERNEL));
	VEXPECT_EQ(1u, id);
	VEXPECT_EQ(0, xa_alloc(&xa1, &id, nullptr, xa_limit_32b, GFP_KERNEL));
	VEXPECT_EQ(2u, id);
	/* A null entry reserves its index. */
	VEXPECT_EQ(nullptr, xa_load(&xa1, 2));
	VEXPECT_EQ(-EBUSY, xa_insert(&xa1, 2, xa_mk_value(9), GFP_KERNEL));
	VEXPECT_EQ(0, xa_alloc(&xa1, &id, nullptr, xa_limit_32b, GFP_KERNEL));
	VEXPECT_EQ(3u, id);
	/* Erasing frees; storing null keeps the index allocated. */
	xa_erase(&xa1, 2);
	xa_store(&xa1, 3, nullptr, GFP_KERNEL);
	VEXPECT_FALSE(xa_get_mark(&xa1, 3, XA_FREE_MARK));
	VEXPECT_TRUE(xa_get_mark(&xa1, 2, XA_FREE_MARK));
	VEXPECT_EQ(0, xa_alloc(&xa1, &id, nullptr, xa_limit_32b, GFP_KERNEL));
	VEXPECT_EQ(2u, id);
	/* A limit: three ids, then -EBUSY without touching *id. */
	for (u32 want = 5; want <= 7; want++) {
		VEXPECT_EQ(0, xa_alloc(&xa1, &id, xa_mk_value(want), XA_LIMIT(5, 7), GFP_KERNEL));
		VEXPECT_EQ(want, id);
	}
	id = 99;
	VEXPECT_EQ(-EBUSY, xa_alloc(&xa1, &id, xa_mk_value(8), XA_LIMIT(5, 7), GFP_KERNEL));
	VEXPECT_EQ(99u, id);
	VEXPECT_EQ(-EBUSY, xa_alloc(&xa1, &id, xa_mk_value(8), XA_LIMIT(9, 8), GFP_KERNEL));
	/* Allocations far out, and the shrink back. */
	VEXPECT_EQ(0, xa_alloc(&xa0, &id, xa_mk_value(1), XA_LIMIT(UINT_MAX, UINT_MAX), GFP_KERNEL));
	VEXPECT_EQ(UINT_MAX, id);
	VEXPECT_STREQ(nullptr, check_xa(&xa0));
	VEXPECT_STREQ(nullptr, check_xa(&xa1));
	/* Shrinking to the entry at 0 leaves no free index in the head. */
	xa_erase(&xa0, UINT_MAX);
	VEXPECT_EQ(xa_mk_value(0), xa0.xa_head);
	VEXPECT_FALSE(xa_marked(&xa0, XA_FREE_MARK));
	VEXPECT_STREQ(nullptr, check_xa(&xa0));
	xa_erase(&xa0, 0);
	VEXPECT_TRUE(xa_empty(&xa0));
	VEXPECT_EQ(0, xa_alloc(&xa0, &id, xa_mk_value(1), xa_limit_32b, GFP_KERNEL));
	VEXPECT_EQ(0u, id);
	/* A mark on the reservation of index 0 goes with it when the tree shrinks away. */
	xa_destroy(&xa1);
	VEXPECT_EQ(0, xa_alloc(&xa1, &id, xa_mk_value(1), xa_limit_32b, GFP_KERNEL));
	xa_set_mark(&xa1, 0, XA_MARK_1);
	VEXPECT_TRUE(xa_marked(&xa1, XA_MARK_1));
	xa_erase(&xa1, id);
	VEXPECT_TRUE(xa_empty(&xa1));
	VEXPECT_FALSE(xa_marked(&xa1, XA_MARK_1));
	VEXPECT_STREQ(nullptr, check_xa(&xa1));
	xa_destroy(&xa0);
	xa_destroy(&xa1);
	/* Destroy restores the initial free summary: index 0 free, or reserved. */
	VEXPECT_TRUE(xa_marked(&xa0, XA_FREE_MARK));
	VEXPECT_FALSE(xa_marked(&xa1, XA_FREE_MARK));
	VEXPECT_EQ(0, xa_alloc(&xa1, &id, xa_mk_value(1), xa_limit_32b, GFP_KERNEL));
	VEXPECT_EQ(1u, id);
	xa_destroy(&xa1);
}

VTEST(xarray, cyclic_allocation_wraps)
{
	XA_NEED_NODES();
	DEFINE_XARRAY_ALLOC(xa);
	u32 id, next = 2;
	struct {
		int ret;
		u32 id;
	} want[] = {{0, 2}, {0, 3}, {1, 0}, {0, 1}, {-EBUSY, 0}};

	for (auto &w : want) {
		id = 1234;
		VEXPECT_EQ(w.ret, xa_alloc_cyclic(&xa, &id, xa_mk_value(1), XA_LIMIT(0, 3), &next, GFP_KERNEL));
		if (w.ret >= 0) {
			VEXPECT_EQ(w.id, id);
		}
	}
	VEXPECT_EQ(2u, next);
	xa_erase(&xa, 1);
	/* *next beyond the last free index: wraps to the limit's min. */
	next = 3;
	VEXPECT_EQ(1, xa_alloc_cyclic(&xa, &id, xa_mk_value(1), XA_LIMIT(0, 3), &next, GFP_KERNEL));
	VEXPECT_EQ(1u, id);
	xa_destroy(&xa);

	/* Handing out 0xffffffff wraps *next to 0 and flags it; the next success reports 1. */
	next = UINT_MAX;
	VEXPECT_EQ(0, xa_alloc_cyclic(&xa, &id, xa_mk_value(1), xa_limit_32b, &next, GFP_KERNEL));
	VEXPECT_EQ(UINT_MAX, id);
	VEXPECT_EQ(0u, next);
	VEXPECT_TRUE(xa.xa_flags & XA_FLAGS_ALLOC_WRAPPED);
	VEXPECT_EQ(1, xa_alloc_cyclic(&xa, &id, xa_mk_value(1), xa_limit_32b, &next, GFP_KERNEL));
	VEXPECT_EQ(0u, id);
	VEXPECT_FALSE(xa.xa_flags & XA_FLAGS_ALLOC_WRAPPED);
	VEXPECT_EQ(0, xa_alloc_cyclic(&xa, &id, xa_mk_value(1), xa_limit_32b, &next, GFP_KERNEL));
	VEXPECT_EQ(1u, id);
	VEXPECT_STREQ(nullptr, check_xa(&xa));
	xa_destroy(&xa);
}

VTEST(xarray, multi_index_entries)
{
	XA_NEED_NODES();
	DEFINE_XARRAY(xa);
	void *e = ptr_entry(7);
	XA_STATE_ORDER(xas, &xa, 130, 7);

	/* Order 7 at 128: two slots of a shift-6 node, the second a sibling. */
	xas_lock(&xas);
	VEXPECT_EQ(nullptr, xas_store(&xas, e));
	xas_unlock(&xas);
	struct xa_node *root = head_node(&xa);
	VASSERT_NE(nullptr, root);
	VEXPECT_EQ(6, root->shift);
	VEXPECT_EQ(e, root->slots[2]);
	VEXPECT_EQ(xa_mk_sibling(2), root->slots[3]);
	VEXPECT_EQ(2, root->count);
	const unsigned long i_list2[] = {128ul, 129ul, 191ul, 192ul, 255ul};
	for (unsigned long i : i_list2)
		VEXPECT_EQ(e, xa_load(&xa, i)) << "index " << i;
	VEXPECT_EQ(nullptr, xa_load(&xa, 127));
	VEXPECT_EQ(nullptr, xa_load(&xa, 256));

	unsigned long index = 128;
	VEXPECT_EQ(nullptr, xa_find_after(&xa, &index, ULONG_MAX, XA_PRESENT));
	xa_store(&xa, 300, xa_mk_value(3), GFP_KERNEL);
	VEXPECT_EQ(xa_mk_value(3), xa_find_after(&xa, &index, ULONG_MAX, XA_PRESENT));
	VEXPECT_EQ(300ul, index);
	index = 200;
	VEXPECT_EQ(e, xa_find(&xa, &index, ULONG_MAX, XA_PRESENT));
	VEXPECT_EQ(200ul, index);

	/* A mark set through any index belongs to the entry. */
	xa_set_mark(&xa, 250, XA_MARK_2);
	VEXPECT_TRUE(xa_get_mark(&xa, 128, XA_MARK_2));
	index = 0;
	VEXPECT_EQ(e, xa_find(&xa, &index, ULONG_MAX, XA_MARK_2));
	VEXPECT_EQ(128ul, index);
	VEXPECT_EQ(nullptr, xa_find_after(&xa, &index, ULONG_MAX, XA_MARK_2));

	/* Storing at one index replaces the whole entry, keeping its marks. */
	xa_store(&xa, 200, xa_mk_value(9), GFP_KERNEL);
	VEXPECT_EQ(xa_mk_value(9), xa_load(&xa, 128));
	VEXPECT_EQ(xa_mk_value(9), xa_load(&xa, 255));
	VEXPECT_TRUE(xa_get_mark(&xa, 129, XA_MARK_2));
	VEXPECT_EQ(2, root->nr_values);
	/* Erasing one index erases it all. */
	xa_erase(&xa, 255);
	VEXPECT_EQ(nullptr, xa_load(&xa, 128));
	VEXPECT_FALSE(xa_marked(&xa, XA_MARK_2));
	VEXPECT_STREQ(nullptr, check_xa(&xa));
	xa_destroy(&xa);
}

VTEST(xarray, store_range_uses_aligned_blocks)
{
	XA_NEED_NODES();
	DEFINE_XARRAY(xa);
	void *e = xa_mk_value(42);
	test_rng rng(11);

	/* The whole index space: slot 0 and 15 siblings of a shift-60 root. */
	VEXPECT_EQ(nullptr, xa_store_range(&xa, 0, ULONG_MAX, e, GFP_KERNEL));
	struct xa_node *root = head_node(&xa);
	VASSERT_NE(nullptr, root);
	VEXPECT_EQ(60, root->shift);
	VEXPECT_EQ(e, root->slots[0]);
	for (unsigned int s = 1; s < 16; s++)
		VEXPECT_EQ(xa_mk_sibling(0), root->slots[s]) << "slot " << s;
	VEXPECT_EQ(nullptr, root->slots[16]);
	VEXPECT_EQ(16, root->count);
	VEXPECT_EQ(16, root->nr_values);
	for (int i = 0; i < 50; i++)
		VEXPECT_EQ(e, xa_load(&xa, rng.next()));
	VEXPECT_STREQ(nullptr, check_xa(&xa));
	VEXPECT_EQ(nullptr, xa_store_range(&xa, 0, ULONG_MAX, nullptr, GFP_KERNEL));
	VEXPECT_TRUE(xa_empty(&xa));

	/* An odd range: every index inside, nothing outside, a valid tree. */
	VEXPECT_EQ(nullptr, xa_store_range(&xa, 3, 200, e, GFP_KERNEL));
	VEXPECT_STREQ(nullptr, check_xa(&xa));
	for (unsigned long i = 0; i < 260; i++)
		VEXPECT_EQ(i >= 3 && i <= 200 ? e : nullptr, xa_load(&xa, i)) << "index " << i;
	unsigned long index = 0, n = 0;
	void *entry;
	xa_for_each(&xa, index, entry)
		n++;
	/* 3, 4-7, 8-15, 16-31, 32-63, 64-127, 128-191, 192-199, 200. */
	VEXPECT_EQ(9ul, n);
	xa_store_range(&xa, 3, 200, nullptr, GFP_KERNEL);
	VEXPECT_TRUE(xa_empty(&xa));
}

VTEST(xarray, largest_index_terminates_walks)
{
	XA_NEED_NODES();
	DEFINE_XARRAY(xa);
	void *e = ptr_entry(3), *entry;
	unsigned long index = ULONG_MAX;
	int n = 0;

	xa_store(&xa, ULONG_MAX, e, GFP_KERNEL);
	xa_store(&xa, ULONG_MAX - 64, e, GFP_KERNEL);
	VEXPECT_EQ(nullptr, xa_find_after(&xa, &index, ULONG_MAX, XA_PRESENT));
	index = ULONG_MAX;
	VEXPECT_EQ(e, xa_find(&xa, &index, ULONG_MAX, XA_PRESENT));

	XA_STATE(xas, &xa, ULONG_MAX - 100);
	rcu_read_lock();
	xas_for_each(&xas, entry, ULONG_MAX) {
		if (++n > 3)
			break;
		xas_pause(&xas);
	}
	rcu_read_unlock();
	VEXPECT_EQ(2, n);
	VEXPECT_EQ(XAS_BOUNDS, xas.xa_node);

	/* Pausing at the last entry leaves the cursor out of range. */
	xas_set(&xas, ULONG_MAX);
	VEXPECT_EQ(e, xas_load(&xas));
	xas_pause(&xas);
	VEXPECT_EQ(XAS_BOUNDS, xas.xa_node);
	VEXPECT_EQ(nullptr, xas_find(&xas, ULONG_MAX));
	xas_set(&xas, ULONG_MAX);
	VEXPECT_EQ(e, xas_find(&xas, ULONG_MAX));
	VEXPECT_EQ(nullptr, xas_find(&xas, ULONG_MAX));
	xas_set(&xas, ULONG_MAX - 64);
	VEXPECT_EQ(e, xas_find_marked(&xas, ULONG_MAX, XA_PRESENT));
	xa_destroy(&xa);
}

VTEST(xarray, destroy_resets_marks)
{
	XA_NEED_NODES();
	DEFINE_XARRAY(xa);
	DEFINE_XARRAY_ALLOC(xaa);
	u32 id;

	for (unsigned long i = 0; i < 300; i += 7) {
		xa_store(&xa, i, xa_mk_value(i), GFP_KERNEL);
		xa_set_mark(&xa, i, i % 3);
	}
	VEXPECT_EQ(0, xa_alloc(&xaa, &id, xa_mk_value(0), xa_limit_32b, GFP_KERNEL));
	VEXPECT_FALSE(xa_marked(&xaa, XA_FREE_MARK) && xa_empty(&xaa));
	xa_destroy(&xa);
	xa_destroy(&xaa);
	VEXPECT_TRUE(xa_empty(&xa));
	for (xa_mark_t m = 0; m <= XA_MARK_MAX; m++)
		VEXPECT_FALSE(xa_marked(&xa, m));
	VEXPECT_TRUE(xa_marked(&xaa, XA_FREE_MARK));
	VEXPECT_STREQ(nullptr, check_xa(&xa));
	VEXPECT_STREQ(nullptr, check_xa(&xaa));
}

VTEST(xarray, cursor_steps_across_nodes)
{
	XA_NEED_NODES();
	DEFINE_XARRAY(xa);
	XA_STATE(xas, &xa, 60);

	for (unsigned long i = 60; i < 70; i++)
		xa_store(&xa, i, xa_mk_value(i), GFP_KERNEL);
	xa_store(&xa, 4100, xa_mk_value(4100), GFP_KERNEL);

	rcu_read_lock();
	VEXPECT_EQ(xa_mk_value(60), xas_load(&xas));
	for (unsigned long i = 61; i < 72; i++) {
		void *entry = xas_next(&xas);

		VEXPECT_EQ(i, xas.xa_index);
		VEXPECT_EQ(i < 70 ? xa_mk_value(i) : nullptr, entry) << "index " << i;
	}
	for (unsigned long i = 71; i-- > 55;) {
		void *entry = xas_prev(&xas);

		VEXPECT_EQ(i, xas.xa_index);
		VEXPECT_EQ(i >= 60 && i < 70 ? xa_mk_value(i) : nullptr, entry) << "index " << i;
	}
	/* Past the top of the tree, and back from index 0 to the largest. */
	xas_set(&xas, 4095);
	xas_load(&xas);
	VEXPECT_EQ(xa_mk_value(4100), (xas_next(&xas), xas_next(&xas), xas_next(&xas), xas_next(&xas),
				      xas_next(&xas)));
	xas_set(&xas, 0);
	xas_load(&xas);
	VEXPECT_EQ(nullptr, xas_prev(&xas));
	VEXPECT_EQ(ULONG_MAX, xas.xa_index);
	VEXPECT_EQ(XAS_BOUNDS, xas.xa_node);
	rcu_read_unlock();
	xa_destroy(&xa);
}

VTEST(xarray, conflicts_and_range_creation)
{
	XA_NEED_NODES();
	DEFINE_XARRAY(xa);
	void *entry;

	xa_store(&xa, 70, xa_mk_value(70), GFP_KERNEL);
	xa_store(&xa, 100, xa_mk_value(100), GFP_KERNEL);
	xa_store(&xa, 200, xa_mk_value(200), GFP_KERNEL);
	{
		/* [64, 127] holds 70 and 100; the store afterwards replaces both. */
		XA_STATE_ORDER(xas, &xa, 64, 6);
		unsigned long seen[4], n = 0;

		xas_lock(&xas);
		xas_for_each_conflict(&xas, entry) {
			if (n == 4)
				break;
			seen[n++] = xa_to_value(entry);
		}
		VEXPECT_EQ(2ul, n);
		VEXPECT_EQ(70ul, seen[0]);
		VEXPECT_EQ(100ul, seen[1]);
		xas_store(&xas, xa_mk_value(64));
		xas_unlock(&xas);
	}
	VEXPECT_EQ(xa_mk_value(64), xa_load(&xa, 100));
	VEXPECT_EQ(xa_mk_value(200), xa_load(&xa, 200));
	VEXPECT_STREQ(nullptr, check_xa(&xa));
	{
		/* An empty range finds nothing; an entry covering it is the one conflict. */
		XA_STATE_ORDER(xas, &xa, 256, 4);
		xas_lock(&xas);
		VEXPECT_EQ(nullptr, xas_find_conflict(&xas));
		xas_set_order(&xas, 96, 3);
		VEXPECT_EQ(xa_mk_value(64), xas_find_conflict(&xas));
		VEXPECT_EQ(nullptr, xas_find_conflict(&xas));
		xas_unlock(&xas);
	}
	{
		/* Creating the nodes of a range first lets single stores never fail for memory. */
		XA_STATE_ORDER(xas, &xa, 1024, 9);
		xas_lock(&xas);
		xas_create_range(&xas);
		VEXPECT_EQ(0, xas_error(&xas));
		VEXPECT_EQ(1024ul, xas.xa_index);
		for (unsigned long i = 1024; i < 1536; i++) {
			VEXPECT_EQ(nullptr, xas_store(&xas, xa_mk_value(i)));
			VEXPECT_EQ(0, xas_error(&xas));
			xas_next(&xas);
		}
		xas_unlock(&xas);
	}
	for (unsigned long i = 1020; i < 1540; i++)
		VEXPECT_EQ(i >= 1024 && i < 1536 ? xa_mk_value(i) : nullptr, xa_load(&xa, i)) << "index " << i;
	VEXPECT_STREQ(nullptr, check_xa(&xa));
	xa_destroy(&xa);
}

namespace {
int updates;
void count_update(struct xa_node *node)
{
	updates++;
}
} // namespace

VTEST(xarray, update_callback_sees_node_changes)
{
	XA_NEED_NODES();
	DEFINE_XARRAY(xa);
	XA_STATE(xas, &xa, 10);

	xas_set_update(&xas, count_update);
	updates = 0;
	xas_lock(&xas);
	xas_store(&xas, xa_mk_value(10));
	VEXPECT_GT(updates, 0);
	updates = 0;
	xas_set(&xas, 10);
	xas_store(&xas, nullptr);
	xas_unlock(&xas);
	/* The count change and the node's release. */
	VEXPECT_GE(updates, 2);
	VEXPECT_TRUE(xa_empty(&xa));
}

namespace {

struct xa_random_run {
	struct xarray xa = {};
	xa_model model;
	test_rng rng{1};
	tree_listing<512> listing;
	u32 next = 0;
	bool wrapped = false;
	const char *failed = nullptr;
	unsigned long step = 0;
	const char *op = "";

	void reset(gfp_t flags, u64 seed)
	{
		xa_init_flags(&xa, flags);
		model.m.n = 0;
		model.track_free = flags & XA_FLAGS_TRACK_FREE;
		model.zero_busy = flags & XA_FLAGS_ZERO_BUSY;
		rng = test_rng(seed);
		next = 0;
		wrapped = false;
		failed = nullptr;
		step = 0;
		op = "";
	}

	void fail(const char *why)
	{
		if (!failed)
			failed = why;
	}

	/* A user operation may touch index 0 of an array that keeps 0 busy only through allocation. */
	bool touches_reserved_zero(unsigned long first) const
	{
		return model.zero_busy && first == 0;
	}

	void verify_tree()
	{
		const char *why = check_tree(&xa, tree_kind::xarray, &listing);
		int j = 0;

		if (why) {
			fail(why);
			return;
		}
		for (int i = 0; i < listing.n; i++) {
			const extent &e = listing.ext[i];

			/* A busy index 0 may or may not be spelt out as a zero entry. */
			if (model.zero_busy && e.first == 0 && e.last == 0 && xa_is_zero(e.entry))
				continue;
			if (j >= model.m.n || model.m.key[j] != e.first || model.m.val[j].last != e.last ||
			    model.m.val[j].entry != e.entry || model.m.val[j].marks != e.marks) {
				fail("tree entries differ from the model");
				return;
			}
			j++;
		}
		if (j != model.m.n)
			fail("model has entries the tree lacks");
		/* Nothing here frees index 0 of an array that reserves it. */
		if (model.zero_busy) {
			XA_STATE(xas, &xa, 0);

			if (xa_empty(&xa) ? xa_marked(&xa, XA_FREE_MARK) : !xas_load(&xas))
				fail("index 0 of a reserved-zero array became free");
		}
	}

	void store_block(unsigned long first, unsigned int order, void *entry)
	{
		XA_STATE_ORDER(xas, &xa, first, order);
		unsigned long lo = __xa_order_index(first, order), hi = block_last(lo, order);
		void *expect = model.raw(lo), *old;

		if (touches_reserved_zero(lo))
			return;
		if (entry && model.m.full())
			return;
		op = "xas_store order";
		do {
			xas_lock(&xas);
			old = xas_store(&xas, entry);
			xas_unlock(&xas);
		} while (xas_nomem(&xas, GFP_KERNEL));
		if (xas_error(&xas)) {
			fail("xas_store failed");
			return;
		}
		/* An advanced user of a free-tracking array keeps the free mark right itself. */
		if (entry && model.track_free) {
			xas_lock(&xas);
			xas_clear_mark(&xas, XA_FREE_MARK);
			xas_unlock(&xas);
		}
		/* The old entry at the range's first index. */
		if (old != expect)
			fail("xas_store returned the wrong old entry");
		model.store(lo, hi, entry);
	}

	void do_store()
	{
		unsigned long i = pick_index(rng);
		void *entry = rng.below(8) ? pick_entry(rng) : nullptr;
		void *expect = model.raw(i), *old;

		if (touches_reserved_zero(i) || model.m.full())
			return;
		op = "xa_store";
		old = xa_store(&xa, i, entry, GFP_KERNEL);
		if (xa_is_err(old)) {
			fail("xa_store failed");
			return;
		}
		if (old != (xa_is_zero(expect) ? nullptr : expect))
			fail("xa_store returned the wrong old entry");
		if (!entry && model.track_free)
			entry = XA_ZERO_ENTRY;
		model.store(i, i, entry);
	}

	void do_erase()
	{
		unsigned long i;
		void *expect;

		/* Mostly indices that hold something. */
		if (model.m.n && rng.below(4)) {
			int p = (int)rng.below((u32)model.m.n);

			i = model.m.key[p] + (rng.below(2) ? 0 : (model.m.val[p].last - model.m.key[p]) / 2);
		} else {
			i = pick_index(rng);
		}
		if (touches_reserved_zero(i))
			return;
		expect = model.raw(i);
		op = "xa_erase";
		if (xa_erase(&xa, i) != (xa_is_zero(expect) ? nullptr : expect))
			fail("xa_erase returned the wrong entry");
		model.store(i, i, nullptr);
	}

	void do_store_range()
	{
		unsigned long first = pick_index(rng), last;
		void *entry = rng.below(5) ? pick_entry(rng) : nullptr;

		if (rng.below(3))
			last = first + rng.below(rng.below(2) ? 100 : 100000);
		else
			last = first + (rng.next() >> rng.below(64));
		if (last < first)
			last = ULONG_MAX;
		if (touches_reserved_zero(first))
			return;
		/* Each aligned block may add an entry. */
		if (model.m.n > 300)
			entry = nullptr;
		op = "xa_store_range";
		if (xa_store_range(&xa, first, last, entry, GFP_KERNEL)) {
			fail("xa_store_range failed");
			return;
		}
		for (unsigned long at = first;;) {
			unsigned int order = range_block_order(at, last);
			unsigned long end = block_last(at, order);

			model.store(at, end, entry);
			if (end >= last)
				break;
			at = end + 1;
		}
	}

	void do_cmpxchg()
	{
		unsigned long i = model.m.n && rng.below(2) ? model.m.key[rng.below((u32)model.m.n)] : pick_index(rng);
		void *cur = model.raw(i);
		void *old = rng.below(3) ? cur : pick_entry(rng);
		void *entry = rng.below(6) ? pick_entry(rng) : nullptr;
		void *ret;

		if (touches_reserved_zero(i) || model.m.full())
			return;
		op = "xa_cmpxchg";
		ret = xa_cmpxchg(&xa, i, old, entry, GFP_KERNEL);
		if (ret != (xa_is_zero(cur) ? nullptr : cur))
			fail("xa_cmpxchg returned the wrong entry");
		if (cur == old)
			model.store(i, i, entry);
	}

	void do_insert_reserve()
	{
		unsigned long i = pick_index(rng);
		void *cur = model.raw(i);

		if (touches_reserved_zero(i) || model.m.full())
			return;
		switch (rng.below(3)) {
		case 0: {
			void *entry = rng.below(4) ? pick_entry(rng) : nullptr;
			int err;

			op = "xa_insert";
			err = xa_insert(&xa, i, entry, GFP_KERNEL);
			if (err != (cur ? -EBUSY : 0))
				fail("xa_insert result");
			if (!cur)
				model.store(i, i, entry ? entry : XA_ZERO_ENTRY);
			break;
		}
		case 1:
			op = "xa_reserve";
			if (xa_reserve(&xa, i, GFP_KERNEL))
				fail("xa_reserve failed");
			if (!cur)
				model.store(i, i, XA_ZERO_ENTRY);
			break;
		default:
			/* Release mostly where something was reserved. */
			if (rng.below(2))
				for (int p = 0; p < model.m.n; p++)
					if (xa_is_zero(model.m.val[p].entry)) {
						i = model.m.key[p];
						cur = XA_ZERO_ENTRY;
						break;
					}
			if (touches_reserved_zero(i))
				return;
			op = "xa_release";
			xa_release(&xa, i);
			if (xa_is_zero(cur))
				model.store(i, i, nullptr);
			break;
		}
	}

	void do_marks()
	{
		unsigned long i = model.m.n && rng.below(3) ? model.m.key[rng.below((u32)model.m.n)] + rng.below(3)
							    : pick_index(rng);
		xa_mark_t mark = model.track_free ? 1 + rng.below(2) : rng.below(3);
		int p = model.at(i);

		if (touches_reserved_zero(i))
			return;
		op = "marks";
		if (rng.below(2)) {
			xa_set_mark(&xa, i, mark);
			if (p >= 0)
				model.m.val[p].marks |= 1U << mark;
		} else {
			xa_clear_mark(&xa, i, mark);
			if (p >= 0)
				model.m.val[p].marks &= ~(1U << mark);
		}
		i = pick_index(rng);
		p = model.at(i);
		if (xa_get_mark(&xa, i, mark) != (p >= 0 && (model.m.val[p].marks >> mark) & 1))
			fail("xa_get_mark");
		/* Beyond the tree no entry carries a mark, free or not. */
		if (model.track_free && !touches_reserved_zero(i) && xa_get_mark(&xa, i, XA_FREE_MARK) &&
		    !model.is_free(i))
			fail("an occupied index is marked free");
	}

	void do_alloc()
	{
		u32 lo = rng.below(2) ? rng.below(400) : (u32)rng.next();
		u32 hi = rng.below(4) ? lo + rng.below(500) : UINT_MAX;
		struct xa_limit limit = XA_LIMIT(lo, hi < lo ? UINT_MAX : hi);
		void *entry = rng.below(5) ? pick_entry(rng) : nullptr;
		unsigned long want;
		u32 id = 0;
		int ret;

		if (model.m.full())
			return;
		if (rng.below(2)) {
			bool found;
			u32 start = max(limit.min, next);

			op = "xa_alloc_cyclic";
			ret = xa_alloc_cyclic(&xa, &id, entry, limit, &next, GFP_KERNEL);
			found = model.lowest_free(start, limit.max, &want);
			int expect_ret = found ? (wrapped ? 1 : 0) : -EBUSY;
			if (found && wrapped)
				wrapped = false;
			if (!found && start > limit.min) {
				found = model.lowest_free(limit.min, limit.max, &want);
				expect_ret = found ? 1 : -EBUSY;
			}
			if (ret != expect_ret || (found && id != want)) {
				fail("xa_alloc_cyclic differs from the model");
				return;
			}
			if (found && id + 1 == 0)
				wrapped = true;
		} else {
			op = "xa_alloc";
			ret = xa_alloc(&xa, &id, entry, limit, GFP_KERNEL);
			if (!model.lowest_free(limit.min, limit.max, &want)) {
				if (ret != -EBUSY)
					fail("xa_alloc found a free index the model lacks");
				return;
			}
			if (ret || id != want) {
				fail("xa_alloc differs from the model");
				return;
			}
		}
		if (ret >= 0)
			model.store(id, id, entry ? entry : XA_ZERO_ENTRY);
	}

	/* Searches from random points, compared with the model. */
	void do_find()
	{
		unsigned long start = pick_index(rng), max = rng.below(3) ? ULONG_MAX : start + rng.below(100000);
		xa_mark_t filter = rng.below(2) ? XA_PRESENT : rng.below(3);
		unsigned long index = start;
		void *entry;
		int p;

		if (max < start)
			max = ULONG_MAX;
		if (model.track_free && filter == XA_FREE_MARK)
			filter = XA_PRESENT;
		op = "xa_find";
		entry = xa_find(&xa, &index, max, filter);
		for (p = model.from(start); p < model.m.n && model.m.key[p] <= max; p++)
			if (model.present_for(p, filter))
				break;
		if (p < model.m.n && model.m.key[p] <= max) {
			if (entry != model.m.val[p].entry || index != (start > model.m.key[p] ? start : model.m.key[p]))
				fail("xa_find differs from the model");
		} else if (entry || index != start) {
			fail("xa_find found an entry the model lacks");
		}

		op = "xa_find_after";
		index = start;
		entry = xa_find_after(&xa, &index, max, filter);
		p = start == ULONG_MAX ? model.m.n : model.m.lower(start + 1);
		for (; p < model.m.n && model.m.key[p] <= max; p++)
			if (model.present_for(p, filter))
				break;
		if (p < model.m.n && model.m.key[p] <= max) {
			if (entry != model.m.val[p].entry || index != model.m.key[p])
				fail("xa_find_after differs from the model");
		} else if (entry) {
			fail("xa_find_after found an entry the model lacks");
		}

		/* Extraction of a few entries. */
		{
			void *dst[8];
			unsigned int n = rng.below(9), got;
			unsigned int k = 0;

			op = "xa_extract";
			got = xa_extract(&xa, dst, start, max, n, filter);
			for (p = model.from(start); p < model.m.n && model.m.key[p] <= max && k < n; p++) {
				if (!model.present_for(p, filter))
					continue;
				if (k >= got || dst[k] != model.m.val[p].entry) {
					fail("xa_extract differs from the model");
					return;
				}
				k++;
			}
			if (k != got)
				fail("xa_extract returned too many entries");
		}
	}

	/* A cursor walk with pauses, and one with single steps. */
	void do_cursor_walk()
	{
		unsigned long start = pick_index(rng), max = rng.below(2) ? ULONG_MAX : start + rng.below(5000);
		XA_STATE(xas, &xa, start);
		int p, steps = 0;
		void *entry;

		if (max < start)
			max = ULONG_MAX;
		op = "xas_for_each";
		p = model.from(start);
		rcu_read_lock();
		xas_for_each(&xas, entry, max) {
			unsigned long want_index;

			if (touches_reserved_zero(xas.xa_index) && xa_is_zero(entry))
				continue;

			if (p >= model.m.n || model.m.key[p] > max) {
				fail("xas_for_each found an entry the model lacks");
				break;
			}
			want_index = steps ? model.m.key[p] : (start > model.m.key[p] ? start : model.m.key[p]);
			if (entry != model.m.val[p].entry || xas.xa_index != want_index) {
				fail("xas_for_each differs from the model");
				break;
			}
			p++;
			steps++;
			if (steps > 20)
				break;
			if (rng.below(3) == 0)
				xas_pause(&xas);
		}
		rcu_read_unlock();
		if (!failed && steps <= 20 && p < model.m.n && model.m.key[p] <= max)
			fail("xas_for_each stopped early");

		op = "xas_next";
		xas_set(&xas, pick_index(rng));
		rcu_read_lock();
		entry = xas_load(&xas);
		for (int i = 0; i < 70 && !failed; i++) {
			unsigned long at = xas.xa_index;

			if (xa_is_sibling(entry))
				entry = xa_entry(&xa, xas.xa_node, (unsigned int)xa_to_sibling(entry));
			if (entry != model.raw(at) && !(touches_reserved_zero(at) && xa_is_zero(entry))) {
				fail("cursor step differs from the model");
				break;
			}
			entry = rng.below(4) ? xas_next(&xas) : xas_prev(&xas);
			if (xas.xa_node == XAS_BOUNDS) {
				if (entry) {
					fail("a step out of range returned an entry");
				}
				break;
			}
		}
		rcu_read_unlock();
	}

	void do_conflict()
	{
		unsigned int order = pick_order(rng);
		XA_STATE_ORDER(xas, &xa, pick_index(rng), order);
		unsigned long lo = xas.xa_index, hi = block_last(lo, order);
		void *entry;
		int p = model.from(lo), seen = 0;

		if (touches_reserved_zero(lo))
			return;
		op = "xas_find_conflict";
		xas_lock(&xas);
		while ((entry = xas_find_conflict(&xas))) {
			if (p >= model.m.n || model.m.key[p] > hi || entry != model.m.val[p].entry) {
				fail("xas_find_conflict differs from the model");
				break;
			}
			p++;
			if (++seen > 600)
				break;
		}
		xas_unlock(&xas);
		if (!failed && p < model.m.n && model.m.key[p] <= hi)
			fail("xas_find_conflict missed an entry");
	}

	void do_loads()
	{
		for (int k = 0; k < 4; k++) {
			unsigned long i;

			if (model.m.n && rng.below(2)) {
				int p = (int)rng.below((u32)model.m.n);

				i = rng.below(2) ? model.m.key[p] : model.m.val[p].last;
				i += rng.below(3) - 1UL;
			} else {
				i = pick_index(rng);
			}
			void *want = model.raw(i);

			if (xa_load(&xa, i) != (xa_is_zero(want) ? nullptr : want)) {
				fail("xa_load differs from the model");
				return;
			}
		}
	}

	/* Erases all but a few entries, so that trees shrink back level by level. */
	void do_thin()
	{
		int keep = (int)rng.below(4);
		bool keep_first = rng.below(2);

		op = "thinning";
		while (model.m.n > keep && !failed) {
			int p = (int)rng.below((u32)model.m.n);

			if (keep_first && keep && p == 0)
				continue;
			unsigned long i = model.m.key[p];

			if (touches_reserved_zero(i))
				continue;
			xa_erase(&xa, i);
			model.m.erase_at(p);
			if (rng.below(8) == 0)
				verify_tree();
		}
	}

	void run(unsigned long steps)
	{
		for (step = 0; step < steps && !failed; step++) {
			unsigned int r = rng.below(100);

			arm_alloc_failure(rng);

			if (r < 18)
				do_store();
			else if (r < 30)
				do_erase();
			else if (r < 38)
				store_block(pick_index(rng), pick_order(rng), rng.below(4) ? pick_entry(rng) : nullptr);
			else if (r < 42)
				do_store_range();
			else if (r < 48)
				do_cmpxchg();
			else if (r < 54)
				do_insert_reserve();
			else if (r < 64)
				do_marks();
			else if (r < 76 && model.track_free)
				do_alloc();
			else if (r < 82)
				do_find();
			else if (r < 88)
				do_cursor_walk();
			else if (r < 92)
				do_conflict();
			else if (r < 99)
				do_loads();
			else if (rng.below(2))
				do_thin();
			else if (rng.below(10) == 0) {
				op = "xa_destroy";
				xa_destroy(&xa);
				model.m.n = 0;
			}
			disarm_alloc_failure();
			if (!failed)
				verify_tree();
		}
	}
};

/* Too large for a kernel stack. */
xa_random_run run_state;

void random_run(gfp_t flags, u64 seed, unsigned long steps)
{
	xa_random_run *r = &run_state;
	long base = live_nodes();

	r->reset(flags, seed);
	r->run(run_steps(steps));
	VEXPECT_TRUE(!r->failed) << (r->failed ? r->failed : "") << ": seed " << (unsigned long)seed << " step "
				 << r->step << " after " << r->op;
	if (base >= 0 && !r->failed) {
		VEXPECT_EQ((long)r->listing.nodes, live_nodes() - base) << "nodes leaked or lost";
	}
	xa_destroy(&r->xa);
	if (base >= 0) {
		VEXPECT_EQ(base, live_nodes());
	}
}

} // namespace

VTEST(xarray, random_against_model)
{
	XA_NEED_NODES();
	for (u64 seed = 1; seed <= 6; seed++)
		random_run(0, seed, 2500);
}

VTEST(xarray, random_allocating_against_model)
{
	XA_NEED_NODES();
	for (u64 seed = 101; seed <= 104; seed++)
		random_run(XA_FLAGS_ALLOC, seed, 2500);
	for (u64 seed = 201; seed <= 204; seed++)
		random_run(XA_FLAGS_ALLOC1, seed, 2500);
}
