/*
 * Timer queues: expiry times ordered on a red-black tree that caches its
 * earliest entry. Equal expiry times leave in the order they were added.
 * The caller serialises all operations.
 */
#pragma once

#include <vemro/rbtree.h>
#include <vemro/ktime.h>

struct timerqueue_node {
	struct rb_node node;
	ktime_t expires;
};

struct timerqueue_head {
	struct rb_root_cached rb_root;
};

__BEGIN_DECLS
/* True when node became the earliest entry. */
bool timerqueue_add(struct timerqueue_head *head, struct timerqueue_node *node);
/* True when the queue still holds entries. */
bool timerqueue_del(struct timerqueue_head *head, struct timerqueue_node *node);
/* The next later entry, or null (also for a null node). */
struct timerqueue_node *timerqueue_iterate_next(struct timerqueue_node *node);
__END_DECLS

static inline struct timerqueue_node *timerqueue_getnext(struct timerqueue_head *head)
{
	struct rb_node *leftmost = rb_first_cached(&head->rb_root);
	return rb_entry_safe(leftmost, struct timerqueue_node, node);
}

static inline void timerqueue_init(struct timerqueue_node *node)
{
	RB_CLEAR_NODE(&node->node);
}

static inline void timerqueue_init_head(struct timerqueue_head *head)
{
	head->rb_root = RB_ROOT_CACHED;
}
