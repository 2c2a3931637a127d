/*
 * Priority-sorted lists. Every change goes through the validating list
 * primitives, so a corrupted neighbour stops the system before the list
 * is touched.
 */
#include <vemro/plist.h>
#include <vemro/bug.h>

void plist_add(struct plist_node *node, struct plist_head *head)
{
	plist_node *first, *iter, *prev = nullptr;
	list_head *node_next = &head->node_list;

	WARN_ON(!plist_node_empty(node));
	WARN_ON(!list_empty(&node->prio_list));

	if (plist_head_empty(head))
		goto ins_node;

	/* Find the first priority above ours on the ring of representatives. */
	first = iter = plist_first(head);
	do {
		if (node->prio < iter->prio) {
			node_next = &iter->node_list;
			break;
		}
		prev = iter;
		iter = list_entry(iter->prio_list.next, plist_node, prio_list);
	} while (iter != first);

	/* A new priority: the node represents it on the ring. */
	if (!prev || prev->prio != node->prio)
		list_add_tail(&node->prio_list, &iter->prio_list);
ins_node:
	list_add_tail(&node->node_list, node_next);
}

void plist_del(struct plist_node *node, struct plist_head *head)
{
	if (!list_empty(&node->prio_list)) {
		/* A representative hands its ring place to a follower of its priority. */
		if (node->node_list.next != &head->node_list) {
			plist_node *next = list_entry(node->node_list.next, plist_node, node_list);
			if (list_empty(&next->prio_list))
				list_add(&next->prio_list, &node->prio_list);
		}
		list_del_init(&node->prio_list);
	}
	list_del_init(&node->node_list);
}

void plist_requeue(struct plist_node *node, struct plist_head *head)
{
	plist_node *iter;
	list_head *node_next = &head->node_list;

	BUG_ON(plist_head_empty(head));
	BUG_ON(plist_node_empty(node));

	if (node == plist_last(head))
		return;
	iter = plist_next(node);
	if (node->prio != iter->prio)
		return;

	plist_del(node, head);

	/* Behind the last node of the same priority. */
	plist_for_each_continue(iter, head) {
		if (node->prio != iter->prio) {
			node_next = &iter->node_list;
			break;
		}
	}
	list_add_tail(&node->node_list, node_next);
}
