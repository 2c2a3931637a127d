/* CPU-mask and node-mask searches. */
#include <vemro/cpumask.h>
#include <vemro/nodemask.h>
#include <vemro/random.h>
#include <vemro/bug.h>
#include <vemro/topology.h>

/*
 * The CPUs of each NUMA node, filled by the NUMA set-up. Until there is
 * one every mask is empty, and node-local choices fall back to any CPU.
 */
struct cpumask node_to_cpumask_map[MAX_NUMNODES];

unsigned int cpumask_next(int n, const struct cpumask *srcp)
{
	return (unsigned int)find_next_bit(srcp->bits, nr_cpumask_bits, (unsigned long)(n + 1));
}

int cpumask_next_and(int n, const struct cpumask *src1p, const struct cpumask *src2p)
{
	return (int)find_next_and_bit(src1p->bits, src2p->bits, nr_cpumask_bits, (unsigned long)(n + 1));
}

unsigned int cpumask_any_but(const struct cpumask *mask, unsigned int cpu)
{
	int i;

	for_each_cpu(i, mask)
		if ((unsigned int)i != cpu)
			break;
	return (unsigned int)i;
}

int cpumask_next_wrap(int n, const struct cpumask *mask, int start, bool wrap)
{
	for (;;) {
		int next = (int)cpumask_next(n, mask);

		/* come round past the start: the walk is over */
		if (wrap && n < start && next >= start)
			return (int)nr_cpumask_bits;
		if ((unsigned int)next < nr_cpumask_bits)
			return next;
		wrap = true;
		n = -1;
	}
}

unsigned int cpumask_local_spread(unsigned int i, int node)
{
	int cpu;

	i %= num_online_cpus();
	if (node == NUMA_NO_NODE) {
		for_each_cpu(cpu, cpu_online_mask)
			if (i-- == 0)
				return (unsigned int)cpu;
	} else {
		/* the node's own CPUs first, then the others */
		for_each_cpu_and(cpu, cpumask_of_node(node), cpu_online_mask)
			if (i-- == 0)
				return (unsigned int)cpu;
		for_each_cpu(cpu, cpu_online_mask) {
			if (cpumask_test_cpu(cpu, cpumask_of_node(node)))
				continue;
			if (i-- == 0)
				return (unsigned int)cpu;
		}
	}
	BUG();
}

unsigned int __next_node_in(int node, const nodemask_t *srcp)
{
	unsigned int ret = __next_node(node, srcp);

	if (ret == MAX_NUMNODES)
		ret = __first_node(srcp);
	return ret;
}

int node_random(const nodemask_t *maskp)
{
	int w = bitmap_weight(maskp->bits, MAX_NUMNODES);

	if (!w)
		return NUMA_NO_NODE;
	return (int)bitmap_ord_to_pos(maskp->bits, get_random_u32() % (unsigned int)w, MAX_NUMNODES);
}

/* One single-bit mask a CPU, built on first use of each. */
static struct cpumask cpu_bit_masks[NR_CPUS];

const struct cpumask *cpumask_of(unsigned int cpu)
{
	struct cpumask *m = &cpu_bit_masks[cpu];

	if (!cpumask_test_cpu((int)cpu, m))
		cpumask_set_cpu(cpu, m);
	return m;
}
