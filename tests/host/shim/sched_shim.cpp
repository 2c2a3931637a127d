/*
 * A scheduler for the host tests: every test thread is a task of its own,
 * and sleeping is blocking the thread. A task sleeps in schedule() while
 * its state is not running; a waker sets the state to running and signals
 * the thread. That is the contract the sleeping locks, wait queues and
 * completions rely on, so their algorithms run here on real threads.
 */
#include "host_names.h"
#include <vemro/sched.h>
#include <vemro/wait.h>
#include <vemro/kthread.h>
#include <vemro/jiffies.h>
#include <vemro/string.h>

/* Blocking and waking host threads (sched_threads_shim.cpp, which sees no kernel header). */
extern "C" bool vemro_host_block(const void *key, long timeout_ms, bool (*done)(void *), void *arg);
extern "C" void vemro_host_wake(const void *key);
extern "C" void vemro_host_yield(void);
extern "C" long vemro_host_now_ms(void);

namespace {
thread_local struct task_struct *this_task;
int next_pid = 1000;
/* Every host task, kept reachable: a waker may still touch a task whose thread ended. */
DEFINE_RAW_SPINLOCK(host_tasks_lock);
LIST_HEAD(host_tasks);

bool task_running(void *arg)
{
	struct task_struct *t = (struct task_struct *)arg;
	if (__atomic_load_n(&t->state, __ATOMIC_SEQ_CST) == TASK_RUNNING)
		return true;
	/* A pending signal ends a sleep its state allows to be interrupted. */
	if (signal_pending_state(t->state, t)) {
		__atomic_store_n(&t->state, (long)TASK_RUNNING, __ATOMIC_SEQ_CST);
		return true;
	}
	return false;
}
} // namespace

extern "C" struct task_struct *vemro_host_current(void)
{
	if (!this_task) {
		this_task = new task_struct();
		struct task_struct *t = this_task;
		t->state = TASK_RUNNING;
		t->prio = t->static_prio = t->normal_prio = DEFAULT_PRIO;
		t->pid = t->tgid = __atomic_fetch_add(&next_pid, 1, __ATOMIC_RELAXED);
		/* Named as the boot task, whose place a test thread takes. */
		strscpy(t->comm, "swapper/0", sizeof(t->comm));
		raw_spin_lock_init(&t->pi_lock);
		refcount_set(&t->usage, 1);
		t->pi_waiters = RB_ROOT_CACHED;
		raw_spin_guard guard(&host_tasks_lock);
		list_add(&t->tasks, &host_tasks);
	}
	return this_task;
}

/* Blocks until the state is running again, or timeout_ms (-1: none) passes; true if woken. */
static bool host_sleep(long timeout_ms)
{
	struct task_struct *t = current;
	if (vemro_host_block(t, timeout_ms, task_running, t))
		return true;
	__atomic_store_n(&t->state, (long)TASK_RUNNING, __ATOMIC_SEQ_CST);
	return false;
}

void schedule(void)
{
	host_sleep(-1);
}

void schedule_preempt_disabled(void)
{
	schedule();
}

long schedule_timeout(long timeout)
{
	if (timeout == MAX_SCHEDULE_TIMEOUT) {
		schedule();
		return timeout;
	}
	if (timeout < 0)
		timeout = 0;
	long ms = timeout * (1000 / HZ);
	long start = vemro_host_now_ms();
	if (!host_sleep(ms))
		return 0;
	long left = (ms - (vemro_host_now_ms() - start)) / (1000 / HZ);
	return left > 0 ? left : 1;
}

long schedule_timeout_interruptible(long timeout)
{
	set_current_state(TASK_INTERRUPTIBLE);
	return schedule_timeout(timeout);
}

long schedule_timeout_killable(long timeout)
{
	set_current_state(TASK_KILLABLE);
	return schedule_timeout(timeout);
}

long schedule_timeout_uninterruptible(long timeout)
{
	set_current_state(TASK_UNINTERRUPTIBLE);
	return schedule_timeout(timeout);
}

long schedule_timeout_idle(long timeout)
{
	set_current_state(TASK_IDLE);
	return schedule_timeout(timeout);
}

int io_schedule_prepare(void)
{
	int old = current->in_iowait;
	current->in_iowait = 1;
	return old;
}

void io_schedule_finish(int token)
{
	current->in_iowait = token;
}

void io_schedule(void)
{
	int token = io_schedule_prepare();
	schedule();
	io_schedule_finish(token);
}

long io_schedule_timeout(long timeout)
{
	int token = io_schedule_prepare();
	long ret = schedule_timeout(timeout);
	io_schedule_finish(token);
	return ret;
}

int _cond_resched(void)
{
	return 0;
}

void yield(void)
{
	vemro_host_yield();
}

int try_to_wake_up(struct task_struct *p, unsigned int state, int wake_flags)
{
	long old = __atomic_load_n(&p->state, __ATOMIC_SEQ_CST);

	do {
		if (!(old & state))
			return 0;
	} while (!__atomic_compare_exchange_n(&p->state, &old, (long)TASK_RUNNING, false, __ATOMIC_SEQ_CST,
					      __ATOMIC_SEQ_CST));
	vemro_host_wake(p);
	return 1;
}

int default_wake_function(struct wait_queue_entry *wq_entry, unsigned int mode, int wake_flags, void *key)
{
	return try_to_wake_up((struct task_struct *)wq_entry->private_, mode, wake_flags);
}

int wake_up_process(struct task_struct *p)
{
	return try_to_wake_up(p, TASK_NORMAL, 0);
}

int wake_up_state(struct task_struct *p, unsigned int state)
{
	return try_to_wake_up(p, state, 0);
}

/* Host tasks are no kernel threads: none is ever asked to stop. */
bool kthread_should_stop(void)
{
	return false;
}

/* Host tasks live as long as the test binary. */
void __put_task_struct(struct task_struct *t)
{
}

void rt_mutex_setprio(struct task_struct *p, struct task_struct *pi_task) __no_thread_safety
{
	int prio = p->normal_prio;
	if (pi_task && pi_task->prio < prio)
		prio = pi_task->prio;
	p->pi_top_task = pi_task;
	p->prio = prio;
}
