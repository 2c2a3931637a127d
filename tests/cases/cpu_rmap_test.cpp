/*
 * CPU reverse maps on the CPUs there are: the initial spread, updates of
 * the online CPUs' nearest objects, and an interrupt whose notifier cannot
 * be installed. (Topologies of several CPUs are tested on the host.)
 */
#include <vtest.h>
#include <vemro/cpu_rmap.h>
#include <vemro/interrupt.h>
#include <vemro/slab.h>
#include <vemro/errno.h>

namespace {
struct cpumask only(unsigned int cpu)
{
	struct cpumask m;
	cpumask_clear(&m);
	cpumask_set_cpu(cpu, &m);
	return m;
}
} // namespace

VTEST(cpu_rmap, sizes_and_the_initial_spread)
{
	if (!slab_is_available())
		VSKIP("no general allocator yet");
	VEXPECT_TRUE(alloc_cpu_rmap(0, GFP_KERNEL) == nullptr);
	VEXPECT_TRUE(alloc_cpu_rmap(65536, GFP_KERNEL) == nullptr);

	struct cpu_rmap *big = alloc_cpu_rmap(65535, GFP_KERNEL);
	VASSERT_TRUE(big != nullptr);
	VEXPECT_EQ(65535, big->size);
	VEXPECT_EQ(1, cpu_rmap_put(big));

	struct cpu_rmap *rmap = alloc_cpu_rmap(3, GFP_KERNEL);
	VASSERT_TRUE(rmap != nullptr);
	int cpu;
	for_each_possible_cpu(cpu) {
		VEXPECT_EQ(cpu % 3, cpu_rmap_lookup_index(rmap, (unsigned int)cpu)) << "cpu " << cpu;
		VEXPECT_EQ(CPU_RMAP_DIST_INF, rmap->near[cpu].dist) << "cpu " << cpu;
	}
	int objs[3];
	for (int i = 0; i < 3; i++)
		VEXPECT_EQ(i, cpu_rmap_add(rmap, &objs[i]));
	VEXPECT_EQ(3, rmap->used);
	VEXPECT_EQ(1, cpu_rmap_put(rmap));
}

VTEST(cpu_rmap, an_update_points_the_online_cpus_at_the_object)
{
	if (!slab_is_available())
		VSKIP("no general allocator yet");
	struct cpu_rmap *rmap = alloc_cpu_rmap(2, GFP_KERNEL);
	VASSERT_TRUE(rmap != nullptr);
	int objs[2];
	cpu_rmap_add(rmap, &objs[0]);
	cpu_rmap_add(rmap, &objs[1]);

	unsigned int me = (unsigned int)smp_processor_id();
	struct cpumask mine = only(me);
	VEXPECT_EQ(0, cpu_rmap_update(rmap, 1, &mine));
	VEXPECT_EQ(1, cpu_rmap_lookup_index(rmap, me));
	VEXPECT_EQ(0, rmap->near[me].dist);
	VEXPECT_TRUE(cpu_rmap_lookup_obj(rmap, me) == &objs[1]);

	/* Object 1 leaves this CPU and nothing is near: the CPU keeps it, at no known distance. */
	struct cpumask none;
	cpumask_clear(&none);
	VEXPECT_EQ(0, cpu_rmap_update(rmap, 1, &none));
	VEXPECT_EQ(1, cpu_rmap_lookup_index(rmap, me));
	VEXPECT_EQ(CPU_RMAP_DIST_INF, rmap->near[me].dist);

	VEXPECT_EQ(0, cpu_rmap_update(rmap, 0, &mine));
	VEXPECT_TRUE(cpu_rmap_lookup_obj(rmap, me) == &objs[0]);
	VEXPECT_EQ(1, cpu_rmap_put(rmap));
}

VTEST(cpu_rmap, an_interrupt_without_a_notifier_leaves_its_slot_empty)
{
	if (!slab_is_available())
		VSKIP("no general allocator yet");
	struct cpu_rmap *rmap = alloc_irq_cpu_rmap(2);
	VASSERT_TRUE(rmap != nullptr);
	/* A number that is never connected has no descriptor. */
	VEXPECT_EQ(-EINVAL, irq_cpu_rmap_add(rmap, (int)IRQ_NOTCONNECTED));
	VEXPECT_EQ(1, rmap->used);
	VEXPECT_TRUE(rmap->obj[0] == nullptr);
	VEXPECT_EQ(1u, kref_read(&rmap->refcount));
	/* Must not touch the freed glue. */
	free_irq_cpu_rmap(rmap);
	free_irq_cpu_rmap(nullptr);
}
