/* Dirty-page limits, until they are built: nothing is dirty, so every node is within its share. */
#include <vemro/writeback.h>
#include <vemro/compiler.h>
#include <vemro/page-flags.h>

__stub bool node_dirty_ok(struct pglist_data *pgdat)
{
	return true;
}

__stub int __set_page_dirty_no_writeback(struct page *page)
{
	if (!PageDirty(page))
		return !TestSetPageDirty(page);
	return 0;
}

/* Nothing is written back yet, so a writer has nothing to wait for. */
__stub void balance_dirty_pages_ratelimited(struct address_space *mapping)
{
}
