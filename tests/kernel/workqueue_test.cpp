/*
 * Work items on worker threads: the workers and their names, max_active
 * and its clamp, flushes by colour with more flushers than colours,
 * delayed items, re-queueing from the item itself, draining, and
 * asynchronous calls waited for by cookie.
 */
#include <vtest.h>
#include <vemro/workqueue.h>
#include <vemro/async.h>
#include <vemro/completion.h>
#include <vemro/delay.h>
#include <vemro/string.h>
#include <vemro/sched.h>
#include <vemro/kernel.h>
#include "sched_test_helpers.h"

namespace {

struct named_work {
	struct work_struct work;
	char comm[TASK_COMM_LEN];
	struct work_struct *seen_current;
};

void record_worker(struct work_struct *w)
{
	named_work *nw = container_of(w, named_work, work);

	strscpy(nw->comm, current->comm, sizeof(nw->comm));
	nw->seen_current = current_work();
}

VTEST(workqueue, items_run_on_named_workers)
{
	static named_work n, h, u;
	struct {
		struct workqueue_struct *wq;
		named_work *nw;
		const char *prefix;
		bool highpri;
	} rows[] = {
		{system_wq, &n, "kworker/0:", false},
		{system_highpri_wq, &h, "kworker/0:", true},
		{system_unbound_wq, &u, "kworker/u", false},
	};
	for (auto &r : rows) {
		INIT_WORK(&r.nw->work, record_worker);
		r.nw->comm[0] = 0;
		VEXPECT_TRUE(queue_work_on(0, r.wq, &r.nw->work));
		VEXPECT_TRUE(flush_work(&r.nw->work) || r.nw->comm[0]);
		VEXPECT_EQ(0, strncmp(r.nw->comm, r.prefix, strlen(r.prefix))) << r.nw->comm;
		size_t len = strlen(r.nw->comm);
		VEXPECT_EQ(r.highpri, len > 0 && r.nw->comm[len - 1] == 'H') << r.nw->comm;
		VEXPECT_TRUE(r.nw->seen_current == &r.nw->work);
	}
	VEXPECT_TRUE(current_work() == nullptr);
}

int active, max_seen, ran, started;
DECLARE_COMPLETION(gate);
DECLARE_COMPLETION(hold);

/* The first item sleeps until the test lets it go; the others only count. */
void sleepy(struct work_struct *w)
{
	bool first = started++ == 0;

	if (++active > max_seen)
		max_seen = active;
	if (first)
		wait_for_completion(&hold);
	active--;
	ran++;
}

void run_with_first_held(struct workqueue_struct *wq, struct work_struct *items, int n, bool parallel)
{
	active = max_seen = ran = started = 0;
	reinit_completion(&hold);
	for (int i = 0; i < n; i++)
		queue_work(wq, &items[i]);
	/* Give the pool a chance to start the rest while the first sleeps. */
	for (int i = 0; i < 2000 && READ_ONCE(ran) < n - 1; i++)
		yield();
	/* A new worker may take longer to start on a slow machine: wait for it where it is due. */
	for (int i = 0; i < 250 && parallel && READ_ONCE(ran) < n - 1; i++)
		msleep(4);
	complete(&hold);
	flush_workqueue(wq);
}

VTEST(workqueue, max_active_limits_and_clamps)
{
	static struct work_struct items[4];
	struct workqueue_struct *one = alloc_workqueue("wqtest_one", 0, 1);
	/* Out of range: clamped, with the warning, and usable. */
	struct workqueue_struct *big = alloc_workqueue("wqtest_big", 0, 1000);

	VASSERT_TRUE(one && big);
	for (auto &w : items)
		INIT_WORK(&w, sleepy);
	run_with_first_held(one, items, 4, false);
	VEXPECT_EQ(4, ran);
	VEXPECT_EQ(1, max_seen) << "two items of a max_active 1 queue ran at once";

	/* Without the limit, a sleeping item lets the next start on another worker. */
	run_with_first_held(big, items, 4, true);
	VEXPECT_EQ(4, ran);
	VEXPECT_GT(max_seen, 1);
	destroy_workqueue(one);
	destroy_workqueue(big);
}

struct flusher {
	struct ktest_thread t;
	struct work_struct work;
	volatile bool item_done;
	volatile bool item_done_at_return;
};

flusher flushers[15];
struct workqueue_struct *colour_wq;
struct work_struct blocker;

void block_on_gate(struct work_struct *w)
{
	wait_for_completion(&gate);
}

void mark_done(struct work_struct *w)
{
	container_of(w, flusher, work)->item_done = true;
}

int flush_thread(void *arg)
{
	flusher *f = (flusher *)arg;

	queue_work(colour_wq, &f->work);
	flush_workqueue(colour_wq);
	f->item_done_at_return = f->item_done;
	return 0;
}

/*
 * Fifteen flushers on a blocked queue: fourteen take flush colours, the
 * fifteenth waits for a free one; all return once what was queued before
 * each of them has run.
 */
VTEST(workqueue, fifteen_concurrent_flushes)
{
	colour_wq = alloc_workqueue("wqtest_colour", 0, 1);
	VASSERT_TRUE(colour_wq != nullptr);
	reinit_completion(&gate);
	INIT_WORK(&blocker, block_on_gate);
	queue_work(colour_wq, &blocker);
	for (auto &f : flushers) {
		f.item_done = false;
		f.item_done_at_return = false;
		INIT_WORK(&f.work, mark_done);
		VASSERT_TRUE(ktest_thread_start(&f.t, flush_thread, &f, "wq_flusher"));
	}
	msleep(20);
	for (auto &f : flushers)
		VEXPECT_FALSE(f.t.done) << "a flush returned before the blocker ran";
	complete(&gate);
	for (auto &f : flushers) {
		ktest_thread_join(&f.t);
		VEXPECT_TRUE(f.item_done_at_return);
	}
	flush_workqueue(colour_wq);
	destroy_workqueue(colour_wq);
}

int delayed_ran;

void count_delayed(struct work_struct *w)
{
	delayed_ran++;
}

VTEST(workqueue, delayed_items)
{
	static struct delayed_work dw;

	INIT_DELAYED_WORK(&dw, count_delayed);
	delayed_ran = 0;
	/* Idle: modify queues it and answers false; pending: it moves it and answers true. */
	VEXPECT_FALSE(mod_delayed_work(system_wq, &dw, 1000));
	VEXPECT_TRUE(delayed_work_pending(&dw));
	VEXPECT_TRUE(mod_delayed_work(system_wq, &dw, 2));
	msleep(40);
	flush_delayed_work(&dw);
	VEXPECT_EQ(1, delayed_ran);

	/* Cancelled on its timer: never runs. */
	VEXPECT_TRUE(schedule_delayed_work(&dw, 1000));
	VEXPECT_TRUE(cancel_delayed_work_sync(&dw));
	VEXPECT_FALSE(delayed_work_pending(&dw));
	VEXPECT_FALSE(cancel_delayed_work(&dw));
	/* Delay 0 queues at once; a flush pulls a timer forward. */
	VEXPECT_TRUE(schedule_delayed_work(&dw, 0));
	flush_delayed_work(&dw);
	VEXPECT_EQ(2, delayed_ran);
	VEXPECT_TRUE(schedule_delayed_work(&dw, 100000));
	flush_delayed_work(&dw);
	VEXPECT_EQ(3, delayed_ran);
}

struct workqueue_struct *drain_wq;
int self_runs, busy_seen;
bool overlap;
int inside;

void requeue_self(struct work_struct *w)
{
	if (READ_ONCE(inside))
		overlap = true;
	WRITE_ONCE(inside, inside + 1);
	if (self_runs++ < 3) {
		queue_work(drain_wq, w);
		busy_seen = (int)work_busy(w);
	}
	msleep(1);
	WRITE_ONCE(inside, inside - 1);
}

VTEST(workqueue, requeue_from_the_item_and_drain)
{
	static struct work_struct w;

	drain_wq = alloc_workqueue("wqtest_drain", 0, 0);
	VASSERT_TRUE(drain_wq != nullptr);
	self_runs = busy_seen = 0;
	overlap = false;
	INIT_WORK(&w, requeue_self);
	queue_work(drain_wq, &w);
	drain_workqueue(drain_wq);
	VEXPECT_EQ(4, self_runs);
	VEXPECT_FALSE(overlap) << "an item ran twice at once";
	VEXPECT_EQ(WORK_BUSY_PENDING | WORK_BUSY_RUNNING, busy_seen);
	VEXPECT_EQ(0u, work_busy(&w));
	destroy_workqueue(drain_wq);
}

async_cookie_t cookies[6];
int async_order[6];
int async_n;

void async_fn(void *data, async_cookie_t cookie)
{
	int i = (int)(long)data;

	/* Later calls sleep less: they would finish first without the ordered wait. */
	msleep((unsigned int)(6 - i) * 2);
	async_synchronize_cookie(cookie);
	async_order[async_n++] = i;
}

VTEST(async, cookies_in_order_and_ordered_effects)
{
	async_n = 0;
	for (int i = 0; i < 6; i++) {
		cookies[i] = async_schedule(async_fn, (void *)(long)i);
		if (i) {
			VEXPECT_GT(cookies[i], cookies[i - 1]);
		}
	}
	async_synchronize_cookie(cookies[3]);
	VEXPECT_GE(async_n, 3);
	async_synchronize_full();
	VASSERT_EQ(6, async_n);
	for (int i = 0; i < 6; i++)
		VEXPECT_EQ(i, async_order[i]);
	VEXPECT_FALSE(current_is_async());
}

} // namespace
