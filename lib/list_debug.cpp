/*
 * The validating list primitives behind every list insertion and removal.
 * A corrupted list is fatal: continuing would spread the corruption.
 */
#include <vemro/list.h>
#include <vemro/printk.h>
#include <vemro/bug.h>

bool __list_add_valid(struct list_head *newe, struct list_head *prev, struct list_head *next)
{
	if (unlikely(next->prev != prev)) {
		pr_err("list_add corruption. next->prev should be prev (%px), but was %px. (next=%px).\n",
		       prev, next->prev, next);
		BUG();
	}
	if (unlikely(prev->next != next)) {
		pr_err("list_add corruption. prev->next should be next (%px), but was %px. (prev=%px).\n",
		       next, prev->next, prev);
		BUG();
	}
	if (unlikely(newe == prev || newe == next)) {
		pr_err("list_add double add: new=%px, prev=%px, next=%px.\n", newe, prev, next);
		BUG();
	}
	return true;
}

bool __list_del_entry_valid(struct list_head *entry)
{
	struct list_head *prev = entry->prev, *next = entry->next;

	if (unlikely(next == LIST_POISON1)) {
		pr_err("list_del corruption, %px->next is LIST_POISON1 (%px)\n", entry, LIST_POISON1);
		BUG();
	}
	if (unlikely(prev == LIST_POISON2)) {
		pr_err("list_del corruption, %px->prev is LIST_POISON2 (%px)\n", entry, LIST_POISON2);
		BUG();
	}
	if (unlikely(prev->next != entry)) {
		pr_err("list_del corruption. prev->next should be %px, but was %px\n", entry, prev->next);
		BUG();
	}
	if (unlikely(next->prev != entry)) {
		pr_err("list_del corruption. next->prev should be %px, but was %px\n", entry, next->prev);
		BUG();
	}
	return true;
}
