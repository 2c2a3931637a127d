/* The memory control group's interface to the allocators. */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>

/*
 * Whether kernel memory is charged to control groups. Read on every slab
 * allocation, so it stays inline; no control group exists yet.
 */
static inline __stub bool memcg_kmem_enabled(void) { return false; }
