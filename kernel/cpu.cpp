/*
 * The CPU masks, the hot-plug state machine, and whole CPU up and down
 * operations with the locks that serialise them.
 *
 * A CPU's progress is one number, its state: a walk up runs the start-up
 * callbacks of the states it passes, a walk down the tear-down callbacks
 * in reverse, and a failure walks back to where the operation began. The
 * states up to CPUHP_BRINGUP_CPU and from CPUHP_TEARDOWN_CPU down run on
 * the controlling CPU; the starting and dying states on the CPU itself
 * with interrupts off; the online states in the CPU's own hot-plug
 * thread.
 *
 * Only the boot CPU can run code yet. A CPU that cannot be started (all
 * others, until SMP start-up exists) is played by the controlling CPU:
 * it runs that CPU's starting, online and dying states itself, in the
 * same order and through the same code as the CPU's thread would.
 */
#include <vemro/cpumask.h>
#include <vemro/cpuhotplug.h>
#include <vemro/cpu.h>
#include <vemro/smpboot.h>
#include <vemro/topology.h>
#include <vemro/mutex.h>
#include <vemro/percpu-rwsem.h>
#include <vemro/completion.h>
#include <vemro/kthread.h>
#include <vemro/stop_machine.h>
#include <vemro/sched.h>
#include <vemro/irqflags.h>
#include <vemro/kernel.h>
#include <vemro/rcupdate.h>
#include <vemro/workqueue.h>
#include <vemro/printk.h>
#include <vemro/string.h>
#include <vemro/errno.h>
#include <vemro/err.h>
#include <vemro/bug.h>
#include <vemro/init.h>

struct cpumask __cpu_possible_mask, __cpu_online_mask, __cpu_present_mask, __cpu_active_mask;
unsigned int __num_online_cpus;
unsigned int __boot_cpu_id;
unsigned int nr_cpu_ids = NR_CPUS;

static bool assign_bit(struct cpumask *m, unsigned int cpu, bool set)
{
	unsigned long bit = 1UL << (cpu % BITS_PER_LONG);
	unsigned long *word = &m->bits[cpu / BITS_PER_LONG];
	unsigned long old = set ? __atomic_fetch_or(word, bit, __ATOMIC_RELAXED)
				: __atomic_fetch_and(word, ~bit, __ATOMIC_RELAXED);
	return !!(old & bit) != set;
}

void set_cpu_online(unsigned int cpu, bool online)
{
	/* The count follows only real changes of the bit. */
	if (assign_bit(&__cpu_online_mask, cpu, online)) {
		if (online)
			__atomic_add_fetch(&__num_online_cpus, 1, __ATOMIC_RELAXED);
		else
			__atomic_sub_fetch(&__num_online_cpus, 1, __ATOMIC_RELAXED);
	}
}

void set_cpu_possible(unsigned int cpu, bool possible)
{
	assign_bit(&__cpu_possible_mask, cpu, possible);
}

void set_cpu_present(unsigned int cpu, bool present)
{
	assign_bit(&__cpu_present_mask, cpu, present);
}

void set_cpu_active(unsigned int cpu, bool active)
{
	assign_bit(&__cpu_active_mask, cpu, active);
}

void init_cpu_possible(const struct cpumask *src)
{
	cpumask_copy(&__cpu_possible_mask, src);
}

void init_cpu_present(const struct cpumask *src)
{
	cpumask_copy(&__cpu_present_mask, src);
}

void init_cpu_online(const struct cpumask *src)
{
	cpumask_copy(&__cpu_online_mask, src);
	__atomic_store_n(&__num_online_cpus, cpumask_weight(src), __ATOMIC_RELAXED);
}

void __init boot_cpu_init(void)
{
	int cpu = smp_processor_id();

	set_cpu_online(cpu, true);
	set_cpu_active(cpu, true);
	set_cpu_present(cpu, true);
	set_cpu_possible(cpu, true);
	__boot_cpu_id = cpu;
}

/*
 * Hyper-thread siblings and package siblings of each CPU. The CPU
 * enumeration fills them; until it does they are empty and each CPU
 * counts as alone in its core and package.
 */
DEFINE_PER_CPU(struct cpumask, cpu_sibling_map);
DEFINE_PER_CPU(struct cpumask, cpu_core_map);

/* CPUs that have run their starting states at least once. */
static struct cpumask cpus_booted_once_mask;

/* ---- the state table ---- */

typedef int (*cpuhp_single_fn)(unsigned int cpu);
typedef int (*cpuhp_multi_fn)(unsigned int cpu, struct hlist_node *node);

union cpuhp_callback {
	cpuhp_single_fn single;
	cpuhp_multi_fn multi;
};

struct cpuhp_step {
	const char *name;
	union cpuhp_callback startup;
	union cpuhp_callback teardown;
	struct hlist_head list; /* instances of a multi-instance state, newest first */
	bool cant_stop;
	bool multi_instance;
};

struct cpuhp_cpu_state {
	enum cpuhp_state state;
	enum cpuhp_state target;
	enum cpuhp_state fail;
	struct task_struct *thread;
	bool should_run;
	bool rollback;
	bool single;
	bool bringup;
	struct hlist_node *node;
	struct hlist_node *last;
	enum cpuhp_state cb_state;
	int result;
	struct completion done_up;
	struct completion done_down;
};

static DEFINE_PER_CPU(struct cpuhp_cpu_state, cpuhp_records) = {
	.state = CPUHP_OFFLINE, .target = CPUHP_OFFLINE, .fail = CPUHP_INVALID,
};

bool cpuhp_tasks_frozen;

static int bringup_cpu(unsigned int cpu);
static int takedown_cpu(unsigned int cpu);

/*
 * The scheduler's activation callbacks are not built yet; until they
 * are, the active mask follows the CPU past the last online state.
 */
static int cpuhp_sched_activate(unsigned int cpu)
{
	set_cpu_active(cpu, true);
	return 0;
}

static int cpuhp_sched_deactivate(unsigned int cpu)
{
	set_cpu_active(cpu, false);
	return 0;
}

struct cpuhp_row {
	enum cpuhp_state state;
	const char *name;
	cpuhp_single_fn startup;
	cpuhp_single_fn teardown;
	bool cant_stop;
};

/*
 * The states filled at build time. The callbacks of subsystems that do
 * not exist yet are empty; their names hold the slots.
 */
static constexpr struct cpuhp_row cpuhp_fixed_rows[] = {
	{CPUHP_OFFLINE, "offline", nullptr, nullptr, false},
	{CPUHP_CREATE_THREADS, "threads:prepare", smpboot_create_threads, nullptr, true},
	{CPUHP_PERF_PREPARE, "perf:prepare", nullptr, nullptr, false},
	{CPUHP_WORKQUEUE_PREP, "workqueue:prepare", workqueue_prepare_cpu, nullptr, false},
	{CPUHP_HRTIMERS_PREPARE, "hrtimers:prepare", nullptr, nullptr, false},
	{CPUHP_SMPCFD_PREPARE, "smpcfd:prepare", nullptr, nullptr, false},
	{CPUHP_RELAY_PREPARE, "relay:prepare", nullptr, nullptr, false},
	{CPUHP_SLAB_PREPARE, "slab:prepare", nullptr, nullptr, false},
	{CPUHP_RCUTREE_PREP, "RCU/tree:prepare", rcutree_prepare_cpu, rcutree_dead_cpu, false},
	{CPUHP_TIMERS_PREPARE, "timers:prepare", nullptr, nullptr, false},
	{CPUHP_BRINGUP_CPU, "cpu:bringup", bringup_cpu, nullptr, true},
	{CPUHP_AP_IDLE_DEAD, "idle:dead", nullptr, nullptr, false},
	{CPUHP_AP_OFFLINE, "ap:offline", nullptr, nullptr, true},
	{CPUHP_AP_SCHED_STARTING, "sched:starting", nullptr, nullptr, false},
	{CPUHP_AP_RCUTREE_DYING, "RCU/tree:dying", nullptr, rcutree_dying_cpu, false},
	{CPUHP_AP_SMPCFD_DYING, "smpcfd:dying", nullptr, nullptr, false},
	{CPUHP_AP_ONLINE, "ap:online", nullptr, nullptr, false},
	{CPUHP_TEARDOWN_CPU, "cpu:teardown", nullptr, takedown_cpu, true},
	{CPUHP_AP_SMPBOOT_THREADS, "smpboot/threads:online", smpboot_unpark_threads,
	 smpboot_park_threads, false},
	{CPUHP_AP_IRQ_AFFINITY_ONLINE, "irq/affinity:online", nullptr, nullptr, false},
	{CPUHP_AP_PERF_ONLINE, "perf:online", nullptr, nullptr, false},
	{CPUHP_AP_WATCHDOG_ONLINE, "lockup_detector:online", nullptr, nullptr, false},
	{CPUHP_AP_WORKQUEUE_ONLINE, "workqueue:online", workqueue_online_cpu, workqueue_offline_cpu,
	 false},
	{CPUHP_AP_RCUTREE_ONLINE, "RCU/tree:online", rcutree_online_cpu, rcutree_offline_cpu, false},
	{CPUHP_AP_ACTIVE, "sched:active", cpuhp_sched_activate, cpuhp_sched_deactivate, false},
	{CPUHP_ONLINE, "online", nullptr, nullptr, false},
};

struct cpuhp_table {
	struct cpuhp_step steps[CPUHP_ONLINE + 1];
};

static constexpr struct cpuhp_table cpuhp_build_table()
{
	struct cpuhp_table t = {};

	for (const struct cpuhp_row &row : cpuhp_fixed_rows) {
		struct cpuhp_step &s = t.steps[row.state];
		s.name = row.name;
		s.startup.single = row.startup;
		s.teardown.single = row.teardown;
		s.cant_stop = row.cant_stop;
	}
	return t;
}

/*
 * Written under cpuhp_state_mutex with cpus_read_lock held; read under
 * either the mutex or cpus_write_lock, which excludes every writer (a
 * rule of two locks the annotations cannot state).
 */
static DEFINE_MUTEX(cpuhp_state_mutex);
static constinit struct cpuhp_table cpuhp_hp_states = cpuhp_build_table();

static struct cpuhp_step *cpuhp_get_step(int state)
{
	return &cpuhp_hp_states.steps[state];
}

static inline bool cpuhp_is_ap_state(enum cpuhp_state state)
{
	/* The CPU's own states: above the bring-up, except the controller's teardown step. */
	return state > CPUHP_BRINGUP_CPU && state != CPUHP_TEARDOWN_CPU;
}

static inline bool cpuhp_is_atomic_state(enum cpuhp_state state)
{
	return CPUHP_AP_IDLE_DEAD <= state && state < CPUHP_AP_ONLINE;
}

static inline struct cpuhp_cpu_state *cpuhp_record(unsigned int cpu)
{
	return per_cpu_ptr(&cpuhp_records, cpu);
}

static bool cpuhp_step_empty(bool bringup, struct cpuhp_step *step)
{
	return bringup ? !step->startup.single : !step->teardown.single;
}

/* Runs one state's callback for one CPU, in the caller's context. */
static int cpuhp_invoke_callback(unsigned int cpu, enum cpuhp_state state, bool bringup,
				 struct hlist_node *node, struct hlist_node **lastp)
{
	struct cpuhp_cpu_state *st = cpuhp_record(cpu);
	struct cpuhp_step *step = cpuhp_get_step(state);
	cpuhp_multi_fn cbm;
	cpuhp_single_fn cb;
	int ret, cnt;

	if (st->fail == state) {
		st->fail = CPUHP_INVALID;
		return cpuhp_step_empty(bringup, step) ? 0 : -EAGAIN;
	}

	if (!step->multi_instance) {
		WARN_ON_ONCE(lastp && *lastp);
		cb = bringup ? step->startup.single : step->teardown.single;
		return cb ? cb(cpu) : 0;
	}
	cbm = bringup ? step->startup.multi : step->teardown.multi;
	if (!cbm)
		return 0;

	/* One instance: it is being added or removed. */
	if (node) {
		WARN_ON_ONCE(lastp && *lastp);
		return cbm(cpu, node);
	}

	/* A state transition: every instance, up to the one that failed last time. */
	cnt = 0;
	hlist_for_each(node, &step->list) {
		if (lastp && node == *lastp)
			break;
		ret = cbm(cpu, node);
		if (ret) {
			if (!lastp)
				goto err;
			*lastp = node;
			return ret;
		}
		cnt++;
	}
	if (lastp)
		*lastp = nullptr;
	return 0;
err:
	/* Undo the instances done before the failing one. */
	cbm = !bringup ? step->startup.multi : step->teardown.multi;
	if (!cbm)
		return ret;
	hlist_for_each(node, &step->list) {
		if (!cnt--)
			break;
		WARN_ON_ONCE(cbm(cpu, node));
	}
	return ret;
}

/* ---- the CPU's own thread ---- */

static bool cpuhp_next_state(struct cpuhp_cpu_state *st, enum cpuhp_state *state)
{
	if (st->bringup) {
		st->state = (enum cpuhp_state)(st->state + 1);
		*state = st->state;
		st->should_run = st->state < st->target;
		WARN_ON_ONCE(st->state > st->target);
	} else {
		*state = st->state;
		st->state = (enum cpuhp_state)(st->state - 1);
		st->should_run = st->state > st->target;
		WARN_ON_ONCE(st->state < st->target);
	}
	return st->should_run;
}

/* One pass of the thread: one state, or the single call. Returns whether work is left. */
static bool cpuhp_thread_step(unsigned int cpu, struct cpuhp_cpu_state *st)
{
	enum cpuhp_state state;
	unsigned long flags;

	if (WARN_ON_ONCE(!st->should_run))
		return false;
	/* Everything the controller wrote before should_run is visible. */
	smp_mb();

	if (st->single) {
		state = st->cb_state;
		st->should_run = false;
	} else {
		cpuhp_next_state(st, &state);
	}

	WARN_ON_ONCE(!cpuhp_is_ap_state(state));
	if (cpuhp_is_atomic_state(state)) {
		local_irq_save(flags);
		st->result = cpuhp_invoke_callback(cpu, state, st->bringup, st->node, &st->last);
		local_irq_restore(flags);
		/* Starting and dying callbacks must not fail. */
		WARN_ON_ONCE(st->result);
	} else {
		st->result = cpuhp_invoke_callback(cpu, state, st->bringup, st->node, &st->last);
	}

	if (st->result) {
		/* A failing rollback cannot be undone. */
		WARN_ON_ONCE(st->rollback);
		st->should_run = false;
	}
	return st->should_run;
}

static int cpuhp_should_run(unsigned int cpu)
{
	return READ_ONCE(cpuhp_record(cpu)->should_run);
}

static void cpuhp_thread_fun(unsigned int cpu)
{
	struct cpuhp_cpu_state *st = this_cpu_ptr(&cpuhp_records);
	bool bringup = st->bringup;

	if (!cpuhp_thread_step(cpu, st))
		complete(bringup ? &st->done_up : &st->done_down);
}

static void cpuhp_create(unsigned int cpu)
{
	struct cpuhp_cpu_state *st = cpuhp_record(cpu);

	init_completion(&st->done_up);
	init_completion(&st->done_down);
}

static struct smp_hotplug_thread cpuhp_threads = {
	.store = &cpuhp_records.thread,
	.thread_should_run = cpuhp_should_run,
	.thread_fn = cpuhp_thread_fun,
	.create = cpuhp_create,
	.selfparking = true,
	.thread_comm = "cpuhp/%u",
};

void __init cpuhp_threads_init(void)
{
	BUG_ON(smpboot_register_percpu_thread(&cpuhp_threads));
	kthread_unpark(this_cpu_ptr(&cpuhp_records)->thread);
}

/* The CPU's state is walked by its own thread when it has one, else by the caller. */
static void __cpuhp_kick_ap(unsigned int cpu, struct cpuhp_cpu_state *st)
{
	if (!st->single && st->state == st->target)
		return;

	st->result = 0;
	/* The record is complete before the thread sees should_run. */
	smp_mb();
	st->should_run = true;
	if (st->thread) {
		bool bringup = st->bringup;

		wake_up_process(st->thread);
		wait_for_completion(bringup ? &st->done_up : &st->done_down);
	} else {
		while (cpuhp_thread_step(cpu, st))
			;
	}
}

static enum cpuhp_state cpuhp_set_state(struct cpuhp_cpu_state *st, enum cpuhp_state target)
{
	enum cpuhp_state prev_state = st->state;

	st->rollback = false;
	st->last = nullptr;
	st->target = target;
	st->single = false;
	st->bringup = st->state < target;
	return prev_state;
}

static void cpuhp_reset_state(struct cpuhp_cpu_state *st, enum cpuhp_state prev_state)
{
	st->rollback = true;
	/* Without a partly run multi-instance state, the failed state itself is not undone. */
	if (!st->last) {
		if (st->bringup)
			st->state = (enum cpuhp_state)(st->state - 1);
		else
			st->state = (enum cpuhp_state)(st->state + 1);
	}
	st->target = prev_state;
	st->bringup = !st->bringup;
}

static int cpuhp_kick_ap(unsigned int cpu, struct cpuhp_cpu_state *st, enum cpuhp_state target)
{
	enum cpuhp_state prev_state = cpuhp_set_state(st, target);
	int ret;

	__cpuhp_kick_ap(cpu, st);
	ret = st->result;
	if (ret) {
		cpuhp_reset_state(st, prev_state);
		__cpuhp_kick_ap(cpu, st);
	}
	return ret;
}

static int cpuhp_kick_ap_work(unsigned int cpu)
{
	struct cpuhp_cpu_state *st = cpuhp_record(cpu);

	return cpuhp_kick_ap(cpu, st, st->target);
}

/* ---- walks on the controlling CPU ---- */

static void undo_cpu_up(unsigned int cpu, struct cpuhp_cpu_state *st)
{
	for (st->state = (enum cpuhp_state)(st->state - 1); st->state > st->target;
	     st->state = (enum cpuhp_state)(st->state - 1))
		cpuhp_invoke_callback(cpu, st->state, false, nullptr, nullptr);
}

static int cpuhp_up_callbacks(unsigned int cpu, struct cpuhp_cpu_state *st, enum cpuhp_state target)
{
	enum cpuhp_state prev_state = st->state;
	int ret = 0;

	while (st->state < target) {
		st->state = (enum cpuhp_state)(st->state + 1);
		ret = cpuhp_invoke_callback(cpu, st->state, true, nullptr, nullptr);
		if (ret) {
			st->target = prev_state;
			undo_cpu_up(cpu, st);
			break;
		}
	}
	return ret;
}

static void undo_cpu_down(unsigned int cpu, struct cpuhp_cpu_state *st)
{
	/* The failed state is still up: start from the one above it, up to where the walk began. */
	while (st->state < st->target) {
		st->state = (enum cpuhp_state)(st->state + 1);
		cpuhp_invoke_callback(cpu, st->state, true, nullptr, nullptr);
	}
}

static int cpuhp_down_callbacks(unsigned int cpu, struct cpuhp_cpu_state *st, enum cpuhp_state target)
{
	enum cpuhp_state prev_state = st->state;
	int ret = 0;

	for (; st->state > target; st->state = (enum cpuhp_state)(st->state - 1)) {
		ret = cpuhp_invoke_callback(cpu, st->state, false, nullptr, nullptr);
		if (ret) {
			st->target = prev_state;
			if (st->state < prev_state)
				undo_cpu_down(cpu, st);
			break;
		}
	}
	return ret;
}

/* ---- hooks the new and the dying CPU call ---- */

static void cpuhp_run_starting(unsigned int cpu)
{
	struct cpuhp_cpu_state *st = cpuhp_record(cpu);
	enum cpuhp_state target = min((enum cpuhp_state)st->target, CPUHP_AP_ONLINE);

	cpumask_set_cpu(cpu, &cpus_booted_once_mask);
	while (st->state < target) {
		st->state = (enum cpuhp_state)(st->state + 1);
		/* Starting callbacks must not fail. */
		WARN_ON_ONCE(cpuhp_invoke_callback(cpu, st->state, true, nullptr, nullptr));
	}
}

void notify_cpu_starting(unsigned int cpu)
{
	/* Grace periods wait for this CPU from here on. */
	rcu_cpu_starting(cpu);
	cpuhp_run_starting(cpu);
}

void cpuhp_online_idle(enum cpuhp_state state)
{
	struct cpuhp_cpu_state *st = this_cpu_ptr(&cpuhp_records);

	/* The boot CPU enters its idle loop with another state. */
	if (state != CPUHP_AP_ONLINE_IDLE)
		return;
	/* The stopper is there before the CPU schedules anything. */
	stop_machine_unpark(smp_processor_id());
	st->state = CPUHP_AP_ONLINE_IDLE;
	complete(&st->done_up);
}

static void cpuhp_complete_idle_dead(void *arg)
{
	struct cpuhp_cpu_state *st = (struct cpuhp_cpu_state *)arg;

	complete(&st->done_down);
}

void cpuhp_report_idle_dead(void)
{
	struct cpuhp_cpu_state *st = this_cpu_ptr(&cpuhp_records);

	BUG_ON(st->state != CPUHP_AP_OFFLINE);
	rcu_report_dead(smp_processor_id());
	st->state = CPUHP_AP_IDLE_DEAD;
	/* This CPU may no longer use the completion's code: a live CPU signals it. */
	smp_call_function_single((int)cpumask_first(cpu_online_mask), cpuhp_complete_idle_dead, st, 0);
}

static bool cpu_is_primary_thread(unsigned int cpu)
{
	const struct cpumask *siblings = topology_sibling_cpumask(cpu);

	/* A CPU alone in its core (or not enumerated yet) is its core's first thread. */
	return cpumask_empty(siblings) || cpumask_first(siblings) == cpu;
}

enum cpuhp_smt_control cpu_smt_control = CPU_SMT_ENABLED;

static bool cpu_smt_allowed(unsigned int cpu)
{
	if (cpu_smt_control == CPU_SMT_ENABLED || cpu_is_primary_thread(cpu))
		return true;
	/* A sibling must have been started once so the processor can finish its set-up. */
	return !cpumask_test_cpu(cpu, &cpus_booted_once_mask);
}

/*
 * The architecture cannot start a CPU yet: the controlling CPU plays its
 * part. With interrupts off it runs the CPU's starting states, marks it
 * online, and enters the CPU's idle loop as far as the hot-plug states
 * see it.
 */
static void cpuhp_play_ap_start(unsigned int cpu)
{
	struct cpuhp_cpu_state *st = cpuhp_record(cpu);
	unsigned long flags;

	local_irq_save(flags);
	/*
	 * Not notify_cpu_starting: a played CPU never runs, so it can pass
	 * through no quiescent state, and grace periods must not wait for it.
	 */
	cpuhp_run_starting(cpu);
	set_cpu_online(cpu, true);
	local_irq_restore(flags);
	st->state = CPUHP_AP_ONLINE_IDLE;
}

static int bringup_cpu(unsigned int cpu)
{
	struct cpuhp_cpu_state *st = cpuhp_record(cpu);
	struct task_struct *idle = idle_thread_get(cpu);

	if (IS_ERR(idle))
		return PTR_ERR(idle);
	cpuhp_play_ap_start(cpu);
	if (WARN_ON_ONCE(!cpu_online(cpu)))
		return -ECANCELED;
	if (st->thread)
		kthread_unpark(st->thread);

	/* A sibling not allowed to run was started once only for its set-up: take it down again. */
	if (!cpu_smt_allowed(cpu))
		return -ECANCELED;
	if (st->target <= CPUHP_AP_ONLINE_IDLE)
		return 0;
	return cpuhp_kick_ap(cpu, st, st->target);
}

/* On the dying CPU, interrupts off: it leaves the online mask and runs its dying states. */
static int __take_cpu_down(unsigned int cpu)
{
	struct cpuhp_cpu_state *st = cpuhp_record(cpu);
	enum cpuhp_state target = st->target > CPUHP_AP_OFFLINE ? st->target : CPUHP_AP_OFFLINE;

	set_cpu_online(cpu, false);
	WARN_ON(st->state != CPUHP_TEARDOWN_CPU);
	st->state = (enum cpuhp_state)(st->state - 1);
	for (; st->state > target; st->state = (enum cpuhp_state)(st->state - 1))
		/* Dying callbacks must not fail. */
		WARN_ON_ONCE(cpuhp_invoke_callback(cpu, st->state, false, nullptr, nullptr));
	return 0;
}

/*
 * The played counterpart of the CPU's own death: the dying states with
 * interrupts off, then what its idle loop reports as it stops.
 */
static int cpuhp_play_ap_death(unsigned int cpu)
{
	struct cpuhp_cpu_state *st = cpuhp_record(cpu);
	unsigned long flags;
	int ret;

	local_irq_save(flags);
	ret = __take_cpu_down(cpu);
	local_irq_restore(flags);
	if (ret)
		return ret;
	BUG_ON(st->state != CPUHP_AP_OFFLINE);
	rcu_report_dead(cpu);
	st->state = CPUHP_AP_IDLE_DEAD;
	return 0;
}

static int takedown_cpu(unsigned int cpu)
{
	struct cpuhp_cpu_state *st = cpuhp_record(cpu);
	int ret;

	if (st->thread)
		kthread_park(st->thread);
	/* Only played CPUs get here: the last online CPU cannot go down. */
	ret = cpuhp_play_ap_death(cpu);
	if (ret) {
		if (st->thread)
			kthread_unpark(st->thread);
		return ret;
	}
	BUG_ON(cpu_online(cpu));
	BUG_ON(st->state != CPUHP_AP_IDLE_DEAD);
	/* Its callbacks still wait for their grace periods, now on this CPU. */
	rcutree_migrate_callbacks((int)cpu);
	return 0;
}

/* ---- the hot-plug lock, the request lock, disabling ---- */

static DEFINE_PER_CPU(int, cpu_hotplug_read_count);

struct percpu_rw_semaphore cpu_hotplug_lock = {
	.rss = {.gp_state = GP_IDLE, .gp_count = 0,
		.gp_wait = __WAIT_QUEUE_HEAD_INITIALIZER(cpu_hotplug_lock.rss.gp_wait), .cb_head = {}},
	.read_count = &cpu_hotplug_read_count,
	.rw_sem = __RWSEM_INITIALIZER(cpu_hotplug_lock.rw_sem),
	.writer = __RCUWAIT_INITIALIZER(cpu_hotplug_lock.writer),
	.readers_block = 0,
};

void cpus_read_lock(void)
{
	percpu_down_read(&cpu_hotplug_lock);
}

bool cpus_read_trylock(void)
{
	return percpu_down_read_trylock(&cpu_hotplug_lock);
}

void cpus_read_unlock(void)
{
	percpu_up_read(&cpu_hotplug_lock);
}

void cpus_write_lock(void)
{
	percpu_down_write(&cpu_hotplug_lock);
}

void cpus_write_unlock(void)
{
	percpu_up_write(&cpu_hotplug_lock);
}

static DEFINE_MUTEX(cpu_add_remove_lock);
static int cpu_hotplug_disabled __guarded_by(cpu_add_remove_lock);

void cpu_maps_update_begin(void) __acquires(cpu_add_remove_lock)
{
	mutex_lock(&cpu_add_remove_lock);
}

void cpu_maps_update_done(void) __releases(cpu_add_remove_lock)
{
	mutex_unlock(&cpu_add_remove_lock);
}

void cpu_hotplug_disable(void)
{
	mutex_guard guard(&cpu_add_remove_lock);
	cpu_hotplug_disabled++;
}

static void __cpu_hotplug_enable(void) __requires(cpu_add_remove_lock)
{
	if (WARN_ONCE(!cpu_hotplug_disabled, "Unbalanced cpu hotplug enable\n"))
		return;
	cpu_hotplug_disabled--;
}

void cpu_hotplug_enable(void)
{
	mutex_guard guard(&cpu_add_remove_lock);
	__cpu_hotplug_enable();
}

/* ---- whole operations ---- */

static int _cpu_up(unsigned int cpu, int tasks_frozen, enum cpuhp_state target)
{
	struct cpuhp_cpu_state *st = cpuhp_record(cpu);
	struct task_struct *idle;
	int ret = 0;

	cpus_write_lock();
	if (!cpu_present(cpu)) {
		ret = -EINVAL;
		goto out;
	}
	if (st->state >= target)
		goto out;

	if (st->state == CPUHP_OFFLINE) {
		/* A missing idle task fails before anything runs. */
		idle = idle_thread_get(cpu);
		if (IS_ERR(idle)) {
			ret = PTR_ERR(idle);
			goto out;
		}
	}

	cpuhp_tasks_frozen = tasks_frozen;
	cpuhp_set_state(st, target);
	/* A CPU that stopped part-way in its thread's range goes on from there. */
	if (st->state > CPUHP_BRINGUP_CPU) {
		ret = cpuhp_kick_ap_work(cpu);
		if (ret)
			goto out;
	}
	ret = cpuhp_up_callbacks(cpu, st, min(target, CPUHP_BRINGUP_CPU));
out:
	cpus_write_unlock();
	return ret;
}

static bool cpuhp_target_valid(int target)
{
	return target >= CPUHP_OFFLINE && target <= CPUHP_ONLINE;
}

int do_cpu_up(unsigned int cpu, int target)
{
	int err = 0;

	if (cpu >= nr_cpu_ids || !cpu_possible(cpu)) {
		pr_err("can't online cpu %d because it is not configured as may-hotadd at boot time\n",
		       cpu);
		return -EINVAL;
	}
	if (!cpuhp_target_valid(target))
		return -EINVAL;

	mutex_guard guard(&cpu_add_remove_lock);
	if (cpu_hotplug_disabled)
		err = -EBUSY;
	else if (!cpu_smt_allowed(cpu))
		err = -EPERM;
	else
		err = _cpu_up(cpu, 0, (enum cpuhp_state)target);
	return err;
}

int cpu_up(unsigned int cpu)
{
	return do_cpu_up(cpu, CPUHP_ONLINE);
}

static int _cpu_down(unsigned int cpu, int tasks_frozen, enum cpuhp_state target)
{
	struct cpuhp_cpu_state *st = cpuhp_record(cpu);
	enum cpuhp_state prev_state;
	int ret;

	if (num_online_cpus() == 1)
		return -EBUSY;
	if (!cpu_present(cpu))
		return -EINVAL;

	cpus_write_lock();
	cpuhp_tasks_frozen = tasks_frozen;
	prev_state = cpuhp_set_state(st, target);
	/* The CPU's own thread takes it down to the teardown step first. */
	if (st->state > CPUHP_TEARDOWN_CPU) {
		st->target = max(target, CPUHP_TEARDOWN_CPU);
		ret = cpuhp_kick_ap_work(cpu);
		if (ret)
			goto out;
		if (st->state > CPUHP_TEARDOWN_CPU)
			goto out;
		st->target = target;
	}
	ret = cpuhp_down_callbacks(cpu, st, target);
	/*
	 * The CPU runs again: it could not be stopped (it is at the teardown
	 * step), or a failing dead state was undone through its start (it is
	 * in its idle loop). Either way its thread brings it back to where
	 * the operation began.
	 */
	if (ret && st->state >= CPUHP_TEARDOWN_CPU && st->state < prev_state) {
		if (st->state == CPUHP_TEARDOWN_CPU)
			st->state = CPUHP_AP_ONLINE_IDLE;
		cpuhp_set_state(st, prev_state);
		st->rollback = true;
		__cpuhp_kick_ap(cpu, st);
	}
out:
	cpus_write_unlock();
	return ret;
}

int do_cpu_down(unsigned int cpu, int target)
{
	if (cpu >= nr_cpu_ids || !cpuhp_target_valid(target))
		return -EINVAL;

	mutex_guard guard(&cpu_add_remove_lock);
	if (cpu_hotplug_disabled)
		return -EBUSY;
	return _cpu_down(cpu, 0, (enum cpuhp_state)target);
}

int cpu_down(unsigned int cpu)
{
	return do_cpu_down(cpu, CPUHP_OFFLINE);
}

/* ---- registration ---- */

static int cpuhp_invoke_ap_callback(unsigned int cpu, enum cpuhp_state state, bool bringup,
				    struct hlist_node *node)
{
	struct cpuhp_cpu_state *st = cpuhp_record(cpu);
	int ret;

	if (!cpu_online(cpu))
		return 0;
	/* Early in start-up, and for a played CPU, the caller runs it. */
	if (!st->thread)
		return cpuhp_invoke_callback(cpu, state, bringup, node, nullptr);

	st->rollback = false;
	st->last = nullptr;
	st->node = node;
	st->bringup = bringup;
	st->cb_state = state;
	st->single = true;
	__cpuhp_kick_ap(cpu, st);

	/* Undo the instances that ran before the failing one. */
	ret = st->result;
	if (ret && st->last) {
		st->rollback = true;
		st->bringup = !bringup;
		__cpuhp_kick_ap(cpu, st);
	}
	st->node = st->last = nullptr;
	return ret;
}

static int cpuhp_issue_call(unsigned int cpu, enum cpuhp_state state, bool bringup,
			    struct hlist_node *node) __requires(cpuhp_state_mutex)
{
	struct cpuhp_step *sp = cpuhp_get_step(state);
	int ret;

	if (cpuhp_step_empty(bringup, sp))
		return 0;
	if (cpuhp_is_ap_state(state))
		ret = cpuhp_invoke_ap_callback(cpu, state, bringup, node);
	else
		ret = cpuhp_invoke_callback(cpu, state, bringup, node, nullptr);
	/* Tear-downs issued at removal must not fail. */
	BUG_ON(ret && !bringup);
	return ret;
}

/* Tears down on the present CPUs below failedcpu that had run state's start-up. */
static void cpuhp_rollback_install(unsigned int failedcpu, enum cpuhp_state state,
				   struct hlist_node *node) __requires(cpuhp_state_mutex)
{
	unsigned int cpu;

	for_each_present_cpu(cpu) {
		if (cpu >= failedcpu)
			break;
		if (cpuhp_record(cpu)->state >= state)
			cpuhp_issue_call(cpu, state, false, node);
	}
}

static int cpuhp_reserve_state(enum cpuhp_state state) __requires(cpuhp_state_mutex)
{
	enum cpuhp_state i, end;

	if (state == CPUHP_AP_ONLINE_DYN)
		end = CPUHP_AP_ONLINE_DYN_END;
	else
		end = CPUHP_BP_PREPARE_DYN_END;
	for (i = state; i <= end; i = (enum cpuhp_state)(i + 1))
		if (!cpuhp_hp_states.steps[i].name)
			return i;
	WARN(1, "No more dynamic states available for CPU hotplug\n");
	return -ENOSPC;
}

static int cpuhp_store_callbacks(enum cpuhp_state state, const char *name, union cpuhp_callback startup,
				 union cpuhp_callback teardown, bool multi_instance)
	__requires(cpuhp_state_mutex)
{
	struct cpuhp_step *sp;
	int ret = 0;

	if (state == CPUHP_AP_ONLINE_DYN || state == CPUHP_BP_PREPARE_DYN) {
		ret = cpuhp_reserve_state(state);
		if (ret < 0)
			return ret;
		state = (enum cpuhp_state)ret;
	}
	sp = &cpuhp_hp_states.steps[state];
	if (sp->name)
		return -EBUSY;
	sp->startup = startup;
	sp->teardown = teardown;
	sp->name = name;
	sp->multi_instance = multi_instance;
	INIT_HLIST_HEAD(&sp->list);
	return ret;
}

static void cpuhp_clear_slot(enum cpuhp_state state) __requires(cpuhp_state_mutex)
{
	struct cpuhp_step *sp = &cpuhp_hp_states.steps[state];

	sp->name = nullptr;
	sp->startup.single = nullptr;
	sp->teardown.single = nullptr;
	sp->multi_instance = false;
}

static bool cpuhp_state_in_range(int state)
{
	return state > CPUHP_OFFLINE && state < CPUHP_ONLINE;
}

static int cpuhp_setup_locked(enum cpuhp_state state, const char *name, bool invoke,
			      union cpuhp_callback startup, union cpuhp_callback teardown,
			      bool multi_instance)
{
	unsigned int cpu;
	int ret;
	bool dynstate;

	if (!cpuhp_state_in_range(state) || !name)
		return -EINVAL;

	mutex_guard guard(&cpuhp_state_mutex);
	ret = cpuhp_store_callbacks(state, name, startup, teardown, multi_instance);
	dynstate = state == CPUHP_AP_ONLINE_DYN;
	if (ret > 0 && dynstate) {
		state = (enum cpuhp_state)ret;
		ret = 0;
	}
	/* A prepare-range state only reserves its slot. */
	if (ret || !invoke || !startup.single)
		return ret ? ret : (dynstate ? (int)state : 0);

	for_each_present_cpu(cpu) {
		if (cpuhp_record(cpu)->state < state)
			continue;
		ret = cpuhp_issue_call(cpu, state, true, nullptr);
		if (ret) {
			if (teardown.single)
				cpuhp_rollback_install(cpu, state, nullptr);
			cpuhp_clear_slot(state);
			return ret;
		}
	}
	return dynstate ? (int)state : 0;
}

int __cpuhp_setup_state_cpuslocked(enum cpuhp_state state, const char *name, bool invoke,
				   int (*startup)(unsigned int cpu), int (*teardown)(unsigned int cpu),
				   bool multi_instance)
{
	union cpuhp_callback up, down;

	lockdep_assert_cpus_held();
	up.single = startup;
	down.single = teardown;
	return cpuhp_setup_locked(state, name, invoke, up, down, multi_instance);
}

int __cpuhp_setup_state(enum cpuhp_state state, const char *name, bool invoke,
			int (*startup)(unsigned int cpu), int (*teardown)(unsigned int cpu),
			bool multi_instance)
{
	int ret;

	cpus_read_lock();
	ret = __cpuhp_setup_state_cpuslocked(state, name, invoke, startup, teardown, multi_instance);
	cpus_read_unlock();
	return ret;
}

int __cpuhp_setup_state_multi(enum cpuhp_state state, const char *name, bool invoke,
			      int (*startup)(unsigned int cpu, struct hlist_node *node),
			      int (*teardown)(unsigned int cpu, struct hlist_node *node))
{
	union cpuhp_callback up, down;
	int ret;

	up.multi = startup;
	down.multi = teardown;
	cpus_read_lock();
	ret = cpuhp_setup_locked(state, name, invoke, up, down, true);
	cpus_read_unlock();
	return ret;
}

int __cpuhp_state_add_instance_cpuslocked(enum cpuhp_state state, struct hlist_node *node, bool invoke)
{
	struct cpuhp_step *sp;
	unsigned int cpu;
	int ret;

	lockdep_assert_cpus_held();
	if (!cpuhp_state_in_range(state))
		return -EINVAL;
	sp = cpuhp_get_step(state);
	if (!sp->multi_instance)
		return -EINVAL;

	mutex_guard guard(&cpuhp_state_mutex);
	if (invoke && sp->startup.multi) {
		for_each_present_cpu(cpu) {
			if (cpuhp_record(cpu)->state < state)
				continue;
			ret = cpuhp_issue_call(cpu, state, true, node);
			if (ret) {
				if (sp->teardown.multi)
					cpuhp_rollback_install(cpu, state, node);
				return ret;
			}
		}
	}
	hlist_add_head(node, &sp->list);
	return 0;
}

int __cpuhp_state_add_instance(enum cpuhp_state state, struct hlist_node *node, bool invoke)
{
	int ret;

	cpus_read_lock();
	ret = __cpuhp_state_add_instance_cpuslocked(state, node, invoke);
	cpus_read_unlock();
	return ret;
}

int __cpuhp_state_remove_instance(enum cpuhp_state state, struct hlist_node *node, bool invoke)
{
	struct cpuhp_step *sp;
	unsigned int cpu;

	BUG_ON(!cpuhp_state_in_range(state));
	sp = cpuhp_get_step(state);
	if (!sp->multi_instance)
		return -EINVAL;

	cpus_read_lock();
	{
		mutex_guard guard(&cpuhp_state_mutex);
		if (invoke && sp->teardown.multi) {
			for_each_present_cpu(cpu)
				if (cpuhp_record(cpu)->state >= state)
					cpuhp_issue_call(cpu, state, false, node);
		}
		hlist_del(node);
	}
	cpus_read_unlock();
	return 0;
}

void __cpuhp_remove_state_cpuslocked(enum cpuhp_state state, bool invoke)
{
	struct cpuhp_step *sp;
	unsigned int cpu;

	BUG_ON(!cpuhp_state_in_range(state));
	lockdep_assert_cpus_held();

	mutex_guard guard(&cpuhp_state_mutex);
	sp = cpuhp_get_step(state);
	if (sp->multi_instance) {
		WARN(!hlist_empty(&sp->list), "Error: Removing state %d which has instances left.\n",
		     state);
	} else if (invoke && sp->teardown.single) {
		for_each_present_cpu(cpu)
			if (cpuhp_record(cpu)->state >= state)
				cpuhp_issue_call(cpu, state, false, nullptr);
	}
	cpuhp_clear_slot(state);
}

void __cpuhp_remove_state(enum cpuhp_state state, bool invoke)
{
	cpus_read_lock();
	__cpuhp_remove_state_cpuslocked(state, invoke);
	cpus_read_unlock();
}

int (*cpuhp_state_teardown(enum cpuhp_state state))(unsigned int cpu)
{
	if (state <= CPUHP_OFFLINE || state >= CPUHP_ONLINE)
		return nullptr;
	mutex_guard guard(&cpuhp_state_mutex);
	if (cpuhp_hp_states.steps[state].multi_instance)
		return nullptr;
	return cpuhp_hp_states.steps[state].teardown.single;
}

const char *cpuhp_state_name(enum cpuhp_state state)
{
	if (state < CPUHP_OFFLINE || state > CPUHP_ONLINE)
		return nullptr;
	mutex_guard guard(&cpuhp_state_mutex);
	return cpuhp_hp_states.steps[state].name;
}

/* ---- the kernel side of the per-CPU files ---- */

int cpuhp_set_fail(unsigned int cpu, int fail)
{
	struct cpuhp_step *sp;

	if (cpu >= nr_cpu_ids || !cpu_possible(cpu))
		return -EINVAL;
	if (fail < CPUHP_OFFLINE || fail > CPUHP_ONLINE)
		return -EINVAL;
	/* Starting and dying callbacks must not fail: no injection there. */
	if (cpuhp_is_atomic_state((enum cpuhp_state)fail))
		return -EINVAL;

	mutex_guard guard(&cpuhp_state_mutex);
	sp = &cpuhp_hp_states.steps[fail];
	if (!sp->startup.single && !sp->teardown.single)
		return -EINVAL;
	cpuhp_record(cpu)->fail = (enum cpuhp_state)fail;
	return 0;
}

int cpuhp_cpu_state_of(unsigned int cpu)
{
	return READ_ONCE(cpuhp_record(cpu)->state);
}

int cpuhp_cpu_target_of(unsigned int cpu)
{
	return READ_ONCE(cpuhp_record(cpu)->target);
}

int cpuhp_cpu_fail_of(unsigned int cpu)
{
	return READ_ONCE(cpuhp_record(cpu)->fail);
}

long cpuhp_states_show(char *buf, size_t size)
{
	size_t len = 0;

	mutex_guard guard(&cpuhp_state_mutex);
	for (int i = CPUHP_OFFLINE; i <= CPUHP_ONLINE; i++) {
		const char *name = cpuhp_hp_states.steps[i].name;
		int n;

		if (!name)
			continue;
		n = snprintf(buf + len, size - len, "%3d: %s\n", i, name);
		if (n < 0 || (size_t)n >= size - len)
			return -ENOSPC;
		len += n;
	}
	return (long)len;
}

void __init boot_cpu_hotplug_init(void)
{
	unsigned int cpu = smp_processor_id();

	cpumask_set_cpu(cpu, &cpus_booted_once_mask);
	cpuhp_record(cpu)->state = CPUHP_ONLINE;
	cpuhp_record(cpu)->target = CPUHP_ONLINE;
}

/* ---- SMT control and mitigations ---- */

bool cpu_smt_possible(void)
{
	return cpu_smt_control != CPU_SMT_FORCE_DISABLED && cpu_smt_control != CPU_SMT_NOT_SUPPORTED;
}

void __init cpu_smt_disable(bool force)
{
	if (!cpu_smt_possible())
		return;
	if (force) {
		pr_info("SMT: Force disabled\n");
		cpu_smt_control = CPU_SMT_FORCE_DISABLED;
	} else {
		pr_info("SMT: disabled\n");
		cpu_smt_control = CPU_SMT_DISABLED;
	}
}

static int __init smt_cmdline_disable(char *str)
{
	cpu_smt_disable(str && !strcmp(str, "force"));
	return 0;
}
early_param("nosmt", smt_cmdline_disable);

static enum cpu_mitigations cpu_mitigations __ro_after_init = CPU_MITIGATIONS_AUTO;

static int __init mitigations_parse_cmdline(char *arg)
{
	if (arg && !strcmp(arg, "off"))
		cpu_mitigations = CPU_MITIGATIONS_OFF;
	else if (arg && !strcmp(arg, "auto"))
		cpu_mitigations = CPU_MITIGATIONS_AUTO;
	else if (arg && !strcmp(arg, "auto,nosmt"))
		cpu_mitigations = CPU_MITIGATIONS_AUTO_NOSMT;
	else
		pr_crit("Unsupported mitigations=%s, system may still be vulnerable\n", arg ? arg : "");
	return 0;
}
early_param("mitigations", mitigations_parse_cmdline);

bool cpu_mitigations_off(void)
{
	return cpu_mitigations == CPU_MITIGATIONS_OFF;
}

bool cpu_mitigations_auto_nosmt(void)
{
	return cpu_mitigations == CPU_MITIGATIONS_AUTO_NOSMT;
}
