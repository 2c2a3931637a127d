/*
 * Building scheduling domains from the topology levels: for every CPU of
 * a partition a chain of domains (hardware threads, cache, package, NUMA
 * distances), each divided into groups, with the levels that add nothing
 * removed. Attaching the chains to the run queues is root_domain.cpp's.
 *
 * Builds run under sched_domains_mutex, which also guards the scratch
 * masks and the NUMA tables' current level.
 */
#include "sched.h"
#include <vemro/errno.h>
#include <vemro/slab.h>
#include <vemro/topology.h>
#include <vemro/nodemask.h>
#include <vemro/init.h>
#include <vemro/kstrtox.h>
#include <vemro/string.h>

DEFINE_MUTEX(sched_domains_mutex);

static struct cpumask sched_domains_tmpmask;
static struct cpumask sched_domains_tmpmask2;

int sched_domain_level_max;
int default_relax_domain_level = -1;
bool sched_debug_enabled;
int node_reclaim_distance = RECLAIM_DISTANCE;

/* The NUMA tables: distinct distances, and per level and node the CPUs within that distance. */
static int *sched_domains_numa_distance;
static struct cpumask ***sched_domains_numa_masks;
static int sched_domains_curr_level;
int sched_domains_numa_levels;
int sched_max_numa_distance;
enum numa_topology_type sched_numa_topology_type;

static int __init setup_relax_domain_level(char *str)
{
	if (kstrtoint(str, 0, &default_relax_domain_level))
		pr_warn("Unable to set relax_domain_level\n");
	return 1;
}
__setup("relax_domain_level=", setup_relax_domain_level);

static int __init sched_debug_setup(char *str)
{
	sched_debug_enabled = true;
	return 0;
}
early_param("sched_debug", sched_debug_setup);

/* The default levels. */

int cpu_smt_flags(void)
{
	return SD_SHARED_CAPACITY | SD_SHARED_CACHE;
}

int cpu_core_flags(void)
{
	return SD_SHARED_CACHE;
}

int cpu_numa_flags(void)
{
	return SD_NODE_LEVEL;
}

const struct cpumask *cpu_smt_mask(int cpu)
{
	return topology_sibling_cpumask(cpu);
}

/* No separate last-level-cache map here: a package shares its cache. */
const struct cpumask *cpu_coregroup_mask(int cpu)
{
	return topology_core_cpumask(cpu);
}

const struct cpumask *cpu_cpu_mask(int cpu)
{
	return cpumask_of_node(cpu_to_node(cpu));
}

static struct sched_domain_topology_level default_topology[] = {
	{cpu_smt_mask, cpu_smt_flags, 0, 0, {}, "SMT"},
	{cpu_coregroup_mask, cpu_core_flags, 0, 0, {}, "MC"},
	{cpu_cpu_mask, nullptr, 0, 0, {}, "DIE"},
	{nullptr, nullptr, 0, 0, {}, nullptr},
};

struct sched_domain_topology_level *sched_domain_topology = default_topology;

#define for_each_sd_topology(tl) for (tl = sched_domain_topology; tl->mask; tl++)
#define for_each_tl(tl, table) for (tl = (table); tl->mask; tl++)

/* Freeing: groups and capacity records are shared between CPUs' chains, counted. */

static void free_sched_groups(struct sched_group *sg, int free_sgc)
{
	if (!sg)
		return;

	struct sched_group *first = sg;
	do {
		struct sched_group *tmp = sg->next;

		if (free_sgc && atomic_dec_and_test(&sg->sgc->ref))
			kfree(sg->sgc);
		if (atomic_dec_and_test(&sg->ref))
			kfree(sg);
		sg = tmp;
	} while (sg != first);
}

static void destroy_sched_domain(struct sched_domain *sd)
{
	/* Overlapping groups own their records; the others' capacities are counted too. */
	free_sched_groups(sd->groups, 1);

	if (sd->shared && atomic_dec_and_test(&sd->shared->ref))
		kfree(sd->shared);
	kfree(sd);
}

void sched_domains_free_chain(struct sched_domain *sd)
{
	while (sd) {
		struct sched_domain *parent = sd->parent;

		destroy_sched_domain(sd);
		sd = parent;
	}
}

/* Degenerate domains: one CPU, or nothing a balancer could do at this level. */

#define SD_GROUP_FLAGS (SD_LOAD_BALANCE | SD_NEWIDLE_BALANCE | SD_FORK_BALANCE | SD_EXEC_BALANCE | \
			SD_SHARED_CAPACITY | SD_MIXED_CAPACITY | SD_SHARED_CACHE | SD_SHARED_POWER)

static int sd_degenerate(struct sched_domain *sd)
{
	if (cpumask_weight(sched_domain_span(sd)) == 1)
		return 1;

	/* These flags need at least two groups. */
	if ((sd->flags & SD_GROUP_FLAGS) && sd->groups != sd->groups->next)
		return 0;

	/* Wake-ups still use the span. */
	if (sd->flags & SD_AFFINE_WAKE)
		return 0;

	return 1;
}

static int sd_parent_degenerate(struct sched_domain *sd, struct sched_domain *parent)
{
	unsigned long cflags = (unsigned long)sd->flags, pflags = (unsigned long)parent->flags;

	if (sd_degenerate(parent))
		return 1;

	if (!cpumask_equal(sched_domain_span(sd), sched_domain_span(parent)))
		return 0;

	/* With one group, the group-needing flags mean nothing. */
	if (parent->groups == parent->groups->next) {
		pflags &= ~(unsigned long)(SD_GROUP_FLAGS | SD_SIBLING_FIRST);
		if (nr_node_ids == 1)
			pflags &= ~(unsigned long)SD_ONE_BALANCER;
	}
	if (~cflags & pflags)
		return 0;

	return 1;
}

/* Removes the levels of a chain that add nothing; the new bottom of the chain. */
static struct sched_domain *remove_degenerate_domains(struct sched_domain *sd)
{
	for (struct sched_domain *tmp = sd; tmp;) {
		struct sched_domain *parent = tmp->parent;

		if (!parent)
			break;

		if (sd_parent_degenerate(tmp, parent)) {
			tmp->parent = parent->parent;
			if (parent->parent)
				parent->parent->child = tmp;
			/* Spreading to siblings first still applies below. */
			if (parent->flags & SD_SIBLING_FIRST)
				tmp->flags |= SD_SIBLING_FIRST;
			destroy_sched_domain(parent);
		} else {
			tmp = tmp->parent;
		}
	}

	if (sd && sd_degenerate(sd)) {
		struct sched_domain *tmp = sd;

		sd = sd->parent;
		destroy_sched_domain(tmp);
		if (sd)
			sd->child = nullptr;
	}
	return sd;
}

/* Groups. */

/* The group (and capacity) preallocated for the first CPU of @cpu's child span at this level. */
static struct sched_group *get_group(int cpu, struct sd_data *sdd)
{
	struct sched_domain *sd = sdd->sd[cpu];
	struct sched_domain *child = sd->child;

	if (child)
		cpu = (int)cpumask_first(sched_domain_span(child));

	struct sched_group *sg = sdd->sg[cpu];
	sg->sgc = sdd->sgc[cpu];

	bool already_visited = atomic_inc_return(&sg->ref) > 1;
	/* The group and its capacity record are taken together. */
	WARN_ON(already_visited != (atomic_inc_return(&sg->sgc->ref) > 1));
	if (already_visited)
		return sg;

	if (child) {
		cpumask_copy(sched_group_span(sg), sched_domain_span(child));
		cpumask_copy(group_balance_mask(sg), sched_group_span(sg));
	} else {
		cpumask_set_cpu((unsigned int)cpu, sched_group_span(sg));
		cpumask_set_cpu((unsigned int)cpu, group_balance_mask(sg));
	}

	sg->sgc->capacity = SCHED_CAPACITY_SCALE * cpumask_weight(sched_group_span(sg));
	sg->sgc->min_capacity = SCHED_CAPACITY_SCALE;
	sg->sgc->max_capacity = SCHED_CAPACITY_SCALE;
	return sg;
}

/* Adds @sg at the end of the circle that starts at *first. */
static void append_group(struct sched_group **first, struct sched_group **last, struct sched_group *sg)
{
	if (!*first)
		*first = sg;
	if (*last)
		(*last)->next = sg;
	*last = sg;
	sg->next = *first;
}

/* Non-overlapping levels: the children's spans, walked from @cpu round the span. */
static void build_sched_groups(struct sched_domain *sd, int cpu)
{
	struct sched_group *first = nullptr, *last = nullptr;
	struct sd_data *sdd = (struct sd_data *)sd->private_data;
	const struct cpumask *span = sched_domain_span(sd);
	struct cpumask *covered = &sched_domains_tmpmask;
	int i;

	cpumask_clear(covered);
	for_each_cpu_wrap(i, span, cpu) {
		if (cpumask_test_cpu(i, covered))
			continue;

		struct sched_group *sg = get_group(i, sdd);
		cpumask_or(covered, covered, sched_group_span(sg));
		append_group(&first, &last, sg);
	}
	sd->groups = first;
}

/* The CPUs of an overlapping group whose own child domain is exactly the group. */
static void build_balance_mask(struct sched_domain *sd, struct sched_group *sg, struct cpumask *mask)
{
	const struct cpumask *sg_span = sched_group_span(sg);
	struct sd_data *sdd = (struct sd_data *)sd->private_data;
	int i;

	cpumask_clear(mask);
	for_each_cpu(i, sg_span) {
		struct sched_domain *sibling = sdd->sd[i];

		if (!sibling->child)
			continue;
		if (!cpumask_equal(sg_span, sched_domain_span(sibling->child)))
			continue;
		cpumask_set_cpu((unsigned int)i, mask);
	}

	/* Every group has a CPU that balances for it. */
	if (WARN_ON_ONCE(cpumask_empty(mask)))
		cpumask_copy(mask, sg_span);
}

static struct sched_group *build_group_from_child_sched_domain(struct sched_domain *sd, int cpu)
{
	struct sched_group *sg =
		(struct sched_group *)kzalloc_node(sizeof(*sg), GFP_KERNEL, cpu_to_node(cpu));

	if (!sg)
		return nullptr;

	if (sd->child)
		cpumask_copy(sched_group_span(sg), sched_domain_span(sd->child));
	else
		cpumask_copy(sched_group_span(sg), sched_domain_span(sd));

	atomic_inc(&sg->ref);
	return sg;
}

static void init_overlap_sched_group(struct sched_domain *sd, struct sched_group *sg)
{
	struct cpumask *mask = &sched_domains_tmpmask2;
	struct sd_data *sdd = (struct sd_data *)sd->private_data;

	build_balance_mask(sd, sg, mask);
	int cpu = cpumask_next_and(-1, sched_group_span(sg), mask);

	sg->sgc = sdd->sgc[cpu];
	if (atomic_inc_return(&sg->sgc->ref) == 1)
		cpumask_copy(group_balance_mask(sg), mask);
	else
		WARN_ON_ONCE(!cpumask_equal(group_balance_mask(sg), mask));

	sg->sgc->capacity = SCHED_CAPACITY_SCALE * cpumask_weight(sched_group_span(sg));
	sg->sgc->min_capacity = SCHED_CAPACITY_SCALE;
	sg->sgc->max_capacity = SCHED_CAPACITY_SCALE;
}

/* NUMA levels: a group per neighbour's child domain; groups may overlap. */
static int build_overlap_sched_groups(struct sched_domain *sd, int cpu)
{
	struct sched_group *first = nullptr, *last = nullptr;
	const struct cpumask *span = sched_domain_span(sd);
	struct cpumask *covered = &sched_domains_tmpmask;
	struct sd_data *sdd = (struct sd_data *)sd->private_data;
	int i;

	cpumask_clear(covered);
	for_each_cpu_wrap(i, span, cpu) {
		if (cpumask_test_cpu(i, covered))
			continue;

		struct sched_domain *sibling = sdd->sd[i];

		/* An asymmetric topology: i's own domain here does not hold i. */
		if (!cpumask_test_cpu(i, sched_domain_span(sibling)))
			continue;

		struct sched_group *sg = build_group_from_child_sched_domain(sibling, cpu);
		if (!sg) {
			free_sched_groups(first, 0);
			return -ENOMEM;
		}

		cpumask_or(covered, covered, sched_group_span(sg));
		init_overlap_sched_group(sd, sg);
		append_group(&first, &last, sg);
	}
	sd->groups = first;
	return 0;
}

/* Domains. */

static void set_domain_attribute(struct sched_domain *sd, struct sched_domain_attr *attr)
{
	int request;

	if (!attr || attr->relax_domain_level < 0) {
		if (default_relax_domain_level < 0)
			return;
		request = default_relax_domain_level;
	} else {
		request = attr->relax_domain_level;
	}

	/* Levels above the requested one search no wider on wake-up or new idleness. */
	if (sd->level > request)
		sd->flags &= ~(SD_WAKE_BALANCE | SD_NEWIDLE_BALANCE);
}

static struct sched_domain *sd_init(struct sched_domain_topology_level *tl, const struct cpumask *cpu_map,
				    struct sched_domain *child, int cpu)
{
	struct sd_data *sdd = &tl->data;
	struct sched_domain *sd = sdd->sd[cpu];
	struct cpumask *level_mask = &sched_domains_tmpmask2;
	int sd_flags = 0;

	sched_domains_curr_level = tl->numa_level;

	/* A level always holds its own CPU, even where the platform has not filled its mask yet. */
	cpumask_copy(level_mask, tl->mask(cpu));
	cpumask_set_cpu((unsigned int)cpu, level_mask);
	unsigned int sd_weight = cpumask_weight(level_mask);

	if (tl->sd_flags)
		sd_flags = tl->sd_flags();
	if (WARN_ONCE(sd_flags & ~TOPOLOGY_SD_FLAGS, "wrong sd_flags in topology description\n"))
		sd_flags &= TOPOLOGY_SD_FLAGS;

	memset(sd, 0, sizeof(*sd));
	sd->min_interval = sd_weight;
	sd->max_interval = 2 * sd_weight;
	sd->busy_factor = 32;
	sd->imbalance_pct = 125;
	sd->cache_nice_tries = 0;
	sd->flags = SD_LOAD_BALANCE | SD_NEWIDLE_BALANCE | SD_EXEC_BALANCE | SD_FORK_BALANCE |
		    SD_AFFINE_WAKE | SD_SIBLING_FIRST | sd_flags;
	sd->last_balance = jiffies;
	sd->balance_interval = sd_weight;
	sd->max_newidle_lb_cost = 0;
	sd->next_decay_max_lb_cost = jiffies;
	sd->child = child;
	sd->name = tl->name;

	cpumask_and(sched_domain_span(sd), cpu_map, level_mask);
	int sd_id = (int)cpumask_first(sched_domain_span(sd));

	/* Every CPU here has the same capacity: no level is of mixed capacity. */
	if (sd->flags & SD_SHARED_CAPACITY) {
		sd->imbalance_pct = 110;
	} else if (sd->flags & SD_SHARED_CACHE) {
		sd->imbalance_pct = 117;
		sd->cache_nice_tries = 1;
	} else if (sd->flags & SD_NODE_LEVEL) {
		sd->cache_nice_tries = 2;
		sd->flags &= ~SD_SIBLING_FIRST;
		sd->flags |= SD_ONE_BALANCER;
		if (sched_domains_numa_distance &&
		    sched_domains_numa_distance[tl->numa_level] > node_reclaim_distance)
			sd->flags &= ~(SD_EXEC_BALANCE | SD_FORK_BALANCE | SD_AFFINE_WAKE);
	} else {
		sd->cache_nice_tries = 1;
	}

	/* One shared record per cache domain, that of its first CPU. */
	if (sd->flags & SD_SHARED_CACHE) {
		sd->shared = sdd->sds[sd_id];
		atomic_inc(&sd->shared->ref);
		atomic_set(&sd->shared->nr_busy_cpus, (int)sd_weight);
	}

	sd->private_data = sdd;
	return sd;
}

static struct sched_domain *build_sched_domain(struct sched_domain_topology_level *tl,
					       const struct cpumask *cpu_map, struct sched_domain_attr *attr,
					       struct sched_domain *child, int cpu)
{
	struct sched_domain *sd = sd_init(tl, cpu_map, child, cpu);

	if (child) {
		sd->level = child->level + 1;
		if (sd->level > sched_domain_level_max)
			sched_domain_level_max = sd->level;
		child->parent = sd;

		if (!cpumask_subset(sched_domain_span(child), sched_domain_span(sd))) {
			pr_err("BUG: arch topology borken\n");
			pr_err("     the %s domain not a subset of the %s domain\n", child->name, sd->name);
			/* Fix up: the parent spans at least its child. */
			cpumask_or(sched_domain_span(sd), sched_domain_span(sd), sched_domain_span(child));
		}
	}
	set_domain_attribute(sd, attr);
	return sd;
}

/* On a non-overlapping level, two CPUs' masks are the same set or disjoint. */
static bool topology_span_sane(struct sched_domain_topology_level *tl, const struct cpumask *cpu_map, int cpu)
{
	int i;

	if (tl->flags & SDTL_GROUPS_OVERLAP)
		return true;

	for_each_cpu(i, cpu_map) {
		if (i == cpu)
			continue;
		if (!cpumask_equal(tl->mask(cpu), tl->mask(i)) && cpumask_intersects(tl->mask(cpu), tl->mask(i)))
			return false;
	}
	return true;
}

/* Preallocation: a domain, shared record, group and capacity per CPU and level. */

static void __sdt_free(struct sched_domain_topology_level *table, const struct cpumask *cpu_map)
{
	struct sched_domain_topology_level *tl;
	int j;

	for_each_tl(tl, table) {
		struct sd_data *sdd = &tl->data;

		for_each_cpu(j, cpu_map) {
			if (sdd->sd) {
				struct sched_domain *sd = sdd->sd[j];

				/* Overlapping groups of a domain nobody claimed belong to it alone. */
				if (sd && (sd->flags & SD_OVERLAPPING))
					free_sched_groups(sd->groups, 0);
				kfree(sd);
			}
			if (sdd->sds)
				kfree(sdd->sds[j]);
			if (sdd->sg)
				kfree(sdd->sg[j]);
			if (sdd->sgc)
				kfree(sdd->sgc[j]);
		}
		kfree(sdd->sd);
		sdd->sd = nullptr;
		kfree(sdd->sds);
		sdd->sds = nullptr;
		kfree(sdd->sg);
		sdd->sg = nullptr;
		kfree(sdd->sgc);
		sdd->sgc = nullptr;
	}
}

static int __sdt_alloc(struct sched_domain_topology_level *table, const struct cpumask *cpu_map)
{
	struct sched_domain_topology_level *tl;
	int j;

	for_each_tl(tl, table) {
		struct sd_data *sdd = &tl->data;

		sdd->sd = (struct sched_domain **)kcalloc(nr_cpu_ids, sizeof(void *), GFP_KERNEL);
		sdd->sds = (struct sched_domain_shared **)kcalloc(nr_cpu_ids, sizeof(void *), GFP_KERNEL);
		sdd->sg = (struct sched_group **)kcalloc(nr_cpu_ids, sizeof(void *), GFP_KERNEL);
		sdd->sgc = (struct sched_group_capacity **)kcalloc(nr_cpu_ids, sizeof(void *), GFP_KERNEL);
		if (!sdd->sd || !sdd->sds || !sdd->sg || !sdd->sgc)
			return -ENOMEM;

		for_each_cpu(j, cpu_map) {
			int node = cpu_to_node(j);

			sdd->sd[j] = (struct sched_domain *)kzalloc_node(sizeof(struct sched_domain), GFP_KERNEL, node);
			sdd->sds[j] = (struct sched_domain_shared *)kzalloc_node(sizeof(struct sched_domain_shared),
										 GFP_KERNEL, node);
			sdd->sg[j] = (struct sched_group *)kzalloc_node(sizeof(struct sched_group), GFP_KERNEL, node);
			sdd->sgc[j] = (struct sched_group_capacity *)kzalloc_node(
				sizeof(struct sched_group_capacity), GFP_KERNEL, node);
			if (!sdd->sd[j] || !sdd->sds[j] || !sdd->sg[j] || !sdd->sgc[j])
				return -ENOMEM;
			sdd->sg[j]->next = sdd->sg[j];
			sdd->sgc[j]->id = j;
		}
	}
	return 0;
}

/* Takes the records a chain uses out of the preallocation, so the final free leaves them. */
static void claim_allocations(int cpu, struct sched_domain *sd)
{
	struct sd_data *sdd = (struct sd_data *)sd->private_data;

	WARN_ON_ONCE(sdd->sd[cpu] != sd);
	sdd->sd[cpu] = nullptr;

	if (atomic_read(&sdd->sds[cpu]->ref))
		sdd->sds[cpu] = nullptr;
	if (atomic_read(&sdd->sg[cpu]->ref))
		sdd->sg[cpu] = nullptr;
	if (atomic_read(&sdd->sgc[cpu]->ref))
		sdd->sgc[cpu] = nullptr;
}

static void init_sched_groups_capacity(struct sched_domain *sd)
{
	struct sched_group *sg = sd->groups;

	do {
		sg->group_weight = cpumask_weight(sched_group_span(sg));
		/* No CPU here has a higher packing priority: ties go to the first. */
		if (sd->flags & SD_PRIORITY_PACKING)
			sg->asym_prefer_cpu = (int)cpumask_first(sched_group_span(sg));
		sg = sg->next;
	} while (sg != sd->groups);
}

int sched_domains_build_chains(struct sched_domain_topology_level *table, const struct cpumask *cpu_map,
			       struct sched_domain_attr *attr, struct sched_domain **bottom)
{
	struct sched_domain_topology_level *tl;
	int i, ret = -ENOMEM;

	if (WARN_ON(cpumask_empty(cpu_map)))
		return -ENOMEM;

	for_each_cpu(i, cpu_map)
		bottom[i] = nullptr;

	if (__sdt_alloc(table, cpu_map))
		goto out;

	/* The chain of every CPU, from the first level up to the one that spans the map. */
	for_each_cpu(i, cpu_map) {
		struct sched_domain *sd = nullptr;

		for_each_tl(tl, table) {
			if (!topology_span_sane(tl, cpu_map, i))
				goto fail;

			sd = build_sched_domain(tl, cpu_map, attr, sd, i);
			if (tl == table)
				bottom[i] = sd;
			if (tl->flags & SDTL_GROUPS_OVERLAP)
				sd->flags |= SD_OVERLAPPING;
			if (cpumask_equal(cpu_map, sched_domain_span(sd)))
				break;
		}
	}

	for_each_cpu(i, cpu_map) {
		for (struct sched_domain *sd = bottom[i]; sd; sd = sd->parent) {
			sd->span_weight = cpumask_weight(sched_domain_span(sd));
			if (sd->flags & SD_OVERLAPPING) {
				if (build_overlap_sched_groups(sd, i))
					goto fail;
			} else {
				build_sched_groups(sd, i);
			}
		}
	}

	for (i = (int)nr_cpu_ids - 1; i >= 0; i--) {
		if (!cpumask_test_cpu(i, cpu_map))
			continue;
		for (struct sched_domain *sd = bottom[i]; sd; sd = sd->parent) {
			claim_allocations(i, sd);
			init_sched_groups_capacity(sd);
		}
	}

	for_each_cpu(i, cpu_map)
		bottom[i] = remove_degenerate_domains(bottom[i]);
	ret = 0;
	goto out;

fail:
	/* Nothing was claimed: the preallocation's free takes everything. */
	for_each_cpu(i, cpu_map)
		bottom[i] = nullptr;
out:
	__sdt_free(table, cpu_map);
	return ret;
}

/* NUMA levels. */

bool find_numa_distance(int distance)
{
	if (distance == node_distance(0, 0))
		return true;
	for (int i = 0; i < sched_domains_numa_levels; i++)
		if (sched_domains_numa_distance[i] == distance)
			return true;
	return false;
}

const struct cpumask *sd_numa_mask(int cpu)
{
	return sched_domains_numa_masks[sched_domains_curr_level][cpu_to_node(cpu)];
}

static void print_numa_distances(const char *reason)
{
	static bool done;

	if (done)
		return;
	done = true;

	pr_err("ERROR: %s\n\n", reason);
	for (int i = 0; i < (int)nr_node_ids; i++) {
		printk(KERN_ERR "  ");
		for (int j = 0; j < (int)nr_node_ids; j++)
			pr_cont("%02d ", node_distance(i, j));
		pr_cont("\n");
	}
	printk(KERN_ERR "\n");
}

static void init_numa_topology_type(void)
{
	int n = sched_max_numa_distance;

	if (sched_domains_numa_levels <= 2) {
		sched_numa_topology_type = NUMA_DIRECT;
		return;
	}

	for (int a = 0; a < (int)nr_node_ids; a++) {
		if (!node_online(a))
			continue;
		for (int b = 0; b < (int)nr_node_ids; b++) {
			if (!node_online(b) || node_distance(a, b) < n)
				continue;
			/* Is there an intermediary node between a and b? */
			for (int c = 0; c < (int)nr_node_ids; c++) {
				if (node_online(c) && node_distance(a, c) < n && node_distance(b, c) < n) {
					sched_numa_topology_type = NUMA_GLUELESS_MESH;
					return;
				}
			}
			sched_numa_topology_type = NUMA_BACKPLANE;
			return;
		}
	}
}

void sched_init_numa(void)
{
	int next_distance, curr_distance = node_distance(0, 0);
	int nr_levels = 1;

	sched_domains_numa_distance = (int *)kzalloc(sizeof(int) * (nr_node_ids + 1), GFP_KERNEL);
	if (!sched_domains_numa_distance)
		return;
	sched_domains_numa_distance[0] = curr_distance;

	/* The distinct distances by repeated selection; node 0's row must hold them all. */
	for (int i = 0; i < (int)nr_node_ids; i++) {
		for (int j = 0; j < (int)nr_node_ids; j++) {
			next_distance = curr_distance;
			for (int k = 0; k < (int)nr_node_ids; k++) {
				int distance = node_distance(i, k);

				if (distance > curr_distance && (distance < next_distance || next_distance == curr_distance))
					next_distance = distance;

				if (sched_debug_enabled && node_distance(k, i) != distance)
					print_numa_distances("Node-distance not symmetric");
				if (sched_debug_enabled && i && !find_numa_distance(distance))
					print_numa_distances("Node-0 not representative");
			}
			if (next_distance != curr_distance) {
				sched_domains_numa_distance[nr_levels++] = next_distance;
				sched_domains_numa_levels = nr_levels;
				curr_distance = next_distance;
			} else {
				break;
			}
		}
		if (!sched_debug_enabled)
			break;
	}

	/* Counted again as the masks are made, so that a failure leaves no level. */
	sched_domains_numa_levels = 0;
	sched_domains_numa_masks = (struct cpumask ***)kzalloc(sizeof(void *) * nr_levels, GFP_KERNEL);
	if (!sched_domains_numa_masks)
		return;

	for (int i = 0; i < nr_levels; i++) {
		sched_domains_numa_masks[i] = (struct cpumask **)kzalloc(nr_node_ids * sizeof(void *), GFP_KERNEL);
		if (!sched_domains_numa_masks[i])
			return;

		for (int j = 0; j < (int)nr_node_ids; j++) {
			struct cpumask *mask = (struct cpumask *)kzalloc(sizeof(struct cpumask), GFP_KERNEL);
			if (!mask)
				return;
			sched_domains_numa_masks[i][j] = mask;

			for (int k = 0; k < (int)nr_node_ids; k++) {
				if (node_distance(j, k) > sched_domains_numa_distance[i])
					continue;
				cpumask_or(mask, mask, cpumask_of_node(k));
			}
		}
	}

	int nr_tl = 0;
	struct sched_domain_topology_level *tl;
	for_each_sd_topology(tl)
		nr_tl++;

	/* The current levels, "NODE", one "NUMA" per further distance, the end. */
	tl = (struct sched_domain_topology_level *)kzalloc((nr_tl + nr_levels + 1) * sizeof(*tl), GFP_KERNEL);
	if (!tl)
		return;

	int i;
	for (i = 0; sched_domain_topology[i].mask; i++)
		tl[i] = sched_domain_topology[i];

	tl[i++] = (struct sched_domain_topology_level){sd_numa_mask, nullptr, 0, 0, {}, "NODE"};
	for (int j = 1; j < nr_levels; i++, j++)
		tl[i] = (struct sched_domain_topology_level){sd_numa_mask, cpu_numa_flags, SDTL_GROUPS_OVERLAP, j, {},
							     "NUMA"};

	sched_domain_topology = tl;
	sched_domains_numa_levels = nr_levels;
	sched_max_numa_distance = sched_domains_numa_distance[nr_levels - 1];

	init_numa_topology_type();
}

void sched_domains_numa_masks_set(unsigned int cpu)
{
	int node = cpu_to_node((int)cpu);

	for (int i = 0; i < sched_domains_numa_levels; i++)
		for (int j = 0; j < (int)nr_node_ids; j++)
			if (node_distance(j, node) <= sched_domains_numa_distance[i])
				cpumask_set_cpu(cpu, sched_domains_numa_masks[i][j]);
}

void sched_domains_numa_masks_clear(unsigned int cpu)
{
	for (int i = 0; i < sched_domains_numa_levels; i++)
		for (int j = 0; j < (int)nr_node_ids; j++)
			cpumask_clear_cpu((int)cpu, sched_domains_numa_masks[i][j]);
}

int sched_numa_find_closest(const struct cpumask *cpus, int cpu)
{
	int node = cpu_to_node(cpu);

	for (int i = 0; i < sched_domains_numa_levels; i++) {
		int found = cpumask_next_and(-1, cpus, sched_domains_numa_masks[i][node]);
		if ((unsigned int)found < nr_cpu_ids)
			return found;
	}
	return (int)nr_cpu_ids;
}
