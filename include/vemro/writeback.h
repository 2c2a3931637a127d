/* Dirty-page accounting and throttling. */
#pragma once

#include <vemro/types.h>

struct pglist_data;
struct page;
struct address_space;

__BEGIN_DECLS
/* Whether the node is below its share of the dirty-page limit. */
bool node_dirty_ok(struct pglist_data *pgdat);
/* Dirtying a page that nothing writes back: only the flag. Returns whether it was clean. */
int __set_page_dirty_no_writeback(struct page *page);
/* Throttles a task that dirties pages against the dirty-memory limits. May sleep. */
void balance_dirty_pages_ratelimited(struct address_space *mapping);
__END_DECLS
