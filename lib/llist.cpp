/* Lock-less singly linked lists: compare-and-exchange on the first pointer. */
#include <vemro/llist.h>

bool llist_add_batch(struct llist_node *new_first, struct llist_node *new_last,
		     struct llist_head *head)
{
	llist_node *first = READ_ONCE(head->first);

	do {
		new_last->next = first;
	} while (!__atomic_compare_exchange_n(&head->first, &first, new_first, false,
					      __ATOMIC_SEQ_CST, __ATOMIC_RELAXED));
	return !first;
}

struct llist_node *llist_del_first(struct llist_head *head)
{
	llist_node *entry = READ_ONCE(head->first), *next;

	while (entry) {
		next = READ_ONCE(entry->next);
		if (__atomic_compare_exchange_n(&head->first, &entry, next, false,
						__ATOMIC_SEQ_CST, __ATOMIC_RELAXED))
			break;
	}
	return entry;
}

struct llist_node *llist_reverse_order(struct llist_node *head)
{
	llist_node *new_head = nullptr;

	while (head) {
		llist_node *tmp = head;
		head = head->next;
		tmp->next = new_head;
		new_head = tmp;
	}
	return new_head;
}
