/*
 * Work items: functions queued to run later in process context.
 *
 * Until worker threads exist, queued work waits on its queue and runs at
 * an explicit point: flush_work, flush_delayed_work, flush_workqueue or
 * cancel_work_sync's wait. Work never runs inside the call that queues
 * it, so a caller may queue work while holding locks the work takes.
 * Delays are not timed: a delayed item is due at the next flush.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/atomic.h>
#include <vemro/list.h>

struct work_struct;
typedef void (*work_func_t)(struct work_struct *work);

struct workqueue_struct;

#define WORK_STRUCT_PENDING_BIT 0
#define WORK_CPU_UNBOUND 512

struct work_struct {
	atomic_long_t data;
	struct list_head entry;
	work_func_t func;
};

struct delayed_work {
	struct work_struct work;
	unsigned long delay;
	struct workqueue_struct *wq;
	int cpu;
};

/* Workqueue flags. */
enum {
	WQ_UNBOUND = 1 << 1,
	WQ_FREEZABLE = 1 << 2,
	WQ_MEM_RECLAIM = 1 << 3,
	WQ_HIGHPRI = 1 << 4,
	WQ_CPU_INTENSIVE = 1 << 5,
	WQ_SYSFS = 1 << 6,
	WQ_POWER_EFFICIENT = 1 << 7,
};

#define __WORK_INITIALIZER(n, f) {ATOMIC_LONG_INIT(0), {&(n).entry, &(n).entry}, (f)}
#define DECLARE_WORK(n, f) struct work_struct n = __WORK_INITIALIZER(n, f)
#define DECLARE_DELAYED_WORK(n, f) \
	struct delayed_work n = {__WORK_INITIALIZER((n).work, (f)), 0, nullptr, 0}

static inline void INIT_WORK(struct work_struct *work, work_func_t func)
{
	atomic_long_set(&work->data, 0);
	INIT_LIST_HEAD(&work->entry);
	work->func = func;
}

static inline void INIT_DELAYED_WORK(struct delayed_work *dwork, work_func_t func)
{
	INIT_WORK(&dwork->work, func);
	dwork->delay = 0;
	dwork->wq = nullptr;
	dwork->cpu = 0;
}
#define INIT_DEFERRABLE_WORK INIT_DELAYED_WORK

static inline struct delayed_work *to_delayed_work(struct work_struct *work)
{
	return container_of(work, struct delayed_work, work);
}

static inline bool work_pending(const struct work_struct *work)
{
	return atomic_long_read(&work->data) & (1UL << WORK_STRUCT_PENDING_BIT);
}
#define delayed_work_pending(dw) work_pending(&(dw)->work)

__BEGIN_DECLS
extern struct workqueue_struct *system_wq;
extern struct workqueue_struct *system_highpri_wq;
extern struct workqueue_struct *system_long_wq;
extern struct workqueue_struct *system_unbound_wq;
extern struct workqueue_struct *system_freezable_wq;
extern struct workqueue_struct *system_power_efficient_wq;
extern struct workqueue_struct *system_freezable_power_efficient_wq;

/* A new queue named by the format; null when out of memory. May sleep. */
struct workqueue_struct *alloc_workqueue(const char *fmt, unsigned int flags, int max_active, ...)
	__printf(1, 4);
/* Runs what is still queued, then frees the queue. */
void destroy_workqueue(struct workqueue_struct *wq);

/* False when the item was already pending. Any context. */
bool queue_work_on(int cpu, struct workqueue_struct *wq, struct work_struct *work);
bool queue_delayed_work_on(int cpu, struct workqueue_struct *wq, struct delayed_work *dwork,
			   unsigned long delay);
bool mod_delayed_work_on(int cpu, struct workqueue_struct *wq, struct delayed_work *dwork,
			 unsigned long delay);
/* Wait for the item (run it now if queued); true when there was something to wait for. */
bool flush_work(struct work_struct *work);
bool flush_delayed_work(struct delayed_work *dwork);
/* Runs everything queued on wq, including what those items queue there. */
void flush_workqueue(struct workqueue_struct *wq);
/* Take the item off its queue without running it; wait for a running instance. */
bool cancel_work_sync(struct work_struct *work);
bool cancel_delayed_work(struct delayed_work *dwork);
bool cancel_delayed_work_sync(struct delayed_work *dwork);
/* Items queued and not yet run, on every queue. */
unsigned long workqueue_pending_items(void);
/* A worker of a pool is going to sleep, or runs again; from the scheduler. */
struct task_struct;
void wq_worker_sleeping(struct task_struct *task);
void wq_worker_running(struct task_struct *task);
__END_DECLS

static inline bool queue_work(struct workqueue_struct *wq, struct work_struct *work)
{
	return queue_work_on(WORK_CPU_UNBOUND, wq, work);
}
static inline bool queue_delayed_work(struct workqueue_struct *wq, struct delayed_work *dwork,
				      unsigned long delay)
{
	return queue_delayed_work_on(WORK_CPU_UNBOUND, wq, dwork, delay);
}
static inline bool mod_delayed_work(struct workqueue_struct *wq, struct delayed_work *dwork,
				    unsigned long delay)
{
	return mod_delayed_work_on(WORK_CPU_UNBOUND, wq, dwork, delay);
}
static inline bool schedule_work(struct work_struct *work) { return queue_work(system_wq, work); }
static inline bool schedule_work_on(int cpu, struct work_struct *work)
{
	return queue_work_on(cpu, system_wq, work);
}
static inline bool schedule_delayed_work(struct delayed_work *dwork, unsigned long delay)
{
	return queue_delayed_work(system_wq, dwork, delay);
}
static inline void flush_scheduled_work(void) { flush_workqueue(system_wq); }
