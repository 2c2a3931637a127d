/*
 * Work queues for the host tests, which have no worker threads: each queue is a list of pending
 * items, run in order at the flush points. One item runs at a time; the
 * running item is recorded so that cancel_work_sync on another thread
 * waits for it.
 */
#include <vemro/workqueue.h>
#include <vemro/spinlock.h>
#include <vemro/slab.h>
#include <vemro/string.h>
#include <vemro/kernel.h>

struct workqueue_struct {
	struct list_head works;
	unsigned int flags;
	int max_active;
	bool allocated;
	char name[40];
};

static DEFINE_RAW_SPINLOCK(wq_lock);
static struct work_struct *wq_running __guarded_by(wq_lock);
static unsigned long wq_nr_pending __guarded_by(wq_lock);

#define STATIC_WQ(var, n, f)                                                    \
	static struct workqueue_struct var##_struct = {                        \
		{&var##_struct.works, &var##_struct.works}, (f), 0, false, n}; \
	struct workqueue_struct *var = &var##_struct

STATIC_WQ(system_wq, "events", 0);
STATIC_WQ(system_highpri_wq, "events_highpri", WQ_HIGHPRI);
STATIC_WQ(system_long_wq, "events_long", 0);
STATIC_WQ(system_unbound_wq, "events_unbound", WQ_UNBOUND);
STATIC_WQ(system_freezable_wq, "events_freezable", WQ_FREEZABLE);
STATIC_WQ(system_power_efficient_wq, "events_power_efficient", WQ_POWER_EFFICIENT);
STATIC_WQ(system_freezable_power_efficient_wq, "events_freezable_power_efficient",
	  WQ_FREEZABLE | WQ_POWER_EFFICIENT);

static bool test_and_set_pending(struct work_struct *work)
{
	return __atomic_fetch_or(&work->data.counter, 1L << WORK_STRUCT_PENDING_BIT,
				 __ATOMIC_ACQ_REL) & (1L << WORK_STRUCT_PENDING_BIT);
}

static void clear_pending(struct work_struct *work)
{
	__atomic_fetch_and(&work->data.counter, ~(1L << WORK_STRUCT_PENDING_BIT), __ATOMIC_RELEASE);
}

struct workqueue_struct *alloc_workqueue(const char *fmt, unsigned int flags, int max_active, ...)
{
	struct workqueue_struct *wq = (struct workqueue_struct *)kzalloc(sizeof(*wq), GFP_KERNEL);
	va_list args;

	if (!wq)
		return nullptr;
	va_start(args, max_active);
	vsnprintf(wq->name, sizeof(wq->name), fmt, args);
	va_end(args);
	INIT_LIST_HEAD(&wq->works);
	wq->flags = flags;
	wq->max_active = max_active;
	wq->allocated = true;
	return wq;
}

void destroy_workqueue(struct workqueue_struct *wq)
{
	if (!wq)
		return;
	flush_workqueue(wq);
	if (wq->allocated)
		kfree(wq);
}

static void enqueue(struct workqueue_struct *wq, struct work_struct *work)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&wq_lock, flags);
	list_add_tail(&work->entry, &wq->works);
	wq_nr_pending++;
	raw_spin_unlock_irqrestore(&wq_lock, flags);
}

bool queue_work_on(int cpu, struct workqueue_struct *wq, struct work_struct *work)
{
	if (test_and_set_pending(work))
		return false;
	enqueue(wq, work);
	return true;
}

bool queue_delayed_work_on(int cpu, struct workqueue_struct *wq, struct delayed_work *dwork,
			   unsigned long delay)
{
	if (test_and_set_pending(&dwork->work))
		return false;
	dwork->wq = wq;
	dwork->cpu = cpu;
	enqueue(wq, &dwork->work);
	return true;
}

bool mod_delayed_work_on(int cpu, struct workqueue_struct *wq, struct delayed_work *dwork,
			 unsigned long delay)
{
	bool was_pending = cancel_delayed_work(dwork);
	queue_delayed_work_on(cpu, wq, dwork, delay);
	return was_pending;
}

/* Takes a queued item off its list; true when it was queued. */
static bool dequeue(struct work_struct *work)
{
	unsigned long flags;
	bool queued = false;

	raw_spin_lock_irqsave(&wq_lock, flags);
	if (work_pending(work) && !list_empty(&work->entry)) {
		list_del_init(&work->entry);
		wq_nr_pending--;
		queued = true;
	}
	raw_spin_unlock_irqrestore(&wq_lock, flags);
	return queued;
}

static void run_one(struct work_struct *work)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&wq_lock, flags);
	wq_running = work;
	raw_spin_unlock_irqrestore(&wq_lock, flags);
	/* Cleared first: the function may queue its item again. */
	clear_pending(work);
	work->func(work);
	raw_spin_lock_irqsave(&wq_lock, flags);
	wq_running = nullptr;
	raw_spin_unlock_irqrestore(&wq_lock, flags);
}

static void wait_running(struct work_struct *work)
{
	for (;;) {
		unsigned long flags;
		bool busy;

		raw_spin_lock_irqsave(&wq_lock, flags);
		busy = wq_running == work;
		raw_spin_unlock_irqrestore(&wq_lock, flags);
		if (!busy)
			return;
		cpu_relax();
	}
}

bool flush_work(struct work_struct *work)
{
	if (dequeue(work)) {
		run_one(work);
		return true;
	}
	wait_running(work);
	return false;
}

bool flush_delayed_work(struct delayed_work *dwork)
{
	return flush_work(&dwork->work);
}

void flush_workqueue(struct workqueue_struct *wq)
{
	for (;;) {
		struct work_struct *work = nullptr;
		unsigned long flags;

		raw_spin_lock_irqsave(&wq_lock, flags);
		if (!list_empty(&wq->works)) {
			work = list_first_entry(&wq->works, struct work_struct, entry);
			list_del_init(&work->entry);
			wq_nr_pending--;
		}
		raw_spin_unlock_irqrestore(&wq_lock, flags);
		if (!work)
			return;
		run_one(work);
	}
}

bool cancel_work_sync(struct work_struct *work)
{
	bool was_queued = dequeue(work);

	if (was_queued)
		clear_pending(work);
	wait_running(work);
	return was_queued;
}

bool cancel_delayed_work(struct delayed_work *dwork)
{
	bool was_queued = dequeue(&dwork->work);

	if (was_queued)
		clear_pending(&dwork->work);
	return was_queued;
}

bool cancel_delayed_work_sync(struct delayed_work *dwork)
{
	return cancel_work_sync(&dwork->work);
}

unsigned long workqueue_pending_items(void)
{
	unsigned long flags, n;

	raw_spin_lock_irqsave(&wq_lock, flags);
	n = wq_nr_pending;
	raw_spin_unlock_irqrestore(&wq_lock, flags);
	return n;
}

/* The queues are not per CPU here: a CPU coming or going changes nothing. */
int workqueue_prepare_cpu(unsigned int cpu) { return 0; }
int workqueue_online_cpu(unsigned int cpu) { return 0; }
int workqueue_offline_cpu(unsigned int cpu) { return 0; }
