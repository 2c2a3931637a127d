/* Timer queues on a red-black tree with a cached earliest entry. */
#include <vemro/timerqueue.h>
#include <vemro/bug.h>

bool timerqueue_add(struct timerqueue_head *head, struct timerqueue_node *node)
{
	rb_node **p = &head->rb_root.rb_root.rb_node, *parent = nullptr;
	bool leftmost = true;

	/* A queued node would be linked twice; the caller should have removed it. */
	WARN_ON_ONCE(!RB_EMPTY_NODE(&node->node));

	while (*p) {
		parent = *p;
		timerqueue_node *ptr = rb_entry(parent, timerqueue_node, node);
		if (node->expires < ptr->expires) {
			p = &(*p)->rb_left;
		} else {
			/* Equal times go right: they expire in order of arrival. */
			p = &(*p)->rb_right;
			leftmost = false;
		}
	}
	rb_link_node(&node->node, parent, p);
	rb_insert_color_cached(&node->node, &head->rb_root, leftmost);
	return leftmost;
}

bool timerqueue_del(struct timerqueue_head *head, struct timerqueue_node *node)
{
	/*
	 * A clear node is in no tree, and its child pointers may be stale
	 * from an earlier removal: erasing it would graft them back in.
	 */
	if (!WARN_ON_ONCE(RB_EMPTY_NODE(&node->node))) {
		rb_erase_cached(&node->node, &head->rb_root);
		RB_CLEAR_NODE(&node->node);
	}
	return !RB_EMPTY_ROOT(&head->rb_root.rb_root);
}

struct timerqueue_node *timerqueue_iterate_next(struct timerqueue_node *node)
{
	if (!node)
		return nullptr;
	rb_node *next = rb_next(&node->node);
	return rb_entry_safe(next, timerqueue_node, node);
}
