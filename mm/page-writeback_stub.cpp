/* Dirty-page limits, until they are built: nothing is dirty, so every node is within its share. */
#include <vemro/writeback.h>
#include <vemro/compiler.h>

__stub bool node_dirty_ok(struct pglist_data *pgdat)
{
	return true;
}
