/*
 * Scheduling domains: for each CPU a chain of ever larger sets of CPUs,
 * each divided into groups that the load balancer compares, built from a
 * table of topology levels. Readers walk a CPU's chain under RCU (or with
 * interrupts off); rebuilds are serialised by sched_domains_mutex.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/atomic.h>
#include <vemro/cpumask.h>
#include <vemro/rcupdate.h>
#include <vemro/mutex.h>
#include <vemro/percpu-defs.h>

/* Domain flags. */
#define SD_LOAD_BALANCE     0x0001
#define SD_NEWIDLE_BALANCE  0x0002
#define SD_EXEC_BALANCE     0x0004
#define SD_FORK_BALANCE     0x0008
#define SD_WAKE_BALANCE     0x0010
#define SD_AFFINE_WAKE      0x0020
#define SD_MIXED_CAPACITY   0x0040
#define SD_SHARED_CAPACITY  0x0080
#define SD_SHARED_POWER     0x0100
#define SD_SHARED_CACHE     0x0200
#define SD_ONE_BALANCER     0x0400
#define SD_PRIORITY_PACKING 0x0800
#define SD_SIBLING_FIRST    0x1000
#define SD_OVERLAPPING      0x2000
#define SD_NODE_LEVEL       0x4000
/* The flags a topology level may supply. */
#define TOPOLOGY_SD_FLAGS (SD_SHARED_CAPACITY | SD_SHARED_POWER | SD_SHARED_CACHE | \
			   SD_PRIORITY_PACKING | SD_NODE_LEVEL)

/* Level flags. */
#define SDTL_GROUPS_OVERLAP 0x1

/* Idle types of the balance statistics. */
enum cpu_idle_type { CPU_IDLE, CPU_NOT_IDLE, CPU_NEWLY_IDLE, CPU_MAX_IDLE_TYPES };

enum numa_topology_type { NUMA_DIRECT = 0, NUMA_GLUELESS_MESH = 1, NUMA_BACKPLANE = 2 };

struct sched_domain_attr {
	int relax_domain_level;
};

/* One per last-level-cache domain, shared by its CPUs. */
struct sched_domain_shared {
	atomic_t ref;
	atomic_t nr_busy_cpus;
	int has_idle_cores;
};

struct sched_group_capacity {
	atomic_t ref;
	unsigned long capacity;
	unsigned long min_capacity;
	unsigned long max_capacity;
	unsigned long next_update;
	int imbalance;
	int id;
	/* The CPUs that may balance on behalf of the group. */
	struct cpumask cpumask;
};

struct sched_group {
	struct sched_group *next;
	atomic_t ref;
	unsigned int group_weight;
	struct sched_group_capacity *sgc;
	int asym_prefer_cpu;
	struct cpumask cpumask;
};

struct sched_domain {
	struct sched_domain *parent;
	struct sched_domain *child;
	struct sched_group *groups;
	unsigned long min_interval;
	unsigned long max_interval;
	unsigned int busy_factor;
	unsigned int imbalance_pct;
	unsigned int cache_nice_tries;
	int nohz_idle;
	int flags;
	int level;
	unsigned long last_balance;
	unsigned int balance_interval;
	unsigned int nr_balance_failed;
	u64 max_newidle_lb_cost;
	unsigned long next_decay_max_lb_cost;
	u64 avg_scan_cost;
	unsigned int lb_count[CPU_MAX_IDLE_TYPES];
	unsigned int lb_failed[CPU_MAX_IDLE_TYPES];
	unsigned int lb_balanced[CPU_MAX_IDLE_TYPES];
	unsigned int lb_imbalance[CPU_MAX_IDLE_TYPES];
	unsigned int lb_gained[CPU_MAX_IDLE_TYPES];
	unsigned int lb_hot_gained[CPU_MAX_IDLE_TYPES];
	unsigned int lb_nobusyg[CPU_MAX_IDLE_TYPES];
	unsigned int lb_nobusyq[CPU_MAX_IDLE_TYPES];
	unsigned int alb_count;
	unsigned int alb_failed;
	unsigned int alb_pushed;
	unsigned int sbe_count;
	unsigned int sbe_balanced;
	unsigned int sbe_pushed;
	unsigned int sbf_count;
	unsigned int sbf_balanced;
	unsigned int sbf_pushed;
	unsigned int ttwu_wake_remote;
	unsigned int ttwu_move_affine;
	unsigned int ttwu_move_balance;
	const char *name;
	union {
		void *private_data;	/* the builder's, while building */
		struct rcu_head rcu;	/* once attached */
	};
	struct sched_domain_shared *shared;
	unsigned int span_weight;
	struct cpumask span;
};

static inline struct cpumask *sched_domain_span(struct sched_domain *sd) { return &sd->span; }
static inline struct cpumask *sched_group_span(struct sched_group *sg) { return &sg->cpumask; }
static inline struct cpumask *group_balance_mask(struct sched_group *sg) { return &sg->sgc->cpumask; }
/* The CPU that balances on behalf of the group. */
static inline unsigned int group_balance_cpu(struct sched_group *sg)
{
	return cpumask_first(group_balance_mask(sg));
}

typedef const struct cpumask *(*sched_domain_mask_f)(int cpu);
typedef int (*sched_domain_flags_f)(void);

/* The builder's per-CPU allocations of one level. */
struct sd_data {
	struct sched_domain **sd;
	struct sched_domain_shared **sds;
	struct sched_group **sg;
	struct sched_group_capacity **sgc;
};

struct sched_domain_topology_level {
	sched_domain_mask_f mask;	/* null ends a table */
	sched_domain_flags_f sd_flags;
	int flags;
	int numa_level;
	struct sd_data data;
	const char *name;
};

struct root_domain;

__BEGIN_DECLS
extern struct mutex sched_domains_mutex;
extern struct sched_domain_topology_level *sched_domain_topology;
extern int sched_domain_level_max;
extern int default_relax_domain_level;
extern bool sched_debug_enabled;
extern int node_reclaim_distance;
extern int sched_domains_numa_levels;
extern int sched_max_numa_distance;
extern enum numa_topology_type sched_numa_topology_type;

/* Replaces the default table; only before the scheduler's SMP start-up. */
void set_sched_topology(struct sched_domain_topology_level *tl);
int cpu_smt_flags(void);
int cpu_core_flags(void);
int cpu_numa_flags(void);
const struct cpumask *cpu_smt_mask(int cpu);
const struct cpumask *cpu_coregroup_mask(int cpu);
const struct cpumask *cpu_cpu_mask(int cpu);

/* Partitions: masks from alloc_sched_domains, owned by the scheduler once passed. */
struct cpumask *alloc_sched_domains(unsigned int ndoms);
void free_sched_domains(struct cpumask *doms, unsigned int ndoms);
void partition_sched_domains(int ndoms_new, struct cpumask *doms_new, struct sched_domain_attr *dattr_new);
void partition_sched_domains_locked(int ndoms_new, struct cpumask *doms_new,
				    struct sched_domain_attr *dattr_new) __requires(sched_domains_mutex);
/* Builds one partition's domains and attaches its CPUs; 0 or -ENOMEM. */
int build_sched_domains(const struct cpumask *cpu_map, struct sched_domain_attr *attr)
	__requires(sched_domains_mutex);
/* Start-up: the NUMA levels, then one partition of the housekeeping CPUs. */
void sched_init_numa(void);
int sched_init_domains(const struct cpumask *cpu_map);
void sched_domains_numa_masks_set(unsigned int cpu);
void sched_domains_numa_masks_clear(unsigned int cpu);
/* The first CPU of @cpus nearest to @cpu's node; nr_cpu_ids if none. */
int sched_numa_find_closest(const struct cpumask *cpus, int cpu);
bool find_numa_distance(int distance);
const struct cpumask *sd_numa_mask(int cpu);

/*
 * The builder alone, for the attaching code and the tests: builds the
 * domains of every CPU of @cpu_map from the table @tl into @bottom (one
 * entry per possible CPU) without attaching them; degenerate domains are
 * removed as attaching does. 0 or -ENOMEM. Free with sched_domains_free_chain.
 */
int sched_domains_build_chains(struct sched_domain_topology_level *tl, const struct cpumask *cpu_map,
			       struct sched_domain_attr *attr, struct sched_domain **bottom);
void sched_domains_free_chain(struct sched_domain *sd);
__END_DECLS

/* Shortcuts of each CPU into its chain, republished at every attach. */
DECLARE_PER_CPU(struct sched_domain *, sd_llc);
DECLARE_PER_CPU(int, sd_llc_size);
DECLARE_PER_CPU(int, sd_llc_id);
DECLARE_PER_CPU(struct sched_domain_shared *, sd_llc_shared);
DECLARE_PER_CPU(struct sched_domain *, sd_numa);
DECLARE_PER_CPU(struct sched_domain *, sd_asym_packing);
DECLARE_PER_CPU(struct sched_domain *, sd_asym_cpucapacity);

#define for_each_domain_chain(sd, bottom) for ((sd) = (bottom); (sd); (sd) = (sd)->parent)
