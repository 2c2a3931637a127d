/*
 * CPU affinity reverse maps: for a set of objects (typically a
 * multi-queue device's interrupt vectors), the nearest object of each CPU
 * by topology, kept current as affinities change.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/kref.h>
#include <vemro/cpumask.h>
#include <vemro/gfp.h>

/* Distances: the same CPU 0, a hyper-thread sibling 1, the package 2, the node 3. */
#define CPU_RMAP_DIST_INF 0xffff

struct cpu_rmap {
	struct kref refcount;
	u16 size;
	u16 used;
	void **obj;
	struct {
		u16 index;
		u16 dist;
	} near[];
};

__BEGIN_DECLS
/* A map for up to size objects (1 to 65535), or null. */
struct cpu_rmap *alloc_cpu_rmap(unsigned int size, gfp_t flags);
/* Drops a reference; 1 when that freed the map. */
int cpu_rmap_put(struct cpu_rmap *rmap);
/* Adds an object and returns its index; the map must have room. */
int cpu_rmap_add(struct cpu_rmap *rmap, void *obj);
/* Object index now has the CPUs of affinity: each CPU's nearest object is recomputed. 0. */
int cpu_rmap_update(struct cpu_rmap *rmap, u16 index, const struct cpumask *affinity);

/* Interrupt maps: the objects are interrupts, updated by their affinity notifiers. */
void free_irq_cpu_rmap(struct cpu_rmap *rmap);
/* 0 or a negative error; the index is used up either way. May sleep. */
int irq_cpu_rmap_add(struct cpu_rmap *rmap, int irq);
__END_DECLS

static inline u16 cpu_rmap_lookup_index(struct cpu_rmap *rmap, unsigned int cpu)
{
	return rmap->near[cpu].index;
}

static inline void *cpu_rmap_lookup_obj(struct cpu_rmap *rmap, unsigned int cpu)
{
	return rmap->obj[rmap->near[cpu].index];
}

static inline struct cpu_rmap *alloc_irq_cpu_rmap(unsigned int size)
{
	return alloc_cpu_rmap(size, GFP_KERNEL);
}
