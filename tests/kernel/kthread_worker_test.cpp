/*
 * Kernel-thread workers: works run one at a time in queueing order, a
 * pending work is not queued twice, flushes wait for exactly what they
 * should, cancels take pending works off and wait for a running one,
 * delayed works wait out their delay.
 */
#include <vtest.h>
#include <vemro/kthread.h>
#include <vemro/errno.h>
#include <vemro/completion.h>
#include "sched_test_helpers.h"

namespace {

constexpr int NWORKS = 5;

struct logged_work {
	struct kthread_work work;
	int id;
	int runs;
	int requeues; /* times it queues itself again from its function */
	struct completion *gate; /* a run waits for it, after saying it started */
	struct completion started;
};

struct run_log {
	int order[32];
	int len;
} run_log;

void logged_fn(struct kthread_work *work)
{
	struct logged_work *w = container_of(work, struct logged_work, work);

	if (run_log.len < (int)ARRAY_SIZE(run_log.order))
		run_log.order[run_log.len++] = w->id;
	w->runs++;
	complete(&w->started);
	if (w->gate)
		wait_for_completion(w->gate);
	if (w->requeues > 0) {
		w->requeues--;
		kthread_queue_work(w->work.worker, &w->work);
	}
}

void logged_init(struct logged_work *w, int id)
{
	kthread_init_work(&w->work, logged_fn);
	w->id = id;
	w->runs = 0;
	w->requeues = 0;
	w->gate = nullptr;
	init_completion(&w->started);
}

void let_others_run(unsigned long ticks)
{
	schedule_timeout_uninterruptible((long)ticks);
}

} // namespace

VTEST(kthread_worker, runs_works_in_order_and_flush_waits)
{
	static struct logged_work w[NWORKS];
	struct kthread_worker *worker;

	worker = kthread_create_worker(0, "ktw-%d", 7);
	VASSERT_FALSE(IS_ERR(worker));
	VEXPECT_STREQ("ktw-7", worker->task->comm);
	run_log = {};
	for (int i = 0; i < NWORKS; i++) {
		logged_init(&w[i], i);
		VEXPECT_TRUE(kthread_queue_work(worker, &w[i].work));
	}
	/* Still pending: not queued a second time. */
	VEXPECT_FALSE(kthread_queue_work(worker, &w[2].work));
	kthread_flush_worker(worker);
	VASSERT_EQ(NWORKS, run_log.len);
	for (int i = 0; i < NWORKS; i++) {
		VEXPECT_EQ(i, run_log.order[i]);
		VEXPECT_EQ(1, w[i].runs);
	}
	/* Ran and not queued again: nothing to wait for; never queued: neither. */
	kthread_flush_work(&w[0].work);
	struct logged_work idle;
	logged_init(&idle, 99);
	kthread_flush_work(&idle.work);
	VEXPECT_EQ(0, idle.runs);

	/* Works queued but not flushed run before the thread stops. */
	for (int i = 0; i < 2; i++) {
		logged_init(&w[i], 10 + i);
		VEXPECT_TRUE(kthread_queue_work(worker, &w[i].work));
	}
	kthread_destroy_worker(worker);
	VEXPECT_EQ(1, w[0].runs);
	VEXPECT_EQ(1, w[1].runs);
}

namespace {

struct flusher {
	struct kthread_work *work;
	volatile bool done;
};

int flush_one(void *arg)
{
	struct flusher *f = (struct flusher *)arg;

	kthread_flush_work(f->work);
	WRITE_ONCE(f->done, true);
	return 0;
}

} // namespace

VTEST(kthread_worker, flush_of_a_work_that_queues_itself)
{
	static struct logged_work self, other;
	static DECLARE_COMPLETION(gate);
	static struct flusher f;
	struct ktest_thread t;
	struct kthread_worker *worker = kthread_create_worker(0, "ktw-self");

	VASSERT_FALSE(IS_ERR(worker));
	run_log = {};
	logged_init(&self, 1);
	logged_init(&other, 2);
	self.requeues = 2;
	VEXPECT_TRUE(kthread_queue_work(worker, &self.work));
	VEXPECT_TRUE(kthread_queue_work(worker, &other.work));
	/* Waits for the run pending at the call. */
	kthread_flush_work(&self.work);
	VEXPECT_GE(self.runs, 1);
	/* Each run queues the next behind what is already there. */
	for (int i = 0; i < 10 && self.runs < 3; i++)
		kthread_flush_worker(worker);
	VASSERT_EQ(4, run_log.len);
	VEXPECT_EQ(1, run_log.order[0]);
	VEXPECT_EQ(2, run_log.order[1]);
	VEXPECT_EQ(1, run_log.order[2]);
	VEXPECT_EQ(1, run_log.order[3]);
	VEXPECT_EQ(1, other.runs);

	/* Running and not pending: a flush waits for the current run, and only for it. */
	reinit_completion(&gate);
	logged_init(&self, 3);
	self.gate = &gate;
	VEXPECT_TRUE(kthread_queue_work(worker, &self.work));
	wait_for_completion(&self.started);
	f = {.work = &self.work, .done = false};
	VASSERT_TRUE(ktest_thread_start(&t, flush_one, &f, "ktw-flusher"));
	let_others_run(3);
	VEXPECT_FALSE(READ_ONCE(f.done));
	complete(&gate);
	ktest_thread_join(&t);
	VEXPECT_TRUE(f.done);
	VEXPECT_EQ(1, self.runs);
	kthread_destroy_worker(worker);
}

namespace {

struct requeue_try {
	struct kthread_worker *worker;
	struct logged_work *w;
	struct completion *gate;
	bool queued;
};

/* Waits until the main thread's cancel is in progress, tries to queue the work, then lets it finish. */
int queue_during_cancel(void *arg)
{
	struct requeue_try *r = (struct requeue_try *)arg;

	while (!READ_ONCE(r->w->work.canceling))
		schedule_timeout_uninterruptible(1);
	r->queued = kthread_queue_work(r->worker, &r->w->work);
	complete(r->gate);
	return 0;
}

} // namespace

VTEST(kthread_worker, cancel)
{
	static struct logged_work blocker, pending;
	static DECLARE_COMPLETION(gate);
	static struct requeue_try r;
	struct ktest_thread t;
	struct kthread_worker *worker = kthread_create_worker(0, "ktw-cancel");

	VASSERT_FALSE(IS_ERR(worker));
	/* Never queued: nothing to cancel. */
	logged_init(&pending, 2);
	VEXPECT_FALSE(kthread_cancel_work_sync(&pending.work));

	reinit_completion(&gate);
	logged_init(&blocker, 1);
	blocker.gate = &gate;
	VEXPECT_TRUE(kthread_queue_work(worker, &blocker.work));
	wait_for_completion(&blocker.started);
	VEXPECT_TRUE(kthread_queue_work(worker, &pending.work));
	/* Pending behind the running one: taken off, never run. */
	VEXPECT_TRUE(kthread_cancel_work_sync(&pending.work));

	/* Running: the cancel waits for it, and refuses queueing meanwhile. */
	r = {.worker = worker, .w = &blocker, .gate = &gate, .queued = true};
	VASSERT_TRUE(ktest_thread_start(&t, queue_during_cancel, &r, "ktw-requeue"));
	VEXPECT_FALSE(kthread_cancel_work_sync(&blocker.work));
	VEXPECT_EQ(1, blocker.runs);
	VEXPECT_FALSE(r.queued);
	ktest_thread_join(&t);

	kthread_flush_worker(worker);
	VEXPECT_EQ(0, pending.runs);
	VEXPECT_EQ(1, blocker.runs);
	kthread_destroy_worker(worker);
}

namespace {

struct delayed_logged {
	struct kthread_delayed_work dwork;
	int runs;
};

void delayed_fn(struct kthread_work *work)
{
	container_of(work, struct delayed_logged, dwork.work)->runs++;
}

} // namespace

VTEST(kthread_worker, delayed_works)
{
	static struct delayed_logged d;
	struct kthread_worker *worker = kthread_create_worker(0, "ktw-delay");

	VASSERT_FALSE(IS_ERR(worker));
	d.runs = 0;
	kthread_init_delayed_work(&d.dwork, delayed_fn);

	/* Held by its timer until due (50 jiffies: 200 ms). */
	VEXPECT_TRUE(kthread_queue_delayed_work(worker, &d.dwork, 50));
	VEXPECT_FALSE(kthread_queue_delayed_work(worker, &d.dwork, 50));
	kthread_flush_worker(worker);
	VEXPECT_EQ(0, d.runs);
	/* Pending: cancelled, with true, and its timer stopped. */
	VEXPECT_TRUE(kthread_cancel_delayed_work_sync(&d.dwork));
	let_others_run(60);
	VEXPECT_EQ(0, d.runs);

	/* A short delay runs once it is due. */
	VEXPECT_TRUE(kthread_queue_delayed_work(worker, &d.dwork, 2));
	for (int i = 0; i < 50 && !READ_ONCE(d.runs); i++)
		let_others_run(1);
	VEXPECT_EQ(1, d.runs);

	/* mod: on a work that is not pending it queues and says false; on a pending one, true. */
	VEXPECT_FALSE(kthread_mod_delayed_work(worker, &d.dwork, 50));
	VEXPECT_TRUE(kthread_mod_delayed_work(worker, &d.dwork, 0));
	/* Delay 0 goes straight to the ready list. */
	kthread_flush_worker(worker);
	VEXPECT_EQ(2, d.runs);
	let_others_run(60);
	VEXPECT_EQ(2, d.runs);

	/* A never-queued delayed work: mod queues it and says false. */
	static struct delayed_logged fresh;
	fresh.runs = 0;
	kthread_init_delayed_work(&fresh.dwork, delayed_fn);
	VEXPECT_FALSE(kthread_mod_delayed_work(worker, &fresh.dwork, 0));
	kthread_flush_worker(worker);
	VEXPECT_EQ(1, fresh.runs);
	kthread_destroy_worker(worker);
}
