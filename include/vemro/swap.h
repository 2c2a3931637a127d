/* Page reclaim, the reclaim threads and swap space. */
#pragma once

#include <vemro/types.h>
#include <vemro/gfp.h>
#include <vemro/nodemask.h>
#include <vemro/mmzone.h>

__BEGIN_DECLS
/* Direct reclaim for an allocation: the pages reclaimed. */
unsigned long try_to_free_pages(struct zonelist *zonelist, int order, gfp_t gfp_mask, nodemask_t *mask);
/* Pages of the zone that reclaim could free. */
unsigned long zone_reclaimable_pages(struct zone *zone);
/* Wakes the zone's node reclaim thread for an allocation of order. */
void wakeup_kswapd(struct zone *zone, gfp_t gfp_mask, int order, enum zone_type classzone_idx);
/* Reclaim on the node itself before falling back to other nodes ("zone_reclaim_mode"). */
extern int node_reclaim_mode;
int node_reclaim(struct pglist_data *pgdat, gfp_t mask, unsigned int order);
/* Pages of swap space, free or used. */
extern long total_swap_pages;
__END_DECLS
