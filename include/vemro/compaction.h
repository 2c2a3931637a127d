/* Memory compaction: moving movable pages together to free larger blocks. */
#pragma once

#include <vemro/types.h>
#include <vemro/gfp.h>

struct zone;
struct page;
struct alloc_context;

enum compact_result {
	COMPACT_NOT_SUITABLE_ZONE,
	COMPACT_SKIPPED,
	COMPACT_DEFERRED,
	COMPACT_INACTIVE = COMPACT_DEFERRED,
	COMPACT_NO_SUITABLE_PAGE,
	COMPACT_CONTINUE,
	COMPACT_COMPLETE,
	COMPACT_PARTIAL_SKIPPED,
	COMPACT_CONTENDED,
	COMPACT_SUCCESS,
};
enum compact_priority {
	COMPACT_PRIO_SYNC_FULL,
	MIN_COMPACT_PRIORITY = COMPACT_PRIO_SYNC_FULL,
	COMPACT_PRIO_SYNC_LIGHT,
	MIN_COMPACT_COSTLY_PRIORITY = COMPACT_PRIO_SYNC_LIGHT,
	DEF_COMPACT_PRIORITY = COMPACT_PRIO_SYNC_LIGHT,
	COMPACT_PRIO_ASYNC,
	INIT_COMPACT_PRIORITY = COMPACT_PRIO_ASYNC
};
#define MAX_COMPACT_RETRIES 16

__BEGIN_DECLS
/* Direct compaction for an allocation; a page freed on the way may come back in *capture. */
enum compact_result try_to_compact_pages(gfp_t gfp_mask, unsigned int order, unsigned int alloc_flags,
					 const struct alloc_context *ac, enum compact_priority prio,
					 struct page **capture);
/* Whether compaction could still help any zone of the request. */
bool compaction_zonelist_suitable(struct alloc_context *ac, int order, int alloc_flags);
/* After compaction for order: forget the deferral (and its failures when it succeeded). */
void compaction_defer_reset(struct zone *zone, int order, bool alloc_success);
__END_DECLS
