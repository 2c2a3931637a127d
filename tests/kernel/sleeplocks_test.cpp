/*
 * The sleeping locks with kernel threads on the boot CPU: a lock holder
 * that sleeps lets the contenders run, queue and sleep; the tests look at
 * the lock words between the steps, which nothing else changes while the
 * test thread runs (nothing preempts it).
 */
#include <vtest.h>
#include <vemro/mutex.h>
#include <vemro/ww_mutex.h>
#include <vemro/rwsem.h>
#include <vemro/semaphore.h>
#include <vemro/percpu-rwsem.h>
#include <vemro/sched/clock.h>
#include <vemro/errno.h>
#include <vemro/signal.h>
#include "sched_test_helpers.h"

namespace {

/* Lets the other threads run until @t has gone to sleep (off the run queue). */
void wait_asleep(struct ktest_thread *t)
{
	while (__atomic_load_n(&t->task->on_rq, __ATOMIC_SEQ_CST))
		schedule_timeout_uninterruptible(1);
}

/* A test that cannot start its threads can neither go on nor leave its locks held: stop. */
void start(struct ktest_thread *t, int (*fn)(void *), void *arg, const char *name)
{
	if (!ktest_thread_start(t, fn, arg, name))
		panic("sleeplocks: cannot start a thread %s\n", name);
}

void send_signal(struct task_struct *p, bool kill)
{
	if (kill)
		__atomic_fetch_or(&p->pending.signal.sig[0], sigmask(SIGKILL), __ATOMIC_SEQ_CST);
	set_tsk_thread_flag(p, TF_SIGNAL_PENDING);
	wake_up_state(p, TASK_INTERRUPTIBLE | (kill ? TASK_WAKEKILL : 0));
}

unsigned long mutex_word(const struct mutex *m)
{
	return __atomic_load_n(&m->owner.counter, __ATOMIC_SEQ_CST);
}

unsigned long rwsem_count(const struct rw_semaphore *sem)
{
	return __atomic_load_n((const unsigned long *)&sem->count.counter, __ATOMIC_SEQ_CST);
}

/* Each waiter notes its place when it gets the lock. */
struct order_log {
	int next;
	int seen[8];
};

struct mutex_waiter_arg {
	struct mutex *m;
	struct order_log *log;
	int id;
};

int mutex_waiter_fn(void *data)
{
	struct mutex_waiter_arg *a = (struct mutex_waiter_arg *)data;

	mutex_lock(a->m);
	a->log->seen[a->log->next++] = a->id;
	mutex_unlock(a->m);
	return 0;
}

} // namespace

VTEST(sleeplocks, mutex_waiters_sleep_in_order_and_the_first_gets_hand_off)
{
	static struct mutex m;
	static struct order_log log;
	static struct mutex_waiter_arg args[4];
	struct ktest_thread t[4];
	unsigned long me = (unsigned long)current;

	mutex_init(&m);
	log = {};
	mutex_lock(&m);
	for (int i = 0; i < 4; i++) {
		args[i] = {&m, &log, i};
		start(&t[i], mutex_waiter_fn, &args[i], "mutex_waiter");
		wait_asleep(&t[i]);
	}
	VEXPECT_EQ(me | MUTEX_FLAG_WAITERS, mutex_word(&m));

	/* The first waiter, woken while the lock is still held, asks for hand-off. */
	wake_up_process(t[0].task);
	wait_asleep(&t[0]);
	VEXPECT_EQ(me | MUTEX_FLAG_WAITERS | MUTEX_FLAG_HANDOFF, mutex_word(&m));

	/* The unlock names it in the word, with pick-up: nobody else can take the lock. */
	mutex_unlock(&m);
	VEXPECT_EQ((unsigned long)t[0].task | MUTEX_FLAG_WAITERS | MUTEX_FLAG_PICKUP, mutex_word(&m));
	VEXPECT_EQ(0, mutex_trylock(&m));

	for (int i = 0; i < 4; i++)
		ktest_thread_join(&t[i]);
	VEXPECT_EQ(4, log.next);
	for (int i = 0; i < 4; i++)
		VEXPECT_EQ(i, log.seen[i]);
	VEXPECT_EQ(0UL, mutex_word(&m));
}

namespace {

struct counter_arg {
	struct mutex *m;
	long *counter;
	int rounds;
	int id;
};

/* Sometimes sleeps with the mutex held, so that the others queue on it. */
int mutex_counter_fn(void *data)
{
	struct counter_arg *a = (struct counter_arg *)data;

	for (int r = 0; r < a->rounds; r++) {
		if ((r + a->id) % 2) {
			mutex_lock(a->m);
		} else if (mutex_lock_interruptible(a->m)) {
			return -1;
		}
		long v = *a->counter;
		if (r % 16 == a->id)
			schedule_timeout_uninterruptible(1);
		*a->counter = v + 1;
		mutex_unlock(a->m);
	}
	return 0;
}

} // namespace

VTEST(sleeplocks, mutex_contended_by_four_threads_loses_no_update)
{
	static struct mutex m;
	static long counter;
	static struct counter_arg args[4];
	struct ktest_thread t[4];

	mutex_init(&m);
	counter = 0;
	for (int i = 0; i < 4; i++) {
		args[i] = {&m, &counter, 64, i};
		start(&t[i], mutex_counter_fn, &args[i], "mutex_counter");
	}
	for (int i = 0; i < 4; i++)
		VEXPECT_EQ(0, ktest_thread_join(&t[i]));
	VEXPECT_EQ(4 * 64L, counter);
	VEXPECT_EQ(0UL, mutex_word(&m));
}

namespace {

struct signal_arg {
	struct mutex *m;
	int ret;
	bool killable;
};

int mutex_signal_fn(void *data)
{
	struct signal_arg *a = (struct signal_arg *)data;

	if (a->killable) {
		int ret = mutex_lock_killable(a->m);
		if (!ret)
			mutex_unlock(a->m);
		a->ret = ret;
	} else {
		int ret = mutex_lock_interruptible(a->m);
		if (!ret)
			mutex_unlock(a->m);
		a->ret = ret;
	}
	return 0;
}

} // namespace

VTEST(sleeplocks, mutex_waits_end_on_signals)
{
	static struct mutex m;
	static struct signal_arg ia, ka;
	struct ktest_thread it, kt;

	mutex_init(&m);
	mutex_lock(&m);
	ia = {&m, 1, false};
	ka = {&m, 1, true};
	start(&it, mutex_signal_fn, &ia, "mutex_intr");
	wait_asleep(&it);
	start(&kt, mutex_signal_fn, &ka, "mutex_kill");
	wait_asleep(&kt);

	send_signal(it.task, false);
	ktest_thread_join(&it);
	VEXPECT_EQ(-EINTR, ia.ret);
	/* Not fatal: the killable wait goes on. */
	send_signal(kt.task, false);
	schedule_timeout_uninterruptible(2);
	VEXPECT_FALSE(kt.done);
	send_signal(kt.task, true);
	ktest_thread_join(&kt);
	VEXPECT_EQ(-EINTR, ka.ret);

	VEXPECT_EQ((unsigned long)current, mutex_word(&m) & ~MUTEX_FLAG_HANDOFF);
	mutex_unlock(&m);
	VEXPECT_EQ(0UL, mutex_word(&m));
}

namespace {

DEFINE_WD_CLASS(test_wd_class);
DEFINE_WW_CLASS(test_ww_class);

struct ww_arg {
	struct ww_mutex *hold, *want;
	struct ww_class *cls;
	struct ww_acquire_ctx ctx;
	int ret;
	volatile int stage;
};

/* Lets @t run until it has queued on @m and gone to sleep there. */
void wait_queued(struct ktest_thread *t, struct mutex *m)
{
	while (!(mutex_word(m) & MUTEX_FLAG_WAITERS))
		schedule_timeout_uninterruptible(1);
	wait_asleep(t);
}

/* Says it is ready, waits for the go, then takes @want under its context. */
void ww_take_wanted(struct ww_arg *a)
{
	a->stage = 1;
	while (a->stage == 1)
		schedule_timeout_uninterruptible(1);
	int ret = ww_mutex_lock(a->want, &a->ctx);
	if (!ret)
		ww_mutex_unlock(a->want);
	a->ret = ret;
}

/* Takes @hold (if any) under a fresh context, then waits for @want. */
int ww_fn(void *data)
{
	struct ww_arg *a = (struct ww_arg *)data;

	ww_acquire_init(&a->ctx, a->cls);
	if (a->hold) {
		int ret = ww_mutex_lock(a->hold, &a->ctx);
		if (ret)
			return -1;
		ww_take_wanted(a);
		ww_mutex_unlock(a->hold);
	} else {
		ww_take_wanted(a);
	}
	ww_acquire_fini(&a->ctx);
	return 0;
}

} // namespace

VTEST(sleeplocks, ww_mutex_already_and_deadlock_results)
{
	static struct ww_mutex a, b;
	static struct ww_arg older, younger;
	struct ktest_thread to, ty;
	struct ww_acquire_ctx ctx;

	/* The same context twice: -EALREADY. */
	ww_mutex_init(&a, &test_wd_class);
	ww_mutex_init(&b, &test_wd_class);
	ww_acquire_init(&ctx, &test_wd_class);
	int ret = ww_mutex_lock(&a, &ctx);
	if (ret) {
		VEXPECT_EQ(0, ret);
		return;
	}
	VEXPECT_EQ(-EALREADY, ww_mutex_lock(&a, &ctx));
	ww_mutex_unlock(&a);
	ww_acquire_fini(&ctx);

	/* Wait-die: a younger holder behind an older waiter dies. */
	ret = ww_mutex_lock(&a, nullptr);
	if (ret) {
		VEXPECT_EQ(0, ret);
		return;
	}
	older = {nullptr, &a, &test_wd_class, {}, 1, 0};
	start(&to, ww_fn, &older, "ww_older");
	while (older.stage != 1)
		schedule_timeout_uninterruptible(1);
	older.stage = 2;
	wait_queued(&to, &a.base);
	younger = {&b, &a, &test_wd_class, {}, 1, 0};
	start(&ty, ww_fn, &younger, "ww_younger");
	while (younger.stage != 1)
		schedule_timeout_uninterruptible(1);
	younger.stage = 2;
	ktest_thread_join(&ty);
	VEXPECT_EQ(-EDEADLK, younger.ret);
	ww_mutex_unlock(&a);
	ktest_thread_join(&to);
	VEXPECT_EQ(0, older.ret);

	/* Wound-wait: the older waiter wounds the younger holder, which backs off at its next wait. */
	ww_mutex_init(&a, &test_ww_class);
	ww_mutex_init(&b, &test_ww_class);
	older = {&b, &a, &test_ww_class, {}, 1, 0};
	younger = {&a, &b, &test_ww_class, {}, 1, 0};
	start(&to, ww_fn, &older, "ww_older");
	while (older.stage != 1)
		schedule_timeout_uninterruptible(1);
	start(&ty, ww_fn, &younger, "ww_younger");
	while (younger.stage != 1)
		schedule_timeout_uninterruptible(1);
	older.stage = 2;
	wait_queued(&to, &a.base);
	VEXPECT_EQ(1, (int)younger.ctx.wounded);
	younger.stage = 2;
	ktest_thread_join(&ty);
	ktest_thread_join(&to);
	VEXPECT_EQ(-EDEADLK, younger.ret);
	VEXPECT_EQ(0, older.ret);
	VEXPECT_EQ(0UL, mutex_word(&a.base));
	VEXPECT_EQ(0UL, mutex_word(&b.base));
}

namespace {

struct sem_arg {
	struct semaphore *sem;
	struct order_log *log;
	int id;
	int ret;
};

int sem_down_fn(void *data)
{
	struct sem_arg *a = (struct sem_arg *)data;

	a->ret = down_interruptible(a->sem);
	if (!a->ret)
		a->log->seen[a->log->next++] = a->id;
	return 0;
}

} // namespace

VTEST(sleeplocks, semaphore_hands_over_in_order_and_times_out)
{
	static struct semaphore sem;
	static struct order_log log;
	static struct sem_arg args[3];
	struct ktest_thread t[3];

	sema_init(&sem, 2);
	down(&sem);
	down(&sem);
	log = {};
	for (int i = 0; i < 3; i++) {
		args[i] = {&sem, &log, i, 1};
		start(&t[i], sem_down_fn, &args[i], "sem_waiter");
		wait_asleep(&t[i]);
	}
	VEXPECT_EQ(0, log.next);
	for (int i = 0; i < 3; i++) {
		up(&sem);
		ktest_thread_join(&t[i]);
		VEXPECT_EQ(0, args[i].ret);
		/* Handed over: the count did not move. */
		VEXPECT_EQ(0u, sem.count);
	}
	for (int i = 0; i < 3; i++)
		VEXPECT_EQ(i, log.seen[i]);

	VEXPECT_EQ(-ETIME, down_timeout(&sem, 0));
	u64 start = sched_clock();
	VEXPECT_EQ(-ETIME, down_timeout(&sem, 2));
	VEXPECT_GE(sched_clock() - start, 8000000ULL);
	VEXPECT_EQ(1, down_trylock(&sem));
	up(&sem);
	VEXPECT_EQ(1u, sem.count);
	VEXPECT_EQ(0, down_trylock(&sem));
	VEXPECT_EQ(0u, sem.count);

	set_tsk_thread_flag(current, TF_SIGNAL_PENDING);
	int ret = down_interruptible(&sem);
	clear_tsk_thread_flag(current, TF_SIGNAL_PENDING);
	VEXPECT_EQ(-EINTR, ret);
	VEXPECT_TRUE(list_empty(&sem.wait_list));
}

namespace {

struct rw_arg {
	struct rw_semaphore *sem;
	volatile int *in;
	volatile bool *release;
};

/* Takes the lock, counts itself in, holds it until released. */
int rw_reader_fn(void *data)
{
	struct rw_arg *a = (struct rw_arg *)data;

	down_read(a->sem);
	__atomic_fetch_add(a->in, 1, __ATOMIC_SEQ_CST);
	while (!*a->release)
		schedule_timeout_uninterruptible(1);
	up_read(a->sem);
	return 0;
}

int rw_writer_fn(void *data)
{
	struct rw_arg *a = (struct rw_arg *)data;

	down_write(a->sem);
	__atomic_fetch_add(a->in, 1, __ATOMIC_SEQ_CST);
	while (!*a->release)
		schedule_timeout_uninterruptible(1);
	up_write(a->sem);
	return 0;
}

} // namespace

VTEST(sleeplocks, rwsem_wakes_queued_readers_together)
{
	static struct rw_semaphore sem;
	static volatile int in, writer_in;
	static volatile bool release;
	static struct rw_arg args[5];
	struct ktest_thread t[5];

	init_rwsem(&sem);
	in = 0;
	writer_in = 0;
	release = false;
	down_write(&sem);
	/* Three readers, a writer, a reader. */
	for (int i = 0; i < 5; i++) {
		bool w = i == 3;
		args[i] = {&sem, w ? &writer_in : &in, &release};
		start(&t[i], w ? rw_writer_fn : rw_reader_fn, &args[i], w ? "rw_writer" : "rw_reader");
		wait_asleep(&t[i]);
	}
	VEXPECT_EQ(RWSEM_WRITER_LOCKED | RWSEM_FLAG_WAITERS, rwsem_count(&sem));
	up_write(&sem);
	/* All four readers at once; the writer still waits. */
	VEXPECT_EQ(0x400UL | RWSEM_FLAG_WAITERS, rwsem_count(&sem));
	while (in != 4)
		schedule_timeout_uninterruptible(1);
	VEXPECT_EQ(0, writer_in);
	release = true;
	for (int i = 0; i < 5; i++)
		ktest_thread_join(&t[i]);
	VEXPECT_EQ(1, writer_in);
	VEXPECT_EQ(0UL, rwsem_count(&sem));
}

VTEST(sleeplocks, rwsem_three_hundred_readers_come_in_two_batches)
{
	static struct rw_semaphore sem;
	static volatile int in;
	static volatile bool release;
	static struct rw_arg arg;
	static struct ktest_thread t[300];

	/* The thread limit grows with the RAM: a small machine cannot have 300 more. */
	if (nr_threads + 300 > max_threads)
		VSKIP("the thread limit is below 300 more threads");
	init_rwsem(&sem);
	in = 0;
	release = false;
	arg = {&sem, &in, &release};
	down_write(&sem);
	for (int i = 0; i < 300; i++)
		start(&t[i], rw_reader_fn, &arg, "rw_reader");
	for (int i = 0; i < 300; i++)
		wait_asleep(&t[i]);
	up_write(&sem);
	VEXPECT_EQ(256UL * RWSEM_READER_BIAS | RWSEM_FLAG_WAITERS, rwsem_count(&sem));
	while (in != 256)
		schedule_timeout_uninterruptible(1);
	schedule_timeout_uninterruptible(2);
	VEXPECT_EQ(256, in);
	release = true;
	for (int i = 0; i < 300; i++)
		ktest_thread_join(&t[i]);
	VEXPECT_EQ(300, in);
	VEXPECT_EQ(0UL, rwsem_count(&sem));
}

namespace {

int rw_write_fn(void *data)
{
	struct rw_semaphore *sem = (struct rw_semaphore *)data;

	down_write(sem);
	up_write(sem);
	return 0;
}

} // namespace

/*
 * A reader sleeps holding the lock: the writer spins on it for 10.5
 * microseconds, then marks it and queues. A tick that asks for a
 * reschedule ends the spin early, unmarked: such a try is repeated.
 */
VTEST(sleeplocks, rwsem_writer_stops_spinning_on_readers_and_queues)
{
	static struct rw_semaphore sem;
	unsigned long marked = 0;

	for (int attempt = 0; attempt < 5 && marked != RWSEM_NONSPINNABLE; attempt++) {
		struct ktest_thread w;

		init_rwsem(&sem);
		down_read(&sem);
		start(&w, rw_write_fn, &sem, "rw_spinner");
		wait_asleep(&w);
		VEXPECT_EQ(0x100UL | RWSEM_FLAG_WAITERS, rwsem_count(&sem));
		marked = __atomic_load_n(&sem.owner.counter, __ATOMIC_SEQ_CST) & RWSEM_NONSPINNABLE;
		up_read(&sem);
		ktest_thread_join(&w);
		VEXPECT_EQ(0UL, rwsem_count(&sem));
	}
	VEXPECT_EQ(RWSEM_NONSPINNABLE, marked);
}

namespace {

struct pcpu_arg {
	struct percpu_rw_semaphore *sem;
	volatile bool done;
};

int pcpu_writer_fn(void *data)
{
	struct pcpu_arg *a = (struct pcpu_arg *)data;

	percpu_down_write(a->sem);
	a->done = true;
	percpu_up_write(a->sem);
	return 0;
}

} // namespace

VTEST(sleeplocks, percpu_rwsem_writer_waits_for_the_reader)
{
	static struct percpu_rw_semaphore sem;
	static struct pcpu_arg arg;
	struct ktest_thread w;

	VASSERT_EQ(0, percpu_init_rwsem(&sem));
	arg = {&sem, false};
	percpu_down_read(&sem);
	start(&w, pcpu_writer_fn, &arg, "pcpu_writer");
	while (!__atomic_load_n(&sem.readers_block, __ATOMIC_SEQ_CST))
		schedule_timeout_uninterruptible(1);
	wait_asleep(&w);
	VEXPECT_FALSE(arg.done);
	VEXPECT_EQ(1, sem.readers_block);
	/* A reader trylock backs out while the writer is in. */
	VEXPECT_EQ(0, percpu_down_read_trylock(&sem));
	percpu_up_read(&sem);
	ktest_thread_join(&w);
	VEXPECT_TRUE(arg.done);
	synchronize_rcu();
	VEXPECT_TRUE(rcu_sync_is_idle(&sem.rss));
	percpu_free_rwsem(&sem);
}
