/*
 * Lists that readers walk under RCU while writers, serialised by their
 * own lock, change them. An entry added is published with a release
 * store; an entry removed keeps its forward link, so a reader standing
 * on it still finds the rest of the list. Removed entries may be freed
 * only after a grace period.
 */
#pragma once

#include <vemro/list.h>
#include <vemro/rcupdate.h>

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

#define list_for_each_entry_rcu(pos, head, member)                                         \
	for (pos = list_entry(rcu_dereference((head)->next), __typeof__(*pos), member);      \
	     &pos->member != (head);                                                        \
	     pos = list_entry(rcu_dereference(pos->member.next), __typeof__(*pos), member))
