/*
 * CPU affinity reverse maps. One allocation holds the header, the nearest
 * object of every CPU id and the object pointers.
 */
#include <vemro/cpu_rmap.h>
#include <vemro/interrupt.h>
#include <vemro/topology.h>
#include <vemro/slab.h>
#include <vemro/kernel.h>
#include <vemro/bug.h>
#include <vemro/errno.h>

struct cpu_rmap *alloc_cpu_rmap(unsigned int size, gfp_t flags)
{
	struct cpu_rmap *rmap;
	size_t obj_offset;
	int cpu;

	/* Indices are 16 bits; an empty map has no object to point CPUs at. */
	if (!size || size > 0xffff)
		return nullptr;

	obj_offset = ALIGN(sizeof(*rmap) + nr_cpu_ids * sizeof(rmap->near[0]), sizeof(void *));
	rmap = (struct cpu_rmap *)kzalloc(obj_offset + size * sizeof(rmap->obj[0]), flags);
	if (!rmap)
		return nullptr;

	kref_init(&rmap->refcount);
	rmap->obj = (void **)((char *)rmap + obj_offset);

	/* Some object for every CPU, even one that comes on line later. */
	for_each_possible_cpu(cpu) {
		rmap->near[cpu].index = (u16)(cpu % size);
		rmap->near[cpu].dist = CPU_RMAP_DIST_INF;
	}
	rmap->size = (u16)size;
	return rmap;
}

static void cpu_rmap_release(struct kref *ref)
{
	kfree(container_of(ref, struct cpu_rmap, refcount));
}

static void cpu_rmap_get(struct cpu_rmap *rmap)
{
	kref_get(&rmap->refcount);
}

int cpu_rmap_put(struct cpu_rmap *rmap)
{
	return kref_put(&rmap->refcount, cpu_rmap_release);
}

int cpu_rmap_add(struct cpu_rmap *rmap, void *obj)
{
	u16 index;

	BUG_ON(rmap->used >= rmap->size);
	index = rmap->used++;
	rmap->obj[index] = obj;
	return index;
}

/* Takes a neighbour's object at distance dist if cpu has nothing as near. */
static bool cpu_rmap_copy_neigh(struct cpu_rmap *rmap, unsigned int cpu, const struct cpumask *mask,
				u16 dist)
{
	int neigh;

	for_each_cpu(neigh, mask) {
		if (rmap->near[cpu].dist > dist && rmap->near[neigh].dist <= dist) {
			rmap->near[cpu].index = rmap->near[neigh].index;
			rmap->near[cpu].dist = dist;
			return true;
		}
	}
	return false;
}

int cpu_rmap_update(struct cpu_rmap *rmap, u16 index, const struct cpumask *affinity)
{
	struct cpumask update_mask;
	int cpu;

	cpumask_clear(&update_mask);

	/* The CPUs that pointed at this object look again. */
	for_each_online_cpu(cpu) {
		if (rmap->near[cpu].index == index) {
			rmap->near[cpu].dist = CPU_RMAP_DIST_INF;
			cpumask_set_cpu((unsigned int)cpu, &update_mask);
		}
	}

	/* The object's own CPUs, and their nodes, which may now be nearer to it. */
	for_each_cpu(cpu, affinity) {
		rmap->near[cpu].index = index;
		rmap->near[cpu].dist = 0;
		cpumask_or(&update_mask, &update_mask, cpumask_of_node(cpu_to_node(cpu)));
	}

	for_each_cpu(cpu, &update_mask) {
		unsigned int c = (unsigned int)cpu;

		if (cpu_rmap_copy_neigh(rmap, c, topology_sibling_cpumask(c), 1))
			continue;
		if (cpu_rmap_copy_neigh(rmap, c, topology_core_cpumask(c), 2))
			continue;
		cpu_rmap_copy_neigh(rmap, c, cpumask_of_node(cpu_to_node(cpu)), 3);
	}
	return 0;
}

/* ---- interrupt maps ---- */

struct irq_glue {
	struct irq_affinity_notify notify;
	struct cpu_rmap *rmap;
	u16 index;
};

static void irq_cpu_rmap_notify(struct irq_affinity_notify *notify, const struct cpumask *mask)
{
	struct irq_glue *glue = container_of(notify, struct irq_glue, notify);

	cpu_rmap_update(glue->rmap, glue->index, mask);
}

static void irq_cpu_rmap_release(struct kref *ref)
{
	struct irq_glue *glue = container_of(container_of(ref, struct irq_affinity_notify, kref),
					     struct irq_glue, notify);

	cpu_rmap_put(glue->rmap);
	kfree(glue);
}

void free_irq_cpu_rmap(struct cpu_rmap *rmap)
{
	if (!rmap)
		return;

	for (u16 index = 0; index < rmap->used; index++) {
		struct irq_glue *glue = (struct irq_glue *)rmap->obj[index];

		/* A slot whose notifier could not be installed stays empty. */
		if (glue)
			irq_set_affinity_notifier(glue->notify.irq, nullptr);
	}
	cpu_rmap_put(rmap);
}

int irq_cpu_rmap_add(struct cpu_rmap *rmap, int irq)
{
	struct irq_glue *glue = (struct irq_glue *)kzalloc(sizeof(*glue), GFP_KERNEL);
	int rc;

	if (!glue)
		return -ENOMEM;
	glue->notify.notify = irq_cpu_rmap_notify;
	glue->notify.release = irq_cpu_rmap_release;
	glue->rmap = rmap;
	cpu_rmap_get(rmap);
	glue->index = (u16)cpu_rmap_add(rmap, glue);
	rc = irq_set_affinity_notifier((unsigned int)irq, &glue->notify);
	if (rc) {
		cpu_rmap_put(glue->rmap);
		/* Nobody may find the freed glue: free_irq_cpu_rmap walks the slots. */
		rmap->obj[glue->index] = nullptr;
		kfree(glue);
	}
	return rc;
}
