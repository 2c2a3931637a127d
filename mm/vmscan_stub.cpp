/*
 * Page reclaim and the reclaim threads, until they are built: nothing is
 * ever reclaimed, and node reclaim is off.
 */
#include <vemro/swap.h>
#include <vemro/compiler.h>

__stub int node_reclaim_mode __read_mostly;

__stub unsigned long try_to_free_pages(struct zonelist *zonelist, int order, gfp_t gfp_mask, nodemask_t *mask)
{
	return 0;
}

__stub unsigned long zone_reclaimable_pages(struct zone *zone)
{
	return 0;
}

__stub void wakeup_kswapd(struct zone *zone, gfp_t gfp_mask, int order, enum zone_type classzone_idx)
{
}

/* Never reached while node_reclaim_mode is 0: "did not scan". */
__stub int node_reclaim(struct pglist_data *pgdat, gfp_t mask, unsigned int order)
{
	return -2;
}
