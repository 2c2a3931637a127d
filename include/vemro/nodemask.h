/* Node masks: one bit per NUMA node id, 64 in all. */
#pragma once

#include <vemro/types.h>
#include <vemro/bitmap.h>

#define MAX_NUMNODES 64
#define NUMA_NO_NODE (-1)

typedef struct {
	unsigned long bits[BITS_TO_LONGS(MAX_NUMNODES)];
} nodemask_t;

__BEGIN_DECLS
/* The next set node after node, wrapping round to the first; MAX_NUMNODES for an empty mask. */
unsigned int __next_node_in(int node, const nodemask_t *srcp);
/* A node of the mask chosen at random, or NUMA_NO_NODE for an empty mask. */
int node_random(const nodemask_t *maskp);
__END_DECLS

static inline unsigned int __first_node(const nodemask_t *srcp)
{
	return (unsigned int)find_first_bit(srcp->bits, MAX_NUMNODES);
}
static inline unsigned int __next_node(int n, const nodemask_t *srcp)
{
	return (unsigned int)find_next_bit(srcp->bits, MAX_NUMNODES, (unsigned long)(n + 1));
}
#define first_node(src) __first_node(&(src))
#define next_node(n, src) __next_node((n), &(src))
#define next_node_in(n, src) __next_node_in((n), &(src))
#define node_set(node, dst) __set_bit((node), (dst).bits)
#define node_clear(node, dst) __clear_bit((node), (dst).bits)
#define node_isset(node, src) test_bit((node), (src).bits)
#define nodes_clear(dst) bitmap_zero((dst).bits, MAX_NUMNODES)
#define nodes_weight(src) bitmap_weight((src).bits, MAX_NUMNODES)
#define nodes_empty(src) bitmap_empty((src).bits, MAX_NUMNODES)
