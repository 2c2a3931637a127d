/*
 * The interval tree of memory-type reservations. Inside the tree each
 * record is the closed interval [start, end - 1].
 */
#include <vemro/kernel.h>
#include <vemro/printk.h>
#include <vemro/errno.h>
#include <vemro/err.h>
#include <vemro/interval_tree_generic.h>
#include <vemro/sched.h>
#include <asm/page_types.h>
#include "memtype_tree.h"
#include "../../../mm/internal.h"

DEFINE_SPINLOCK(memtype_lock);

namespace {

struct memtype_traits {
	using node_type = struct memtype;
	using key_type = u64;
	static node_type *entry(rb_node *rb) { return rb_entry(rb, struct memtype, rb); }
	static rb_node *rb(node_type *n) { return &n->rb; }
	static key_type start(const node_type *n) { return n->start; }
	static key_type last(const node_type *n) { return n->end - 1; }
	static key_type &subtree_last(node_type *n) { return n->subtree_max_end; }
};

using tree = interval_tree_ops<memtype_traits>;

enum { MEMTYPE_EXACT_MATCH, MEMTYPE_END_MATCH };

} // namespace

static struct rb_root_cached memtype_rbroot __guarded_by(memtype_lock) = RB_ROOT_CACHED;

int memtype_check_insert(struct memtype *entry_new, enum page_cache_mode *ret_type)
{
	u64 start = entry_new->start, end = entry_new->end;
	enum page_cache_mode found_type = entry_new->type;
	struct memtype *entry_match;

	entry_match = tree::iter_first(&memtype_rbroot, start, end - 1);
	if (entry_match) {
		if (entry_match->type != found_type && !ret_type)
			goto failure;

		if (pat_debug_enable)
			pr_info("x86/PAT: Overlap at 0x%Lx-0x%Lx\n", (unsigned long long)entry_match->start,
				(unsigned long long)entry_match->end);
		found_type = entry_match->type;

		while ((entry_match = tree::iter_next(entry_match, start, end - 1)))
			if (entry_match->type != found_type)
				goto failure;
	}

	if (ret_type)
		*ret_type = found_type;
	entry_new->type = found_type;
	tree::insert(entry_new, &memtype_rbroot);
	return 0;

failure:
	pr_info("x86/PAT: %s:%d conflicting memory types %Lx-%Lx %s<->%s\n", current->comm, 0,
		(unsigned long long)start, (unsigned long long)end, cattr_name(found_type),
		cattr_name(entry_match->type));
	return -EBUSY;
}

static struct memtype *memtype_match(u64 start, u64 end, int match_type) __requires(memtype_lock)
{
	struct memtype *entry = tree::iter_first(&memtype_rbroot, start, end - 1);

	while (entry && entry->start < end) {
		if (match_type == MEMTYPE_EXACT_MATCH && entry->start == start && entry->end == end)
			return entry;
		if (match_type == MEMTYPE_END_MATCH && entry->start < start && entry->end == end)
			return entry;
		entry = tree::iter_next(entry, start, end - 1);
	}
	return nullptr;
}

struct memtype *memtype_erase(u64 start, u64 end)
{
	struct memtype *entry = memtype_match(start, end, MEMTYPE_EXACT_MATCH);

	if (!entry) {
		entry = memtype_match(start, end, MEMTYPE_END_MATCH);
		if (!entry)
			return (struct memtype *)ERR_PTR(-EINVAL);
	}

	tree::remove(entry, &memtype_rbroot);
	if (entry->start == start)
		return entry;

	/* The tail of a mapping was unmapped: the record keeps its head. */
	entry->end = start;
	tree::insert(entry, &memtype_rbroot);
	return nullptr;
}

struct memtype *memtype_lookup(u64 addr)
{
	return tree::iter_first(&memtype_rbroot, addr, addr + PAGE_SIZE - 1);
}

int memtype_copy_nth_element(struct memtype *out, loff_t pos)
{
	struct memtype *match = tree::iter_first(&memtype_rbroot, 0, ~0ULL);

	if (pos < 1)
		return 1;
	for (loff_t i = 1; match && i < pos; i++)
		match = tree::iter_next(match, 0, ~0ULL);
	if (!match)
		return 1;
	*out = *match;
	return 0;
}
