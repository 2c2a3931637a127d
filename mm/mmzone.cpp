/* Walking nodes, zones and zone lists; small helpers of the page descriptor. */
#include <vemro/mm.h>
#include <vemro/string.h>
#include "internal.h"

struct pglist_data *first_online_pgdat(void)
{
	return NODE_DATA(first_online_node);
}

struct pglist_data *next_online_pgdat(struct pglist_data *pgdat)
{
	int nid = next_node(pgdat->node_id, &node_states[N_ONLINE]);

	return nid == MAX_NUMNODES ? nullptr : NODE_DATA(nid);
}

/* The next zone of the node, or the first of the next online node. */
struct zone *next_zone(struct zone *zone)
{
	pg_data_t *pgdat = zone->zone_pgdat;

	if (zone < pgdat->node_zones + MAX_NR_ZONES - 1)
		return zone + 1;
	pgdat = next_online_pgdat(pgdat);
	return pgdat ? pgdat->node_zones : nullptr;
}

static inline bool zref_in_nodemask(struct zoneref *zref, nodemask_t *nodes)
{
	return node_isset(zonelist_node_idx(zref), nodes);
}

struct zoneref *__next_zones_zonelist(struct zoneref *z, enum zone_type highest_zoneidx, nodemask_t *nodes)
{
	/* The terminator has zone index 0, which ends every walk. */
	if (unlikely(nodes == nullptr))
		while (zonelist_zone_idx(z) > (int)highest_zoneidx)
			z++;
	else
		while (zonelist_zone_idx(z) > (int)highest_zoneidx || (z->zone && !zref_in_nodemask(z, nodes)))
			z++;
	return z;
}

void lruvec_init(struct lruvec *lruvec)
{
	memset(lruvec, 0, sizeof(*lruvec));
	for (int lru = 0; lru < NR_LRU_LISTS; lru++)
		INIT_LIST_HEAD(&lruvec->lists[lru]);
}

/* Replace the last CPU/PID bits, racing with any other flag update. */
int page_cpupid_xchg_last(struct page *page, int cpupid)
{
	unsigned long old_flags = READ_ONCE(page->flags), flags;
	int last_cpupid;

	do {
		last_cpupid = (int)((old_flags >> LAST_CPUPID_PGSHIFT) & LAST_CPUPID_MASK);
		flags = old_flags & ~(LAST_CPUPID_MASK << LAST_CPUPID_PGSHIFT);
		flags |= ((unsigned long)cpupid & LAST_CPUPID_MASK) << LAST_CPUPID_PGSHIFT;
	} while (!__atomic_compare_exchange_n(&page->flags, &old_flags, flags, false, __ATOMIC_SEQ_CST,
					      __ATOMIC_RELAXED));
	return last_cpupid;
}
