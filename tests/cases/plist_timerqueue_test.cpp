/*
 * Priority lists and timer queues: random sequences against a model (an
 * array in the expected order), with the structures' own invariants
 * checked after every step.
 */
#include <vtest.h>
#include <vemro/plist.h>
#include <vemro/timerqueue.h>
#include "test_random.h"

namespace {

constexpr int PN = 128;
plist_node pnodes[PN];
bool pin[PN];
int pmodel[PN], pmodel_len;

void pmodel_insert(int idx)
{
	/* After every node of the same or a smaller priority. */
	int pos = pmodel_len;
	while (pos > 0 && pnodes[pmodel[pos - 1]].prio > pnodes[idx].prio)
		pos--;
	for (int k = pmodel_len; k > pos; k--)
		pmodel[k] = pmodel[k - 1];
	pmodel[pos] = idx;
	pmodel_len++;
}

void pmodel_remove(int idx)
{
	int pos = 0;
	while (pmodel[pos] != idx)
		pos++;
	for (int k = pos; k < pmodel_len - 1; k++)
		pmodel[k] = pmodel[k + 1];
	pmodel_len--;
}

const char *check_plist(plist_head *head)
{
	static plist_node *reps[PN];
	int i = 0, nreps = 0;
	plist_node *pos;

	plist_for_each(pos, head) {
		if (i >= pmodel_len || pos != &pnodes[pmodel[i]])
			return "node_list differs from the model";
		if (i == 0 || pnodes[pmodel[i - 1]].prio != pos->prio)
			reps[nreps++] = pos;
		else if (!list_empty(&pos->prio_list))
			return "a follower is on the priority ring";
		i++;
	}
	if (i != pmodel_len)
		return "node_list shorter than the model";
	if (!pmodel_len)
		return nullptr;

	/* The ring from the first node: exactly the first node of each priority, in order. */
	plist_node *r = plist_first(head);
	for (int k = 0; k < nreps; k++) {
		if (r != reps[k])
			return "the ring is not the first node of each priority in order";
		r = list_entry(r->prio_list.next, plist_node, prio_list);
	}
	return r == reps[0] ? nullptr : "the ring holds more than one node per priority";
}

} // namespace

VTEST(plist, random_sequences_keep_order_and_ring)
{
	unsigned int soak = test_soak_factor();
	test_rng rng(5);
	PLIST_HEAD(head);

	for (int k = 0; k < PN; k++)
		pin[k] = false;
	pmodel_len = 0;

	for (int step = 0; step < 5000 * (int)soak; step++) {
		int idx = rng.below(PN);
		u32 op = rng.below(10);
		if (!pin[idx]) {
			/* Few priorities, negative ones too: many equal neighbours. */
			plist_node_init(&pnodes[idx], (int)rng.below(9) - 4);
			plist_add(&pnodes[idx], &head);
			pmodel_insert(idx);
			pin[idx] = true;
		} else if (op < 7) {
			plist_del(&pnodes[idx], &head);
			pmodel_remove(idx);
			pin[idx] = false;
			VASSERT_TRUE(plist_node_empty(&pnodes[idx]));
			VASSERT_TRUE(list_empty(&pnodes[idx].prio_list));
		} else {
			plist_requeue(&pnodes[idx], &head);
			pmodel_remove(idx);
			pmodel_insert(idx);
		}
		const char *why = check_plist(&head);
		VASSERT_TRUE(why == nullptr) << why << " at step " << step;
	}
}

VTEST(plist, requeue_and_representative_hand_over)
{
	PLIST_HEAD(head);
	plist_node a, b, c, d;

	plist_node_init(&a, 1);
	plist_node_init(&b, 1);
	plist_node_init(&c, 2);
	plist_node_init(&d, 3);
	plist_add(&c, &head);
	plist_add(&a, &head);
	plist_add(&b, &head); /* equal priority: behind a, not on the ring */
	plist_add(&d, &head);
	VEXPECT_TRUE(list_empty(&b.prio_list));
	VEXPECT_FALSE(list_empty(&a.prio_list));

	/* The only node of its priority: nothing moves. */
	plist_requeue(&c, &head);
	VEXPECT_TRUE(plist_next(&b) == &c);
	VEXPECT_TRUE(plist_next(&c) == &d);

	/* a goes behind b, and b takes a's place on the ring. */
	plist_requeue(&a, &head);
	VEXPECT_TRUE(plist_first(&head) == &b);
	VEXPECT_TRUE(plist_next(&b) == &a);
	VEXPECT_TRUE(plist_next(&a) == &c);
	VEXPECT_FALSE(list_empty(&b.prio_list));
	VEXPECT_TRUE(list_empty(&a.prio_list));

	/* Deleting the representative hands the ring place to a. */
	plist_del(&b, &head);
	VEXPECT_FALSE(list_empty(&a.prio_list));
	VEXPECT_TRUE(list_entry(a.prio_list.next, plist_node, prio_list) == &c);
	VEXPECT_TRUE(plist_last(&head) == &d);
}

namespace {

constexpr int TN = 128;
timerqueue_node tnodes[TN];
bool tin[TN];
int tmodel[TN], tmodel_len;

const char *check_timerqueue(timerqueue_head *head)
{
	timerqueue_node *n = timerqueue_getnext(head);
	for (int i = 0; i < tmodel_len; i++) {
		if (n != &tnodes[tmodel[i]])
			return "order differs from the model (expiry, then arrival)";
		n = timerqueue_iterate_next(n);
	}
	return n ? "more entries than the model" : nullptr;
}

} // namespace

VTEST(timerqueue, random_sequences_expire_in_order)
{
	unsigned int soak = test_soak_factor();
	test_rng rng(9);
	timerqueue_head head;

	timerqueue_init_head(&head);
	for (int k = 0; k < TN; k++) {
		timerqueue_init(&tnodes[k]);
		tin[k] = false;
	}
	tmodel_len = 0;

	for (int step = 0; step < 5000 * (int)soak; step++) {
		int idx = rng.below(TN);
		if (!tin[idx]) {
			/* Signed times near zero and at the extremes. */
			s64 t = (s64)rng.below(40) - 20;
			if (rng.below(20) == 0)
				t = rng.below(2) ? S64_MAX : S64_MIN;
			tnodes[idx].expires = t;
			int pos = tmodel_len;
			while (pos > 0 && tnodes[tmodel[pos - 1]].expires > t)
				pos--;
			bool earliest = pos == 0;
			for (int k = tmodel_len; k > pos; k--)
				tmodel[k] = tmodel[k - 1];
			tmodel[pos] = idx;
			tmodel_len++;
			VASSERT_EQ(earliest, timerqueue_add(&head, &tnodes[idx])) << "step " << step;
			tin[idx] = true;
		} else {
			int pos = 0;
			while (tmodel[pos] != idx)
				pos++;
			for (int k = pos; k < tmodel_len - 1; k++)
				tmodel[k] = tmodel[k + 1];
			tmodel_len--;
			VASSERT_EQ(tmodel_len > 0, timerqueue_del(&head, &tnodes[idx])) << "step " << step;
			VASSERT_TRUE(RB_EMPTY_NODE(&tnodes[idx].node));
			tin[idx] = false;
		}
		const char *why = check_timerqueue(&head);
		VASSERT_TRUE(why == nullptr) << why << " at step " << step;
	}
}

VTEST(timerqueue, equal_times_keep_arrival_order)
{
	timerqueue_head head;
	timerqueue_node a, b, c;

	timerqueue_init_head(&head);
	VEXPECT_TRUE(timerqueue_getnext(&head) == nullptr);
	VEXPECT_TRUE(timerqueue_iterate_next(nullptr) == nullptr);
	timerqueue_node *all[] = {&a, &b, &c};
	for (timerqueue_node *n : all) {
		timerqueue_init(n);
		n->expires = 100;
	}
	VEXPECT_TRUE(timerqueue_add(&head, &a));
	VEXPECT_FALSE(timerqueue_add(&head, &b));
	VEXPECT_FALSE(timerqueue_add(&head, &c));
	VEXPECT_TRUE(timerqueue_getnext(&head) == &a);
	VEXPECT_TRUE(timerqueue_iterate_next(&a) == &b);
	VEXPECT_TRUE(timerqueue_iterate_next(&b) == &c);

	/* Deleting the earliest moves the cache to the next. */
	VEXPECT_TRUE(timerqueue_del(&head, &a));
	VEXPECT_TRUE(timerqueue_getnext(&head) == &b);
	VEXPECT_TRUE(timerqueue_del(&head, &b));
	VEXPECT_FALSE(timerqueue_del(&head, &c));
	VEXPECT_TRUE(timerqueue_getnext(&head) == nullptr);
}
