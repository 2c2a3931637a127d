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
