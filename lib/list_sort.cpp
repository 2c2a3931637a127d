/*
 * Bottom-up merge sort of a list_head list. Sorted runs wait on a stack
 * linked through their first elements' prev pointers, each run a
 * null-terminated chain through next. Two runs of 2^k are merged as soon
 * as a third run of that size exists, which keeps every merge within 2:1
 * and the comparisons near n log2 n without extra memory.
 */
#include <vemro/list_sort.h>
#include <vemro/list.h>

namespace {

/* Merges two null-terminated runs; a (the older) wins ties. */
list_head *merge(void *priv, list_cmp_func_t cmp, list_head *a, list_head *b)
{
	list_head *head = nullptr, **tail = &head;

	for (;;) {
		if (cmp(priv, a, b) <= 0) {
			*tail = a;
			tail = &a->next;
			a = a->next;
			if (!a) {
				*tail = b;
				break;
			}
		} else {
			*tail = b;
			tail = &b->next;
			b = b->next;
			if (!b) {
				*tail = a;
				break;
			}
		}
	}
	return head;
}

/* The last merge also restores the prev pointers and closes the ring at head. */
void merge_final(void *priv, list_cmp_func_t cmp, list_head *head, list_head *a, list_head *b)
{
	list_head *tail = head;
	u8 count = 0;

	for (;;) {
		if (cmp(priv, a, b) <= 0) {
			tail->next = a;
			a->prev = tail;
			tail = a;
			a = a->next;
			if (!a)
				break;
		} else {
			tail->next = b;
			b->prev = tail;
			tail = b;
			b = b->next;
			if (!b) {
				b = a;
				break;
			}
		}
	}

	/* Link on the rest without comparing, letting cmp reschedule now and then. */
	tail->next = b;
	do {
		if (unlikely(!++count))
			cmp(priv, b, b);
		b->prev = tail;
		tail = b;
		b = b->next;
	} while (b);

	tail->next = head;
	head->prev = tail;
}

} // namespace

void list_sort(void *priv, struct list_head *head, list_cmp_func_t cmp)
{
	list_head *list = head->next, *pending = nullptr;
	size_t count = 0;

	if (list == head->prev)
		return; /* zero or one element */

	head->prev->next = nullptr;

	do {
		size_t bits;
		list_head **tail = &pending;

		/* Step past one run for each trailing 1 bit of count. */
		for (bits = count; bits & 1; bits >>= 1)
			tail = &(*tail)->prev;
		/* A set bit above them: merge the two runs there. */
		if (likely(bits)) {
			list_head *a = *tail, *b = a->prev;

			a = merge(priv, cmp, b, a);
			a->prev = b->prev;
			*tail = a;
		}

		/* Push the next element as a run of one. */
		list->prev = pending;
		pending = list;
		list = list->next;
		pending->next = nullptr;
		count++;
	} while (list);

	/* Merge what waits, newest to oldest. */
	list = pending;
	pending = pending->prev;
	for (;;) {
		list_head *next = pending->prev;

		if (!next)
			break;
		list = merge(priv, cmp, pending, list);
		pending = next;
	}
	merge_final(priv, cmp, head, pending, list);
}
