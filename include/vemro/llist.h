/*
 * Lock-less singly linked lists (stacks).
 *
 * Adding (llist_add, llist_add_batch) and taking everything (llist_del_all)
 * need no lock and may run in any context, NMIs included. llist_del_first
 * callers must be serialised among themselves: an entry removed and added
 * back between its read and its exchange would go unnoticed. Adders need
 * no lock against them.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/kernel.h>

struct llist_node {
	struct llist_node *next;
};

struct llist_head {
	struct llist_node *first;
};

#define LLIST_HEAD_INIT(name) {nullptr}
#define LLIST_HEAD(name) struct llist_head name = LLIST_HEAD_INIT(name)

static inline void init_llist_head(struct llist_head *list)
{
	list->first = nullptr;
}

#define llist_entry(ptr, type, member) container_of(ptr, type, member)

#define llist_for_each(pos, node) for ((pos) = (node); pos; (pos) = (pos)->next)
#define llist_for_each_safe(pos, n, node) \
	for ((pos) = (node); (pos) && ((n) = (pos)->next, true); (pos) = (n))
#define llist_for_each_entry(pos, node, member)                                           \
	for (struct llist_node *__llpos = (node);                                          \
	     __llpos && ((pos) = llist_entry(__llpos, __typeof__(*(pos)), member), true);  \
	     __llpos = __llpos->next)

__BEGIN_DECLS
/* Adds the chain new_first..new_last; true when the list was empty before. */
bool llist_add_batch(struct llist_node *new_first, struct llist_node *new_last,
		     struct llist_head *head);
/* Removes and returns the first entry, or null. Removers must be serialised. */
struct llist_node *llist_del_first(struct llist_head *head);
/* Reverses a detached chain in place; returns its new first node. */
struct llist_node *llist_reverse_order(struct llist_node *head);
__END_DECLS

static inline bool llist_empty(const struct llist_head *head)
{
	return READ_ONCE(head->first) == nullptr;
}

static inline struct llist_node *llist_next(struct llist_node *node)
{
	return node->next;
}

static inline bool llist_add(struct llist_node *new_, struct llist_head *head)
{
	return llist_add_batch(new_, new_, head);
}

/* Takes the whole chain at once, newest first. */
static inline struct llist_node *llist_del_all(struct llist_head *head)
{
	return __atomic_exchange_n(&head->first, nullptr, __ATOMIC_SEQ_CST);
}
