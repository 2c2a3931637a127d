/*
 * The radix-tree interface, the IDR and the IDA: the results and shapes
 * callers rely on, then random sequences checked after every step against
 * a model, with the tree's structure verified.
 */
#include <vtest.h>
#include <vemro/idr.h>
#include <vemro/errno.h>
#include "xarray_check.h"

using namespace xa_test;

namespace {

u64 items[64] __aligned(8);

void *item(unsigned int i)
{
	return &items[i % 64];
}

template <int CAP> const char *check(const struct xarray *xa, tree_kind kind, tree_listing<CAP> *out)
{
	return check_tree(xa, kind, out);
}

const char *check_rt(const struct radix_tree_root *root)
{
	static tree_listing<2048> out;

	return check(root, root->xa_flags & ROOT_IS_IDR ? tree_kind::idr : tree_kind::radix, &out);
}

struct xa_node *head_node(const struct xarray *xa)
{
	return xa_is_node(xa->xa_head) ? xa_to_node(xa->xa_head) : nullptr;
}

} // namespace

VTEST(radix_tree, insert_lookup_delete)
{
	RADIX_TREE(root, GFP_KERNEL);

	/* Index 0 alone lives in the head: no node, so this part runs without an allocator. */
	VEXPECT_EQ(0, radix_tree_insert(&root, 0, item(0)));
	VEXPECT_EQ(item(0), root.xa_head);
	VEXPECT_EQ(-EEXIST, radix_tree_insert(&root, 0, item(1)));
	VEXPECT_EQ(item(0), radix_tree_lookup(&root, 0));
	VEXPECT_EQ(nullptr, radix_tree_lookup(&root, 1));
	VEXPECT_EQ((void **)&root.xa_head, radix_tree_lookup_slot(&root, 0));
	VEXPECT_EQ(nullptr, radix_tree_delete_item(&root, 0, item(1)));
	VEXPECT_EQ(item(0), radix_tree_delete(&root, 0));
	VEXPECT_TRUE(radix_tree_empty(&root));

	XA_NEED_NODES();
	long base = live_nodes();
	const unsigned long i_list1[] = {5ul, 64ul, 4095ul, 1ul << 33, ULONG_MAX};
	for (unsigned long i : i_list1)
		VEXPECT_EQ(0, radix_tree_insert(&root, i, xa_mk_value(i & 0xffff))) << "index " << i;
	VEXPECT_EQ(60, head_node(&root)->shift);
	VEXPECT_STREQ(nullptr, check_rt(&root));
	/* An occupied slot: -EEXIST, nothing changed. */
	VEXPECT_EQ(-EEXIST, radix_tree_insert(&root, 64, item(3)));
	VEXPECT_EQ(xa_mk_value(64), radix_tree_lookup(&root, 64));
	VEXPECT_STREQ(nullptr, check_rt(&root));
	/* Deleting down to one entry at 0... */
	VEXPECT_EQ(0, radix_tree_insert(&root, 0, item(0)));
	const unsigned long i_list2[] = {5ul, 64ul, 4095ul, 1ul << 33, ULONG_MAX};
	for (unsigned long i : i_list2)
		VEXPECT_EQ(xa_mk_value(i & 0xffff), radix_tree_delete(&root, i)) << "index " << i;
	/* ...shrinks it back into the head. */
	VEXPECT_EQ(item(0), root.xa_head);
	if (base >= 0) {
		VEXPECT_EQ(base, live_nodes());
	}
	radix_tree_delete(&root, 0);
}

VTEST(radix_tree, tags_and_iteration)
{
	XA_NEED_NODES();
	RADIX_TREE(root, GFP_KERNEL);
	struct radix_tree_iter iter;
	void **slot;
	void *found[16];

	for (unsigned long i = 0; i < 200; i += 10)
		VEXPECT_EQ(0, radix_tree_insert(&root, i, item((unsigned int)i)));
	VEXPECT_EQ(item(30), radix_tree_tag_set(&root, 30, 1));
	radix_tree_tag_set(&root, 190, 1);
	radix_tree_tag_set(&root, 70, 2);
	VEXPECT_EQ(1, radix_tree_tag_get(&root, 30, 1));
	VEXPECT_EQ(0, radix_tree_tag_get(&root, 30, 2));
	VEXPECT_EQ(0, radix_tree_tag_get(&root, 31, 1));
	VEXPECT_TRUE(radix_tree_tagged(&root, 1));
	VEXPECT_FALSE(radix_tree_tagged(&root, 0));
	VEXPECT_STREQ(nullptr, check_rt(&root));

	VEXPECT_EQ(2u, radix_tree_gang_lookup_tag(&root, found, 0, 16, 1));
	VEXPECT_EQ(item(30), found[0]);
	VEXPECT_EQ(item(190), found[1]);
	VEXPECT_EQ(1u, radix_tree_gang_lookup_tag(&root, found, 31, 16, 1));
	VEXPECT_EQ(5u, radix_tree_gang_lookup(&root, found, 95, 5));
	VEXPECT_EQ(item(100), found[0]);
	VEXPECT_EQ(item(140), found[4]);
	void **slots[4];
	VEXPECT_EQ(1u, radix_tree_gang_lookup_tag_slot(&root, slots, 0, 4, 2));
	VEXPECT_EQ(item(70), *slots[0]);

	/* Walks: all slots in order, tagged slots, and a resumed walk. */
	unsigned long expect = 0;
	radix_tree_for_each_slot(slot, &root, &iter, 0) {
		VEXPECT_EQ(expect, iter.index);
		VEXPECT_EQ(item((unsigned int)expect), *slot);
		expect += 10;
		if (expect == 100)
			slot = radix_tree_iter_resume(slot, &iter);
	}
	VEXPECT_EQ(200ul, expect);
	expect = 0;
	radix_tree_for_each_tagged(slot, &root, &iter, 0, 1)
		found[expect++] = *slot;
	VEXPECT_EQ(2ul, expect);
	/* A contiguous walk stops at the first hole. */
	expect = 0;
	radix_tree_for_each_contig(slot, &root, &iter, 10)
		expect++;
	VEXPECT_EQ(1ul, expect);

	/* Clearing the last tag of a kind clears it all the way up. */
	VEXPECT_EQ(item(30), radix_tree_tag_clear(&root, 30, 1));
	VEXPECT_TRUE(radix_tree_tagged(&root, 1));
	radix_tree_tag_clear(&root, 190, 1);
	VEXPECT_FALSE(radix_tree_tagged(&root, 1));
	VEXPECT_EQ(nullptr, radix_tree_tag_clear(&root, 31, 1));
	/* Deleting an entry drops its tags. */
	radix_tree_delete(&root, 70);
	VEXPECT_FALSE(radix_tree_tagged(&root, 2));
	VEXPECT_STREQ(nullptr, check_rt(&root));

	/* Deletion while walking. */
	radix_tree_for_each_slot(slot, &root, &iter, 0)
		radix_tree_iter_delete(&root, &iter, slot);
	VEXPECT_TRUE(radix_tree_empty(&root));
}

VTEST(radix_tree, replace_keeps_counts)
{
	XA_NEED_NODES();
	RADIX_TREE(root, GFP_KERNEL);
	struct radix_tree_node *node;
	void **slot;

	radix_tree_insert(&root, 3, item(3));
	radix_tree_insert(&root, 9, item(9));
	VEXPECT_EQ(item(3), __radix_tree_lookup(&root, 3, &node, &slot));
	__radix_tree_replace(&root, node, slot, xa_mk_value(3));
	VEXPECT_EQ(1, node->nr_values);
	VEXPECT_STREQ(nullptr, check_rt(&root));
	/* Same counts: the node-less form is enough. */
	radix_tree_replace_slot(&root, radix_tree_lookup_slot(&root, 9), item(10));
	VEXPECT_EQ(item(10), radix_tree_lookup(&root, 9));
	/* Replacing with null empties the slot and frees an empty node. */
	__radix_tree_lookup(&root, 3, &node, &slot);
	__radix_tree_replace(&root, node, slot, nullptr);
	__radix_tree_lookup(&root, 9, &node, &slot);
	__radix_tree_replace(&root, node, slot, nullptr);
	VEXPECT_TRUE(radix_tree_empty(&root));
}

VTEST(idr, allocation_ranges)
{
	XA_NEED_NODES();
	DEFINE_IDR(idr);

	/* end <= 0 means INT_MAX. */
	VEXPECT_EQ(0, idr_alloc(&idr, item(0), 0, 0, GFP_KERNEL));
	VEXPECT_EQ(1, idr_alloc(&idr, item(1), 0, -5, GFP_KERNEL));
	VEXPECT_EQ(INT_MAX, idr_alloc(&idr, item(2), INT_MAX, 0, GFP_KERNEL));
	VEXPECT_EQ(-ENOSPC, idr_alloc(&idr, item(2), INT_MAX, 0, GFP_KERNEL));
	/* end = start + 1: start or nothing. */
	VEXPECT_EQ(500, idr_alloc(&idr, item(3), 500, 501, GFP_KERNEL));
	VEXPECT_EQ(-ENOSPC, idr_alloc(&idr, item(3), 500, 501, GFP_KERNEL));
	VEXPECT_EQ(2, idr_alloc(&idr, item(4), 1, 3, GFP_KERNEL));
	VEXPECT_EQ(-EINVAL, idr_alloc(&idr, item(4), -1, 3, GFP_KERNEL));
	VEXPECT_EQ(item(3), idr_find(&idr, 500));
	VEXPECT_EQ(nullptr, idr_find(&idr, 501));
	VEXPECT_EQ(item(2), idr_find(&idr, INT_MAX));
	VEXPECT_STREQ(nullptr, check_rt(&idr.idr_rt));
	VEXPECT_EQ(item(3), idr_remove(&idr, 500));
	VEXPECT_EQ(nullptr, idr_remove(&idr, 500));
	VEXPECT_EQ(400, idr_alloc(&idr, item(5), 400, 0, GFP_KERNEL));
	idr_destroy(&idr);
	VEXPECT_TRUE(idr_is_empty(&idr));
	VEXPECT_EQ(0, idr_alloc(&idr, item(0), 0, 0, GFP_KERNEL));
	idr_destroy(&idr);
}

VTEST(idr, id_0_keeps_a_leaf)
{
	XA_NEED_NODES();
	DEFINE_IDR(idr);

	VEXPECT_EQ(0, idr_alloc(&idr, item(0), 0, 0, GFP_KERNEL));
	VEXPECT_EQ(1, idr_alloc(&idr, item(1), 0, 0, GFP_KERNEL));
	idr_remove(&idr, 1);
	/* Id 0 never moves into the head. */
	struct xa_node *leaf = head_node(&idr.idr_rt);
	VASSERT_NE(nullptr, leaf);
	VEXPECT_EQ(0, leaf->shift);
	VEXPECT_EQ(item(0), idr_find(&idr, 0));
	VEXPECT_STREQ(nullptr, check_rt(&idr.idr_rt));
	idr_remove(&idr, 0);
	VEXPECT_TRUE(idr_is_empty(&idr));
}

VTEST(idr, replace_null_and_free_ids)
{
	XA_NEED_NODES();
	DEFINE_IDR(idr);

	/* An id allocated with null is allocated: it can be replaced, and is not handed out again. */
	VEXPECT_EQ(0, idr_alloc(&idr, nullptr, 0, 0, GFP_KERNEL));
	VEXPECT_EQ(1, idr_alloc(&idr, item(1), 0, 0, GFP_KERNEL));
	VEXPECT_EQ(nullptr, idr_replace(&idr, item(7), 0));
	VEXPECT_EQ(item(7), idr_find(&idr, 0));
	VEXPECT_EQ(item(7), idr_replace(&idr, nullptr, 0));
	VEXPECT_EQ(2, idr_alloc(&idr, item(2), 0, 0, GFP_KERNEL));
	VEXPECT_EQ(ERR_PTR(-ENOENT), idr_replace(&idr, item(3), 3));
	VEXPECT_EQ(ERR_PTR(-ENOENT), idr_replace(&idr, item(3), 1ul << 40));
	VEXPECT_STREQ(nullptr, check_rt(&idr.idr_rt));
	/* Removing a null id frees it. */
	VEXPECT_EQ(nullptr, idr_remove(&idr, 0));
	VEXPECT_EQ(0, idr_alloc(&idr, item(0), 0, 0, GFP_KERNEL));
	idr_destroy(&idr);
}

VTEST(idr, cyclic_wraps_to_start)
{
	XA_NEED_NODES();
	DEFINE_IDR(idr);
	int want[] = {10, 11, 12, 10, -ENOSPC};

	for (int w : want) {
		int id = idr_alloc_cyclic(&idr, item(0), 10, 13, GFP_KERNEL);

		VEXPECT_EQ(w, id);
		if (w == 12)
			idr_remove(&idr, 10);
	}
	idr_remove(&idr, 11);
	VEXPECT_EQ(11, idr_alloc_cyclic(&idr, item(0), 10, 13, GFP_KERNEL));
	/* From INT_MAX the next cursor is negative as an int: the next start is `start`. */
	idr_destroy(&idr);
	VEXPECT_EQ(INT_MAX, idr_alloc_cyclic(&idr, item(0), INT_MAX, 0, GFP_KERNEL));
	VEXPECT_EQ(5, idr_alloc_cyclic(&idr, item(0), 5, 0, GFP_KERNEL));
	idr_destroy(&idr);
}

namespace {
int sum_ids(int id, void *p, void *data)
{
	*(int *)data += id;
	return id == 40 ? 99 : 0;
}
} // namespace

VTEST(idr, walks_and_base)
{
	XA_NEED_NODES();
	struct idr idr;
	int sum = 0, id;
	unsigned long idl;

	idr_init_base(&idr, 1);
	VEXPECT_EQ(1, idr_alloc(&idr, item(1), 0, 0, GFP_KERNEL));
	VEXPECT_EQ(30, idr_alloc(&idr, item(30), 30, 0, GFP_KERNEL));
	VEXPECT_EQ(40, idr_alloc(&idr, item(40), 40, 0, GFP_KERNEL));
	VEXPECT_EQ(70, idr_alloc(&idr, nullptr, 70, 0, GFP_KERNEL));
	VEXPECT_EQ(nullptr, idr_find(&idr, 0));
	VEXPECT_EQ(item(1), idr_find(&idr, 1));
	/* for_each stops at the first non-zero result; null ids are skipped. */
	VEXPECT_EQ(99, idr_for_each(&idr, sum_ids, &sum));
	VEXPECT_EQ(71, sum);
	id = 2;
	VEXPECT_EQ(item(30), idr_get_next(&idr, &id));
	VEXPECT_EQ(30, id);
	id = 41;
	VEXPECT_EQ(nullptr, idr_get_next(&idr, &id));
	idl = 31;
	VEXPECT_EQ(item(40), idr_get_next_ul(&idr, &idl));
	VEXPECT_EQ(40ul, idl);
	/* A limit below the base leaves nothing to allocate. */
	VEXPECT_EQ(-ENOSPC, idr_alloc(&idr, item(0), 0, 1, GFP_KERNEL));
	VEXPECT_EQ(2, idr_alloc(&idr, item(2), 0, 3, GFP_KERNEL));
	VEXPECT_STREQ(nullptr, check_rt(&idr.idr_rt));
	idr_destroy(&idr);
	VEXPECT_TRUE(idr_is_empty(&idr));
}

VTEST(ida, value_entries_then_bitmaps)
{
	XA_NEED_NODES();
	DEFINE_IDA(ida);

	VEXPECT_EQ(0, ida_alloc_range(&ida, 0, ~0U, GFP_KERNEL));
	VEXPECT_TRUE(xa_is_value(ida.xa.xa_head));
	for (int i = 1; i < 63; i++)
		VEXPECT_EQ(i, ida_alloc(&ida, GFP_KERNEL));
	VEXPECT_TRUE(xa_is_value(ida.xa.xa_head));
	VEXPECT_EQ(~0UL >> 1, xa_to_value(ida.xa.xa_head));
	/* Id 63 does not fit a value entry: the block becomes a bitmap holding all 64. */
	VEXPECT_EQ(63, ida_alloc(&ida, GFP_KERNEL));
	struct ida_bitmap *bm = (struct ida_bitmap *)ida.xa.xa_head;
	VASSERT_FALSE(xa_is_value(bm));
	VEXPECT_EQ(~0UL, bm->bitmap[0]);
	VEXPECT_EQ(0ul, bm->bitmap[1]);
	ida_free(&ida, 5);
	VEXPECT_EQ(5, ida_alloc(&ida, GFP_KERNEL));
	ida_destroy(&ida);
	VEXPECT_TRUE(ida_is_empty(&ida));

	/* Block 1: bit 0 fits a value entry, bit 63 needs a bitmap. */
	VEXPECT_EQ(1024, ida_alloc_range(&ida, 1024, ~0U, GFP_KERNEL));
	VEXPECT_EQ(xa_mk_value(1), xa_load(&ida.xa, 1));
	VEXPECT_EQ(1087, ida_alloc_range(&ida, 1087, ~0U, GFP_KERNEL));
	VEXPECT_FALSE(xa_is_value(xa_load(&ida.xa, 1)));
	/* Freeing the last id of a block removes its entry. */
	ida_free(&ida, 1024);
	ida_free(&ida, 1087);
	VEXPECT_EQ(nullptr, xa_load(&ida.xa, 1));
	VEXPECT_TRUE(ida_is_empty(&ida));
}

VTEST(ida, limits)
{
	XA_NEED_NODES();
	DEFINE_IDA(ida);

	VEXPECT_EQ(-ENOSPC, ida_alloc_range(&ida, 0x80000000u, ~0U, GFP_KERNEL));
	VEXPECT_EQ(-ENOSPC, ida_alloc_range(&ida, 10, 9, GFP_KERNEL));
	VEXPECT_EQ(7, ida_alloc_range(&ida, 7, 7, GFP_KERNEL));
	VEXPECT_EQ(-ENOSPC, ida_alloc_range(&ida, 7, 7, GFP_KERNEL));
	/* A max negative as an int means INT_MAX. */
	VEXPECT_EQ(INT_MAX, ida_alloc_range(&ida, INT_MAX, 0xfffffff0u, GFP_KERNEL));
	VEXPECT_EQ(-ENOSPC, ida_alloc_range(&ida, INT_MAX, ~0U, GFP_KERNEL));
	/* A full bitmap block is skipped. */
	for (int i = 0; i < 1024; i++)
		VEXPECT_EQ(2048 + i, ida_alloc_range(&ida, 2048, 4000, GFP_KERNEL));
	VEXPECT_FALSE(xa_get_mark(&ida.xa, 2, XA_FREE_MARK));
	VEXPECT_EQ(3072, ida_alloc_range(&ida, 2048, 4000, GFP_KERNEL));
	VEXPECT_EQ(-ENOSPC, ida_alloc_range(&ida, 2048, 3072, GFP_KERNEL));
	ida_free(&ida, 3000);
	VEXPECT_TRUE(xa_get_mark(&ida.xa, 2, XA_FREE_MARK));
	VEXPECT_EQ(3000, ida_alloc_range(&ida, 2048, 4000, GFP_KERNEL));
	ida_destroy(&ida);
	VEXPECT_TRUE(ida_is_empty(&ida));
}

/* Random sequences against models. */
namespace {

/* What every random run keeps: its generator, the first failure and where it happened. */
struct run_base {
	test_rng rng{1};
	const char *failed = nullptr;
	const char *op = "";
	unsigned long step = 0;
	bool armed = false; /* an allocation of this step may fail */

	void fail(const char *why)
	{
		if (!failed)
			failed = why;
	}
};

struct rt_val {
	void *item;
	unsigned int tags;
};

struct rt_random_run : run_base {
	struct radix_tree_root root = {};
	small_map<rt_val, 600> model;
	tree_listing<1024> listing;

	unsigned long pick_index()
	{
		switch (rng.below(6)) {
		case 0:
		case 1:
			return rng.below(200);
		case 2:
			return rng.below(100000);
		case 3:
			return ULONG_MAX - rng.below(200);
		case 4:
			return rng.next();
		default:
			return (unsigned long)rng.below(64) << (6 * rng.below(11));
		}
	}

	unsigned long pick_present()
	{
		if (model.n && rng.below(3))
			return model.key[rng.below((u32)model.n)];
		return pick_index();
	}

	void verify()
	{
		const char *why = check_tree(&root, tree_kind::radix, &listing);

		if (why) {
			fail(why);
			return;
		}
		if (listing.n != model.n) {
			fail("entry count differs from the model");
			return;
		}
		for (int i = 0; i < listing.n; i++)
			if (listing.ext[i].first != model.key[i] || listing.ext[i].entry != model.val[i].item ||
			    listing.ext[i].marks != model.val[i].tags) {
				fail("tree entries differ from the model");
				return;
			}
		for (unsigned int t = 0; t < RADIX_TREE_MAX_TAGS; t++) {
			bool any = false;

			for (int i = 0; i < model.n; i++)
				any |= (model.val[i].tags >> t) & 1;
			if (!!radix_tree_tagged(&root, t) != any)
				fail("root tag differs from the model");
		}
	}

	void step_once()
	{
		unsigned int r = rng.below(100);

		if (r < 30) {
			unsigned long i = pick_index();
			void *it = rng.below(2) ? item(rng.below(64)) : xa_mk_value(rng.next() >> 20);
			bool had = model.find(i);

			op = "radix_tree_insert";
			if (model.full() && !had)
				return;
			int err = radix_tree_insert(&root, i, it);
			if (err == -ENOMEM && armed)
				return;
			if (err != (had ? -EEXIST : 0))
				fail("radix_tree_insert result");
			if (!had)
				model.put(i, {it, 0});
		} else if (r < 45) {
			unsigned long i = pick_present();
			rt_val *v = model.find(i);
			void *want = v ? v->item : nullptr;

			if (rng.below(4) == 0) {
				/* The wrong item deletes nothing. */
				op = "radix_tree_delete_item";
				if (radix_tree_delete_item(&root, i, item(99)) != (want == item(99) ? want : nullptr))
					fail("radix_tree_delete_item with another item");
				if (want == item(99))
					model.erase(i);
				return;
			}
			op = "radix_tree_delete";
			if (radix_tree_delete(&root, i) != want)
				fail("radix_tree_delete result");
			model.erase(i);
		} else if (r < 60) {
			unsigned long i = pick_present();
			unsigned int tag = rng.below(3);
			rt_val *v = model.find(i);

			op = "tags";
			if (v && rng.below(2)) {
				if (radix_tree_tag_set(&root, i, tag) != v->item)
					fail("radix_tree_tag_set result");
				v->tags |= 1U << tag;
			} else if (rng.below(2)) {
				if (radix_tree_tag_clear(&root, i, tag) != (v ? v->item : nullptr))
					fail("radix_tree_tag_clear result");
				if (v)
					v->tags &= ~(1U << tag);
			}
			i = pick_present();
			v = model.find(i);
			if (radix_tree_tag_get(&root, i, tag) != (v && (v->tags >> tag) & 1))
				fail("radix_tree_tag_get");
		} else if (r < 70) {
			unsigned long start = pick_index();
			unsigned int n = 1 + rng.below(20), tag = rng.below(3);
			void *got[20];
			unsigned int k;
			int p;

			op = "radix_tree_gang_lookup";
			k = radix_tree_gang_lookup(&root, got, start, n);
			p = model.lower(start);
			for (unsigned int j = 0; j < k; j++, p++)
				if (p >= model.n || got[j] != model.val[p].item) {
					fail("gang lookup differs from the model");
					return;
				}
			if (k < n && p < model.n)
				fail("gang lookup stopped early");

			op = "radix_tree_gang_lookup_tag";
			k = radix_tree_gang_lookup_tag(&root, got, start, n, tag);
			p = model.lower(start);
			for (unsigned int j = 0; j < k; j++, p++) {
				while (p < model.n && !((model.val[p].tags >> tag) & 1))
					p++;
				if (p >= model.n || got[j] != model.val[p].item) {
					fail("tagged gang lookup differs from the model");
					return;
				}
			}
			while (p < model.n && !((model.val[p].tags >> tag) & 1))
				p++;
			if (k < n && p < model.n)
				fail("tagged gang lookup stopped early");
		} else if (r < 80) {
			/* A walk that resumes now and then and deletes some entries on the way. */
			struct radix_tree_iter iter;
			void **slot;
			unsigned long start = pick_index();
			int p = model.lower(start), seen = 0;
			bool tagged = rng.below(2);
			unsigned int tag = rng.below(3);

			op = "radix tree walk";
			for (slot = radix_tree_iter_init(&iter, start);
			     slot || (slot = radix_tree_next_chunk(&root, &iter, tagged ? RADIX_TREE_ITER_TAGGED | tag : 0));
			     slot = radix_tree_next_slot(slot, &iter, tagged ? RADIX_TREE_ITER_TAGGED | tag : 0)) {
				while (tagged && p < model.n && !((model.val[p].tags >> tag) & 1))
					p++;
				if (p >= model.n || iter.index != model.key[p] || *slot != model.val[p].item) {
					fail("walk differs from the model");
					return;
				}
				if (++seen > 40)
					return;
				if (rng.below(6) == 0) {
					radix_tree_iter_delete(&root, &iter, slot);
					model.erase_at(p);
				} else {
					p++;
					if (rng.below(5) == 0)
						slot = radix_tree_iter_resume(slot, &iter);
				}
			}
			while (tagged && p < model.n && !((model.val[p].tags >> tag) & 1))
				p++;
			if (p < model.n)
				fail("walk stopped early");
		} else if (r < 88) {
			unsigned long i = pick_present();
			rt_val *v = model.find(i);
			struct radix_tree_node *node;
			void **slot;

			op = "radix_tree_replace";
			if (__radix_tree_lookup(&root, i, &node, &slot) != (v ? v->item : nullptr)) {
				fail("__radix_tree_lookup differs from the model");
				return;
			}
			if (!v)
				return;
			if (rng.below(4)) {
				void *it = rng.below(2) ? item(rng.below(64)) : xa_mk_value(rng.below(1000));

				__radix_tree_replace(&root, node, slot, it);
				v->item = it;
			} else {
				/* Replacing with null leaves tags behind; clear them first as callers do. */
				for (unsigned int t = 0; t < RADIX_TREE_MAX_TAGS; t++)
					radix_tree_tag_clear(&root, i, t);
				__radix_tree_replace(&root, node, slot, nullptr);
				model.erase(i);
			}
		} else if (r < 99) {
			for (int k = 0; k < 4; k++) {
				unsigned long i = pick_present() + rng.below(3) - 1;
				rt_val *v = model.find(i);

				op = "radix_tree_lookup";
				if (radix_tree_lookup(&root, i) != (v ? v->item : nullptr))
					fail("radix_tree_lookup differs from the model");
			}
		} else {
			op = "delete everything";
			while (model.n) {
				radix_tree_delete(&root, model.key[model.n - 1]);
				model.n--;
			}
			/* Insertions that failed for memory leave empty nodes; drop them now and then. */
			if (rng.below(2))
				xa_destroy(&root);
		}
	}
};

rt_random_run rt_state;

struct idr_random_run : run_base {
	struct idr idr = {};
	small_map<void *, 800> model; /* id - base -> pointer (null allowed) */
	tree_listing<1024> listing;

	/* Lowest free id in [lo, hi] (ids, not indices), or -1. */
	long lowest_free(unsigned long lo, unsigned long hi)
	{
		unsigned long base = idr.idr_base, i;
		int p;

		if (lo < base)
			lo = base;
		if (lo > hi)
			return -1;
		i = lo - base;
		for (p = model.lower(i); p < model.n && model.key[p] == i; p++)
			i++;
		return i + base <= hi ? (long)(i + base) : -1;
	}

	int pick_id()
	{
		if (model.n && rng.below(2))
			return (int)(model.key[rng.below((u32)model.n)] + idr.idr_base);
		if (rng.below(8) == 0)
			return INT_MAX - (int)rng.below(100);
		return (int)rng.below(3000);
	}

	void verify()
	{
		const char *why = check_tree(&idr.idr_rt, tree_kind::idr, &listing);

		if (why) {
			fail(why);
			return;
		}
		if (listing.n != model.n) {
			fail("allocated ids differ from the model");
			return;
		}
		for (int i = 0; i < listing.n; i++)
			if (listing.ext[i].first != model.key[i] || listing.ext[i].entry != model.val[i]) {
				fail("tree entries differ from the model");
				return;
			}
	}

	void step_once()
	{
		unsigned int r = rng.below(100);

		if (r < 35) {
			int start = rng.below(10) ? (int)rng.below(rng.below(2) ? 70 : 3000) : INT_MAX - (int)rng.below(200);

			/* Id 0 of an empty IDR (it must not go to the head). */
			if (!model.n && rng.below(2))
				start = 0;
			int end = rng.below(3) ? start + 1 + (int)rng.below(rng.below(2) ? 5 : 2000) : 0;
			void *p = rng.below(6) ? item(rng.below(64)) : nullptr;
			long want;
			int id;

			if (end < 0)
				end = 0;
			if (model.full())
				return;
			op = "idr_alloc";
			want = lowest_free((unsigned long)start, end > 0 ? (unsigned long)end - 1 : INT_MAX);
			id = idr_alloc(&idr, p, start, end, GFP_KERNEL);
			if (id == -ENOMEM && armed)
				return;
			if (id != (want < 0 ? -ENOSPC : (int)want)) {
				fail("idr_alloc differs from the model");
				return;
			}
			if (id >= 0)
				model.put((unsigned long)id - idr.idr_base, p);
		} else if (r < 45) {
			int start = (int)rng.below(1000), end = rng.below(2) ? start + 1 + (int)rng.below(100) : 0;
			unsigned long hi = end > 0 ? (unsigned long)end - 1 : INT_MAX;
			unsigned long from = (int)idr.idr_next < start ? (unsigned long)start : idr.idr_next;
			long want;
			int id;

			if (model.full())
				return;
			op = "idr_alloc_cyclic";
			want = lowest_free(from, hi);
			if (want < 0 && from > (unsigned long)start)
				want = lowest_free((unsigned long)start, hi);
			unsigned int next_before = idr.idr_next;
			id = idr_alloc_cyclic(&idr, item(1), start, end, GFP_KERNEL);
			if (id == -ENOMEM && armed) {
				if (idr.idr_next != next_before)
					fail("a failed cyclic allocation moved idr_next");
				return;
			}
			if (id != (want < 0 ? -ENOSPC : (int)want)) {
				fail("idr_alloc_cyclic differs from the model");
				return;
			}
			if (id >= 0) {
				model.put((unsigned long)id - idr.idr_base, item(1));
				if (idr.idr_next != (unsigned int)id + 1)
					fail("idr_next not after the id");
			}
		} else if (r < 65) {
			int id = pick_id();
			void **v = (unsigned long)id >= idr.idr_base ? model.find((unsigned long)id - idr.idr_base) : nullptr;

			op = "idr_remove";
			if (idr_remove(&idr, (unsigned long)id) != (v ? *v : nullptr))
				fail("idr_remove differs from the model");
			if (v)
				model.erase((unsigned long)id - idr.idr_base);
		} else if (r < 75) {
			int id = pick_id();
			void **v = (unsigned long)id >= idr.idr_base ? model.find((unsigned long)id - idr.idr_base) : nullptr;
			void *p = rng.below(4) ? item(rng.below(64)) : nullptr;
			void *old;

			op = "idr_replace";
			old = idr_replace(&idr, p, (unsigned long)id);
			if (v ? old != *v : old != ERR_PTR(-ENOENT)) {
				fail("idr_replace differs from the model");
				return;
			}
			if (v)
				*v = p;
		} else if (r < 85) {
			int id = pick_id();
			void **v = (unsigned long)id >= idr.idr_base ? model.find((unsigned long)id - idr.idr_base) : nullptr;

			op = "idr_find";
			if (idr_find(&idr, (unsigned long)id) != (v ? *v : nullptr))
				fail("idr_find differs from the model");
			/* The next non-null pointer at or after the id. */
			op = "idr_get_next";
			int next = id;
			void *e = idr_get_next(&idr, &next);
			int p = model.lower((unsigned long)id < idr.idr_base ? 0 : (unsigned long)id - idr.idr_base);
			while (p < model.n && !model.val[p])
				p++;
			if (p < model.n) {
				if (e != model.val[p] || (unsigned long)next != model.key[p] + idr.idr_base)
					fail("idr_get_next differs from the model");
			} else if (e) {
				fail("idr_get_next found a pointer the model lacks");
			}
		} else if (r < 99) {
			struct walk {
				idr_random_run *run;
				int p;
				bool bad;
			} w = {this, 0, false};

			op = "idr_for_each";
			idr_for_each(
				&idr,
				[](int id, void *ptr, void *data) -> int {
					walk *w = (walk *)data;
					auto &m = w->run->model;

					while (w->p < m.n && !m.val[w->p])
						w->p++;
					if (w->p >= m.n || (unsigned long)id != m.key[w->p] + w->run->idr.idr_base ||
					    ptr != m.val[w->p])
						w->bad = true;
					w->p++;
					return 0;
				},
				&w);
			while (w.p < model.n && !model.val[w.p])
				w.p++;
			if (w.bad || w.p != model.n)
				fail("idr_for_each differs from the model");
		} else if (rng.below(3)) {
			/* Remove all but a few ids, so that the tree shrinks level by level. */
			int keep = (int)rng.below(3);

			op = "thinning";
			while (model.n > keep) {
				int p = rng.below(2) ? model.n - 1 : (int)rng.below((u32)model.n);

				idr_remove(&idr, model.key[p] + idr.idr_base);
				model.erase_at(p);
			}
		} else {
			op = "idr_destroy";
			idr_destroy(&idr);
			model.n = 0;
		}
	}
};

idr_random_run idr_state;

struct ida_random_run : run_base {
	struct ida ida = {};
	small_map<bool, 3000> model; /* allocated ids */
	tree_listing<256> listing;

	long lowest_free(unsigned long lo, unsigned long hi)
	{
		unsigned long i = lo;

		for (int p = model.lower(lo); p < model.n && model.key[p] == i; p++)
			i++;
		return i <= hi ? (long)i : -1;
	}

	/* Blocks as the tree has them: value entries while only ids 0-62 were ever needed, else bitmaps. */
	void verify()
	{
		const char *why = check_tree(&ida.xa, tree_kind::ida, &listing);
		int p = 0;

		if (why) {
			fail(why);
			return;
		}
		for (int i = 0; i < listing.n; i++) {
			unsigned long block = listing.ext[i].first;
			void *e = listing.ext[i].entry;
			unsigned long bits[IDA_BITMAP_LONGS] = {};
			bool any = false, full = true;

			if (listing.ext[i].last != block) {
				fail("IDA entry over several blocks");
				return;
			}
			while (p < model.n && model.key[p] / IDA_BITMAP_BITS < block) {
				fail("model ids without a block");
				return;
			}
			for (; p < model.n && model.key[p] / IDA_BITMAP_BITS == block; p++) {
				unsigned long b = model.key[p] % IDA_BITMAP_BITS;

				bits[b / BITS_PER_LONG] |= 1UL << (b % BITS_PER_LONG);
				any = true;
			}
			if (!any) {
				fail("block entry without ids");
				return;
			}
			if (xa_is_value(e)) {
				if (xa_to_value(e) != bits[0] || bits[0] >> 63) {
					fail("value entry differs from the model");
					return;
				}
				for (unsigned int k = 1; k < IDA_BITMAP_LONGS; k++)
					if (bits[k]) {
						fail("value entry for ids above 62");
						return;
					}
				full = false;
			} else {
				struct ida_bitmap *bm = (struct ida_bitmap *)e;

				for (unsigned int k = 0; k < IDA_BITMAP_LONGS; k++) {
					if (bm->bitmap[k] != bits[k]) {
						fail("bitmap differs from the model");
						return;
					}
					full &= bits[k] == ~0UL;
				}
			}
			if (xa_get_mark(&ida.xa, block, XA_FREE_MARK) == full) {
				fail("free mark of a block differs from its fullness");
				return;
			}
		}
		if (p != model.n)
			fail("model ids without a block");
	}

	void step_once()
	{
		/* Phases that mostly allocate (filling whole blocks) and phases that mostly free. */
		unsigned int r = rng.below(100), fill = (step / 2000) % 2 ? 30 : 92;

		if (r < fill) {
			unsigned int lo, hi;
			long want;
			int id;

			switch (rng.below(9)) {
			case 0:
			case 5:
			case 6:
			case 7:
			case 8:
				lo = rng.below(4) ? 0 : 1024;
				hi = ~0U;
				break;
			case 1:
				lo = rng.below(2) ? rng.below(5000) : 0;
				hi = lo + rng.below(10);
				break;
			case 2:
				lo = rng.below(5000);
				hi = lo + rng.below(3000);
				break;
			case 3:
				lo = (rng.below(64) << 10) + 60 + rng.below(8);
				hi = ~0U;
				break;
			default:
				lo = INT_MAX - rng.below(100);
				hi = rng.below(2) ? ~0U : INT_MAX;
				break;
			}
			if (model.full())
				return;
			op = "ida_alloc_range";
			want = lowest_free(lo, (int)hi < 0 ? INT_MAX : hi);
			id = ida_alloc_range(&ida, lo, hi, GFP_KERNEL);
			if (id != (want < 0 ? -ENOSPC : (int)want)) {
				fail("ida_alloc_range differs from the model");
				return;
			}
			if (id >= 0)
				model.put((unsigned long)id, true);
		} else if (r < 99) {
			if (!model.n)
				return;
			int p = (int)rng.below((u32)model.n);

			op = "ida_free";
			ida_free(&ida, (unsigned int)model.key[p]);
			model.erase_at(p);
		} else if (rng.below(30) == 0) {
			op = "ida_destroy";
			ida_destroy(&ida);
			model.n = 0;
		}
	}
};

ida_random_run ida_state;

template <typename Run> void drive(Run *r, u64 seed, unsigned long steps, struct xarray *xa)
{
	long base = live_nodes();

	r->rng = test_rng(seed);
	r->failed = nullptr;
	r->op = "";
	r->model.n = 0;
	for (r->step = 0; r->step < run_steps(steps) && !r->failed; r->step++) {
		r->armed = arm_alloc_failure(r->rng);
		r->step_once();
		disarm_alloc_failure();
		if (!r->failed)
			r->verify();
	}
	VEXPECT_TRUE(!r->failed) << (r->failed ? r->failed : "") << ": seed " << (unsigned long)seed << " step "
				 << r->step << " after " << r->op;
	if (base >= 0 && !r->failed) {
		VEXPECT_EQ((long)r->listing.nodes, live_nodes() - base) << "nodes leaked or lost";
	}
}

} // namespace

VTEST(radix_tree, random_against_model)
{
	XA_NEED_NODES();
	for (u64 seed = 1; seed <= 5; seed++) {
		INIT_RADIX_TREE(&rt_state.root, GFP_KERNEL);
		drive(&rt_state, seed, 3000, &rt_state.root);
		while (rt_state.model.n) {
			radix_tree_delete(&rt_state.root, rt_state.model.key[rt_state.model.n - 1]);
			rt_state.model.n--;
		}
		/* Insertions that failed for memory may have left empty nodes behind. */
		rt_state.verify();
		VEXPECT_EQ(0, rt_state.listing.n);
		xa_destroy(&rt_state.root);
	}
}

VTEST(idr, random_against_model)
{
	XA_NEED_NODES();
	for (u64 seed = 1; seed <= 6; seed++) {
		idr_init_base(&idr_state.idr, seed % 3 == 0 ? 3 : 0);
		drive(&idr_state, seed, 3000, &idr_state.idr.idr_rt);
		idr_destroy(&idr_state.idr);
	}
}

VTEST(ida, random_against_model)
{
	XA_NEED_NODES();
	for (u64 seed = 1; seed <= 5; seed++) {
		ida_init(&ida_state.ida);
		drive(&ida_state, seed, 4000, &ida_state.ida.xa);
		ida_destroy(&ida_state.ida);
		VEXPECT_TRUE(ida_is_empty(&ida_state.ida));
	}
}

VTEST(idr, without_nodes_changes_fail_cleanly)
{
	/* As in an image without its object allocator: every node allocation fails. */
	nodes_available();
	struct kmem_cache *saved = radix_tree_node_cachep;
	DEFINE_XARRAY(xa);
	DEFINE_XARRAY_ALLOC(xaa);
	RADIX_TREE(root, GFP_KERNEL);
	DEFINE_IDR(idr);
	DEFINE_IDA(ida);
	u32 id = 9;

	radix_tree_node_cachep = nullptr;
	/* What fits the head still works... */
	VEXPECT_EQ(nullptr, xa_store(&xa, 0, item(0), GFP_KERNEL));
	VEXPECT_EQ(0, xa_alloc(&xaa, &id, item(1), xa_limit_32b, GFP_KERNEL));
	VEXPECT_EQ(0u, id);
	VEXPECT_EQ(0, radix_tree_insert(&root, 0, item(2)));
	VEXPECT_EQ(0, ida_alloc(&ida, GFP_KERNEL));
	VEXPECT_EQ(1, ida_alloc(&ida, GFP_KERNEL));
	/* ...the rest fails with -ENOMEM and leaves everything as it was. */
	VEXPECT_EQ(-ENOMEM, xa_err(xa_store(&xa, 5, item(3), GFP_KERNEL)));
	VEXPECT_EQ(-ENOMEM, xa_insert(&xa, 70, item(3), GFP_KERNEL));
	VEXPECT_EQ(-ENOMEM, xa_err(xa_store_range(&xa, 8, 100, item(3), GFP_KERNEL)));
	VEXPECT_EQ(item(0), xa.xa_head);
	VEXPECT_EQ(-ENOMEM, xa_alloc(&xaa, &id, item(1), xa_limit_32b, GFP_KERNEL));
	VEXPECT_EQ(item(1), xaa.xa_head);
	VEXPECT_EQ(-ENOMEM, radix_tree_insert(&root, 5, item(3)));
	VEXPECT_EQ(item(2), root.xa_head);
	VEXPECT_EQ(-ENOMEM, idr_alloc(&idr, item(4), 0, 0, GFP_KERNEL));
	VEXPECT_TRUE(idr_is_empty(&idr));
	VEXPECT_EQ(-ENOMEM, ida_alloc_range(&ida, 1024, ~0U, GFP_KERNEL));
	VEXPECT_EQ(-ENOMEM, radix_tree_preload(GFP_KERNEL));
	VEXPECT_STREQ(nullptr, check_rt(&root));
	radix_tree_node_cachep = saved;
	VEXPECT_EQ(-ENOSPC, ida_alloc_range(&ida, 0, 1, GFP_KERNEL));
	ida_destroy(&ida);
	VEXPECT_TRUE(ida_is_empty(&ida));
}
