/* Compaction, until it is built: every request is skipped. */
#include <vemro/compaction.h>
#include <vemro/compiler.h>

__stub enum compact_result try_to_compact_pages(gfp_t gfp_mask, unsigned int order, unsigned int alloc_flags,
						const struct alloc_context *ac, enum compact_priority prio,
						struct page **capture)
{
	*capture = nullptr;
	return COMPACT_SKIPPED;
}

__stub bool compaction_zonelist_suitable(struct alloc_context *ac, int order, int alloc_flags)
{
	return false;
}

__stub void compaction_defer_reset(struct zone *zone, int order, bool alloc_success)
{
}
