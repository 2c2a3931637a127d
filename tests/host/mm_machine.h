/*
 * Host tests only: a synthetic machine for the page allocator. Host
 * buffers play the physical memory and the virtual memory map; the boot
 * allocator, sparse sections and NUMA code are stand-ins driven by a
 * table of memory ranges (tests/host/shim/mm_machine_shim.cpp).
 */
#pragma once

#include <vemro/mmzone.h>

struct host_mm_range {
	unsigned long start_pfn, end_pfn;
	int nid;
};

struct host_mm_config {
	const host_mm_range *memory;	/* sorted, non-overlapping */
	int nr_memory;
	const host_mm_range *reserved;	/* nid ignored */
	int nr_reserved;
	unsigned long max_zone_pfn[MAX_NR_ZONES];
	int distance_remote;		/* between different nodes; 0: 20 */
	unsigned int handover_max_order; /* largest block the hand-over frees; 0: 10 */
};

/*
 * Build the machine and boot the allocator over it, in the boot's order:
 * zones and memory map, zone lists, hand-over of the free ranges, the
 * per-CPU sets, then the watermarks. Everything earlier is torn down.
 */
void host_mm_boot(const host_mm_config *cfg);
/* Only the zones and memory map (free_area_init_nodes), nothing freed yet. */
void host_mm_init_zones(const host_mm_config *cfg);
/* The boot allocator's hand-over of every free range, in aligned blocks of up to order 10. */
void host_mm_hand_over(void);

/* Two nodes: node 0 with DMA [1, 0x1000) and DMA32 up to 0x8000, node 1 with Normal up to 0x10000. */
extern const host_mm_config host_mm_two_nodes;
/* One node with DMA, DMA32 and Normal: [1, 0x9f), [0x100, 0x18000). */
extern const host_mm_config host_mm_one_node;
