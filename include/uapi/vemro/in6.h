/* IPv6 addresses and socket addresses. */
#pragma once

#include <vemro/types.h>

#define AF_INET6 10
#define IPV6_FLOWINFO_MASK_HOST 0x0fffffffu	/* the flow label and class, in host order */

struct in6_addr {
	union {
		u8 u6_addr8[16];
		__be16 u6_addr16[8];
		__be32 u6_addr32[4];
	} in6_u;
};
#define s6_addr in6_u.u6_addr8
#define s6_addr16 in6_u.u6_addr16
#define s6_addr32 in6_u.u6_addr32

struct sockaddr_in6 {
	unsigned short sin6_family;	/* AF_INET6 */
	__be16 sin6_port;
	__be32 sin6_flowinfo;
	struct in6_addr sin6_addr;
	u32 sin6_scope_id;
};

static_assert(sizeof(struct in6_addr) == 16, "in6_addr is 16 bytes");
static_assert(sizeof(struct sockaddr_in6) == 28, "sockaddr_in6 is 28 bytes");
