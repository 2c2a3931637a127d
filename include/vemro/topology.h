/* NUMA topology: node distances and the node of each CPU. */
#pragma once

#include <vemro/types.h>
#include <vemro/smp.h>

#define LOCAL_DISTANCE   10
#define REMOTE_DISTANCE  20
#define RECLAIM_DISTANCE 30

__BEGIN_DECLS
/* Distance between two nodes (LOCAL_DISTANCE for a node to itself). */
int __node_distance(int from, int to);
int cpu_to_node(int cpu);
__END_DECLS

#define node_distance(a, b) __node_distance((a), (b))
static inline int numa_node_id(void) { return cpu_to_node(raw_smp_processor_id()); }
/* The nearest node with memory; every node with CPUs has memory here. */
static inline int numa_mem_id(void) { return numa_node_id(); }
