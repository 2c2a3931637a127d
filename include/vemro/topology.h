/* CPU and NUMA topology: node distances, the node of each CPU, sibling masks. */
#pragma once

#include <vemro/types.h>
#include <vemro/smp.h>
#include <vemro/cpumask.h>
#include <vemro/nodemask.h>
#include <vemro/percpu-defs.h>

#define LOCAL_DISTANCE   10
#define REMOTE_DISTANCE  20
#define RECLAIM_DISTANCE 30

__BEGIN_DECLS
/* Distance between two nodes (LOCAL_DISTANCE for a node to itself). */
int __node_distance(int from, int to);
int cpu_to_node(int cpu);
/* The CPUs of each node, filled by the NUMA set-up. */
extern struct cpumask node_to_cpumask_map[MAX_NUMNODES];
__END_DECLS

/* A CPU's hyper-thread siblings and its package; empty until the CPUs are enumerated. */
DECLARE_PER_CPU(struct cpumask, cpu_sibling_map);
DECLARE_PER_CPU(struct cpumask, cpu_core_map);

#define node_distance(a, b) __node_distance((a), (b))
static inline int numa_node_id(void) { return cpu_to_node(raw_smp_processor_id()); }
static inline const struct cpumask *cpumask_of_node(int node) { return &node_to_cpumask_map[node]; }
#define topology_sibling_cpumask(cpu) (&per_cpu(cpu_sibling_map, (cpu)))
#define topology_core_cpumask(cpu) (&per_cpu(cpu_core_map, (cpu)))
/* The nearest node with memory; every node with CPUs has memory here. */
static inline int numa_mem_id(void) { return numa_node_id(); }
