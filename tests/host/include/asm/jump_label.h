/*
 * Host stand-in for the jump sites: no code is rewritten, each test reads
 * the key. A site jumps exactly when (enabled XOR branch), as in the image.
 */
#pragma once

#include <vemro/types.h>

static inline bool arch_static_branch(struct static_key *key, bool branch)
{
	return (__atomic_load_n(&key->enabled.counter, __ATOMIC_RELAXED) > 0) != branch;
}
#define arch_static_branch_jump arch_static_branch
