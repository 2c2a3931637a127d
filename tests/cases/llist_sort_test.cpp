/* Lock-less lists (single-threaded behaviour) and the list merge sort. */
#include <vtest.h>
#include <vemro/llist.h>
#include <vemro/list.h>
#include <vemro/list_sort.h>
#include "test_random.h"

namespace {
struct lnode {
	llist_node ll;
	int v;
};
} // namespace

VTEST(llist, stack_batch_reverse_and_take_all)
{
	LLIST_HEAD(head);
	lnode n[5];
	for (int i = 0; i < 5; i++)
		n[i].v = i;

	VEXPECT_TRUE(llist_reverse_order(nullptr) == nullptr);
	VEXPECT_TRUE(llist_del_first(&head) == nullptr);
	VEXPECT_TRUE(llist_add(&n[0].ll, &head)); /* was empty */
	VEXPECT_FALSE(llist_add(&n[1].ll, &head));

	/* A chain 2 -> 3 -> 4 goes on in one step, in front. */
	n[2].ll.next = &n[3].ll;
	n[3].ll.next = &n[4].ll;
	VEXPECT_FALSE(llist_add_batch(&n[2].ll, &n[4].ll, &head));

	int expect[] = {2, 3, 4, 1, 0}, i = 0;
	lnode *pos;
	llist_for_each_entry(pos, head.first, ll) {
		VASSERT_LT(i, 5);
		VEXPECT_EQ(expect[i], pos->v) << "position " << i;
		i++;
	}
	VEXPECT_EQ(5, i);

	VEXPECT_TRUE(llist_del_first(&head) == &n[2].ll);
	llist_node *all = llist_del_all(&head);
	VEXPECT_TRUE(llist_empty(&head));
	all = llist_reverse_order(all);
	int back[] = {0, 1, 4, 3};
	i = 0;
	for (llist_node *p = all; p; p = p->next, i++)
		VEXPECT_EQ(back[i], llist_entry(p, lnode, ll)->v) << "position " << i;
	VEXPECT_EQ(4, i);
}

namespace {

struct snode {
	list_head list;
	int key;
	int seq;
};

constexpr int SN = 1000;
snode snodes[SN];
unsigned long compares;
unsigned long self_compares;

int cmp_key(void *priv, const list_head *a, const list_head *b)
{
	compares++;
	if (a == b)
		self_compares++;
	const snode *x = list_entry(a, snode, list), *y = list_entry(b, snode, list);
	return x->key - y->key;
}

} // namespace

VTEST(list_sort, sorted_stable_and_within_comparison_bound)
{
	unsigned int soak = test_soak_factor();
	test_rng rng(21);

	for (unsigned int round = 0; round < 60 * soak; round++) {
		int n = round < 20 ? (int)round : (int)rng.below(SN + 1);
		int range = rng.below(3) == 0 ? 4 : 1000000;
		LIST_HEAD(head);
		for (int i = 0; i < n; i++) {
			snodes[i].key = rng.below(range);
			snodes[i].seq = i;
			list_add_tail(&snodes[i].list, &head);
		}
		compares = 0;
		list_sort(nullptr, &head, cmp_key);

		int count = 0;
		snode *prev = nullptr, *pos;
		list_for_each_entry(pos, &head, list) {
			if (prev) {
				VASSERT_LE(prev->key, pos->key) << "n " << n;
				if (prev->key == pos->key) {
					VASSERT_LT(prev->seq, pos->seq) << "equal keys reordered, n " << n;
				}
				VASSERT_TRUE(pos->list.prev == &prev->list);
			}
			prev = pos;
			count++;
		}
		VASSERT_EQ(n, count);
		VASSERT_TRUE(head.prev == (n ? &prev->list : &head));
		/* n log2 n, with a little slack for the unbalanced tail merges. */
		unsigned long bound = 0;
		for (int m = n; m > 1; m >>= 1)
			bound += n;
		VASSERT_LE(compares, bound + n) << "n " << n;
	}
}

VTEST(list_sort, long_sorted_tail_lets_cmp_reschedule)
{
	/*
	 * Sorted input: the last merge exhausts the older (smaller) half and
	 * links the other half's 488 elements without comparing them.
	 */
	LIST_HEAD(head);
	for (int i = 0; i < SN; i++) {
		snodes[i].key = i;
		list_add_tail(&snodes[i].list, &head);
	}
	self_compares = 0;
	list_sort(nullptr, &head, cmp_key);
	VEXPECT_EQ(1UL, self_compares);
	int i = 0;
	snode *pos;
	list_for_each_entry(pos, &head, list)
		VEXPECT_EQ(i++, pos->key);
	VEXPECT_EQ(SN, i);
}
