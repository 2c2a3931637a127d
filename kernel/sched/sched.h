/*
 * The scheduler's own records: the per-CPU run queue with the queues of
 * its five classes, the class operations table, root domains, and the
 * helpers the core offers the classes. Only kernel/sched includes this.
 */
#pragma once

#include <vemro/sched.h>
#include <vemro/sched/clock.h>
#include <vemro/percpu.h>
#include <vemro/atomic.h>
#include <vemro/cpumask.h>
#include <vemro/bug.h>
#include <vemro/kernel.h>
#include <vemro/printk.h>
#include <vemro/jiffies.h>
#include <vemro/hrtimer.h>
#include <vemro/smp.h>
#include <vemro/irq_work.h>
#include <vemro/sched/topology.h>

/* on_rq values. */
#define ON_RQ_QUEUED    1
#define ON_RQ_MIGRATING 2

/* Enqueue, dequeue and wake flags. */
#define ENQ_WAKEUP    0x01
#define ENQ_RESTORE   0x02
#define ENQ_MOVE      0x04
#define ENQ_NOCLOCK   0x08
#define ENQ_HEAD      0x10
#define ENQ_REPLENISH 0x20
#define ENQ_MIGRATED  0x40
#define DEQ_SLEEP   0x01
#define DEQ_SAVE    0x02
#define DEQ_MOVE    0x04
#define DEQ_NOCLOCK 0x08
#define WAKE_F_SYNC     0x1
#define WAKE_F_FORK     0x2
#define WAKE_F_MIGRATED 0x4

/* Clock-update flags. */
#define RQCF_SKIP_REQUESTED 0x1
#define RQCF_ACT_SKIP       0x2
#define RQCF_UPDATED        0x4

/* A pick that dropped the lock and saw a higher class become runnable. */
#define RETRY_TASK ((struct task_struct *)-1UL)

/* Fixed point: weights carry 10 fraction bits, bandwidths 20. */
#define SCHED_FIXEDPOINT_SHIFT 10
#define NICE_0_LOAD_SHIFT (SCHED_FIXEDPOINT_SHIFT + SCHED_FIXEDPOINT_SHIFT)
#define scale_load(w) ((unsigned long)(w) << SCHED_FIXEDPOINT_SHIFT)
#define scale_load_down(w) ((unsigned long)(w) >> SCHED_FIXEDPOINT_SHIFT)
#define NICE_0_LOAD (1UL << NICE_0_LOAD_SHIFT)
#define WEIGHT_IDLEPRIO 3
#define WMULT_IDLEPRIO 1431655765
#define BW_SHIFT 20
#define BW_UNIT (1 << BW_SHIFT)
#define RUNTIME_INF ((u64)~0ULL)
#define SCHED_CAPACITY_SHIFT 10
#define SCHED_CAPACITY_SCALE (1L << SCHED_CAPACITY_SHIFT)

struct rq;
struct rq_flags;
struct root_domain;
struct sched_domain;

/* Work a class queues under the rq lock, run after it is dropped. */
struct callback_head;
typedef void (*balance_func_t)(struct rq *rq);
struct balance_callback {
	struct balance_callback *next;
	balance_func_t func;
};

/* How the fair-class times scale with the number of online CPUs. */
enum sched_tunable_scaling {
	SCHED_TUNABLESCALING_NONE,
	SCHED_TUNABLESCALING_LOG,
	SCHED_TUNABLESCALING_LINEAR,
	SCHED_TUNABLESCALING_END,
};

__BEGIN_DECLS
/* The fair class's tunables: effective values, and the per-factor-1 ones they derive from. */
extern unsigned int sysctl_sched_latency;
extern unsigned int sysctl_sched_min_granularity;
extern unsigned int sysctl_sched_wakeup_granularity;
extern unsigned int sysctl_sched_tunable_scaling;
extern unsigned int sysctl_sched_child_runs_first;
extern unsigned int normalized_sysctl_sched_latency;
extern unsigned int normalized_sysctl_sched_min_granularity;
extern unsigned int normalized_sysctl_sched_wakeup_granularity;
extern unsigned int sched_nr_latency;
extern unsigned long max_load_balance_interval;
__END_DECLS

/* The fair run queue. */
struct cfs_rq {
	struct load_weight load;
	unsigned long runnable_weight;
	unsigned int nr_running;
	unsigned int h_nr_running;
	unsigned int idle_h_nr_running;
	u64 exec_clock;
	u64 min_vruntime;
	struct rb_root_cached tasks_timeline;
	struct sched_entity *curr;
	struct sched_entity *next;
	struct sched_entity *last;
	struct sched_entity *skip;
	unsigned int nr_spread_over;
	struct sched_avg avg;
	/* Load of entities that left without this queue's rq lock held. */
	struct {
		raw_spinlock_t lock;
		int nr __guarded_by(lock);
		unsigned long load_avg __guarded_by(lock);
		unsigned long util_avg __guarded_by(lock);
		unsigned long runnable_sum __guarded_by(lock);
	} removed;
	unsigned long tg_load_avg_contrib;
	long propagate;
	long prop_runnable_sum;
	unsigned long h_load;
	u64 last_h_load_update;
	struct sched_entity *h_load_next;
	struct rq *rq;
	int on_list;
	struct list_head leaf_cfs_rq_list;
	struct task_group *tg;
};

/* The real-time priority array: one FIFO list per priority, bit 100 always set. */
struct rt_prio_array {
	u64 bitmap[2];
	struct list_head queue[MAX_RT_PRIO];
};

struct rt_rq {
	struct rt_prio_array active;
	unsigned int rt_nr_running;
	unsigned int rr_nr_running;
	struct {
		int curr;
		int next;
	} highest_prio;
	unsigned long rt_nr_migratory;
	unsigned long rt_nr_total;
	int overloaded;
	struct plist_head pushable_tasks;
	int rt_queued;
	int rt_throttled;
	u64 rt_time;
	u64 rt_runtime;
	raw_spinlock_t rt_runtime_lock;
};

struct dl_rq {
	struct rb_root_cached root;
	unsigned long dl_nr_running;
	struct {
		u64 curr;
		u64 next;
	} earliest_dl;
	unsigned long dl_nr_migratory;
	int overloaded;
	struct rb_root_cached pushable_dl_tasks_root;
	u64 running_bw;
	u64 this_bw;
	u64 extra_bw;
	u64 bw_ratio;
};

/* The per-CPU run queue. */
struct rq {
	raw_spinlock_t lock;
	unsigned int nr_running;
	unsigned int nr_numa_running;
	unsigned int nr_preferred_running;
	unsigned int numa_migrate_on;
	unsigned long last_load_update_tick;
	unsigned long last_blocked_load_update_tick;
	unsigned int has_blocked_load;
	unsigned int nohz_tick_stopped;
	atomic_t nohz_flags;
	unsigned long nr_load_updates;
	u64 nr_switches;
	struct cfs_rq cfs;
	struct rt_rq rt;
	struct dl_rq dl;
	struct list_head leaf_cfs_rq_list;
	struct list_head *tmp_alone_branch;
	unsigned long nr_uninterruptible;
	struct task_struct *curr;
	struct task_struct *idle;
	struct task_struct *stop;
	unsigned long next_balance;
	struct mm_struct *prev_mm;
	unsigned int clock_update_flags;
	u64 clock;
	u64 clock_task;
	u64 clock_pelt;
	unsigned long lost_idle_time;
	atomic_t nr_iowait;
	int membarrier_state;
	struct root_domain *rd;
	struct sched_domain *sd;
	unsigned long cpu_capacity;
	unsigned long cpu_capacity_orig;
	struct balance_callback *balance_callback;
	unsigned char idle_balance;
	unsigned long misfit_task_load;
	int active_balance;
	int push_cpu;
	int cpu;
	int online;
	struct list_head cfs_tasks;
	u64 idle_stamp;
	u64 avg_idle;
	u64 max_idle_balance_cost;
	u64 prev_steal_time;
	unsigned long calc_load_update;
	long calc_load_active;
	int hrtick_csd_pending;
	struct hrtimer hrtick_timer;
	struct sched_info rq_sched_info;
	unsigned long long rq_cpu_time;
	unsigned int yld_count;
	unsigned int sched_count;
	unsigned int sched_goidle;
	unsigned int ttwu_count;
	unsigned int ttwu_local;
	struct llist_head wake_list;
	void *idle_state;
};

/* The token of a locked run queue. */
struct rq_flags {
	unsigned long flags;
	unsigned int clock_update_flags;
};

/* A class's table of operations, chained from the highest class down. */
struct sched_class {
	const struct sched_class *next;
	void (*enqueue_task)(struct rq *rq, struct task_struct *p, int flags);
	void (*dequeue_task)(struct rq *rq, struct task_struct *p, int flags);
	void (*yield_task)(struct rq *rq);
	bool (*yield_to_task)(struct rq *rq, struct task_struct *p, bool preempt);
	void (*check_preempt_curr)(struct rq *rq, struct task_struct *p, int flags);
	struct task_struct *(*pick_next_task)(struct rq *rq);
	void (*put_prev_task)(struct rq *rq, struct task_struct *p);
	void (*set_next_task)(struct rq *rq, struct task_struct *p, bool first);
	int (*balance)(struct rq *rq, struct task_struct *prev, struct rq_flags *rf);
	int (*select_task_rq)(struct task_struct *p, int task_cpu, int sd_flag, int flags);
	void (*migrate_task_rq)(struct task_struct *p, int new_cpu);
	void (*task_woken)(struct rq *this_rq, struct task_struct *task);
	void (*set_cpus_allowed)(struct task_struct *p, const struct cpumask *newmask);
	void (*rq_online)(struct rq *rq);
	void (*rq_offline)(struct rq *rq);
	void (*task_tick)(struct rq *rq, struct task_struct *p, int queued);
	void (*task_fork)(struct task_struct *p);
	void (*task_dead)(struct task_struct *p);
	void (*switched_from)(struct rq *this_rq, struct task_struct *task);
	void (*switched_to)(struct rq *this_rq, struct task_struct *task);
	void (*prio_changed)(struct rq *this_rq, struct task_struct *task, int oldprio);
	unsigned int (*get_rr_interval)(struct rq *rq, struct task_struct *task);
	void (*update_curr)(struct rq *rq);
	void (*task_change_group)(struct task_struct *p, int type);
};

#define for_class_range(class, _from, _to) for (class = (_from); class != (_to); class = class->next)
#define for_each_class(class) for_class_range(class, sched_class_highest, nullptr)
#define sched_class_highest (&stop_sched_class)

/*
 * A task group: its fair entity and run queue on every CPU. Only the root
 * group exists until control groups and autogroups do; its run queue on a
 * CPU is that CPU's own cfs and it has no entities.
 */
struct task_group {
	struct sched_entity **se;
	struct cfs_rq **cfs_rq;
	unsigned long shares;
	struct task_group *parent;
	struct list_head list;
	struct list_head siblings;
	struct list_head children;
};

/* The round-robin slice, in ticks (100 ms). */
#define RR_TIMESLICE (100 * HZ / 1000)
/* The runtime tunable's "unlimited". */
#define RUNTIME_INF_US (-1)

/* Bandwidth of the real-time and deadline classes. */
struct rt_bandwidth {
	raw_spinlock_t rt_runtime_lock;
	ktime_t rt_period;
	u64 rt_runtime;
	struct hrtimer rt_period_timer;
	unsigned int rt_period_active __guarded_by(rt_runtime_lock);
};

struct dl_bandwidth {
	raw_spinlock_t dl_runtime_lock;
	u64 dl_runtime __guarded_by(dl_runtime_lock);
	u64 dl_period __guarded_by(dl_runtime_lock);
};

struct dl_bw {
	raw_spinlock_t lock;
	u64 bw;	/* written under lock; read alone by the policy checks */
	u64 total_bw __guarded_by(lock);
};

/*
 * Deadline arithmetic. Times are rq-clock nanoseconds compared wrap-safe;
 * bandwidths carry BW_SHIFT fraction bits, ratios of bandwidths RATIO_SHIFT.
 */
#define DL_SCALE 10
#define RATIO_SHIFT 8

static inline bool dl_time_before(u64 a, u64 b) { return (s64)(a - b) < 0; }

/* The frequency governor's tasks: outside admission and bandwidth accounting. */
static inline bool dl_entity_is_special(const struct sched_dl_entity *dl_se)
{
	return dl_se->flags & SCHED_FLAG_SUGOV;
}

/* Whether replacing old_bw by new_bw would exceed what cpus CPUs of the domain allow. */
static inline bool __dl_overflow(const struct dl_bw *dl_b, int cpus, u64 old_bw, u64 new_bw) __requires(dl_b->lock)
{
	return dl_b->bw != (u64)-1 && dl_b->bw * (u64)cpus < dl_b->total_bw - old_bw + new_bw;
}

/*
 * The constant-bandwidth server's wake-up test at time t: would the budget
 * left, spent before the current deadline, exceed the reserved bandwidth
 * (runtime / (deadline - t) > dl_runtime / dl_deadline)? The low bits are
 * dropped so the products stay within 64 bits for sane parameters.
 */
static inline bool dl_entity_overflow(const struct sched_dl_entity *dl_se, const struct sched_dl_entity *pi_se,
				      u64 t)
{
	u64 left = (pi_se->dl_deadline >> DL_SCALE) * ((u64)dl_se->runtime >> DL_SCALE);
	u64 right = ((dl_se->deadline - t) >> DL_SCALE) * (pi_se->dl_runtime >> DL_SCALE);
	return dl_time_before(right, left);
}

/*
 * Reclaiming (GRUB): the charge for delta ns of a task that may use the
 * bandwidth nobody else reserved. It runs at the active utilisation u_act,
 * never below its own bandwidth scaled by 1/Umax.
 */
static inline u64 grub_reclaim(u64 delta, const struct dl_rq *dl_rq, const struct sched_dl_entity *dl_se)
{
	u64 u_inact = dl_rq->this_bw - dl_rq->running_bw;
	u64 u_act_min = (dl_se->dl_bw * dl_rq->bw_ratio) >> RATIO_SHIFT;
	u64 u_act;

	if (u_inact + dl_rq->extra_bw > BW_UNIT - u_act_min)
		u_act = u_act_min;
	else
		u_act = BW_UNIT - u_inact - dl_rq->extra_bw;
	return (delta * u_act) >> BW_SHIFT;
}

/*
 * runtime * period / dl_runtime, the time a budget lasts at the reserved
 * rate. The product overflows 64 bits for reservations of a few seconds,
 * so it is formed in 128 bits; an overrun large enough to leave the range
 * saturates.
 */
static inline s64 dl_budget_time(s64 runtime, u64 period, u64 dl_runtime)
{
	u64 r = runtime < 0 ? -(u64)runtime : (u64)runtime;
	unsigned __int128 prod = (unsigned __int128)r * period;
	u64 hi = (u64)(prod >> 64), lo = (u64)prod, q, rem;

	if (hi >= dl_runtime)
		q = (u64)S64_MAX;
	else
		asm("divq %4" : "=a"(q), "=d"(rem) : "a"(lo), "d"(hi), "rm"(dl_runtime));
	if (q > (u64)S64_MAX)
		q = (u64)S64_MAX;
	return runtime < 0 ? -(s64)q : (s64)q;
}

/*
 * A CPU's active (running_bw) and assigned (this_bw) utilisation. Both
 * are kept under the rq lock; a violated invariant is warned and clamped.
 */
static inline void __add_running_bw(u64 dl_bw, struct dl_rq *dl_rq)
{
	u64 old = dl_rq->running_bw;
	dl_rq->running_bw += dl_bw;
	WARN_ONCE(dl_rq->running_bw < old, "dl_rq->running_bw < old");
	WARN_ONCE(dl_rq->running_bw > dl_rq->this_bw, "dl_rq->running_bw > dl_rq->this_bw");
}
static inline void __sub_running_bw(u64 dl_bw, struct dl_rq *dl_rq)
{
	u64 old = dl_rq->running_bw;
	dl_rq->running_bw -= dl_bw;
	if (WARN_ONCE(dl_rq->running_bw > old, "dl_rq->running_bw > old"))
		dl_rq->running_bw = 0;
}
static inline void __add_rq_bw(u64 dl_bw, struct dl_rq *dl_rq)
{
	u64 old = dl_rq->this_bw;
	dl_rq->this_bw += dl_bw;
	WARN_ONCE(dl_rq->this_bw < old, "dl_rq->this_bw < old");
}
static inline void __sub_rq_bw(u64 dl_bw, struct dl_rq *dl_rq)
{
	u64 old = dl_rq->this_bw;
	dl_rq->this_bw -= dl_bw;
	if (WARN_ONCE(dl_rq->this_bw > old, "dl_rq->this_bw > old"))
		dl_rq->this_bw = 0;
	WARN_ONCE(dl_rq->running_bw > dl_rq->this_bw, "dl_rq->running_bw > dl_rq->this_bw");
}

/* The CPU priority map of the real-time class. */
#define CPUPRI_NR_PRIORITIES (MAX_RT_PRIO + 2)
#define CPUPRI_INVALID -1
#define CPUPRI_IDLE 0
#define CPUPRI_NORMAL 1
struct cpupri_vec {
	atomic_t count;
	struct cpumask mask;
};
struct cpupri {
	struct cpupri_vec pri_to_cpu[CPUPRI_NR_PRIORITIES];
	int *cpu_to_pri;
};

/* The deadline CPU heap. */
struct cpudl_item {
	u64 dl;
	int cpu;
	int idx;
};
struct cpudl {
	raw_spinlock_t lock;
	int size;
	struct cpumask free_cpus;
	struct cpudl_item *elements;
};

/* A set of CPUs balanced together, with the classes' shared state. */
struct root_domain {
	atomic_t refcount;
	atomic_t rto_count;
	struct rcu_head rcu;
	struct cpumask span;
	struct cpumask online;
	int overload;
	int overutilized;
	struct cpumask dlo_mask;
	atomic_t dlo_count;
	struct dl_bw dl_bw;
	struct cpudl cpudl;
	/* The real-time push chain (one lap of interrupts over rto_mask). */
	struct irq_work rto_push_work;
	raw_spinlock_t rto_lock;
	int rto_loop __guarded_by(rto_lock);
	int rto_cpu __guarded_by(rto_lock);
	atomic_t rto_loop_next;
	atomic_t rto_loop_start;
	/* Real-time overloaded CPUs: the bit is set before rto_count rises, cleared after it falls. */
	struct cpumask rto_mask;
	struct cpupri cpupri;
	unsigned long max_cpu_capacity;
};

__BEGIN_DECLS
extern const struct sched_class stop_sched_class;
extern const struct sched_class dl_sched_class;
extern const struct sched_class rt_sched_class;
extern const struct sched_class fair_sched_class;
extern const struct sched_class idle_sched_class;

DECLARE_PER_CPU(struct rq, runqueues);
extern const int sched_prio_to_weight[40];
extern const u32 sched_prio_to_wmult[40];
extern int scheduler_running;
extern bool sched_smp_initialized;
extern struct root_domain def_root_domain;
extern struct rt_bandwidth def_rt_bandwidth;
extern struct dl_bandwidth def_dl_bandwidth;
extern unsigned int sysctl_sched_rt_period;
extern int sysctl_sched_rt_runtime;
extern int sched_rr_timeslice;
extern unsigned int sysctl_sched_features;
extern unsigned long calc_load_update;
extern struct task_group root_task_group;
extern struct list_head task_groups;

/* Run-queue locking (see the locking rules in core.cpp). */
struct rq *task_rq_lock(struct task_struct *p, struct rq_flags *rf) __no_thread_safety;
void task_rq_unlock(struct rq *rq, struct task_struct *p, struct rq_flags *rf) __releases(rq->lock, p->pi_lock) __no_thread_safety;
struct rq *__task_rq_lock(struct task_struct *p, struct rq_flags *rf) __no_thread_safety;
void __task_rq_unlock(struct rq *rq, struct rq_flags *rf) __releases(rq->lock) __no_thread_safety;
void double_rq_lock(struct rq *rq1, struct rq *rq2) __acquires(rq1->lock, rq2->lock) __no_thread_safety;
void double_rq_unlock(struct rq *rq1, struct rq *rq2) __releases(rq1->lock, rq2->lock) __no_thread_safety;
int double_lock_balance(struct rq *this_rq, struct rq *busiest) __acquires(busiest->lock) __no_thread_safety;
void double_unlock_balance(struct rq *this_rq, struct rq *busiest) __releases(busiest->lock) __no_thread_safety;

void update_rq_clock(struct rq *rq);
void add_nr_running(struct rq *rq, unsigned int count);
void sub_nr_running(struct rq *rq, unsigned int count);
void activate_task(struct rq *rq, struct task_struct *p, int flags);
void deactivate_task(struct rq *rq, struct task_struct *p, int flags);
void check_preempt_curr(struct rq *rq, struct task_struct *p, int flags);
void resched_curr(struct rq *rq);
void set_task_cpu(struct task_struct *p, unsigned int new_cpu);
void set_load_weight(struct task_struct *p, bool update_load);
unsigned long to_ratio(u64 period, u64 runtime);
void queue_balance_callback(struct rq *rq, struct balance_callback *head, balance_func_t func);
void set_cpus_allowed_common(struct task_struct *p, const struct cpumask *new_mask);
int select_fallback_rq(int cpu, struct task_struct *p);
bool cpus_share_cache(int this_cpu, int that_cpu);
/*
 * The inner enqueue and dequeue of a queued task whose attributes change
 * (a DEQ_SAVE/ENQ_RESTORE pair): clock and statistics as the flags say,
 * then the class operation; on_rq and the load counts are left alone.
 * The rq lock is held.
 */
void enqueue_task(struct rq *rq, struct task_struct *p, int flags);
void dequeue_task(struct rq *rq, struct task_struct *p, int flags);
/* Runs the rq's queued balance callbacks; called after its lock was dropped. */
void balance_callback(struct rq *rq);

/* Priorities from the policy (syscalls.cpp): normal_prio ignores a boost, effective_prio keeps it. */
int normal_prio(struct task_struct *p);
int effective_prio(struct task_struct *p);

/* Class set-up, from sched_init. */
void init_cfs_rq(struct cfs_rq *cfs_rq);
void init_rt_rq(struct rt_rq *rt_rq);
void init_dl_rq(struct dl_rq *dl_rq);
void init_rt_bandwidth(struct rt_bandwidth *rt_b, u64 period, u64 runtime);
void init_dl_bandwidth(struct dl_bandwidth *dl_b, u64 period, u64 runtime);
void init_dl_bw(struct dl_bw *dl_b);
void init_sched_fair_class(void);
void init_sched_rt_class(void);
void init_sched_dl_class(void);
void init_defrootdomain(void);
int init_rootdomain(struct root_domain *rd);
/* Moves @rq to @rd (taking it offline in the old one first); takes the rq lock. */
void rq_attach_root(struct rq *rq, struct root_domain *rd);
void sched_get_rd(struct root_domain *rd);
/* A run queue joins (leaves) its root domain's online CPUs and tells every class; rq locked. */
void set_rq_online(struct rq *rq);
void set_rq_offline(struct rq *rq);
void sched_put_rd(struct root_domain *rd);
int cpupri_init(struct cpupri *cp);
void cpupri_cleanup(struct cpupri *cp);
void cpupri_set(struct cpupri *cp, int cpu, int pri);
int cpupri_find(struct cpupri *cp, struct task_struct *p, struct cpumask *lowest_mask);
int cpudl_init(struct cpudl *cp);
void cpudl_cleanup(struct cpudl *cp);
void cpudl_set(struct cpudl *cp, int cpu, u64 dl);
void cpudl_clear(struct cpudl *cp, int cpu);
int cpudl_find(struct cpudl *cp, struct task_struct *p, struct cpumask *later_mask);
void cpudl_set_freecpu(struct cpudl *cp, int cpu);
void cpudl_clear_freecpu(struct cpudl *cp, int cpu);
void init_sched_dl_bw_for_cpu(int cpu);
/* The deadline side of a global bandwidth change: check (0 or -EBUSY), then apply. */
int sched_dl_global_validate(void);
void sched_dl_do_global(void);

/* The real-time class's entry points beyond its table. */
void push_rt_tasks(struct rq *rq);
void pull_rt_task(struct rq *this_rq);
void rto_push_irq_work_func(struct irq_work *work);
bool sched_rt_bandwidth_account(struct rt_rq *rt_rq);
int alloc_rt_sched_group(struct task_group *tg, struct task_group *parent);
void free_rt_sched_group(struct task_group *tg);
/*
 * The tunables' writers: validate, then apply to every CPU; -EINVAL (or the
 * deadline class's refusal) leaves the old values in force. Sleep.
 */
int sched_rt_set_bandwidth(unsigned int period_us, int runtime_us);
int sched_rr_set_timeslice(int timeslice_ms);
extern int sysctl_sched_rr_timeslice;

/* The fair class's entry points the core calls directly. */
struct task_struct *pick_next_task_fair(struct rq *rq, struct task_struct *prev, struct rq_flags *rf);
void reweight_task(struct task_struct *p, int prio);
void post_init_entity_util_avg(struct task_struct *p);
void init_entity_runnable_average(struct sched_entity *se);
void set_task_rq_fair(struct sched_entity *se, struct cfs_rq *prev, struct cfs_rq *next);
void sched_init_granularity(void);
void update_max_interval(void);
void trigger_load_balance(struct rq *rq);
void __setparam_dl(struct task_struct *p, const struct sched_attr *attr);
void __getparam_dl(struct task_struct *p, struct sched_attr *attr);
bool __checkparam_dl(const struct sched_attr *attr);
bool dl_param_changed(struct task_struct *p, const struct sched_attr *attr);
int sched_dl_overflow(struct task_struct *p, int policy, const struct sched_attr *attr);
void __dl_clear_params(struct task_struct *p);
void init_dl_task_timer(struct sched_dl_entity *dl_se);
void init_dl_inactive_task_timer(struct sched_dl_entity *dl_se);
bool dl_task_check_affinity(struct task_struct *p, const struct cpumask *mask);
void init_dl_rq_bw_ratio(struct dl_rq *dl_rq);
/* Real-time tunables being changed: may they be (0 or -EBUSY), then apply them. */
int sched_dl_global_validate(void);
void sched_dl_do_global(void);
/* Admitted bandwidth of root domains being rebuilt, moved or shrunk. */
void dl_add_task_root_domain(struct task_struct *p);
void dl_clear_root_domain(struct root_domain *rd);
int dl_task_can_attach(struct task_struct *p, const struct cpumask *cs_cpus_allowed);
int dl_cpuset_cpumask_can_shrink(const struct cpumask *cur, const struct cpumask *trial);
bool dl_cpu_busy(unsigned int cpu);
/* The real-time class's: whether its period is being accounted now (rt_runtime_lock held). */
bool sched_rt_bandwidth_account(struct rt_rq *rt_rq);

void schedule_idle(void);
bool schedstat_enabled(void);
void force_schedstat_enabled(void);
void hrtick_start(struct rq *rq, u64 delay);

/* Accounting the tick drives. */
extern atomic_long_t calc_load_tasks;
void calc_global_load_tick(struct rq *this_rq);
void calc_load_nohz_start(void);
void calc_load_nohz_stop(void);
/* Folds another CPU's count into the side count (interrupts off). */
void calc_load_nohz_remote(struct rq *rq);
/* The change of @this_rq's active count since the last fold, minus @adjust tasks; stores the new count. */
long calc_load_fold_active(struct rq *this_rq, long adjust);
void account_process_tick(struct task_struct *p, int user_tick);
void account_idle_ticks(unsigned long ticks);
void update_curr_common_stats(struct rq *rq, struct task_struct *curr, u64 delta_exec);
__END_DECLS

/* The real-time bandwidth tunables in nanoseconds; all ones is unlimited. */
static inline u64 global_rt_period(void) { return (u64)sysctl_sched_rt_period * NSEC_PER_USEC; }
static inline u64 global_rt_runtime(void)
{
	if (sysctl_sched_rt_runtime < 0)
		return RUNTIME_INF;
	return (u64)sysctl_sched_rt_runtime * NSEC_PER_USEC;
}
static inline bool rt_bandwidth_enabled(void) { return sysctl_sched_rt_runtime >= 0; }

/* The run queue of a CPU, of this CPU, of a task. */
#define cpu_rq(cpu) (per_cpu_ptr(&runqueues, (cpu)))
#define this_rq() (this_cpu_ptr(&runqueues))
#define task_rq(p) cpu_rq(task_cpu(p))
#define cpu_curr(cpu) (cpu_rq(cpu)->curr)

static inline int cpu_of(struct rq *rq) { return rq->cpu; }

/* A CPU's domains from the smallest up; under RCU or with interrupts off. */
#define for_each_domain(cpu, __sd) \
	for (__sd = rcu_dereference(cpu_rq(cpu)->sd); __sd; __sd = __sd->parent)
static inline bool task_on_rq_queued(const struct task_struct *p) { return p->on_rq == ON_RQ_QUEUED; }
static inline bool task_on_rq_migrating(const struct task_struct *p) { return p->on_rq == ON_RQ_MIGRATING; }
static inline bool task_running(struct rq *rq, const struct task_struct *p) { return p->on_cpu; }
static inline bool task_current(struct rq *rq, const struct task_struct *p) { return rq->curr == p; }

static inline bool idle_policy(int policy) { return policy == SCHED_IDLE; }
static inline bool fair_policy(int policy) { return policy == SCHED_NORMAL || policy == SCHED_BATCH; }
static inline bool rt_policy(int policy) { return policy == SCHED_FIFO || policy == SCHED_RR; }
static inline bool dl_policy(int policy) { return policy == SCHED_DEADLINE; }
static inline bool valid_policy(int policy)
{
	return idle_policy(policy) || fair_policy(policy) || rt_policy(policy) || dl_policy(policy);
}
static inline bool task_has_rt_policy(const struct task_struct *p) { return rt_policy(p->policy); }
static inline bool task_has_dl_policy(const struct task_struct *p) { return dl_policy(p->policy); }
static inline bool task_has_idle_policy(const struct task_struct *p) { return idle_policy(p->policy); }

/* The clock readers, valid only after an update in the current locked section. */
static inline void assert_clock_updated(struct rq *rq)
{
	WARN_ON_ONCE(rq->clock_update_flags < RQCF_ACT_SKIP);
}
static inline u64 rq_clock(struct rq *rq)
{
	assert_clock_updated(rq);
	return rq->clock;
}
static inline u64 rq_clock_task(struct rq *rq)
{
	assert_clock_updated(rq);
	return rq->clock_task;
}
static inline u64 rq_clock_pelt(struct rq *rq) { return rq->clock_pelt; }
static inline void rq_clock_skip_update(struct rq *rq) { rq->clock_update_flags |= RQCF_SKIP_REQUESTED; }
static inline void rq_clock_cancel_skipupdate(struct rq *rq) { rq->clock_update_flags &= ~RQCF_SKIP_REQUESTED; }

/* Pinning: a locked section starts with only the skip bits kept, and remembers an update across a drop. */
static inline void rq_pin_lock(struct rq *rq, struct rq_flags *rf)
{
	rq->clock_update_flags &= (RQCF_SKIP_REQUESTED | RQCF_ACT_SKIP);
	rf->clock_update_flags = 0;
}
static inline void rq_unpin_lock(struct rq *rq, struct rq_flags *rf)
{
	if (rq->clock_update_flags > RQCF_ACT_SKIP)
		rf->clock_update_flags = RQCF_UPDATED;
}
static inline void rq_repin_lock(struct rq *rq, struct rq_flags *rf)
{
	rq->clock_update_flags |= rf->clock_update_flags;
}

static inline void rq_lock_irqsave(struct rq *rq, struct rq_flags *rf) __acquires(rq->lock) __no_thread_safety
{
	raw_spin_lock_irqsave(&rq->lock, rf->flags);
	rq_pin_lock(rq, rf);
}
static inline void rq_unlock_irqrestore(struct rq *rq, struct rq_flags *rf) __releases(rq->lock) __no_thread_safety
{
	rq_unpin_lock(rq, rf);
	raw_spin_unlock_irqrestore(&rq->lock, rf->flags);
}
static inline void rq_lock_irq(struct rq *rq, struct rq_flags *rf) __acquires(rq->lock) __no_thread_safety
{
	raw_spin_lock_irq(&rq->lock);
	rq_pin_lock(rq, rf);
}
static inline void rq_unlock_irq(struct rq *rq, struct rq_flags *rf) __releases(rq->lock) __no_thread_safety
{
	rq_unpin_lock(rq, rf);
	raw_spin_unlock_irq(&rq->lock);
}
static inline void rq_lock(struct rq *rq, struct rq_flags *rf) __acquires(rq->lock) __no_thread_safety
{
	raw_spin_lock(&rq->lock);
	rq_pin_lock(rq, rf);
}
static inline void rq_unlock(struct rq *rq, struct rq_flags *rf) __releases(rq->lock) __no_thread_safety
{
	rq_unpin_lock(rq, rf);
	raw_spin_unlock(&rq->lock);
}

static inline void put_prev_task(struct rq *rq, struct task_struct *prev)
{
	WARN_ON_ONCE(rq->curr != prev);
	prev->sched_class->put_prev_task(rq, prev);
}
static inline void set_next_task(struct rq *rq, struct task_struct *next)
{
	WARN_ON_ONCE(rq->curr != next);
	next->sched_class->set_next_task(rq, next, false);
}

/* The root domain is overloaded once a CPU has two runnable tasks. */
static inline void add_nr_running_overload(struct rq *rq, unsigned int prev_nr)
{
	if (prev_nr < 2 && rq->nr_running >= 2 && rq->rd && !READ_ONCE(rq->rd->overload))
		WRITE_ONCE(rq->rd->overload, 1);
}

/* Scheduler features: one bit a name, in the order of the feature list. */
enum sched_feat_bit {
	__SCHED_FEAT_GENTLE_FAIR_SLEEPERS,
	__SCHED_FEAT_START_DEBIT,
	__SCHED_FEAT_NEXT_BUDDY,
	__SCHED_FEAT_LAST_BUDDY,
	__SCHED_FEAT_CACHE_HOT_BUDDY,
	__SCHED_FEAT_WAKEUP_PREEMPTION,
	__SCHED_FEAT_HRTICK,
	__SCHED_FEAT_DOUBLE_TICK,
	__SCHED_FEAT_NONTASK_CAPACITY,
	__SCHED_FEAT_TTWU_QUEUE,
	__SCHED_FEAT_SIS_AVG_CPU,
	__SCHED_FEAT_SIS_PROP,
	__SCHED_FEAT_WARN_DOUBLE_CLOCK,
	__SCHED_FEAT_RT_PUSH_IPI,
	__SCHED_FEAT_RT_RUNTIME_SHARE,
	__SCHED_FEAT_LB_MIN,
	__SCHED_FEAT_ATTACH_AGE_LOAD,
	__SCHED_FEAT_WA_IDLE,
	__SCHED_FEAT_WA_WEIGHT,
	__SCHED_FEAT_WA_BIAS,
	__SCHED_FEAT_UTIL_EST,
	__SCHED_FEAT_UTIL_EST_FASTUP,
	__SCHED_FEAT_NR,
};
#define sched_feat(x) (!!(sysctl_sched_features & (1UL << __SCHED_FEAT_##x)))
