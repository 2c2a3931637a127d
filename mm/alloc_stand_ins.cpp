/*
 * The least forms of the services the page allocator calls whose owners
 * are not written yet: reclaim, compaction, the OOM killer, kswapd, the
 * scheduler's yield points and the current task. Each answers "nothing":
 * nothing was reclaimed, compaction was skipped, the OOM killer made no
 * progress. Each entry goes when its owner lands.
 */
#include "internal.h"

/* The boot task: not reclaiming, not exiting, not real-time, no OOM victim. */
struct alloc_task alloc_current = {0, "swapper/0", 120, false};

int node_reclaim_mode __read_mostly;

unsigned long try_to_free_pages(struct zonelist *zonelist, int order, gfp_t gfp_mask, nodemask_t *mask)
{
	return 0;
}

enum compact_result try_to_compact_pages(gfp_t gfp_mask, unsigned int order, unsigned int alloc_flags,
					 const struct alloc_context *ac, enum compact_priority prio,
					 struct page **capture)
{
	*capture = nullptr;
	return COMPACT_SKIPPED;
}

bool compaction_zonelist_suitable(struct alloc_context *ac, int order, int alloc_flags)
{
	return false;
}

void compaction_defer_reset(struct zone *zone, int order, bool alloc_success)
{
}

unsigned long zone_reclaimable_pages(struct zone *zone)
{
	return 0;
}

bool out_of_memory(struct oom_control *oc)
{
	return false;
}

void wakeup_kswapd(struct zone *zone, gfp_t gfp_mask, int order, enum zone_type classzone_idx)
{
}

bool node_dirty_ok(struct pglist_data *pgdat)
{
	return true;
}

/* Never reached while node_reclaim_mode is 0: "did not scan". */
int node_reclaim(struct pglist_data *pgdat, gfp_t mask, unsigned int order)
{
	return -2;
}

long congestion_wait(int sync, long timeout)
{
	return timeout;
}

void _cond_resched(void)
{
}

void schedule_timeout_uninterruptible(long timeout)
{
}

/* No swap devices and no huge-page pools yet. */
long total_swap_pages;

unsigned long hugetlb_total_pages(void)
{
	return 0;
}
