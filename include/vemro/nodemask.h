/*
 * Node masks (one bit per possible NUMA node) and the node states: which
 * nodes are possible, online, have memory or CPUs.
 */
#pragma once

#include <vemro/types.h>

#define NODES_SHIFT  6
#define MAX_NUMNODES (1 << NODES_SHIFT)
#define NUMA_NO_NODE (-1)

struct nodemask_t {
	unsigned long bits[MAX_NUMNODES / BITS_PER_LONG];
};
static_assert(MAX_NUMNODES == BITS_PER_LONG, "node masks are one word");

enum node_states {
	N_POSSIBLE,
	N_ONLINE,
	N_NORMAL_MEMORY,
	N_HIGH_MEMORY = N_NORMAL_MEMORY,
	N_MEMORY,
	N_CPU,
	NR_NODE_STATES
};

__BEGIN_DECLS
extern nodemask_t node_states[NR_NODE_STATES];
extern unsigned int nr_node_ids;
__END_DECLS

#define NODE_MASK_NONE {{0UL}}
#define NODE_MASK_ALL  {{~0UL}}

static inline void node_set(int node, nodemask_t *m) { __atomic_fetch_or(&m->bits[0], 1UL << node, __ATOMIC_RELAXED); }
static inline void node_clear(int node, nodemask_t *m) { __atomic_fetch_and(&m->bits[0], ~(1UL << node), __ATOMIC_RELAXED); }
static inline bool node_isset(int node, const nodemask_t *m) { return (m->bits[0] >> node) & 1; }
static inline void nodes_clear(nodemask_t *m) { m->bits[0] = 0; }
static inline bool nodes_empty(const nodemask_t *m) { return m->bits[0] == 0; }
static inline bool nodes_intersects(const nodemask_t *a, const nodemask_t *b) { return (a->bits[0] & b->bits[0]) != 0; }
/* Bits set; the CPU may lack a population-count instruction and there is no libgcc. */
static inline int nodes_weight(const nodemask_t *m)
{
	unsigned long w = m->bits[0];

	w -= (w >> 1) & 0x5555555555555555UL;
	w = (w & 0x3333333333333333UL) + ((w >> 2) & 0x3333333333333333UL);
	w = (w + (w >> 4)) & 0x0f0f0f0f0f0f0f0fUL;
	return (int)((w * 0x0101010101010101UL) >> 56);
}
static inline int first_node(const nodemask_t *m) { return m->bits[0] ? __builtin_ctzl(m->bits[0]) : MAX_NUMNODES; }
static inline int next_node(int n, const nodemask_t *m)
{
	if (n + 1 >= MAX_NUMNODES)
		return MAX_NUMNODES;
	unsigned long rest = m->bits[0] & (~0UL << (n + 1));
	return rest ? __builtin_ctzl(rest) : MAX_NUMNODES;
}
/* Highest node in the mask, or -1 when it is empty. */
static inline int last_node(const nodemask_t *m) { return m->bits[0] ? 63 - __builtin_clzl(m->bits[0]) : -1; }

/* The next node after n, wrapping to the first; MAX_NUMNODES for an empty mask. */
static inline unsigned int __first_node(const nodemask_t *m) { return first_node(m); }
static inline unsigned int __next_node(int n, const nodemask_t *m) { return next_node(n, m); }
__BEGIN_DECLS
unsigned int __next_node_in(int node, const nodemask_t *srcp);
/* A node of the mask chosen at random; NUMA_NO_NODE for an empty mask. */
int node_random(const nodemask_t *maskp);
__END_DECLS
#define next_node_in(n, src) __next_node_in((n), &(src))

#define for_each_node_mask(node, mask) \
	for ((node) = first_node(&(mask)); (node) < MAX_NUMNODES; (node) = next_node((node), &(mask)))

static inline bool node_state(int node, enum node_states state) { return node_isset(node, &node_states[state]); }
static inline void node_set_state(int node, enum node_states state) { node_set(node, &node_states[state]); }
static inline void node_clear_state(int node, enum node_states state) { node_clear(node, &node_states[state]); }
static inline int num_node_state(enum node_states state) { return nodes_weight(&node_states[state]); }

#define for_each_node_state(node, state) for_each_node_mask((node), node_states[state])
#define for_each_node(node) for_each_node_state(node, N_POSSIBLE)
#define for_each_online_node(node) for_each_node_state(node, N_ONLINE)
#define node_online(node) node_state((node), N_ONLINE)
#define node_possible(node) node_state((node), N_POSSIBLE)
#define num_online_nodes() num_node_state(N_ONLINE)
#define first_online_node first_node(&node_states[N_ONLINE])
#define first_memory_node first_node(&node_states[N_MEMORY])
static inline void node_set_online(int nid) { node_set_state(nid, N_ONLINE); }
static inline void node_set_offline(int nid) { node_clear_state(nid, N_ONLINE); }
