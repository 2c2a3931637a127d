/*
 * The reservations of memory types for ranges that are not RAM: one
 * record per reservation, in an interval tree ordered by start (equal
 * starts in insertion order). Ranges may overlap: two mappings of the
 * same device range with the same type each hold a record. Every
 * operation runs under memtype_lock.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/rbtree.h>
#include <vemro/spinlock.h>
#include <asm/pgtable_types.h>

struct memtype {
	u64 start;
	u64 end; /* exclusive */
	u64 subtree_max_end; /* the largest end - 1 below this node */
	enum page_cache_mode type;
	struct rb_node rb;
};

static inline const char *cattr_name(enum page_cache_mode pcm)
{
	switch (pcm) {
	case _PAGE_CACHE_MODE_UC:       return "uncached";
	case _PAGE_CACHE_MODE_UC_MINUS: return "uncached-minus";
	case _PAGE_CACHE_MODE_WB:       return "write-back";
	case _PAGE_CACHE_MODE_WC:       return "write-combining";
	case _PAGE_CACHE_MODE_WT:       return "write-through";
	case _PAGE_CACHE_MODE_WP:       return "write-protected";
	default:                        return "broken";
	}
}

__BEGIN_DECLS
extern spinlock_t memtype_lock;
/* Set by "debugpat": overlaps found are reported too. */
extern int pat_debug_enable;

/*
 * Inserts @entry unless a record over its range has another type. With
 * @ret_type, the type of the records already there is taken instead (they
 * must agree among themselves) and stored in the entry and in *@ret_type.
 * 0 or -EBUSY; on -EBUSY the tree is unchanged.
 */
int memtype_check_insert(struct memtype *entry, enum page_cache_mode *ret_type) __requires(memtype_lock);
/*
 * Removes the record [start, end) and returns it for freeing; or shortens
 * a record [x, end) with x < start to [x, start) and returns null; or
 * returns ERR_PTR(-EINVAL) when neither exists.
 */
struct memtype *memtype_erase(u64 start, u64 end) __requires(memtype_lock);
/* The record with the lowest start overlapping the page at @addr, or null. */
struct memtype *memtype_lookup(u64 addr) __requires(memtype_lock);
/* Copies the @pos-th record (from 1, ascending start) into *@out: 0, or 1 when there is none. */
int memtype_copy_nth_element(struct memtype *out, loff_t pos) __requires(memtype_lock);
__END_DECLS
