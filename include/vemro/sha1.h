/*
 * The SHA-1 compression function on its own: no padding and no length
 * block, for callers that stir their own data (the random pools) rather
 * than hash messages. Pure computation: any context.
 */
#pragma once

#include <vemro/types.h>

#define SHA_DIGEST_WORDS    5
#define SHA_BLOCK_SIZE      64
#define SHA_WORKSPACE_WORDS 16

__BEGIN_DECLS
/* The standard initial chaining value. */
void sha_init(u32 *digest);
/*
 * Folds one 64-byte block (read as big-endian words) into the five-word
 * digest; array is scratch of SHA_WORKSPACE_WORDS words, which the caller
 * wipes when the data was secret.
 */
void sha_transform(u32 *digest, const char *data, u32 *array);
__END_DECLS
