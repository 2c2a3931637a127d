/*
 * Boot-time hash tables sized from memory (dentry, inode, mount, futex,
 * network tables and the like).
 */
#pragma once

#include <vemro/types.h>

/* Boot memory is still in charge: allocate from it. */
#define LARGE_HASH_BOOT      0x00000001
/* *_hash_shift is a lower bound on the size (with LARGE_HASH_BOOT only). */
#define LARGE_HASH_MIN_SHIFT 0x00000002
/* The table must be zeroed. */
#define LARGE_HASH_ZERO      0x00000004

__BEGIN_DECLS
/* Start-up only: 0 when tables come from the page allocator whenever they fit ("hashdist="). */
extern int hashdist;

/*
 * A table of a power of two buckets of bucketsize bytes: numentries of
 * them (0: one per 2^scale bytes of the kernel's memory), bounded by
 * low_limit and high_limit (0: a sixteenth of memory). Halves the size
 * while allocation fails; stops the system if even a page fails. Stores
 * the shift and the mask when asked. Prints one line per table.
 */
void *alloc_large_system_hash(const char *tablename, unsigned long bucketsize,
			      unsigned long numentries, int scale, int flags,
			      unsigned int *_hash_shift, unsigned int *_hash_mask,
			      unsigned long low_limit, unsigned long high_limit);
__END_DECLS
