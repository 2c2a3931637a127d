/*
 * Memory for the libraries built into the kernel (zlib, liblzma, libbz2,
 * libgcrypt's integers). Each library is handed an allocator by its glue;
 * it takes either the kernel allocator or a caller's workspace, never
 * anything else.
 *
 * A workspace (`dep_arena`) is carved front to back in 16-byte-aligned
 * pieces and released all at once by its owner; freeing a piece does
 * nothing. It lets a decoder run where the kernel allocator cannot be used
 * (before it exists, or from a static buffer).
 */
#pragma once

#include <vemro/types.h>

struct dep_arena {
	u8 *base;
	size_t size;
	size_t used;
};

__BEGIN_DECLS
void dep_arena_init(struct dep_arena *arena, void *base, size_t size);
/* n x size bytes from the arena, or from the kernel allocator for a null arena; null when out. */
void *dep_alloc(struct dep_arena *arena, size_t n, size_t size);
void dep_free(struct dep_arena *arena, void *p);
__END_DECLS
