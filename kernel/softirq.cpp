/*
 * Softirqs and tasklets: the vector table, each CPU's pending mask, the
 * run loop with its pass and time limits, the per-CPU "ksoftirqd/%u"
 * threads that take over a load the loop cannot drain, the interrupt
 * entry and exit hooks, and the tasklet lists carried by HI and TASKLET.
 */
#include <vemro/hardirq.h>
#include <vemro/interrupt.h>
#include <vemro/bottom_half.h>
#include <vemro/irqflags.h>
#include <vemro/percpu-defs.h>
#include <vemro/bug.h>
#include <vemro/printk.h>
#include <vemro/sched.h>
#include <vemro/kthread.h>
#include <vemro/smpboot.h>
#include <vemro/cpuhotplug.h>
#include <vemro/init.h>
#include <vemro/jiffies.h>
#include <asm/hardirq.h>

#define MAX_SOFTIRQ_RESTART 10

static DEFINE_PER_CPU(unsigned int[NR_SOFTIRQS], softirq_counts);
DEFINE_PER_CPU(struct task_struct *, ksoftirqd);
static struct softirq_action softirq_vec[NR_SOFTIRQS] __read_mostly;

const char *const softirq_to_name[NR_SOFTIRQS] = {
	"HI", "TIMER", "NET_TX", "NET_RX", "BLOCK", "IRQ_POLL", "TASKLET", "SCHED", "HRTIMER", "RCU",
};

unsigned int local_softirq_pending(void)
{
	return READ_ONCE(this_cpu_var(irq_stat).__softirq_pending);
}

static void set_softirq_pending(unsigned int pending)
{
	WRITE_ONCE(this_cpu_var(irq_stat).__softirq_pending, (u16)pending);
}

unsigned int kstat_softirqs_cpu(unsigned int nr, unsigned int cpu)
{
	return nr < NR_SOFTIRQS ? READ_ONCE(per_cpu(softirq_counts, cpu)[nr]) : 0;
}

/* Wakes this CPU's thread unless it is already runnable. */
static void wakeup_softirqd(void)
{
	struct task_struct *tsk = this_cpu_var(ksoftirqd);

	if (tsk && READ_ONCE(tsk->state) != TASK_RUNNING)
		wake_up_process(tsk);
}

/* Tasklets never wait behind the thread. */
#define SOFTIRQ_NOW_MASK ((1U << HI_SOFTIRQ) | (1U << TASKLET_SOFTIRQ))

/*
 * Whether this CPU's thread is runnable and so takes the pending work:
 * then interrupt exit and do_softirq leave it to the thread.
 */
static bool ksoftirqd_running(unsigned int pending)
{
	struct task_struct *tsk = this_cpu_var(ksoftirqd);

	if (pending & SOFTIRQ_NOW_MASK)
		return false;
	return tsk && READ_ONCE(tsk->state) == TASK_RUNNING && !__kthread_should_park(tsk);
}

void open_softirq(int nr, void (*action)(struct softirq_action *))
{
	softirq_vec[nr].action = action;
}

void __raise_softirq_irqoff(unsigned int nr)
{
	set_softirq_pending(local_softirq_pending() | (1U << nr));
}

void raise_softirq_irqoff(unsigned int nr)
{
	__raise_softirq_irqoff(nr);
	/* In an interrupt, a softirq or a bottom-half section the vector runs on the way out. */
	if (!in_interrupt())
		wakeup_softirqd();
}

void raise_softirq(unsigned int nr)
{
	unsigned long flags;

	local_irq_save(flags);
	raise_softirq_irqoff(nr);
	local_irq_restore(flags);
}

/*
 * The run loop: entered and left with interrupts disabled; the handlers
 * run with interrupts enabled and the serving unit counted, so they are
 * not re-entered on this CPU. At most MAX_SOFTIRQ_RESTART passes within
 * one jiffy and without a rescheduling request; what is left then goes
 * to the thread.
 */
static void __do_softirq(void)
{
	unsigned long end = jiffies + 1;
	unsigned int old_flags = current->flags;
	int restarts = MAX_SOFTIRQ_RESTART;
	unsigned int pending;

	/* Handlers must not draw on the reserves of the task they interrupted. */
	current->flags &= ~PF_MEMALLOC;
	__preempt_count_add(SOFTIRQ_OFFSET);
	pending = local_softirq_pending();
	for (;;) {
		set_softirq_pending(0);
		local_irq_enable();

		for (unsigned int nr = 0; pending; nr++, pending >>= 1) {
			struct softirq_action *h = &softirq_vec[nr];
			int prev_count;

			if (!(pending & 1))
				continue;
			this_cpu_var(softirq_counts)[nr]++;
			prev_count = preempt_count();
			if (h->action)
				h->action(h);
			if (unlikely(prev_count != preempt_count())) {
				pr_err("softirq: huh, entered softirq %u %s %p with preempt_count %08x, exited with %08x?\n",
				       nr, softirq_to_name[nr], (void *)h->action, prev_count, preempt_count());
				preempt_count_set(prev_count);
			}
		}

		local_irq_disable();
		pending = local_softirq_pending();
		if (!pending)
			break;
		if ((long)(jiffies - end) < 0 && !need_resched() && --restarts)
			continue;
		wakeup_softirqd();
		break;
	}
	__preempt_count_sub(SOFTIRQ_OFFSET);
	WARN_ON_ONCE(in_interrupt());
	current->flags = (current->flags & ~PF_MEMALLOC) | (old_flags & PF_MEMALLOC);
}

/* do_softirq without its context test. */
static void run_pending_softirqs(void)
{
	unsigned long flags;
	unsigned int pending;

	local_irq_save(flags);
	pending = local_softirq_pending();
	if (pending && !ksoftirqd_running(pending))
		__do_softirq();
	local_irq_restore(flags);
}

void do_softirq(void)
{
	if (!in_interrupt())
		run_pending_softirqs();
}

void __local_bh_enable_ip(unsigned long ip, unsigned int cnt)
{
	WARN_ON_ONCE(in_irq());
	/* One unit of preemption stays disabled while the softirqs run: the task stays here. */
	__preempt_count_sub(cnt - 1);
	if (unlikely(!in_interrupt() && local_softirq_pending()))
		run_pending_softirqs();
	__preempt_count_sub(1);
	barrier();
}

void _local_bh_enable(void)
{
	WARN_ON_ONCE(in_irq());
	__preempt_count_sub(SOFTIRQ_DISABLE_OFFSET);
}

void irq_enter(void)
{
	__preempt_count_add(HARDIRQ_OFFSET);
}

void irq_exit(void)
{
	unsigned long flags;
	unsigned int pending;

	local_irq_save(flags);
	__preempt_count_sub(HARDIRQ_OFFSET);
	pending = local_softirq_pending();
	if (!in_interrupt() && pending && !ksoftirqd_running(pending))
		__do_softirq();
	local_irq_restore(flags);
}

/* Tasklets */

struct tasklet_head {
	struct tasklet_struct *head;
	struct tasklet_struct **tail;
};

static DEFINE_PER_CPU(struct tasklet_head, tasklet_vec);
static DEFINE_PER_CPU(struct tasklet_head, tasklet_hi_vec);

void tasklet_init(struct tasklet_struct *t, void (*func)(unsigned long), unsigned long data)
{
	t->next = nullptr;
	t->state = 0;
	atomic_set(&t->count, 0);
	t->func = func;
	t->data = data;
}

static void tasklet_append(struct tasklet_head *list, struct tasklet_struct *t)
{
	t->next = nullptr;
	*list->tail = t;
	list->tail = &t->next;
}

static void __tasklet_schedule_common(struct tasklet_struct *t, struct tasklet_head *list,
				      unsigned int nr)
{
	unsigned long flags;

	local_irq_save(flags);
	tasklet_append(this_cpu_addr(list), t);
	raise_softirq_irqoff(nr);
	local_irq_restore(flags);
}

void __tasklet_schedule(struct tasklet_struct *t)
{
	__tasklet_schedule_common(t, &tasklet_vec, TASKLET_SOFTIRQ);
}

void __tasklet_hi_schedule(struct tasklet_struct *t)
{
	__tasklet_schedule_common(t, &tasklet_hi_vec, HI_SOFTIRQ);
}

/*
 * Runs the list detached at the start, in order; one that is disabled or
 * running elsewhere goes back on the tail for a later run, so one that
 * schedules itself runs again in a later pass, not in this one.
 */
static void tasklet_action_common(struct tasklet_head *list, unsigned int nr)
{
	struct tasklet_struct *t;

	local_irq_disable();
	t = this_cpu_addr(list)->head;
	this_cpu_addr(list)->head = nullptr;
	this_cpu_addr(list)->tail = &this_cpu_addr(list)->head;
	local_irq_enable();

	while (t) {
		struct tasklet_struct *next = t->next;

		if (tasklet_trylock(t)) {
			if (!atomic_read(&t->count)) {
				BUG_ON(!test_and_clear_bit(TASKLET_STATE_SCHED, &t->state));
				t->func(t->data);
				tasklet_unlock(t);
				t = next;
				continue;
			}
			tasklet_unlock(t);
		}
		local_irq_disable();
		tasklet_append(this_cpu_addr(list), t);
		__raise_softirq_irqoff(nr);
		local_irq_enable();
		t = next;
	}
}

static void tasklet_action(struct softirq_action *)
{
	tasklet_action_common(&tasklet_vec, TASKLET_SOFTIRQ);
}

static void tasklet_hi_action(struct softirq_action *)
{
	tasklet_action_common(&tasklet_hi_vec, HI_SOFTIRQ);
}

void tasklet_kill(struct tasklet_struct *t)
{
	if (in_interrupt())
		pr_notice("softirq: Attempt to kill tasklet from interrupt\n");

	/* Owning SCHED ourselves keeps it from being queued anew. */
	while (test_and_set_bit(TASKLET_STATE_SCHED, &t->state)) {
		do
			yield();
		while (test_bit(TASKLET_STATE_SCHED, &t->state));
	}
	tasklet_unlock_wait(t);
	clear_bit(TASKLET_STATE_SCHED, &t->state);
}

void tasklet_kill_immediate(struct tasklet_struct *t, unsigned int cpu)
{
	struct tasklet_struct **i;

	BUG_ON(cpu_online(cpu));
	BUG_ON(test_bit(TASKLET_STATE_RUN, &t->state));

	if (!test_bit(TASKLET_STATE_SCHED, &t->state))
		return;

	for (i = &per_cpu(tasklet_vec, cpu).head; *i; i = &(*i)->next) {
		if (*i == t) {
			*i = t->next;
			if (!*i)
				per_cpu(tasklet_vec, cpu).tail = i;
			return;
		}
	}
	BUG();
}

/* Splices a dead CPU's list onto the end of this CPU's, in order. */
static void takeover_list(struct tasklet_head *mine, struct tasklet_head *dead)
{
	if (&dead->head != dead->tail) {
		*mine->tail = dead->head;
		mine->tail = dead->tail;
		dead->head = nullptr;
		dead->tail = &dead->head;
	}
}

/* Runs a dead CPU's tasklets here, behind those already queued. */
static int takeover_tasklets(unsigned int cpu)
{
	local_irq_disable();
	takeover_list(this_cpu_addr(&tasklet_vec), &per_cpu(tasklet_vec, cpu));
	raise_softirq_irqoff(TASKLET_SOFTIRQ);
	takeover_list(this_cpu_addr(&tasklet_hi_vec), &per_cpu(tasklet_hi_vec, cpu));
	raise_softirq_irqoff(HI_SOFTIRQ);
	local_irq_enable();
	return 0;
}

void softirq_init(void)
{
	unsigned int cpu;

	for_each_possible_cpu(cpu) {
		per_cpu(tasklet_vec, cpu).tail = &per_cpu(tasklet_vec, cpu).head;
		per_cpu(tasklet_hi_vec, cpu).tail = &per_cpu(tasklet_hi_vec, cpu).head;
	}
	open_softirq(TASKLET_SOFTIRQ, tasklet_action);
	open_softirq(HI_SOFTIRQ, tasklet_hi_action);
}

/* The thread */

static int ksoftirqd_should_run(unsigned int cpu)
{
	return local_softirq_pending() != 0;
}

static void run_ksoftirqd(unsigned int cpu)
{
	local_irq_disable();
	if (local_softirq_pending()) {
		__do_softirq();
		local_irq_enable();
		_cond_resched();
		return;
	}
	local_irq_enable();
}

static struct smp_hotplug_thread softirq_threads = {
	.store = &ksoftirqd,
	.list = {},
	.thread_should_run = ksoftirqd_should_run,
	.thread_fn = run_ksoftirqd,
	.create = nullptr,
	.setup = nullptr,
	.cleanup = nullptr,
	.park = nullptr,
	.unpark = nullptr,
	.selfparking = false,
	.thread_comm = "ksoftirqd/%u",
};

extern "C" int __init spawn_ksoftirqd(void);
extern "C" int __init spawn_ksoftirqd(void)
{
	cpuhp_setup_state_nocalls(CPUHP_SOFTIRQ_DEAD, "softirq:dead", nullptr, takeover_tasklets);
	BUG_ON(smpboot_register_percpu_thread(&softirq_threads));
	return 0;
}
early_initcall(spawn_ksoftirqd);
