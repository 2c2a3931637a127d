/* Dirty-page accounting and throttling. */
#pragma once

#include <vemro/types.h>

struct pglist_data;

__BEGIN_DECLS
/* Whether the node is below its share of the dirty-page limit. */
bool node_dirty_ok(struct pglist_data *pgdat);
__END_DECLS
