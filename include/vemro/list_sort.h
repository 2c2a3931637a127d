/* Stable merge sort of a doubly linked list, in place. */
#pragma once

#include <vemro/types.h>

struct list_head;

/* Greater than 0 when a must come after b. */
typedef int (*list_cmp_func_t)(void *priv, const struct list_head *a, const struct list_head *b);

__BEGIN_DECLS
/*
 * Sorts the list at head. Elements that compare equal keep their order.
 * On a long already sorted tail cmp(priv, b, b) is called every 256
 * elements, so that cmp may reschedule.
 */
void list_sort(void *priv, struct list_head *head, list_cmp_func_t cmp);
__END_DECLS
