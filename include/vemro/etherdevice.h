/* Ethernet hardware addresses. */
#pragma once

#include <vemro/types.h>

#define ETH_ALEN 6

__BEGIN_DECLS
/*
 * Parses "xx:xx:xx:xx:xx:xx" (the first 17 characters) into mac; false,
 * with mac untouched, for any other text.
 */
bool mac_pton(const char *s, u8 *mac);
__END_DECLS
