/*
 * Workqueues: work items run on "kworker" threads of worker pools. Each
 * CPU has a normal and a high-priority pool; unbound workqueues share
 * pools chosen by their attributes. A workqueue feeds its pools through
 * pool workqueues, which count its items (max_active, inactive items)
 * and carry its flushes, by flush colour.
 *
 * A pool keeps one worker running while it has work: the scheduler tells
 * it when a worker blocks, and an idle worker is woken then; when none is
 * idle, one worker becomes the manager and creates another.
 */
#define MODULE_PARAM_PREFIX "workqueue."
#include <vemro/workqueue.h>
#include <vemro/spinlock.h>
#include <vemro/mutex.h>
#include <vemro/slab.h>
#include <vemro/string.h>
#include <vemro/kernel.h>
#include <vemro/kthread.h>
#include <vemro/sched.h>
#include <vemro/cpumask.h>
#include <vemro/cpu.h>
#include <vemro/percpu-defs.h>
#include <vemro/idr.h>
#include <vemro/jiffies.h>
#include <vemro/printk.h>
#include <vemro/rcupdate.h>
#include <vemro/rculist.h>
#include <vemro/completion.h>
#include <vemro/wait.h>
#include <vemro/moduleparam.h>
#include <vemro/preempt.h>
#include <vemro/hardirq.h>
#include <vemro/init.h>
#include <vemro/bug.h>
#include <vemro/uaccess.h>
#include <vemro/sched/isolation.h>
#include <vemro/errno.h>

enum {
	POOL_MANAGER_ACTIVE = 1 << 0,
	POOL_DISASSOCIATED = 1 << 2,

	WORKER_DIE = 1 << 1,
	WORKER_IDLE = 1 << 2,
	WORKER_PREP = 1 << 3,
	WORKER_CPU_INTENSIVE = 1 << 6,
	WORKER_UNBOUND = 1 << 7,
	WORKER_REBOUND = 1 << 8,
	WORKER_NOT_RUNNING = WORKER_PREP | WORKER_CPU_INTENSIVE | WORKER_UNBOUND | WORKER_REBOUND,

	NR_STD_WORKER_POOLS = 2,
	BUSY_WORKER_HASH_ORDER = 6,
	MAX_IDLE_WORKERS_RATIO = 4,
	IDLE_WORKER_TIMEOUT = 300 * HZ,
	MAYDAY_INITIAL_TIMEOUT = HZ / 100 >= 2 ? HZ / 100 : 2,
	MAYDAY_INTERVAL = HZ / 10,
	CREATE_COOLDOWN = HZ,
	RESCUER_NICE_LEVEL = -20,
	HIGHPRI_NICE_LEVEL = -20,
	WQ_NAME_LEN = 24,
};

#define WQ_JIFFY_NS (1000000000LL / HZ)
#define WQ_UNBOUND_MAX_ACTIVE max((int)WQ_MAX_ACTIVE, (int)(WQ_MAX_UNBOUND_PER_CPU * cpumask_weight(cpu_possible_mask)))

struct workqueue_attrs {
	int nice;
	struct cpumask cpumask;
	bool no_numa;
};

struct worker_pool;

struct worker {
	union {
		struct list_head entry;
		struct hlist_node hentry;
	};
	struct work_struct *current_work;
	work_func_t current_func;
	struct pool_workqueue *current_pwq;
	struct list_head scheduled;
	struct task_struct *task;
	struct worker_pool *pool;
	struct list_head node;
	unsigned long last_active;
	unsigned int flags;
	int id;
	int sleeping;
	char desc[WORKER_DESC_LEN];
	struct workqueue_struct *rescue_wq;
	work_func_t last_func;
};

struct worker_pool {
	/* Guards the pool and the items on its lists; taken with interrupts off. */
	raw_spinlock_t lock;
	int cpu;
	int node;
	int id;
	unsigned int flags;
	unsigned long watchdog_ts;
	struct list_head worklist;
	int nr_workers;
	int nr_idle;
	struct list_head idle_list;
	struct hlist_head busy_hash[1 << BUSY_WORKER_HASH_ORDER];
	struct worker *manager;
	struct list_head workers;
	struct completion *detach_completion;
	struct ida worker_ida;
	struct workqueue_attrs *attrs;
	struct list_head unbound_node;
	struct hrtimer idle_timer;
	struct hrtimer mayday_timer;
	int refcnt;
	atomic_t nr_running __aligned(64);
	struct rcu_head rcu;
};

struct pool_workqueue {
	struct worker_pool *pool;
	struct workqueue_struct *wq;
	int work_color;
	int flush_color;
	int refcnt;
	int nr_in_flight[WORK_NR_COLORS];
	int nr_active;
	int max_active;
	struct list_head delayed_works;
	struct list_head pwqs_node;
	struct list_head mayday_node;
	struct work_struct unbound_release_work;
	struct rcu_head rcu;
} __aligned(1 << WORK_STRUCT_FLAG_BITS);

struct wq_flusher {
	struct list_head list;
	int flush_color;
	struct completion done;
};

struct workqueue_struct {
	struct list_head pwqs;
	struct list_head list;
	/* Guards the flush state, the pwqs list, saved_max_active and the attributes. */
	struct mutex mutex;
	int work_color;
	int flush_color;
	atomic_t nr_pwqs_to_flush;
	struct wq_flusher *first_flusher;
	struct list_head flusher_queue;
	struct list_head flusher_overflow;
	struct list_head maydays;
	struct worker *rescuer;
	int nr_drainers;
	int saved_max_active;
	struct workqueue_attrs *unbound_attrs;
	struct pool_workqueue *dfl_pwq;
	char name[WQ_NAME_LEN];
	struct rcu_head rcu;
	unsigned int flags __aligned(64);
	struct pool_workqueue *cpu_pwqs[NR_CPUS];
};

static DEFINE_MUTEX(wq_pool_mutex);
static DEFINE_MUTEX(wq_pool_attach_mutex);
static DEFINE_RAW_SPINLOCK(wq_mayday_lock);
static LIST_HEAD(workqueues);
static bool workqueue_freezing;
static bool wq_online;
static DECLARE_WAIT_QUEUE_HEAD(wq_manager_wait);
static DECLARE_WAIT_QUEUE_HEAD(cancel_waitq);
static DEFINE_IDR(worker_pool_idr);
static LIST_HEAD(unbound_pools);
static struct kmem_cache *pwq_cache;
static struct workqueue_attrs *unbound_std_wq_attrs[NR_STD_WORKER_POOLS];
static struct workqueue_attrs *ordered_wq_attrs[NR_STD_WORKER_POOLS];
static struct cpumask wq_unbound_cpumask;

static DEFINE_PER_CPU(struct worker_pool[NR_STD_WORKER_POOLS], cpu_worker_pools);
static DEFINE_PER_CPU(int, wq_rr_cpu_last);

static bool wq_power_efficient;
module_param_named(power_efficient, wq_power_efficient, bool, 0444);
static bool wq_debug_force_rr_cpu;
module_param_named(debug_force_rr_cpu, wq_debug_force_rr_cpu, bool, 0644);

/*
 * The system workqueues live in static storage, so that items queued
 * before workqueue_init_early know their queue; they wait in
 * wq_early_works until the queues have pool workqueues.
 */
enum { NR_SYSTEM_WQS = 7, NR_EARLY_WORKS = 64 };
static struct workqueue_struct system_wqs[NR_SYSTEM_WQS];
struct workqueue_struct *system_wq = &system_wqs[0];
struct workqueue_struct *system_highpri_wq = &system_wqs[1];
struct workqueue_struct *system_long_wq = &system_wqs[2];
struct workqueue_struct *system_unbound_wq = &system_wqs[3];
struct workqueue_struct *system_freezable_wq = &system_wqs[4];
struct workqueue_struct *system_power_efficient_wq = &system_wqs[5];
struct workqueue_struct *system_freezable_power_efficient_wq = &system_wqs[6];

struct wq_early_work {
	int cpu;
	struct workqueue_struct *wq;
	struct work_struct *work;
};
static bool wq_early_done;
static struct wq_early_work wq_early_works[NR_EARLY_WORKS];
static int wq_nr_early_works;

static int worker_thread(void *__worker);
static void pwq_adjust_max_active(struct pool_workqueue *pwq);

#define for_each_cpu_worker_pool(pool, cpu)                                     \
	for ((pool) = &per_cpu(cpu_worker_pools, cpu)[0];                       \
	     (pool) < &per_cpu(cpu_worker_pools, cpu)[NR_STD_WORKER_POOLS]; (pool)++)

static int work_color_to_flags(int color) { return color << WORK_STRUCT_COLOR_SHIFT; }
static int get_work_color(struct work_struct *work)
{
	return (int)((atomic_long_read(&work->data) >> WORK_STRUCT_COLOR_SHIFT) &
		     ((1 << WORK_STRUCT_COLOR_BITS) - 1));
}
static int work_next_color(int color) { return (color + 1) % WORK_NR_COLORS; }

/* ---- The data word ---- */

static void set_work_data(struct work_struct *work, unsigned long data, unsigned long flags)
{
	WARN_ON_ONCE(!work_pending(work));
	atomic_long_set(&work->data, (long)(data | flags));
}

static void set_work_pwq(struct work_struct *work, struct pool_workqueue *pwq, unsigned long extra_flags)
{
	set_work_data(work, (unsigned long)pwq, WORK_STRUCT_PENDING | WORK_STRUCT_PWQ | extra_flags);
}

static void set_work_pool_and_keep_pending(struct work_struct *work, int pool_id)
{
	set_work_data(work, (unsigned long)pool_id << WORK_OFFQ_POOL_SHIFT, WORK_STRUCT_PENDING);
}

static void set_work_pool_and_clear_pending(struct work_struct *work, int pool_id)
{
	smp_wmb();
	atomic_long_set(&work->data, (long)((unsigned long)pool_id << WORK_OFFQ_POOL_SHIFT));
	smp_mb();
}

static void clear_work_data(struct work_struct *work)
{
	smp_wmb();
	set_work_data(work, WORK_STRUCT_NO_POOL, 0);
}

static struct pool_workqueue *get_work_pwq(struct work_struct *work)
{
	unsigned long data = (unsigned long)atomic_long_read(&work->data);

	if (data & WORK_STRUCT_PWQ)
		return (struct pool_workqueue *)(data & WORK_STRUCT_WQ_DATA_MASK);
	return nullptr;
}

static struct worker_pool *get_work_pool(struct work_struct *work)
{
	unsigned long data = (unsigned long)atomic_long_read(&work->data);
	int pool_id;

	if (data & WORK_STRUCT_PWQ)
		return ((struct pool_workqueue *)(data & WORK_STRUCT_WQ_DATA_MASK))->pool;
	pool_id = (int)(data >> WORK_OFFQ_POOL_SHIFT);
	if ((unsigned long)pool_id == WORK_OFFQ_POOL_NONE)
		return nullptr;
	return (struct worker_pool *)idr_find(&worker_pool_idr, (unsigned long)pool_id);
}

static int get_work_pool_id(struct work_struct *work)
{
	unsigned long data = (unsigned long)atomic_long_read(&work->data);

	if (data & WORK_STRUCT_PWQ)
		return ((struct pool_workqueue *)(data & WORK_STRUCT_WQ_DATA_MASK))->pool->id;
	return (int)(data >> WORK_OFFQ_POOL_SHIFT);
}

static void mark_work_canceling(struct work_struct *work)
{
	unsigned long pool_id = (unsigned long)get_work_pool_id(work);

	pool_id <<= WORK_OFFQ_POOL_SHIFT;
	set_work_data(work, pool_id | WORK_OFFQ_CANCELING, WORK_STRUCT_PENDING);
}

static bool work_is_canceling(struct work_struct *work)
{
	unsigned long data = (unsigned long)atomic_long_read(&work->data);

	return !(data & WORK_STRUCT_PWQ) && (data & WORK_OFFQ_CANCELING);
}

static bool test_and_set_pending(struct work_struct *work)
{
	return __atomic_fetch_or(&work->data.counter, (long)WORK_STRUCT_PENDING, __ATOMIC_SEQ_CST) &
	       WORK_STRUCT_PENDING;
}

/* ---- Pool predicates ---- */

static bool __need_more_worker(struct worker_pool *pool)
{
	return !atomic_read(&pool->nr_running);
}

static bool need_more_worker(struct worker_pool *pool) __requires(pool->lock)
{
	return !list_empty(&pool->worklist) && __need_more_worker(pool);
}

static bool may_start_working(struct worker_pool *pool) __requires(pool->lock)
{
	return pool->nr_idle;
}

static bool keep_working(struct worker_pool *pool) __requires(pool->lock)
{
	return !list_empty(&pool->worklist) && atomic_read(&pool->nr_running) <= 1;
}

static bool need_to_create_worker(struct worker_pool *pool) __requires(pool->lock)
{
	return need_more_worker(pool) && !may_start_working(pool);
}

static bool too_many_workers(struct worker_pool *pool) __requires(pool->lock)
{
	bool managing = pool->flags & POOL_MANAGER_ACTIVE;
	int nr_idle = pool->nr_idle + managing;
	int nr_busy = pool->nr_workers - nr_idle;

	return nr_idle > 2 && (nr_idle - 2) * MAX_IDLE_WORKERS_RATIO >= nr_busy;
}

/* The same test without the lock, to decide whether to keep trying. */
static bool need_to_create_worker_racy(struct worker_pool *pool)
{
	return !list_empty(&pool->worklist) && !atomic_read(&pool->nr_running) && !READ_ONCE(pool->nr_idle);
}

static struct worker *first_idle_worker(struct worker_pool *pool) __requires(pool->lock)
{
	if (unlikely(list_empty(&pool->idle_list)))
		return nullptr;
	return list_first_entry(&pool->idle_list, struct worker, entry);
}

static void wake_up_worker(struct worker_pool *pool) __requires(pool->lock)
{
	struct worker *worker = first_idle_worker(pool);

	if (likely(worker))
		wake_up_process(worker->task);
}

static struct worker *current_wq_worker(void)
{
	if (in_task() && (current->flags & PF_WQ_WORKER))
		return (struct worker *)kthread_data(current);
	return nullptr;
}

void wq_worker_running(struct task_struct *task)
{
	struct worker *worker = (struct worker *)kthread_data(task);

	if (!worker->sleeping)
		return;
	if (!(worker->flags & WORKER_NOT_RUNNING))
		atomic_inc(&worker->pool->nr_running);
	worker->sleeping = 0;
}

void wq_worker_sleeping(struct task_struct *task)
{
	struct worker *next, *worker = (struct worker *)kthread_data(task);
	struct worker_pool *pool;

	if (worker->flags & WORKER_NOT_RUNNING)
		return;
	pool = worker->pool;
	if (WARN_ON_ONCE(worker->sleeping))
		return;
	worker->sleeping = 1;
	raw_spin_lock_irq(&pool->lock);
	if (atomic_dec_and_test(&pool->nr_running) && !list_empty(&pool->worklist)) {
		next = first_idle_worker(pool);
		if (next)
			wake_up_process(next->task);
	}
	raw_spin_unlock_irq(&pool->lock);
}

work_func_t wq_worker_last_func(struct task_struct *task)
{
	struct worker *worker = (struct worker *)kthread_data(task);

	return worker->last_func;
}

static void worker_set_flags(struct worker *worker, unsigned int flags)
{
	struct worker_pool *pool = worker->pool;

	WARN_ON_ONCE(worker->task != current);
	if ((flags & WORKER_NOT_RUNNING) && !(worker->flags & WORKER_NOT_RUNNING))
		atomic_dec(&pool->nr_running);
	worker->flags |= flags;
}

static void worker_clr_flags(struct worker *worker, unsigned int flags)
{
	struct worker_pool *pool = worker->pool;
	unsigned int oflags = worker->flags;

	WARN_ON_ONCE(worker->task != current);
	worker->flags &= ~flags;
	if ((flags & WORKER_NOT_RUNNING) && (oflags & WORKER_NOT_RUNNING))
		if (!(worker->flags & WORKER_NOT_RUNNING))
			atomic_inc(&pool->nr_running);
}

static unsigned int busy_hash_key(struct work_struct *work)
{
	return (unsigned int)(((unsigned long)work * 0x61C8864680B583EBUL) >> (64 - BUSY_WORKER_HASH_ORDER));
}

static struct worker *find_worker_executing_work(struct worker_pool *pool, struct work_struct *work)
	__requires(pool->lock)
{
	struct worker *worker;

	hlist_for_each_entry (worker, &pool->busy_hash[busy_hash_key(work)], hentry)
		if (worker->current_work == work && worker->current_func == work->func)
			return worker;
	return nullptr;
}

/*
 * Moves work and the items linked behind it to head; *nextp gets the
 * item after the last one moved. The lists involved are the pool's.
 */
static void move_linked_works(struct work_struct *work, struct list_head *head, struct work_struct **nextp)
{
	for (;;) {
		struct work_struct *n = list_next_entry(work, entry);
		bool linked = atomic_long_read(&work->data) & WORK_STRUCT_LINKED;

		list_move_tail(&work->entry, head);
		work = n;
		if (!linked)
			break;
	}
	if (nextp)
		*nextp = work;
}

/* ---- Pool workqueues ---- */

/* Pool lock held. */
static void get_pwq(struct pool_workqueue *pwq)
{
	WARN_ON_ONCE(pwq->refcnt <= 0);
	pwq->refcnt++;
}

/* Pool lock held. */
static void put_pwq(struct pool_workqueue *pwq)
{
	if (likely(--pwq->refcnt))
		return;
	if (WARN_ON_ONCE(!(pwq->wq->flags & WQ_UNBOUND)))
		return;
	/* The release takes mutexes: it cannot run under the pool lock. */
	schedule_work(&pwq->unbound_release_work);
}

static void put_pwq_unlocked(struct pool_workqueue *pwq)
{
	if (pwq) {
		raw_spin_lock_irq(&pwq->pool->lock);
		put_pwq(pwq);
		raw_spin_unlock_irq(&pwq->pool->lock);
	}
}

/* Pool lock held. */
static void pwq_activate_delayed_work(struct work_struct *work)
{
	struct pool_workqueue *pwq = get_work_pwq(work);

	if (list_empty(&pwq->pool->worklist))
		pwq->pool->watchdog_ts = jiffies;
	move_linked_works(work, &pwq->pool->worklist, nullptr);
	__atomic_fetch_and(&work->data.counter, ~(long)WORK_STRUCT_DELAYED, __ATOMIC_RELAXED);
	pwq->nr_active++;
}

static void pwq_activate_first_delayed(struct pool_workqueue *pwq)
{
	struct work_struct *work = list_first_entry(&pwq->delayed_works, struct work_struct, entry);

	pwq_activate_delayed_work(work);
}

/* An item of colour color retired from pwq, whose pool lock is held. */
static void pwq_dec_nr_in_flight(struct pool_workqueue *pwq, int color)
{
	if (color == WORK_NO_COLOR)
		goto out_put;

	pwq->nr_in_flight[color]--;
	pwq->nr_active--;
	if (!list_empty(&pwq->delayed_works) && pwq->nr_active < pwq->max_active)
		pwq_activate_first_delayed(pwq);

	if (likely(pwq->flush_color != color))
		goto out_put;
	if (pwq->nr_in_flight[color])
		goto out_put;
	pwq->flush_color = -1;
	if (atomic_dec_and_test(&pwq->wq->nr_pwqs_to_flush))
		complete(&pwq->wq->first_flusher->done);
out_put:
	put_pwq(pwq);
}

static void insert_work(struct pool_workqueue *pwq, struct work_struct *work, struct list_head *head,
			unsigned int extra_flags)
{
	struct worker_pool *pool = pwq->pool;

	set_work_pwq(work, pwq, extra_flags);
	list_add_tail(&work->entry, head);
	get_pwq(pwq);
	/* Pairs with the sleeping hook: it sees the item, or we see nr_running 0. */
	smp_mb();
	if (__need_more_worker(pool)) {
		struct worker *worker = list_first_entry_or_null(&pool->idle_list, struct worker, entry);

		if (worker)
			wake_up_process(worker->task);
	}
}

static bool is_chained_work(struct workqueue_struct *wq)
{
	struct worker *worker = current_wq_worker();

	return worker && worker->current_pwq->wq == wq;
}

static int wq_select_unbound_cpu(int cpu)
{
	static bool printed_dbg_warning;
	int new_cpu;

	if (likely(!wq_debug_force_rr_cpu)) {
		if (cpumask_test_cpu(cpu, &wq_unbound_cpumask))
			return cpu;
	} else if (!printed_dbg_warning) {
		pr_warn("workqueue: round-robin CPU selection forced, expect performance impact\n");
		printed_dbg_warning = true;
	}
	if (cpumask_empty(&wq_unbound_cpumask))
		return cpu;
	new_cpu = (int)cpumask_next_and(this_cpu_var(wq_rr_cpu_last), &wq_unbound_cpumask, cpu_online_mask);
	if (unlikely(new_cpu >= (int)nr_cpu_ids)) {
		new_cpu = (int)cpumask_next_and(-1, &wq_unbound_cpumask, cpu_online_mask);
		if (unlikely(new_cpu >= (int)nr_cpu_ids))
			return cpu;
	}
	this_cpu_var(wq_rr_cpu_last) = new_cpu;
	return new_cpu;
}

static void __queue_work(int cpu, struct workqueue_struct *wq, struct work_struct *work)
{
	struct pool_workqueue *pwq;
	struct worker_pool *last_pool;
	struct list_head *worklist;
	unsigned int work_flags;
	unsigned int req_cpu = (unsigned int)cpu;
	struct worker_pool *pool;

	if (unlikely(!READ_ONCE(wq_early_done))) {
		/* One CPU, interrupts off: nothing else touches the table yet. */
		if (!WARN_ON_ONCE(wq_nr_early_works >= NR_EARLY_WORKS))
			wq_early_works[wq_nr_early_works++] = {cpu, wq, work};
		return;
	}
	if (unlikely(wq->flags & __WQ_DRAINING) && WARN_ON_ONCE(!is_chained_work(wq)))
		return;
retry:
	if (wq->flags & WQ_UNBOUND) {
		if (req_cpu == WORK_CPU_UNBOUND)
			cpu = wq_select_unbound_cpu(raw_smp_processor_id());
		pwq = READ_ONCE(wq->dfl_pwq);
	} else {
		if (req_cpu == WORK_CPU_UNBOUND)
			cpu = raw_smp_processor_id();
		pwq = wq->cpu_pwqs[cpu];
	}

	/*
	 * The last-pool rule: an item still running on another pool of this
	 * workqueue goes there, so that it never runs twice at once. If that
	 * instance ends meanwhile, queueing there is still right.
	 */
	last_pool = get_work_pool(work);
	if (last_pool && last_pool != pwq->pool) {
		struct pool_workqueue *running_pwq = nullptr;
		struct worker *worker;

		raw_spin_lock(&last_pool->lock);
		worker = find_worker_executing_work(last_pool, work);
		if (worker && worker->current_pwq->wq == wq)
			running_pwq = worker->current_pwq;
		raw_spin_unlock(&last_pool->lock);
		if (running_pwq)
			pwq = running_pwq;
	}
	pool = pwq->pool;
	raw_spin_lock(&pool->lock);

	if (unlikely(!pwq->refcnt)) {
		if (wq->flags & WQ_UNBOUND) {
			raw_spin_unlock(&pool->lock);
			cpu_relax();
			goto retry;
		}
		WARN_ONCE(true, "workqueue: per-cpu pwq for %s on cpu%d has 0 refcnt", wq->name, cpu);
	}

	if (WARN_ON(!list_empty(&work->entry))) {
		raw_spin_unlock(&pool->lock);
		return;
	}

	pwq->nr_in_flight[pwq->work_color]++;
	work_flags = (unsigned int)work_color_to_flags(pwq->work_color);
	if (likely(pwq->nr_active < pwq->max_active)) {
		pwq->nr_active++;
		worklist = &pool->worklist;
		if (list_empty(worklist))
			pool->watchdog_ts = jiffies;
	} else {
		work_flags |= WORK_STRUCT_DELAYED;
		worklist = &pwq->delayed_works;
	}
	insert_work(pwq, work, worklist, work_flags);
	raw_spin_unlock(&pool->lock);
}

bool queue_work_on(int cpu, struct workqueue_struct *wq, struct work_struct *work)
{
	bool ret = false;
	unsigned long flags;

	local_irq_save(flags);
	if (!test_and_set_pending(work)) {
		__queue_work(cpu, wq, work);
		ret = true;
	}
	local_irq_restore(flags);
	return ret;
}

static int workqueue_select_cpu_near(int node)
{
	/* One memory node: any CPU is near it. */
	if (node != 0)
		return WORK_CPU_UNBOUND;
	return raw_smp_processor_id();
}

bool queue_work_node(int node, struct workqueue_struct *wq, struct work_struct *work)
{
	unsigned long flags;
	bool ret = false;

	WARN_ON_ONCE(!(wq->flags & WQ_UNBOUND));
	local_irq_save(flags);
	if (!test_and_set_pending(work)) {
		__queue_work(workqueue_select_cpu_near(node), wq, work);
		ret = true;
	}
	local_irq_restore(flags);
	return ret;
}

enum hrtimer_restart delayed_work_timer_fn(struct hrtimer *timer)
{
	struct delayed_work *dwork = container_of(timer, struct delayed_work, timer);
	unsigned long flags;

	local_irq_save(flags);
	__queue_work(dwork->cpu, dwork->wq, &dwork->work);
	local_irq_restore(flags);
	return HRTIMER_NORESTART;
}

static void delayed_work_timer_setup(struct delayed_work *dwork)
{
	/* Statically declared items get their timer on first use. */
	if (unlikely(!dwork->timer.function)) {
		hrtimer_init(&dwork->timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
		dwork->timer.function = delayed_work_timer_fn;
	}
}

static void __queue_delayed_work(int cpu, struct workqueue_struct *wq, struct delayed_work *dwork,
				 unsigned long delay)
{
	struct hrtimer *timer = &dwork->timer;
	struct work_struct *work = &dwork->work;

	delayed_work_timer_setup(dwork);
	WARN_ON_ONCE(!wq);
	WARN_ON_ONCE(timer->function != delayed_work_timer_fn);
	WARN_ON_ONCE(hrtimer_is_queued(timer));
	WARN_ON_ONCE(!list_empty(&work->entry));

	if (!delay) {
		__queue_work(cpu, wq, &dwork->work);
		return;
	}
	dwork->wq = wq;
	dwork->cpu = cpu;
	hrtimer_start(timer, (ktime_t)((u64)delay * (1000000000ULL / HZ)), HRTIMER_MODE_REL);
}

bool queue_delayed_work_on(int cpu, struct workqueue_struct *wq, struct delayed_work *dwork,
			   unsigned long delay)
{
	struct work_struct *work = &dwork->work;
	bool ret = false;
	unsigned long flags;

	local_irq_save(flags);
	if (!test_and_set_pending(work)) {
		__queue_delayed_work(cpu, wq, dwork, delay);
		ret = true;
	}
	local_irq_restore(flags);
	return ret;
}

static void rcu_work_rcufn(struct rcu_head *rcu)
{
	struct rcu_work *rwork = container_of(rcu, struct rcu_work, rcu);
	unsigned long flags;

	local_irq_save(flags);
	__queue_work(WORK_CPU_UNBOUND, rwork->wq, &rwork->work);
	local_irq_restore(flags);
}

bool queue_rcu_work(struct workqueue_struct *wq, struct rcu_work *rwork)
{
	struct work_struct *work = &rwork->work;

	if (!test_and_set_pending(work)) {
		rwork->wq = wq;
		call_rcu(&rwork->rcu, rcu_work_rcufn);
		return true;
	}
	return false;
}

/* ---- Taking items back, flushing, cancelling ---- */

/*
 * Steals the pending bit: 1 when the item was pending (and is now off
 * its timer or queue), 0 when it was idle, -EAGAIN for a transient state
 * to retry, -ENOENT while someone else cancels it. Returns with
 * interrupts disabled (saved in *flags) unless it fails.
 */
static int try_to_grab_pending(struct work_struct *work, bool is_dwork, unsigned long *flags)
{
	struct worker_pool *pool;
	struct pool_workqueue *pwq;

	local_irq_save(*flags);
	if (is_dwork) {
		struct delayed_work *dwork = to_delayed_work(work);

		delayed_work_timer_setup(dwork);
		if (likely(hrtimer_try_to_cancel(&dwork->timer) == 1))
			return 1;
	}
	if (!test_and_set_pending(work))
		return 0;

	rcu_read_lock();
	pool = get_work_pool(work);
	if (!pool)
		goto fail;
	raw_spin_lock(&pool->lock);
	pwq = get_work_pwq(work);
	if (pwq && pwq->pool == pool) {
		if (atomic_long_read(&work->data) & WORK_STRUCT_DELAYED)
			pwq_activate_delayed_work(work);
		list_del_init(&work->entry);
		pwq_dec_nr_in_flight(pwq, get_work_color(work));
		set_work_pool_and_keep_pending(work, pool->id);
		raw_spin_unlock(&pool->lock);
		rcu_read_unlock();
		return 1;
	}
	raw_spin_unlock(&pool->lock);
fail:
	rcu_read_unlock();
	local_irq_restore(*flags);
	if (work_is_canceling(work))
		return -ENOENT;
	cpu_relax();
	return -EAGAIN;
}

bool mod_delayed_work_on(int cpu, struct workqueue_struct *wq, struct delayed_work *dwork,
			 unsigned long delay)
{
	unsigned long flags;
	int ret;

	do {
		ret = try_to_grab_pending(&dwork->work, true, &flags);
	} while (unlikely(ret == -EAGAIN));
	if (likely(ret >= 0)) {
		__queue_delayed_work(cpu, wq, dwork, delay);
		local_irq_restore(flags);
	}
	/* -ENOENT: another task is cancelling it, which counts as pending. */
	return ret;
}

struct wq_barrier {
	struct work_struct work;
	struct completion done;
	struct task_struct *task;
};

static void wq_barrier_func(struct work_struct *work)
{
	struct wq_barrier *barr = container_of(work, struct wq_barrier, work);

	complete(&barr->done);
}

static void insert_wq_barrier(struct pool_workqueue *pwq, struct wq_barrier *barr,
			      struct work_struct *target, struct worker *worker)
{
	struct list_head *head;
	unsigned int linked = 0;

	INIT_WORK(&barr->work, wq_barrier_func);
	__atomic_fetch_or(&barr->work.data.counter, (long)WORK_STRUCT_PENDING, __ATOMIC_RELAXED);
	init_completion(&barr->done);
	barr->task = current;

	if (worker) {
		head = worker->scheduled.next;
	} else {
		unsigned long *bits = (unsigned long *)&target->data.counter;

		head = target->entry.next;
		linked = *bits & WORK_STRUCT_LINKED;
		__atomic_fetch_or(bits, WORK_STRUCT_LINKED, __ATOMIC_RELAXED);
	}
	insert_work(pwq, &barr->work, head, work_color_to_flags(WORK_NO_COLOR) | linked);
}

static void check_flush_dependency(struct workqueue_struct *target_wq, struct work_struct *target_work)
{
	work_func_t target_func = target_work ? target_work->func : nullptr;
	struct worker *worker;

	if (target_wq->flags & WQ_MEM_RECLAIM)
		return;
	worker = current_wq_worker();
	WARN_ONCE(current->flags & PF_MEMALLOC,
		  "workqueue: PF_MEMALLOC task %d(%s) is flushing !WQ_MEM_RECLAIM %s:%ps", current->pid,
		  current->comm, target_wq->name, (void *)target_func);
	WARN_ONCE(worker && ((worker->current_pwq->wq->flags & (WQ_MEM_RECLAIM | __WQ_LEGACY)) == WQ_MEM_RECLAIM),
		  "workqueue: WQ_MEM_RECLAIM %s:%ps is flushing !WQ_MEM_RECLAIM %s:%ps",
		  worker->current_pwq->wq->name, (void *)worker->current_func, target_wq->name,
		  (void *)target_func);
}

static bool start_flush_work(struct work_struct *work, struct wq_barrier *barr, bool from_cancel)
{
	struct worker *worker = nullptr;
	struct worker_pool *pool;
	struct pool_workqueue *pwq;

	rcu_read_lock();
	pool = get_work_pool(work);
	if (!pool) {
		rcu_read_unlock();
		return false;
	}
	raw_spin_lock_irq(&pool->lock);
	pwq = get_work_pwq(work);
	if (pwq) {
		if (unlikely(pwq->pool != pool))
			goto already_gone;
	} else {
		worker = find_worker_executing_work(pool, work);
		if (!worker)
			goto already_gone;
		pwq = worker->current_pwq;
	}
	check_flush_dependency(pwq->wq, work);
	insert_wq_barrier(pwq, barr, work, worker);
	raw_spin_unlock_irq(&pool->lock);
	rcu_read_unlock();
	return true;
already_gone:
	raw_spin_unlock_irq(&pool->lock);
	rcu_read_unlock();
	return false;
}

static bool __flush_work(struct work_struct *work, bool from_cancel)
{
	struct wq_barrier barr;

	if (WARN_ON(!wq_online))
		return false;
	if (WARN_ON(!work->func))
		return false;
	cond_resched();
	if (start_flush_work(work, &barr, from_cancel)) {
		wait_for_completion(&barr.done);
		return true;
	}
	return false;
}

bool flush_work(struct work_struct *work)
{
	return __flush_work(work, false);
}

bool flush_delayed_work(struct delayed_work *dwork)
{
	unsigned long flags;

	local_irq_save(flags);
	delayed_work_timer_setup(dwork);
	if (hrtimer_try_to_cancel(&dwork->timer) == 1)
		__queue_work(dwork->cpu, dwork->wq, &dwork->work);
	local_irq_restore(flags);
	return flush_work(&dwork->work);
}

bool flush_rcu_work(struct rcu_work *rwork)
{
	if (test_bit(WORK_STRUCT_PENDING_BIT, (unsigned long *)&rwork->work.data.counter)) {
		rcu_barrier();
		flush_work(&rwork->work);
		return true;
	}
	return flush_work(&rwork->work);
}

struct cwt_wait {
	struct wait_queue_entry wait;
	struct work_struct *work;
};

static int cwt_wakefn(struct wait_queue_entry *wait, unsigned int mode, int sync, void *key)
{
	struct cwt_wait *cwait = container_of(wait, struct cwt_wait, wait);

	if (cwait->work != key)
		return 0;
	return autoremove_wake_function(wait, mode, sync, key);
}

static bool __cancel_work_timer(struct work_struct *work, bool is_dwork)
{
	unsigned long flags;
	int ret;

	do {
		ret = try_to_grab_pending(work, is_dwork, &flags);
		if (unlikely(ret == -ENOENT)) {
			struct cwt_wait cwait;

			init_wait(&cwait.wait);
			cwait.wait.func = cwt_wakefn;
			cwait.work = work;
			prepare_to_wait_exclusive(&cancel_waitq, &cwait.wait, TASK_UNINTERRUPTIBLE);
			if (work_is_canceling(work))
				schedule();
			finish_wait(&cancel_waitq, &cwait.wait);
		}
	} while (unlikely(ret < 0));

	mark_work_canceling(work);
	local_irq_restore(flags);
	if (wq_online)
		__flush_work(work, true);
	clear_work_data(work);
	smp_mb();
	if (waitqueue_active(&cancel_waitq))
		__wake_up(&cancel_waitq, TASK_NORMAL, 1, work);
	return ret;
}

bool cancel_work_sync(struct work_struct *work)
{
	return __cancel_work_timer(work, false);
}

bool cancel_delayed_work_sync(struct delayed_work *dwork)
{
	return __cancel_work_timer(&dwork->work, true);
}

bool cancel_delayed_work(struct delayed_work *dwork)
{
	unsigned long flags;
	int ret;

	do {
		ret = try_to_grab_pending(&dwork->work, true, &flags);
	} while (unlikely(ret == -EAGAIN));
	if (unlikely(ret < 0))
		return false;
	set_work_pool_and_clear_pending(&dwork->work, get_work_pool_id(&dwork->work));
	local_irq_restore(flags);
	return ret;
}

int execute_in_process_context(work_func_t fn, struct execute_work *ew)
{
	if (!in_interrupt()) {
		fn(&ew->work);
		return 0;
	}
	INIT_WORK(&ew->work, fn);
	schedule_work(&ew->work);
	return 1;
}

unsigned int work_busy(struct work_struct *work)
{
	struct worker_pool *pool;
	unsigned long flags;
	unsigned int ret = 0;

	if (work_pending(work))
		ret |= WORK_BUSY_PENDING;
	rcu_read_lock();
	pool = get_work_pool(work);
	if (pool) {
		raw_spin_lock_irqsave(&pool->lock, flags);
		if (find_worker_executing_work(pool, work))
			ret |= WORK_BUSY_RUNNING;
		raw_spin_unlock_irqrestore(&pool->lock, flags);
	}
	rcu_read_unlock();
	return ret;
}

struct work_struct *current_work(void)
{
	struct worker *worker = current_wq_worker();

	return worker ? worker->current_work : nullptr;
}

bool current_is_workqueue_rescuer(void)
{
	struct worker *worker = current_wq_worker();

	return worker && worker->rescue_wq;
}

void set_worker_desc(const char *fmt, ...)
{
	struct worker *worker = current_wq_worker();
	va_list args;

	if (worker) {
		va_start(args, fmt);
		vsnprintf(worker->desc, sizeof(worker->desc), fmt, args);
		va_end(args);
	}
}

/* ---- Workers ---- */

static void worker_enter_idle(struct worker *worker, struct worker_pool *pool) __requires(pool->lock)
{
	if (WARN_ON_ONCE(worker->flags & WORKER_IDLE) ||
	    WARN_ON_ONCE(!list_empty(&worker->entry) && (worker->hentry.next || worker->hentry.pprev)))
		return;
	worker->flags |= WORKER_IDLE;
	pool->nr_idle++;
	worker->last_active = jiffies;
	list_add(&worker->entry, &pool->idle_list);
	if (too_many_workers(pool) && !hrtimer_is_queued(&pool->idle_timer))
		hrtimer_start(&pool->idle_timer, (ktime_t)(IDLE_WORKER_TIMEOUT * WQ_JIFFY_NS), HRTIMER_MODE_REL);
	WARN_ON_ONCE(!(pool->flags & POOL_DISASSOCIATED) && pool->nr_workers == pool->nr_idle &&
		     atomic_read(&pool->nr_running));
}

static void worker_leave_idle(struct worker *worker)
{
	struct worker_pool *pool = worker->pool;

	if (WARN_ON_ONCE(!(worker->flags & WORKER_IDLE)))
		return;
	worker_clr_flags(worker, WORKER_IDLE);
	pool->nr_idle--;
	list_del_init(&worker->entry);
}

static struct worker *alloc_worker(int node)
{
	struct worker *worker = (struct worker *)kzalloc(sizeof(*worker), GFP_KERNEL);

	if (worker) {
		INIT_LIST_HEAD(&worker->entry);
		INIT_LIST_HEAD(&worker->scheduled);
		INIT_LIST_HEAD(&worker->node);
		worker->flags = WORKER_PREP;
	}
	return worker;
}

static void worker_attach_to_pool(struct worker *worker, struct worker_pool *pool)
{
	mutex_guard guard(&wq_pool_attach_mutex);

	/* A CPU of the mask that is not up yet gets the worker when it comes. */
	set_cpus_allowed_ptr(worker->task, &pool->attrs->cpumask);
	if (pool->flags & POOL_DISASSOCIATED)
		worker->flags |= WORKER_UNBOUND;
	list_add_tail(&worker->node, &pool->workers);
	worker->pool = pool;
}

static void worker_detach_from_pool(struct worker *worker)
{
	struct worker_pool *pool = worker->pool;
	struct completion *detach_completion = nullptr;

	{
		mutex_guard guard(&wq_pool_attach_mutex);
		list_del(&worker->node);
		worker->pool = nullptr;
		if (list_empty(&pool->workers))
			detach_completion = pool->detach_completion;
	}
	worker->flags &= ~(WORKER_UNBOUND | WORKER_REBOUND);
	if (detach_completion)
		complete(detach_completion);
}

static struct worker *create_worker(struct worker_pool *pool)
{
	struct worker *worker = nullptr;
	int id;
	char id_buf[16];

	id = ida_alloc(&pool->worker_ida, GFP_KERNEL);
	if (id < 0)
		goto fail;
	worker = alloc_worker(pool->node);
	if (!worker)
		goto fail;
	worker->id = id;
	if (pool->cpu >= 0)
		snprintf(id_buf, sizeof(id_buf), "%d:%d%s", pool->cpu, id, pool->attrs->nice < 0 ? "H" : "");
	else
		snprintf(id_buf, sizeof(id_buf), "u%d:%d", pool->id, id);
	worker->task = kthread_create_on_node(worker_thread, worker, pool->node, "kworker/%s", id_buf);
	if (IS_ERR(worker->task))
		goto fail;
	set_user_nice(worker->task, pool->attrs->nice);
	kthread_bind_mask(worker->task, &pool->attrs->cpumask);
	worker_attach_to_pool(worker, pool);

	raw_spin_lock_irq(&pool->lock);
	worker->pool->nr_workers++;
	worker_enter_idle(worker, pool);
	wake_up_process(worker->task);
	raw_spin_unlock_irq(&pool->lock);
	return worker;
fail:
	if (id >= 0)
		ida_free(&pool->worker_ida, (unsigned int)id);
	kfree(worker);
	return nullptr;
}

/* Pool lock held. */
static void destroy_worker(struct worker *worker)
{
	struct worker_pool *pool = worker->pool;

	if (WARN_ON(worker->current_work) || WARN_ON(!list_empty(&worker->scheduled)) ||
	    WARN_ON(!(worker->flags & WORKER_IDLE)))
		return;
	pool->nr_workers--;
	pool->nr_idle--;
	list_del_init(&worker->entry);
	worker->flags |= WORKER_DIE;
	wake_up_process(worker->task);
}

/* Entered and left with the pool lock held; may drop it to create workers. */
static void maybe_create_worker(struct worker_pool *pool) __requires(pool->lock)
{
restart:
	raw_spin_unlock_irq(&pool->lock);
	/* If creation stalls, the rescuers of reclaim-safe queues take over. */
	hrtimer_start(&pool->mayday_timer, (ktime_t)(MAYDAY_INITIAL_TIMEOUT * WQ_JIFFY_NS), HRTIMER_MODE_REL);
	for (;;) {
		if (create_worker(pool) || !need_to_create_worker_racy(pool))
			break;
		schedule_timeout_interruptible(CREATE_COOLDOWN);
		if (!need_to_create_worker_racy(pool))
			break;
	}
	hrtimer_cancel(&pool->mayday_timer);
	raw_spin_lock_irq(&pool->lock);
	if (need_to_create_worker(pool))
		goto restart;
}

static bool manage_workers(struct worker *worker, struct worker_pool *pool) __requires(pool->lock)
{
	if (pool->flags & POOL_MANAGER_ACTIVE)
		return false;
	pool->flags |= POOL_MANAGER_ACTIVE;
	pool->manager = worker;
	maybe_create_worker(pool);
	pool->manager = nullptr;
	pool->flags &= ~POOL_MANAGER_ACTIVE;
	wake_up(&wq_manager_wait);
	return true;
}

static void process_one_work(struct worker *worker, struct worker_pool *pool, struct work_struct *work)
	__requires(pool->lock)
{
	struct pool_workqueue *pwq = get_work_pwq(work);
	bool cpu_intensive = pwq->wq->flags & WQ_CPU_INTENSIVE;
	int work_color;
	struct worker *collision;

	WARN_ON_ONCE(!(pool->flags & POOL_DISASSOCIATED) && raw_smp_processor_id() != pool->cpu);

	collision = find_worker_executing_work(pool, work);
	if (unlikely(collision)) {
		move_linked_works(work, &collision->scheduled, nullptr);
		return;
	}

	hlist_add_head(&worker->hentry, &pool->busy_hash[busy_hash_key(work)]);
	worker->current_work = work;
	worker->current_func = work->func;
	worker->current_pwq = pwq;
	work_color = get_work_color(work);
	strscpy(worker->desc, pwq->wq->name, WORKER_DESC_LEN);
	list_del_init(&work->entry);

	if (unlikely(cpu_intensive))
		worker_set_flags(worker, WORKER_CPU_INTENSIVE);
	if (!list_empty(&pool->worklist) && __need_more_worker(pool))
		wake_up_worker(pool);

	set_work_pool_and_clear_pending(work, pool->id);
	raw_spin_unlock_irq(&pool->lock);

	worker->current_func(work);
	/* The item may be freed now. */

	if (unlikely(in_atomic())) {
		pr_err("BUG: workqueue leaked lock or atomic: %s/0x%08x/%d\n     last function: %ps\n",
		       current->comm, preempt_count(), current->pid, (void *)worker->current_func);
		dump_stack();
	}
	cond_resched();

	raw_spin_lock_irq(&pool->lock);
	if (unlikely(cpu_intensive))
		worker_clr_flags(worker, WORKER_CPU_INTENSIVE);
	worker->last_func = worker->current_func;
	hlist_del_init(&worker->hentry);
	worker->current_work = nullptr;
	worker->current_func = nullptr;
	worker->current_pwq = nullptr;
	pwq_dec_nr_in_flight(pwq, work_color);
}

static void process_scheduled_works(struct worker *worker, struct worker_pool *pool)
	__requires(pool->lock)
{
	while (!list_empty(&worker->scheduled)) {
		struct work_struct *work = list_first_entry(&worker->scheduled, struct work_struct, entry);

		process_one_work(worker, pool, work);
	}
}

static void set_pf_worker_locked(bool val) __requires(wq_pool_attach_mutex)
{
	if (val)
		current->flags |= PF_WQ_WORKER;
	else
		current->flags &= ~PF_WQ_WORKER;
}

static void set_pf_worker(bool val)
{
	mutex_guard guard(&wq_pool_attach_mutex);

	set_pf_worker_locked(val);
}

static int worker_thread(void *__worker)
{
	struct worker *worker = (struct worker *)__worker;
	struct worker_pool *pool = worker->pool;

	set_pf_worker(true);
woke_up:
	raw_spin_lock_irq(&pool->lock);
	if (unlikely(worker->flags & WORKER_DIE)) {
		raw_spin_unlock_irq(&pool->lock);
		WARN_ON_ONCE(!list_empty(&worker->entry));
		set_pf_worker(false);
		strscpy(worker->task->comm, "kworker/dying", sizeof(worker->task->comm));
		ida_free(&pool->worker_ida, (unsigned int)worker->id);
		worker_detach_from_pool(worker);
		kfree(worker);
		return 0;
	}
	worker_leave_idle(worker);
recheck:
	if (!need_more_worker(pool))
		goto sleep;
	if (unlikely(!may_start_working(pool)) && manage_workers(worker, pool))
		goto recheck;

	WARN_ON_ONCE(!list_empty(&worker->scheduled));
	worker_clr_flags(worker, WORKER_PREP | WORKER_REBOUND);
	do {
		struct work_struct *work = list_first_entry(&pool->worklist, struct work_struct, entry);

		pool->watchdog_ts = jiffies;
		if (likely(!(atomic_long_read(&work->data) & WORK_STRUCT_LINKED))) {
			process_one_work(worker, pool, work);
			if (unlikely(!list_empty(&worker->scheduled)))
				process_scheduled_works(worker, pool);
		} else {
			move_linked_works(work, &worker->scheduled, nullptr);
			process_scheduled_works(worker, pool);
		}
	} while (keep_working(pool));
	worker_set_flags(worker, WORKER_PREP);
sleep:
	worker_enter_idle(worker, pool);
	__set_current_state(TASK_IDLE);
	raw_spin_unlock_irq(&pool->lock);
	schedule();
	goto woke_up;
}

static int rescuer_thread(void *__rescuer)
{
	struct worker *rescuer = (struct worker *)__rescuer;
	struct workqueue_struct *wq = rescuer->rescue_wq;
	struct list_head *scheduled = &rescuer->scheduled;
	bool should_stop;

	set_user_nice(current, RESCUER_NICE_LEVEL);
	set_pf_worker(true);
repeat:
	set_current_state(TASK_IDLE);
	should_stop = kthread_should_stop();

	raw_spin_lock_irq(&wq_mayday_lock);
	while (!list_empty(&wq->maydays)) {
		struct pool_workqueue *pwq = list_first_entry(&wq->maydays, struct pool_workqueue, mayday_node);
		struct worker_pool *pool = pwq->pool;
		struct work_struct *work, *n;
		bool first = true;

		__set_current_state(TASK_RUNNING);
		list_del_init(&pwq->mayday_node);
		raw_spin_unlock_irq(&wq_mayday_lock);

		worker_attach_to_pool(rescuer, pool);
		raw_spin_lock_irq(&pool->lock);
		WARN_ON_ONCE(!list_empty(scheduled));
		list_for_each_entry_safe (work, n, &pool->worklist, entry) {
			if (get_work_pwq(work) == pwq) {
				if (first)
					pool->watchdog_ts = jiffies;
				move_linked_works(work, scheduled, &n);
			}
			first = false;
		}
		if (!list_empty(scheduled))
			process_scheduled_works(rescuer, pool);
		put_pwq(pwq);
		if (need_more_worker(pool))
			wake_up_worker(pool);
		raw_spin_unlock_irq(&pool->lock);
		worker_detach_from_pool(rescuer);
		raw_spin_lock_irq(&wq_mayday_lock);
	}
	raw_spin_unlock_irq(&wq_mayday_lock);

	if (should_stop) {
		__set_current_state(TASK_RUNNING);
		set_pf_worker(false);
		return 0;
	}
	WARN_ON_ONCE(!(rescuer->flags & WORKER_NOT_RUNNING));
	schedule();
	goto repeat;
}

/* Retires the workers idle the longest while the pool has too many. */
static enum hrtimer_restart idle_worker_timeout(struct hrtimer *timer)
{
	struct worker_pool *pool = container_of(timer, struct worker_pool, idle_timer);
	enum hrtimer_restart ret = HRTIMER_NORESTART;

	raw_spin_lock(&pool->lock);
	while (too_many_workers(pool)) {
		struct worker *worker = list_last_entry(&pool->idle_list, struct worker, entry);
		unsigned long expires = worker->last_active + IDLE_WORKER_TIMEOUT;

		if (time_before(jiffies, expires)) {
			hrtimer_forward_now(timer, (ktime_t)((expires - jiffies) * WQ_JIFFY_NS));
			ret = HRTIMER_RESTART;
			break;
		}
		destroy_worker(worker);
	}
	raw_spin_unlock(&pool->lock);
	return ret;
}

/* ---- Mayday ---- */

static void send_mayday(struct work_struct *work) __requires(wq_mayday_lock)
{
	struct pool_workqueue *pwq = get_work_pwq(work);
	struct workqueue_struct *wq = pwq->wq;

	if (!wq->rescuer)
		return;
	if (list_empty(&pwq->mayday_node)) {
		get_pwq(pwq);
		list_add_tail(&pwq->mayday_node, &wq->maydays);
		wake_up_process(wq->rescuer->task);
	}
}

static enum hrtimer_restart pool_mayday_timeout(struct hrtimer *timer)
{
	struct worker_pool *pool = container_of(timer, struct worker_pool, mayday_timer);
	struct work_struct *work;

	raw_spin_lock(&pool->lock);
	raw_spin_lock(&wq_mayday_lock);
	if (need_to_create_worker(pool)) {
		list_for_each_entry (work, &pool->worklist, entry)
			send_mayday(work);
	}
	raw_spin_unlock(&wq_mayday_lock);
	raw_spin_unlock(&pool->lock);
	hrtimer_forward_now(timer, (ktime_t)(MAYDAY_INTERVAL * WQ_JIFFY_NS));
	return HRTIMER_RESTART;
}

/* ---- Pools and attributes ---- */

static struct workqueue_attrs *alloc_workqueue_attrs(void)
{
	struct workqueue_attrs *attrs = (struct workqueue_attrs *)kzalloc(sizeof(*attrs), GFP_KERNEL);

	if (attrs)
		cpumask_copy(&attrs->cpumask, cpu_possible_mask);
	return attrs;
}

static void free_workqueue_attrs(struct workqueue_attrs *attrs)
{
	kfree(attrs);
}

static void copy_workqueue_attrs(struct workqueue_attrs *to, const struct workqueue_attrs *from)
{
	to->nice = from->nice;
	cpumask_copy(&to->cpumask, &from->cpumask);
	to->no_numa = from->no_numa;
}

static bool wqattrs_equal(const struct workqueue_attrs *a, const struct workqueue_attrs *b)
{
	return a->nice == b->nice && cpumask_equal(&a->cpumask, &b->cpumask);
}

static int init_worker_pool(struct worker_pool *pool)
{
	raw_spin_lock_init(&pool->lock);
	pool->id = -1;
	pool->cpu = -1;
	pool->node = NUMA_NO_NODE;
	pool->flags |= POOL_DISASSOCIATED;
	pool->watchdog_ts = jiffies;
	INIT_LIST_HEAD(&pool->worklist);
	INIT_LIST_HEAD(&pool->idle_list);
	for (auto &h : pool->busy_hash)
		INIT_HLIST_HEAD(&h);
	hrtimer_init(&pool->idle_timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
	pool->idle_timer.function = idle_worker_timeout;
	hrtimer_init(&pool->mayday_timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
	pool->mayday_timer.function = pool_mayday_timeout;
	INIT_LIST_HEAD(&pool->workers);
	INIT_LIST_HEAD(&pool->unbound_node);
	ida_init(&pool->worker_ida);
	pool->refcnt = 1;
	pool->attrs = alloc_workqueue_attrs();
	if (!pool->attrs)
		return -ENOMEM;
	return 0;
}

static int worker_pool_assign_id(struct worker_pool *pool) __requires(wq_pool_mutex)
{
	int ret = idr_alloc(&worker_pool_idr, pool, 0, (int)WORK_OFFQ_POOL_NONE, GFP_KERNEL);

	if (ret >= 0) {
		pool->id = ret;
		return 0;
	}
	return ret;
}

static struct worker_pool *get_unbound_pool(const struct workqueue_attrs *attrs) __requires(wq_pool_mutex)
{
	struct worker_pool *pool;

	list_for_each_entry (pool, &unbound_pools, unbound_node) {
		if (wqattrs_equal(pool->attrs, attrs)) {
			pool->refcnt++;
			return pool;
		}
	}
	pool = (struct worker_pool *)kzalloc(sizeof(*pool), GFP_KERNEL);
	if (!pool || init_worker_pool(pool) < 0)
		goto fail;
	copy_workqueue_attrs(pool->attrs, attrs);
	pool->node = NUMA_NO_NODE;
	if (worker_pool_assign_id(pool) < 0)
		goto fail;
	if (wq_online && !create_worker(pool))
		goto fail;
	list_add(&pool->unbound_node, &unbound_pools);
	return pool;
fail:
	if (pool) {
		free_workqueue_attrs(pool->attrs);
		kfree(pool);
	}
	return nullptr;
}

static void rcu_free_pwq(struct rcu_head *rcu)
{
	kmem_cache_free(pwq_cache, container_of(rcu, struct pool_workqueue, rcu));
}

static void rcu_free_wq(struct rcu_head *rcu)
{
	struct workqueue_struct *wq = container_of(rcu, struct workqueue_struct, rcu);

	free_workqueue_attrs(wq->unbound_attrs);
	kfree(wq->rescuer);
	kfree(wq);
}

static void pwq_unbound_release_workfn(struct work_struct *work)
{
	struct pool_workqueue *pwq = container_of(work, struct pool_workqueue, unbound_release_work);
	struct workqueue_struct *wq = pwq->wq;
	bool is_last;

	{
		mutex_guard guard(&wq->mutex);
		list_del_rcu(&pwq->pwqs_node);
		is_last = list_empty(&wq->pwqs);
	}
	{
		mutex_guard guard(&wq_pool_mutex);
		/* Unbound pools stay while they have users; the last user keeps its workers. */
		pwq->pool->refcnt--;
	}
	call_rcu(&pwq->rcu, rcu_free_pwq);
	if (is_last)
		call_rcu(&wq->rcu, rcu_free_wq);
}

static void init_pwq(struct pool_workqueue *pwq, struct workqueue_struct *wq, struct worker_pool *pool)
{
	BUG_ON((unsigned long)pwq & WORK_STRUCT_FLAG_MASK);
	memset(pwq, 0, sizeof(*pwq));
	pwq->pool = pool;
	pwq->wq = wq;
	pwq->flush_color = -1;
	pwq->refcnt = 1;
	INIT_LIST_HEAD(&pwq->delayed_works);
	INIT_LIST_HEAD(&pwq->pwqs_node);
	INIT_LIST_HEAD(&pwq->mayday_node);
	INIT_WORK(&pwq->unbound_release_work, pwq_unbound_release_workfn);
}

static void pwq_adjust_max_active(struct pool_workqueue *pwq)
{
	struct workqueue_struct *wq = pwq->wq;
	struct worker_pool *pool = pwq->pool;
	bool freezable = wq->flags & WQ_FREEZABLE;
	unsigned long flags;

	if (!freezable && pwq->max_active == wq->saved_max_active)
		return;
	raw_spin_lock_irqsave(&pool->lock, flags);
	if (!freezable || !READ_ONCE(workqueue_freezing)) {
		pwq->max_active = wq->saved_max_active;
		while (!list_empty(&pwq->delayed_works) && pwq->nr_active < pwq->max_active)
			pwq_activate_first_delayed(pwq);
		wake_up_worker(pool);
	} else {
		pwq->max_active = 0;
	}
	raw_spin_unlock_irqrestore(&pool->lock, flags);
}

static void link_pwq(struct pool_workqueue *pwq, struct workqueue_struct *wq) __requires(wq->mutex)
{
	if (!list_empty(&pwq->pwqs_node))
		return;
	pwq->work_color = wq->work_color;
	pwq_adjust_max_active(pwq);
	list_add_rcu(&pwq->pwqs_node, &wq->pwqs);
}

static struct pool_workqueue *alloc_unbound_pwq(struct workqueue_struct *wq,
						const struct workqueue_attrs *attrs) __requires(wq_pool_mutex)
{
	struct worker_pool *pool = get_unbound_pool(attrs);
	struct pool_workqueue *pwq;

	if (!pool)
		return nullptr;
	pwq = (struct pool_workqueue *)kmem_cache_alloc(pwq_cache, GFP_KERNEL);
	if (!pwq) {
		pool->refcnt--;
		return nullptr;
	}
	init_pwq(pwq, wq, pool);
	return pwq;
}

/*
 * Gives an unbound workqueue a pool workqueue for attrs. There is one
 * memory node, so the default pool workqueue serves every CPU.
 */
int apply_workqueue_attrs(struct workqueue_struct *wq, const struct workqueue_attrs *attrs)
{
	struct pool_workqueue *pwq, *old;

	if (WARN_ON(!(wq->flags & WQ_UNBOUND)))
		return -EINVAL;
	if (!list_empty(&wq->pwqs) && WARN_ON(wq->flags & __WQ_ORDERED_EXPLICIT))
		return -EINVAL;
	mutex_guard pool_guard(&wq_pool_mutex);
	pwq = alloc_unbound_pwq(wq, attrs);
	if (!pwq)
		return -ENOMEM;
	copy_workqueue_attrs(wq->unbound_attrs, attrs);
	mutex_guard guard(&wq->mutex);
	link_pwq(pwq, wq);
	old = wq->dfl_pwq;
	rcu_assign_pointer(wq->dfl_pwq, pwq);
	put_pwq_unlocked(old);
	return 0;
}

static int alloc_and_link_pwqs(struct workqueue_struct *wq)
{
	bool highpri = wq->flags & WQ_HIGHPRI;
	int cpu, ret;

	if (!(wq->flags & WQ_UNBOUND)) {
		for_each_possible_cpu(cpu) {
			struct pool_workqueue *pwq = (struct pool_workqueue *)kmem_cache_alloc(pwq_cache, GFP_KERNEL);
			struct worker_pool *cpu_pools = per_cpu(cpu_worker_pools, cpu);

			if (!pwq)
				return -ENOMEM;
			wq->cpu_pwqs[cpu] = pwq;
			init_pwq(pwq, wq, &cpu_pools[highpri]);
			mutex_guard guard(&wq->mutex);
			link_pwq(pwq, wq);
		}
		return 0;
	}
	cpus_read_lock();
	if (wq->flags & __WQ_ORDERED) {
		ret = apply_workqueue_attrs(wq, ordered_wq_attrs[highpri]);
		WARN(!ret && (wq->pwqs.next != &wq->dfl_pwq->pwqs_node || wq->pwqs.prev != &wq->dfl_pwq->pwqs_node),
		     "ordering guarantee broken for workqueue %s\n", wq->name);
	} else {
		ret = apply_workqueue_attrs(wq, unbound_std_wq_attrs[highpri]);
	}
	cpus_read_unlock();
	return ret;
}

static int wq_clamp_max_active(int max_active, unsigned int flags, const char *name)
{
	int lim = flags & WQ_UNBOUND ? max((int)WQ_MAX_ACTIVE, (int)(WQ_MAX_UNBOUND_PER_CPU * cpumask_weight(cpu_possible_mask)))
				     : WQ_MAX_ACTIVE;

	if (max_active < 1 || max_active > lim)
		pr_warn("workqueue: max_active %d requested for %s is out of range, clamping between %d and %d\n",
			max_active, name, 1, lim);
	return clamp(max_active, 1, lim);
}

static int init_rescuer(struct workqueue_struct *wq)
{
	struct worker *rescuer;
	int ret;

	if (!(wq->flags & WQ_MEM_RECLAIM))
		return 0;
	rescuer = alloc_worker(NUMA_NO_NODE);
	if (!rescuer)
		return -ENOMEM;
	rescuer->rescue_wq = wq;
	rescuer->task = kthread_create(rescuer_thread, rescuer, "%s", wq->name);
	if (IS_ERR(rescuer->task)) {
		ret = (int)PTR_ERR(rescuer->task);
		kfree(rescuer);
		return ret;
	}
	wq->rescuer = rescuer;
	kthread_bind_mask(rescuer->task, cpu_possible_mask);
	wake_up_process(rescuer->task);
	return 0;
}

static void wq_register(struct workqueue_struct *wq) __requires(wq_pool_mutex)
{
	struct pool_workqueue *pwq;

	{
		mutex_guard guard(&wq->mutex);
		list_for_each_entry (pwq, &wq->pwqs, pwqs_node)
			pwq_adjust_max_active(pwq);
	}
	list_add_tail_rcu(&wq->list, &workqueues);
}

/* Into storage when given (the system workqueues), else into new memory. */
static struct workqueue_struct *__alloc_workqueue(struct workqueue_struct *storage, unsigned int flags,
						  int max_active, const char *fmt, va_list args)
{
	struct workqueue_struct *wq;

	if ((flags & WQ_UNBOUND) && max_active == 1)
		flags |= __WQ_ORDERED;
	if ((flags & WQ_POWER_EFFICIENT) && wq_power_efficient)
		flags |= WQ_UNBOUND;

	if (storage) {
		wq = storage;
		memset(wq, 0, sizeof(*wq));
	} else {
		wq = (struct workqueue_struct *)kzalloc(sizeof(*wq), GFP_KERNEL);
	}
	if (!wq)
		return nullptr;
	if (flags & WQ_UNBOUND) {
		wq->unbound_attrs = alloc_workqueue_attrs();
		if (!wq->unbound_attrs)
			goto err_free_wq;
	}
	vsnprintf(wq->name, sizeof(wq->name), fmt, args);

	max_active = max_active ?: WQ_DFL_ACTIVE;
	max_active = wq_clamp_max_active(max_active, flags, wq->name);
	wq->flags = flags;
	wq->saved_max_active = max_active;
	mutex_init(&wq->mutex);
	atomic_set(&wq->nr_pwqs_to_flush, 0);
	INIT_LIST_HEAD(&wq->pwqs);
	INIT_LIST_HEAD(&wq->flusher_queue);
	INIT_LIST_HEAD(&wq->flusher_overflow);
	INIT_LIST_HEAD(&wq->maydays);
	INIT_LIST_HEAD(&wq->list);

	if (alloc_and_link_pwqs(wq) < 0)
		goto err_free_pwqs;
	if (wq_online && init_rescuer(wq) < 0)
		goto err_destroy;
	{
		mutex_guard guard(&wq_pool_mutex);
		wq_register(wq);
	}
	return wq;

err_free_pwqs:
	if (!(wq->flags & WQ_UNBOUND)) {
		int cpu;

		for_each_possible_cpu(cpu)
			if (wq->cpu_pwqs[cpu])
				kmem_cache_free(pwq_cache, wq->cpu_pwqs[cpu]);
	}
err_free_wq:
	free_workqueue_attrs(wq->unbound_attrs);
	if (!storage)
		kfree(wq);
	return nullptr;
err_destroy:
	destroy_workqueue(wq);
	return nullptr;
}

struct workqueue_struct *alloc_workqueue(const char *fmt, unsigned int flags, int max_active, ...)
{
	struct workqueue_struct *wq;
	va_list args;

	va_start(args, max_active);
	wq = __alloc_workqueue(nullptr, flags, max_active, fmt, args);
	va_end(args);
	return wq;
}

static struct workqueue_struct *__init alloc_system_workqueue(struct workqueue_struct *storage,
								const char *name, unsigned int flags,
								int max_active, ...)
{
	struct workqueue_struct *wq;
	va_list args;

	va_start(args, max_active);
	wq = __alloc_workqueue(storage, flags, max_active, name, args);
	va_end(args);
	return wq;
}

/* ---- Flushing a workqueue by colours ---- */

static bool flush_workqueue_prep_pwqs(struct workqueue_struct *wq, int flush_color, int work_color)
	__requires(wq->mutex)
{
	bool wait = false;
	struct pool_workqueue *pwq;

	if (flush_color >= 0) {
		WARN_ON_ONCE(atomic_read(&wq->nr_pwqs_to_flush));
		atomic_set(&wq->nr_pwqs_to_flush, 1);
	}
	list_for_each_entry (pwq, &wq->pwqs, pwqs_node) {
		struct worker_pool *pool = pwq->pool;

		raw_spin_lock_irq(&pool->lock);
		if (flush_color >= 0) {
			WARN_ON_ONCE(pwq->flush_color != -1);
			if (pwq->nr_in_flight[flush_color]) {
				pwq->flush_color = flush_color;
				atomic_inc(&wq->nr_pwqs_to_flush);
				wait = true;
			}
		}
		if (work_color >= 0) {
			WARN_ON_ONCE(work_color != work_next_color(pwq->work_color));
			pwq->work_color = work_color;
		}
		raw_spin_unlock_irq(&pool->lock);
	}
	if (flush_color >= 0 && atomic_dec_and_test(&wq->nr_pwqs_to_flush))
		complete(&wq->first_flusher->done);
	return wait;
}

/* The first flusher's colour is done: hand the duty on. */
static void flush_workqueue_cascade(struct workqueue_struct *wq, struct wq_flusher *this_flusher)
	__requires(wq->mutex)
{
	struct wq_flusher *next, *tmp;

	wq->first_flusher = nullptr;
	WARN_ON_ONCE(!list_empty(&this_flusher->list));
	WARN_ON_ONCE(wq->flush_color != this_flusher->flush_color);

	for (;;) {
		list_for_each_entry_safe (next, tmp, &wq->flusher_queue, list) {
			if (next->flush_color != wq->flush_color)
				break;
			list_del_init(&next->list);
			complete(&next->done);
		}
		WARN_ON_ONCE(!list_empty(&wq->flusher_overflow) && wq->flush_color != work_next_color(wq->work_color));
		wq->flush_color = work_next_color(wq->flush_color);

		if (!list_empty(&wq->flusher_overflow)) {
			list_for_each_entry (tmp, &wq->flusher_overflow, list)
				tmp->flush_color = wq->work_color;
			wq->work_color = work_next_color(wq->work_color);
			list_splice_tail_init(&wq->flusher_overflow, &wq->flusher_queue);
			flush_workqueue_prep_pwqs(wq, -1, wq->work_color);
		}
		if (list_empty(&wq->flusher_queue)) {
			WARN_ON_ONCE(wq->flush_color != wq->work_color);
			break;
		}
		WARN_ON_ONCE(wq->flush_color == wq->work_color);
		WARN_ON_ONCE(wq->flush_color != next->flush_color);
		list_del_init(&next->list);
		wq->first_flusher = next;
		if (flush_workqueue_prep_pwqs(wq, wq->flush_color, -1))
			break;
		wq->first_flusher = nullptr;
	}
}

void flush_workqueue(struct workqueue_struct *wq)
{
	struct wq_flusher this_flusher;
	int next_color;

	if (WARN_ON(!wq_online))
		return;
	INIT_LIST_HEAD(&this_flusher.list);
	this_flusher.flush_color = -1;
	init_completion(&this_flusher.done);

	{
		mutex_guard guard(&wq->mutex);

		next_color = work_next_color(wq->work_color);
		if (next_color != wq->flush_color) {
			WARN_ON_ONCE(!list_empty(&wq->flusher_overflow));
			this_flusher.flush_color = wq->work_color;
			wq->work_color = next_color;
			if (!wq->first_flusher) {
				WARN_ON_ONCE(wq->flush_color != this_flusher.flush_color);
				wq->first_flusher = &this_flusher;
				if (!flush_workqueue_prep_pwqs(wq, wq->flush_color, wq->work_color)) {
					/* Nothing in flight of that colour. */
					wq->flush_color = next_color;
					wq->first_flusher = nullptr;
					return;
				}
			} else {
				WARN_ON_ONCE(wq->flush_color == this_flusher.flush_color);
				list_add_tail(&this_flusher.list, &wq->flusher_queue);
				flush_workqueue_prep_pwqs(wq, -1, wq->work_color);
			}
		} else {
			/* Every colour is taken: wait for one. */
			list_add_tail(&this_flusher.list, &wq->flusher_overflow);
		}
		check_flush_dependency(wq, nullptr);
	}

	wait_for_completion(&this_flusher.done);

	if (READ_ONCE(wq->first_flusher) != &this_flusher)
		return;
	mutex_guard guard(&wq->mutex);
	if (wq->first_flusher != &this_flusher)
		return;
	flush_workqueue_cascade(wq, &this_flusher);
}

void drain_workqueue(struct workqueue_struct *wq)
{
	unsigned int flush_cnt = 0;
	struct pool_workqueue *pwq;

	{
		mutex_guard guard(&wq->mutex);
		if (!wq->nr_drainers++)
			wq->flags |= __WQ_DRAINING;
	}
reflush:
	flush_workqueue(wq);
	{
		mutex_guard guard(&wq->mutex);
		list_for_each_entry (pwq, &wq->pwqs, pwqs_node) {
			bool drained;

			raw_spin_lock_irq(&pwq->pool->lock);
			drained = !pwq->nr_active && list_empty(&pwq->delayed_works);
			raw_spin_unlock_irq(&pwq->pool->lock);
			if (drained)
				continue;
			if (++flush_cnt == 10 || (flush_cnt % 100 == 0 && flush_cnt <= 1000))
				pr_warn("workqueue %s: drain_workqueue() isn't complete after %u tries\n", wq->name,
					flush_cnt);
			goto reflush_unlocked;
		}
		if (!--wq->nr_drainers)
			wq->flags &= ~__WQ_DRAINING;
		return;
	}
reflush_unlocked:
	goto reflush;
}

static void show_pwq(struct pool_workqueue *pwq);

static bool pwq_busy(struct pool_workqueue *pwq)
{
	for (int i = 0; i < WORK_NR_COLORS; i++)
		if (pwq->nr_in_flight[i])
			return true;
	if (pwq != pwq->wq->dfl_pwq && pwq->refcnt > 1)
		return true;
	if (pwq->nr_active || !list_empty(&pwq->delayed_works))
		return true;
	return false;
}

/* The busy check of destroy, under both workqueue mutexes: true when it may go on. */
static bool destroy_workqueue_check(struct workqueue_struct *wq) __requires(wq_pool_mutex)
{
	struct pool_workqueue *pwq;
	mutex_guard guard(&wq->mutex);

	list_for_each_entry (pwq, &wq->pwqs, pwqs_node) {
		bool busy;

		raw_spin_lock_irq(&pwq->pool->lock);
		busy = pwq_busy(pwq);
		if (busy) {
			pr_warn("%s: %s has the following busy pwq\n", "destroy_workqueue", wq->name);
			show_pwq(pwq);
		}
		raw_spin_unlock_irq(&pwq->pool->lock);
		if (busy)
			return false;
	}
	list_del_rcu(&wq->list);
	return true;
}

void destroy_workqueue(struct workqueue_struct *wq)
{
	bool ok;

	drain_workqueue(wq);
	if (wq->rescuer) {
		struct worker *rescuer = wq->rescuer;

		raw_spin_lock_irq(&wq_mayday_lock);
		wq->rescuer = nullptr;
		raw_spin_unlock_irq(&wq_mayday_lock);
		kthread_stop(rescuer->task);
		kfree(rescuer);
	}
	{
		mutex_guard guard(&wq_pool_mutex);
		ok = destroy_workqueue_check(wq);
	}
	if (!ok) {
		show_workqueue_state();
		return;
	}
	if (!(wq->flags & WQ_UNBOUND)) {
		call_rcu(&wq->rcu, rcu_free_wq);
	} else {
		struct pool_workqueue *pwq = wq->dfl_pwq;

		wq->dfl_pwq = nullptr;
		/* The workqueue goes with its last pool workqueue. */
		put_pwq_unlocked(pwq);
	}
}

void workqueue_set_max_active(struct workqueue_struct *wq, int max_active)
{
	struct pool_workqueue *pwq;

	if (WARN_ON(wq->flags & __WQ_ORDERED_EXPLICIT))
		return;
	max_active = wq_clamp_max_active(max_active, wq->flags, wq->name);
	mutex_guard guard(&wq->mutex);
	wq->flags &= ~__WQ_ORDERED;
	wq->saved_max_active = max_active;
	list_for_each_entry (pwq, &wq->pwqs, pwqs_node)
		pwq_adjust_max_active(pwq);
}

bool workqueue_congested(int cpu, struct workqueue_struct *wq)
{
	struct pool_workqueue *pwq;
	bool ret;

	rcu_read_lock();
	if (cpu == WORK_CPU_UNBOUND)
		cpu = smp_processor_id();
	if (!(wq->flags & WQ_UNBOUND))
		pwq = wq->cpu_pwqs[cpu];
	else
		pwq = rcu_dereference(wq->dfl_pwq);
	ret = !list_empty(&pwq->delayed_works);
	rcu_read_unlock();
	return ret;
}

void freeze_workqueues_begin(void)
{
	struct workqueue_struct *wq;
	struct pool_workqueue *pwq;

	mutex_guard guard(&wq_pool_mutex);
	WARN_ON_ONCE(workqueue_freezing);
	WRITE_ONCE(workqueue_freezing, true);
	list_for_each_entry (wq, &workqueues, list) {
		mutex_guard wq_guard(&wq->mutex);
		list_for_each_entry (pwq, &wq->pwqs, pwqs_node)
			pwq_adjust_max_active(pwq);
	}
}

bool freeze_workqueues_busy(void)
{
	bool busy = false;
	struct workqueue_struct *wq;
	struct pool_workqueue *pwq;

	mutex_guard guard(&wq_pool_mutex);
	WARN_ON_ONCE(!workqueue_freezing);
	list_for_each_entry (wq, &workqueues, list) {
		if (!(wq->flags & WQ_FREEZABLE))
			continue;
		rcu_read_lock();
		list_for_each_entry_rcu (pwq, &wq->pwqs, pwqs_node) {
			WARN_ON_ONCE(pwq->nr_active < 0);
			if (pwq->nr_active) {
				busy = true;
				break;
			}
		}
		rcu_read_unlock();
		if (busy)
			break;
	}
	return busy;
}

void thaw_workqueues(void)
{
	struct workqueue_struct *wq;
	struct pool_workqueue *pwq;

	mutex_guard guard(&wq_pool_mutex);
	if (!workqueue_freezing)
		return;
	WRITE_ONCE(workqueue_freezing, false);
	list_for_each_entry (wq, &workqueues, list) {
		mutex_guard wq_guard(&wq->mutex);
		list_for_each_entry (pwq, &wq->pwqs, pwqs_node)
			pwq_adjust_max_active(pwq);
	}
}

/* ---- Diagnostics ---- */

static void pr_cont_work(bool comma, struct work_struct *work)
{
	if (work->func == wq_barrier_func) {
		struct wq_barrier *barr = container_of(work, struct wq_barrier, work);

		pr_cont("%s BAR(%d)", comma ? "," : "", barr->task->pid);
	} else {
		pr_cont("%s %ps", comma ? "," : "", (void *)work->func);
	}
}

/* Pool lock held. */
static void show_pwq(struct pool_workqueue *pwq)
{
	struct worker_pool *pool = pwq->pool;
	struct work_struct *work;
	struct worker *worker;
	bool has_in_flight = false, has_pending = false;
	int bkt;

	pr_info("  pwq %d:", pool->id);
	pr_cont(" cpus=%*pbl", nr_cpu_ids, cpumask_bits(&pool->attrs->cpumask));
	pr_cont(" flags=0x%x nice=%d", pool->flags, pool->attrs->nice);
	pr_cont(" active=%d/%d refcnt=%d%s\n", pwq->nr_active, pwq->max_active, pwq->refcnt,
		!list_empty(&pwq->mayday_node) ? " MAYDAY" : "");

	for (bkt = 0; bkt < (1 << BUSY_WORKER_HASH_ORDER); bkt++)
		hlist_for_each_entry (worker, &pool->busy_hash[bkt], hentry)
			if (worker->current_pwq == pwq)
				has_in_flight = true;
	if (has_in_flight) {
		bool comma = false;

		pr_info("    in-flight:");
		for (bkt = 0; bkt < (1 << BUSY_WORKER_HASH_ORDER); bkt++) {
			hlist_for_each_entry (worker, &pool->busy_hash[bkt], hentry) {
				if (worker->current_pwq != pwq)
					continue;
				pr_cont("%s %d%s:%ps", comma ? "," : "", worker->task->pid,
					worker->rescue_wq ? "(RESCUER)" : "", (void *)worker->current_func);
				list_for_each_entry (work, &worker->scheduled, entry)
					pr_cont_work(false, work);
				comma = true;
			}
		}
		pr_cont("\n");
	}
	list_for_each_entry (work, &pool->worklist, entry)
		if (get_work_pwq(work) == pwq)
			has_pending = true;
	if (has_pending) {
		bool comma = false;

		pr_info("    pending:");
		list_for_each_entry (work, &pool->worklist, entry) {
			if (get_work_pwq(work) != pwq)
				continue;
			pr_cont_work(comma, work);
			comma = !(atomic_long_read(&work->data) & WORK_STRUCT_LINKED);
		}
		pr_cont("\n");
	}
	if (!list_empty(&pwq->delayed_works)) {
		bool comma = false;

		pr_info("    delayed:");
		list_for_each_entry (work, &pwq->delayed_works, entry) {
			pr_cont_work(comma, work);
			comma = !(atomic_long_read(&work->data) & WORK_STRUCT_LINKED);
		}
		pr_cont("\n");
	}
}

static void show_pool(struct worker_pool *pool)
{
	struct worker *worker;
	bool first = true;
	unsigned long flags;

	raw_spin_lock_irqsave(&pool->lock, flags);
	if (pool->nr_workers == pool->nr_idle) {
		raw_spin_unlock_irqrestore(&pool->lock, flags);
		return;
	}
	pr_info("pool %d:", pool->id);
	pr_cont(" cpus=%*pbl", nr_cpu_ids, cpumask_bits(&pool->attrs->cpumask));
	pr_cont(" hung=%lus workers=%d", (jiffies - pool->watchdog_ts) / HZ, pool->nr_workers);
	if (pool->manager)
		pr_cont(" manager: %d", pool->manager->task->pid);
	list_for_each_entry (worker, &pool->idle_list, entry) {
		pr_cont(" %s%d", first ? "idle: " : "", worker->task->pid);
		first = false;
	}
	pr_cont("\n");
	raw_spin_unlock_irqrestore(&pool->lock, flags);
}

void show_workqueue_state(void)
{
	struct workqueue_struct *wq;
	struct pool_workqueue *pwq;
	unsigned long flags;
	int cpu;

	rcu_read_lock();
	pr_info("Showing busy workqueues and worker pools:\n");
	list_for_each_entry_rcu (wq, &workqueues, list) {
		bool idle = true;

		list_for_each_entry_rcu (pwq, &wq->pwqs, pwqs_node) {
			if (pwq->nr_active || !list_empty(&pwq->delayed_works)) {
				idle = false;
				break;
			}
		}
		if (idle)
			continue;
		pr_info("workqueue %s: flags=0x%x\n", wq->name, wq->flags);
		list_for_each_entry_rcu (pwq, &wq->pwqs, pwqs_node) {
			raw_spin_lock_irqsave(&pwq->pool->lock, flags);
			if (pwq->nr_active || !list_empty(&pwq->delayed_works))
				show_pwq(pwq);
			raw_spin_unlock_irqrestore(&pwq->pool->lock, flags);
		}
	}
	for_each_possible_cpu(cpu) {
		struct worker_pool *pool;

		for_each_cpu_worker_pool(pool, cpu)
			show_pool(pool);
	}
	struct worker_pool *upool;
	list_for_each_entry (upool, &unbound_pools, unbound_node)
		show_pool(upool);
	rcu_read_unlock();
}

unsigned long workqueue_pending_items(void)
{
	struct workqueue_struct *wq;
	struct pool_workqueue *pwq;
	unsigned long n = 0;

	rcu_read_lock();
	list_for_each_entry_rcu (wq, &workqueues, list) {
		list_for_each_entry_rcu (pwq, &wq->pwqs, pwqs_node) {
			for (int i = 0; i < WORK_NR_COLORS; i++)
				n += (unsigned long)READ_ONCE(pwq->nr_in_flight[i]);
		}
	}
	rcu_read_unlock();
	return n;
}

void wq_worker_comm(char *buf, size_t size, struct task_struct *task)
{
	size_t off;

	strscpy(buf, task->comm, size);
	off = strlen(buf);
	mutex_guard guard(&wq_pool_attach_mutex);
	if (task->flags & PF_WQ_WORKER) {
		struct worker *worker = (struct worker *)kthread_data(task);
		struct worker_pool *pool = worker->pool;

		if (pool) {
			raw_spin_lock_irq(&pool->lock);
			if (worker->desc[0] != '\0') {
				if (worker->current_work)
					scnprintf(buf + off, size - off, "+%s", worker->desc);
				else
					scnprintf(buf + off, size - off, "-%s", worker->desc);
			}
			raw_spin_unlock_irq(&pool->lock);
		}
	}
}

void print_worker_info(const char *log_lvl, struct task_struct *task)
{
	work_func_t *fn = nullptr;
	char name[WQ_NAME_LEN] = {};
	char desc[WORKER_DESC_LEN] = {};
	struct pool_workqueue *pwq = nullptr;
	struct workqueue_struct *wq = nullptr;
	struct worker *worker;

	if (!(task->flags & PF_WQ_WORKER))
		return;
	worker = (struct worker *)kthread_data(task);
	/* The task may be in any state: read what can be read. */
	probe_kernel_read(&fn, &worker->current_func, sizeof(fn));
	probe_kernel_read(&pwq, &worker->current_pwq, sizeof(pwq));
	if (pwq)
		probe_kernel_read(&wq, &pwq->wq, sizeof(wq));
	if (wq)
		probe_kernel_read(name, wq->name, sizeof(name) - 1);
	probe_kernel_read(desc, worker->desc, sizeof(desc) - 1);
	if (fn || name[0] || desc[0]) {
		printk("%sWorkqueue: %s %ps", log_lvl, name, (void *)fn);
		if (strcmp(name, desc))
			pr_cont(" (%s)", desc);
		pr_cont("\n");
	}
}

/* ---- Start-up and CPU hot-plug ---- */

int workqueue_prepare_cpu(unsigned int cpu)
{
	struct worker_pool *pool;

	for_each_cpu_worker_pool(pool, cpu) {
		if (pool->nr_workers)
			continue;
		if (!create_worker(pool))
			return -ENOMEM;
	}
	return 0;
}

int workqueue_online_cpu(unsigned int cpu)
{
	struct worker_pool *pool;

	mutex_guard guard(&wq_pool_mutex);
	for_each_cpu_worker_pool(pool, cpu) {
		mutex_guard attach(&wq_pool_attach_mutex);
		raw_spin_lock_irq(&pool->lock);
		pool->flags &= ~POOL_DISASSOCIATED;
		raw_spin_unlock_irq(&pool->lock);
	}
	return 0;
}

int workqueue_offline_cpu(unsigned int cpu)
{
	struct worker_pool *pool;

	for_each_cpu_worker_pool(pool, cpu) {
		mutex_guard attach(&wq_pool_attach_mutex);
		raw_spin_lock_irq(&pool->lock);
		pool->flags |= POOL_DISASSOCIATED;
		raw_spin_unlock_irq(&pool->lock);
	}
	return 0;
}

void __init workqueue_init_early(void)
{
	int std_nice[NR_STD_WORKER_POOLS] = {0, HIGHPRI_NICE_LEVEL};
	int i, cpu;

	cpumask_copy(&wq_unbound_cpumask, housekeeping_cpumask(HK_FLAG_DOMAIN));
	pwq_cache = kmem_cache_create("pool_workqueue", sizeof(struct pool_workqueue),
				      sizeof(struct pool_workqueue), SLABF_PANIC, nullptr);

	for_each_possible_cpu(cpu) {
		struct worker_pool *pool;

		i = 0;
		for_each_cpu_worker_pool(pool, cpu) {
			BUG_ON(init_worker_pool(pool));
			pool->cpu = cpu;
			cpumask_copy(&pool->attrs->cpumask, cpumask_of(cpu));
			pool->attrs->nice = std_nice[i++];
			pool->node = NUMA_NO_NODE;
			mutex_guard guard(&wq_pool_mutex);
			BUG_ON(worker_pool_assign_id(pool));
		}
	}
	for (i = 0; i < NR_STD_WORKER_POOLS; i++) {
		struct workqueue_attrs *attrs;

		BUG_ON(!(attrs = alloc_workqueue_attrs()));
		attrs->nice = std_nice[i];
		unbound_std_wq_attrs[i] = attrs;
		BUG_ON(!(attrs = alloc_workqueue_attrs()));
		attrs->nice = std_nice[i];
		attrs->no_numa = true;
		ordered_wq_attrs[i] = attrs;
	}

	BUG_ON(!alloc_system_workqueue(system_wq, "events", 0, 0));
	BUG_ON(!alloc_system_workqueue(system_highpri_wq, "events_highpri", WQ_HIGHPRI, 0));
	BUG_ON(!alloc_system_workqueue(system_long_wq, "events_long", 0, 0));
	BUG_ON(!alloc_system_workqueue(system_unbound_wq, "events_unbound", WQ_UNBOUND, WQ_UNBOUND_MAX_ACTIVE));
	BUG_ON(!alloc_system_workqueue(system_freezable_wq, "events_freezable", WQ_FREEZABLE, 0));
	BUG_ON(!alloc_system_workqueue(system_power_efficient_wq, "events_power_efficient",
				       WQ_POWER_EFFICIENT, 0));
	BUG_ON(!alloc_system_workqueue(system_freezable_power_efficient_wq,
				       "events_freezable_power_efficient", WQ_FREEZABLE | WQ_POWER_EFFICIENT, 0));

	/* What was queued before the queues existed goes onto them now. */
	unsigned long flags;
	local_irq_save(flags);
	WRITE_ONCE(wq_early_done, true);
	for (i = 0; i < wq_nr_early_works; i++)
		__queue_work(wq_early_works[i].cpu, wq_early_works[i].wq, wq_early_works[i].work);
	wq_nr_early_works = 0;
	local_irq_restore(flags);
}

void __init workqueue_init(void)
{
	struct workqueue_struct *wq;
	struct worker_pool *pool;
	int cpu;

	{
		mutex_guard guard(&wq_pool_mutex);
		for_each_possible_cpu(cpu) {
			for_each_cpu_worker_pool(pool, cpu)
				pool->node = NUMA_NO_NODE;
		}
		list_for_each_entry (wq, &workqueues, list)
			WARN(init_rescuer(wq), "workqueue: failed to create early rescuer for %s", wq->name);
	}

	/* Workers for the CPUs that are up, and for every unbound pool so far. */
	for_each_online_cpu(cpu) {
		for_each_cpu_worker_pool(pool, cpu) {
			pool->flags &= ~POOL_DISASSOCIATED;
			BUG_ON(!create_worker(pool));
		}
	}
	list_for_each_entry (pool, &unbound_pools, unbound_node)
		BUG_ON(!create_worker(pool));
	wq_online = true;
}
