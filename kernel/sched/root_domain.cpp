/*
 * Root domains and partitions: which run queues balance together, the
 * state the real-time and deadline classes share across them, and the
 * attaching of the domain chains the builder (topology.cpp) made.
 *
 * A run queue always belongs to exactly one root domain (def_root_domain
 * until the first build); a root domain lives while run queues or a
 * push chain hold it and is freed a grace period after the last drop.
 */
#include "sched.h"
#include <vemro/errno.h>
#include <vemro/slab.h>
#include <vemro/sched/isolation.h>

struct root_domain def_root_domain;

/* The current partition. */
static struct cpumask *doms_cur;
static int ndoms_cur;
static struct sched_domain_attr *dattr_cur;
/* Used when the one-entry partition cannot be allocated. */
static struct cpumask fallback_doms;

DEFINE_PER_CPU(struct sched_domain *, sd_llc);
DEFINE_PER_CPU(int, sd_llc_size);
DEFINE_PER_CPU(int, sd_llc_id);
DEFINE_PER_CPU(struct sched_domain_shared *, sd_llc_shared);
DEFINE_PER_CPU(struct sched_domain *, sd_numa);
DEFINE_PER_CPU(struct sched_domain *, sd_asym_packing);
DEFINE_PER_CPU(struct sched_domain *, sd_asym_cpucapacity);

void set_sched_topology(struct sched_domain_topology_level *tl)
{
	/* The domains are built from it once SMP start-up is done. */
	if (WARN_ON_ONCE(sched_smp_initialized))
		return;
	sched_domain_topology = tl;
}

static void free_rootdomain(struct rcu_head *rcu)
{
	struct root_domain *rd = container_of(rcu, struct root_domain, rcu);

	cpupri_cleanup(&rd->cpupri);
	cpudl_cleanup(&rd->cpudl);
	kfree(rd);
}

int init_rootdomain(struct root_domain *rd)
{
	cpumask_clear(&rd->span);
	cpumask_clear(&rd->online);
	cpumask_clear(&rd->dlo_mask);
	cpumask_clear(&rd->rto_mask);
	rd->overload = 0;
	rd->overutilized = 0;
	atomic_set(&rd->rto_count, 0);
	atomic_set(&rd->dlo_count, 0);

	init_dl_bw(&rd->dl_bw);
	if (cpudl_init(&rd->cpudl) != 0)
		return -ENOMEM;

	init_irq_work(&rd->rto_push_work, rto_push_irq_work_func);
	raw_spin_lock_init(&rd->rto_lock);
	{
		raw_spin_guard g(&rd->rto_lock);
		rd->rto_cpu = -1;
		rd->rto_loop = 0;
	}
	atomic_set(&rd->rto_loop_next, 0);
	atomic_set(&rd->rto_loop_start, 0);

	if (cpupri_init(&rd->cpupri) != 0) {
		cpudl_cleanup(&rd->cpudl);
		return -ENOMEM;
	}
	return 0;
}

void init_defrootdomain(void)
{
	/* At start-up the maps are allocated from boot memory that is never short. */
	BUG_ON(init_rootdomain(&def_root_domain));
	atomic_set(&def_root_domain.refcount, 1);
}

static struct root_domain *alloc_rootdomain(void)
{
	struct root_domain *rd = (struct root_domain *)kzalloc(sizeof(*rd), GFP_KERNEL);

	if (!rd)
		return nullptr;
	if (init_rootdomain(rd) != 0) {
		kfree(rd);
		return nullptr;
	}
	return rd;
}

void sched_get_rd(struct root_domain *rd)
{
	atomic_inc(&rd->refcount);
}

void sched_put_rd(struct root_domain *rd)
{
	if (!atomic_dec_and_test(&rd->refcount))
		return;
	call_rcu(&rd->rcu, free_rootdomain);
}

void set_rq_online(struct rq *rq)
{
	if (rq->online)
		return;

	cpumask_set_cpu((unsigned int)rq->cpu, &rq->rd->online);
	rq->online = 1;
	for (const struct sched_class *sc = sched_class_highest; sc; sc = sc->next)
		if (sc->rq_online)
			sc->rq_online(rq);
}

void set_rq_offline(struct rq *rq)
{
	if (!rq->online)
		return;

	for (const struct sched_class *sc = sched_class_highest; sc; sc = sc->next)
		if (sc->rq_offline)
			sc->rq_offline(rq);
	cpumask_clear_cpu(rq->cpu, &rq->rd->online);
	rq->online = 0;
}

void rq_attach_root(struct rq *rq, struct root_domain *rd)
{
	struct root_domain *old_rd = nullptr;
	unsigned long flags;

	raw_spin_lock_irqsave(&rq->lock, flags);

	if (rq->rd) {
		old_rd = rq->rd;

		if (cpumask_test_cpu(rq->cpu, &old_rd->online))
			set_rq_offline(rq);

		cpumask_clear_cpu(rq->cpu, &old_rd->span);

		/* Freed below, after the lock, if this was the last holder. */
		if (!atomic_dec_and_test(&old_rd->refcount))
			old_rd = nullptr;
	}

	atomic_inc(&rd->refcount);
	rq->rd = rd;

	cpumask_set_cpu((unsigned int)rq->cpu, &rd->span);
	if (cpumask_test_cpu(rq->cpu, cpu_active_mask))
		set_rq_online(rq);

	raw_spin_unlock_irqrestore(&rq->lock, flags);

	if (old_rd)
		call_rcu(&old_rd->rcu, free_rootdomain);
}

/* Attaching. */

static void destroy_sched_domains_rcu(struct rcu_head *rcu)
{
	struct sched_domain *sd = container_of(rcu, struct sched_domain, rcu);

	sched_domains_free_chain(sd);
}

static struct sched_domain *highest_flag_domain(int cpu, int flag, struct sched_domain *sd)
{
	struct sched_domain *hsd = nullptr;

	for (; sd; sd = sd->parent) {
		if (!(sd->flags & flag))
			break;
		hsd = sd;
	}
	return hsd;
}

static struct sched_domain *lowest_flag_domain(int flag, struct sched_domain *sd)
{
	for (; sd; sd = sd->parent)
		if (sd->flags & flag)
			return sd;
	return nullptr;
}

/* The per-CPU shortcuts into the new chain. */
static void update_top_cache_domain(int cpu, struct sched_domain *chain)
{
	struct sched_domain_shared *sds = nullptr;
	int id = cpu;
	int size = 1;

	struct sched_domain *sd = highest_flag_domain(cpu, SD_SHARED_CACHE, chain);
	if (sd) {
		id = (int)cpumask_first(sched_domain_span(sd));
		size = (int)cpumask_weight(sched_domain_span(sd));
		sds = sd->shared;
	}

	rcu_assign_pointer(per_cpu(sd_llc, cpu), sd);
	per_cpu(sd_llc_size, cpu) = size;
	per_cpu(sd_llc_id, cpu) = id;
	rcu_assign_pointer(per_cpu(sd_llc_shared, cpu), sds);

	rcu_assign_pointer(per_cpu(sd_numa, cpu), lowest_flag_domain(SD_NODE_LEVEL, chain));
	rcu_assign_pointer(per_cpu(sd_asym_packing, cpu), highest_flag_domain(cpu, SD_PRIORITY_PACKING, chain));
	rcu_assign_pointer(per_cpu(sd_asym_cpucapacity, cpu), lowest_flag_domain(SD_MIXED_CAPACITY, chain));
}

static void sched_domain_debug(struct sched_domain *sd, int cpu)
{
	if (!sched_debug_enabled)
		return;

	if (!sd) {
		printk(KERN_DEBUG "CPU%d attaching NULL sched-domain.\n", cpu);
		return;
	}

	printk(KERN_DEBUG "CPU%d attaching sched-domain(s):\n", cpu);
	for (int level = 0; sd; sd = sd->parent, level++) {
		printk(KERN_DEBUG "%*s domain-%d: ", level, "", level);

		if (!(sd->flags & SD_LOAD_BALANCE)) {
			pr_cont("does not load-balance\n");
			if (sd->parent)
				pr_err("ERROR: !SD_LOAD_BALANCE domain has parent");
			break;
		}

		pr_cont("span=%*pbl level=%s\n", cpumask_pr_args(sched_domain_span(sd)), sd->name);
		if (!cpumask_test_cpu(cpu, sched_domain_span(sd)))
			pr_err("ERROR: domain->span does not contain CPU%d\n", cpu);
		if (!cpumask_test_cpu(cpu, sched_group_span(sd->groups)))
			pr_err("ERROR: domain->groups does not contain CPU%d\n", cpu);

		struct cpumask seen;
		cpumask_clear(&seen);
		printk(KERN_DEBUG "%*s groups:", level + 1, "");
		struct sched_group *group = sd->groups;
		bool broken = false;
		do {
			if (!group) {
				pr_cont("\n");
				pr_err("ERROR: group is NULL\n");
				broken = true;
				break;
			}
			if (cpumask_empty(sched_group_span(group))) {
				pr_cont("\n");
				pr_err("ERROR: empty group\n");
				broken = true;
				break;
			}
			if (!(sd->flags & SD_OVERLAPPING) && cpumask_intersects(&seen, sched_group_span(group))) {
				pr_cont("\n");
				pr_err("ERROR: repeated CPUs\n");
				broken = true;
				break;
			}
			cpumask_or(&seen, &seen, sched_group_span(group));

			pr_cont(" %d:{ span=%*pbl", group->sgc->id, cpumask_pr_args(sched_group_span(group)));
			if ((sd->flags & SD_OVERLAPPING) &&
			    !cpumask_equal(group_balance_mask(group), sched_group_span(group)))
				pr_cont(" mask=%*pbl", cpumask_pr_args(group_balance_mask(group)));
			if (group->sgc->capacity != SCHED_CAPACITY_SCALE)
				pr_cont(" cap=%lu", group->sgc->capacity);
			if (group == sd->groups && sd->child &&
			    !cpumask_equal(sched_domain_span(sd->child), sched_group_span(group)))
				pr_err("ERROR: domain->groups does not match domain->child\n");
			pr_cont(" }");

			group = group->next;
			if (group != sd->groups)
				pr_cont(",");
		} while (group != sd->groups);
		if (!broken)
			pr_cont("\n");

		if (!cpumask_equal(sched_domain_span(sd), &seen))
			pr_err("ERROR: groups don't span domain->span\n");
		if (sd->parent && !cpumask_subset(sched_domain_span(sd), sched_domain_span(sd->parent)))
			pr_err("ERROR: parent span is not a superset of domain->span\n");
	}
}

/*
 * Hands @cpu's run queue the chain @sd (already free of degenerate levels)
 * and the root domain @rd; the old chain is freed after a grace period.
 */
static void cpu_attach_domain(struct sched_domain *sd, struct root_domain *rd, int cpu)
{
	struct rq *rq = cpu_rq(cpu);

	sched_domain_debug(sd, cpu);

	rq_attach_root(rq, rd);
	struct sched_domain *old = rq->sd;
	rcu_assign_pointer(rq->sd, sd);
	if (old)
		call_rcu(&old->rcu, destroy_sched_domains_rcu);

	update_top_cache_domain(cpu, sd);
}

int build_sched_domains(const struct cpumask *cpu_map, struct sched_domain_attr *attr)
{
	int i;

	if (WARN_ON(cpumask_empty(cpu_map)))
		return -ENOMEM;

	struct sched_domain **bottom = (struct sched_domain **)kcalloc(nr_cpu_ids, sizeof(void *), GFP_KERNEL);
	if (!bottom)
		return -ENOMEM;

	struct root_domain *rd = alloc_rootdomain();
	if (!rd) {
		kfree(bottom);
		return -ENOMEM;
	}

	int ret = sched_domains_build_chains(sched_domain_topology, cpu_map, attr, bottom);
	if (ret) {
		free_rootdomain(&rd->rcu);
		kfree(bottom);
		return ret;
	}

	/* The root domain is held while attaching, so that it cannot go with the first CPU that moves on. */
	sched_get_rd(rd);
	{
		rcu_read_guard g;
		for_each_cpu(i, cpu_map) {
			struct rq *rq = cpu_rq(i);

			if (rq->cpu_capacity_orig > READ_ONCE(rd->max_cpu_capacity))
				WRITE_ONCE(rd->max_cpu_capacity, rq->cpu_capacity_orig);
			cpu_attach_domain(bottom[i], rd, i);
		}
	}

	if (sched_debug_enabled)
		pr_info("root domain span: %*pbl (max cpu_capacity = %lu)\n", cpumask_pr_args(cpu_map),
			rd->max_cpu_capacity);
	sched_put_rd(rd);

	kfree(bottom);
	return 0;
}

struct cpumask *alloc_sched_domains(unsigned int ndoms)
{
	return (struct cpumask *)kcalloc(ndoms, sizeof(struct cpumask), GFP_KERNEL);
}

void free_sched_domains(struct cpumask *doms, unsigned int ndoms)
{
	kfree(doms);
}

int sched_init_domains(const struct cpumask *cpu_map)
{
	mutex_guard g(&sched_domains_mutex);

	cpumask_clear(&fallback_doms);

	ndoms_cur = 1;
	doms_cur = alloc_sched_domains((unsigned int)ndoms_cur);
	if (!doms_cur)
		doms_cur = &fallback_doms;
	cpumask_and(doms_cur, cpu_map, housekeeping_cpumask(HK_FLAG_DOMAIN));
	return build_sched_domains(doms_cur, nullptr);
}

/* Detaches every CPU of a partition: no domains, the default root domain. */
static void detach_destroy_domains(const struct cpumask *cpu_map)
{
	int i;

	rcu_read_guard g;
	for_each_cpu(i, cpu_map)
		cpu_attach_domain(nullptr, &def_root_domain, i);
}

static bool dattrs_equal(struct sched_domain_attr *cur, int idx_cur, struct sched_domain_attr *nw, int idx_new)
{
	/* Absent attributes mean the default level. */
	int a = cur ? cur[idx_cur].relax_domain_level : -1;
	int b = nw ? nw[idx_new].relax_domain_level : -1;

	return a == b;
}

void partition_sched_domains_locked(int ndoms_new, struct cpumask *doms_new, struct sched_domain_attr *dattr_new)
{
	int i, j, n;

	lockdep_assert_held(&sched_domains_mutex);

	/* No masks: one partition of the active housekeeping CPUs. */
	if (!doms_new) {
		WARN_ON_ONCE(dattr_new);
		ndoms_new = 1;
		n = 0;
		doms_new = alloc_sched_domains(1);
		if (doms_new) {
			n = 1;
			cpumask_and(doms_new, cpu_active_mask, housekeeping_cpumask(HK_FLAG_DOMAIN));
		}
	} else {
		n = ndoms_new;
	}

	/* Keep the partitions that stay as they are; take the others apart. */
	for (i = 0; i < ndoms_cur; i++) {
		for (j = 0; j < n; j++) {
			if (cpumask_equal(&doms_cur[i], &doms_new[j]) && dattrs_equal(dattr_cur, i, dattr_new, j)) {
				struct root_domain *rd = cpu_rq(cpumask_first(&doms_cur[i]))->rd;

				/* Admitted deadline bandwidth is counted again by the cpuset code. */
				raw_spin_irqsave_guard l(&rd->dl_bw.lock);
				rd->dl_bw.total_bw = 0;
				goto match1;
			}
		}
		detach_destroy_domains(&doms_cur[i]);
match1:;
	}

	n = ndoms_cur;
	if (!doms_new) {
		/* Out of memory: the static one-entry partition, built anew. */
		n = 0;
		doms_new = &fallback_doms;
		cpumask_and(doms_new, cpu_active_mask, housekeeping_cpumask(HK_FLAG_DOMAIN));
	}

	/* Build the new partitions that were not kept. */
	for (i = 0; i < ndoms_new; i++) {
		for (j = 0; j < n; j++) {
			if (cpumask_equal(&doms_new[i], &doms_cur[j]) && dattrs_equal(dattr_new, i, dattr_cur, j))
				goto match2;
		}
		build_sched_domains(&doms_new[i], dattr_new ? dattr_new + i : nullptr);
match2:;
	}

	if (doms_cur != &fallback_doms)
		free_sched_domains(doms_cur, (unsigned int)ndoms_cur);
	kfree(dattr_cur);
	doms_cur = doms_new;
	dattr_cur = dattr_new;
	ndoms_cur = ndoms_new;
}

void partition_sched_domains(int ndoms_new, struct cpumask *doms_new, struct sched_domain_attr *dattr_new)
{
	mutex_guard g(&sched_domains_mutex);
	partition_sched_domains_locked(ndoms_new, doms_new, dattr_new);
}
