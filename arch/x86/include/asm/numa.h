/* x86 NUMA discovery: the memory blocks of each node and the node of each CPU. */
#pragma once

#include <vemro/types.h>
#include <vemro/nodemask.h>
#include <asm/percpu.h>

#define NR_NODE_MEMBLKS (MAX_NUMNODES * 2)
#define MAX_LOCAL_APIC  32768
#define BAD_APICID      0xFFFFu

struct numa_memblk {
	u64 start;
	u64 end;
	int nid;
};

struct numa_meminfo {
	int nr_blks;
	struct numa_memblk blk[NR_NODE_MEMBLKS];
};

__BEGIN_DECLS
extern int numa_off;
extern int acpi_numa;
extern nodemask_t numa_nodes_parsed;
extern struct numa_meminfo numa_meminfo;
extern s16 __apicid_to_node[MAX_LOCAL_APIC];
extern int x86_cpu_to_node_map_early_map[NR_CPUS];
extern int *x86_cpu_to_node_map_early_ptr;
extern int x86_cpu_to_node_map PER_CPU_SECTION("");
extern int numa_node PER_CPU_SECTION("");

int numa_add_memblk(int nid, u64 start, u64 end);
void numa_remove_memblk_from(int idx, struct numa_meminfo *mi);
int numa_cleanup_meminfo(struct numa_meminfo *mi);
void numa_set_distance(int from, int to, int distance);
void numa_reset_distance(void);
void numa_set_node(int cpu, int node);
void numa_clear_node(int cpu);
int numa_cpu_node(int cpu);
int early_cpu_to_node(int cpu);
/* The CPU's local APIC id before the per-CPU areas exist (APIC code). */
int early_cpu_to_apicid(int cpu);
int memory_add_physaddr_to_nid(u64 start);

void x86_numa_init(void);
int x86_acpi_numa_init(void);
int acpi_numa_init(void);
int amd_numa_init(void);
void init_cpu_to_node(void);
void setup_node_to_cpumask_map(void);
__END_DECLS
