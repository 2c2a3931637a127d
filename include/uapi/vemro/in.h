/* Internet (IPv4) socket addresses. */
#pragma once

#include <vemro/types.h>

#define AF_INET 2

struct in_addr {
	__be32 s_addr;
};

struct sockaddr {
	unsigned short sa_family;
	char sa_data[14];
};

struct sockaddr_in {
	unsigned short sin_family;	/* AF_INET */
	__be16 sin_port;
	struct in_addr sin_addr;
	unsigned char __pad[8];
};

static_assert(sizeof(struct sockaddr) == 16, "sockaddr is 16 bytes");
static_assert(sizeof(struct sockaddr_in) == 16, "sockaddr_in is 16 bytes");
