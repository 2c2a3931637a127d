/*
 * Lists that readers walk under RCU while writers, serialised by a lock
 * of their own, change them. An entry is published whole: a reader that
 * sees it sees everything written to it before it was added. An entry
 * removed keeps its forward link, so a reader standing on it still finds
 * the rest of the list; it may be freed only after a grace period.
 */
#pragma once

#include <vemro/list.h>
#include <vemro/rcupdate.h>

/* Caller holds the lock that serialises writers of the list. */
static inline void list_add_rcu(struct list_head *newe, struct list_head *head)
{
	struct list_head *next = head->next;

	if (!__list_add_valid(newe, head, next))
		return;
	newe->next = next;
	newe->prev = head;
	rcu_assign_pointer(head->next, newe);
	next->prev = newe;
}

static inline void list_add_tail_rcu(struct list_head *newe, struct list_head *head)
{
	struct list_head *prev = head->prev;

	if (!__list_add_valid(newe, prev, head))
		return;
	newe->next = head;
	newe->prev = prev;
	rcu_assign_pointer(prev->next, newe);
	head->prev = newe;
}

static inline void list_del_rcu(struct list_head *entry)
{
	__list_del_entry(entry);
	entry->prev = LIST_POISON2;
}

#define list_entry_rcu(ptr, type, member) container_of(READ_ONCE(ptr), type, member)

/* Under rcu_read_lock. */
#define list_for_each_entry_rcu(pos, head, member)                                  \
	for (pos = list_entry_rcu((head)->next, __typeof__(*pos), member);          \
	     &pos->member != (head);                                                \
	     pos = list_entry_rcu(pos->member.next, __typeof__(*pos), member))

/* Hash lists: the caller holds the lock that serialises writers. */
#define hlist_first_rcu(head) (*((struct hlist_node **)(&(head)->first)))
#define hlist_next_rcu(node) (*((struct hlist_node **)(&(node)->next)))

static inline void hlist_add_head_rcu(struct hlist_node *n, struct hlist_head *h)
{
	struct hlist_node *first = h->first;

	n->next = first;
	n->pprev = &h->first;
	rcu_assign_pointer(hlist_first_rcu(h), n);
	if (first)
		first->pprev = &n->next;
}

/* The node keeps its forward link for readers standing on it. */
static inline void hlist_del_rcu(struct hlist_node *n)
{
	__hlist_del(n);
	n->pprev = (struct hlist_node **)LIST_POISON2;
}

/* @newn takes @old's place; readers see one or the other. */
static inline void hlist_replace_rcu(struct hlist_node *old, struct hlist_node *newn)
{
	struct hlist_node *next = old->next;

	newn->next = next;
	newn->pprev = old->pprev;
	rcu_assign_pointer(*(struct hlist_node **)newn->pprev, newn);
	if (next)
		next->pprev = &newn->next;
	old->pprev = (struct hlist_node **)LIST_POISON2;
}
