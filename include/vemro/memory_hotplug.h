/*
 * Memory hot-plug: the read lock held while a caller relies on the set of
 * nodes with memory staying as it is, and the boot choice of keeping
 * hot-pluggable memory movable.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>

__BEGIN_DECLS
void get_online_mems(void);
void put_online_mems(void);
/* Whether hot-pluggable memory is kept for movable allocations ("movable_node"). */
bool movable_node_is_enabled(void);
__END_DECLS
