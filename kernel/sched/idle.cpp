/*
 * The idle loop every CPU ends its start-up in, and the idle class that
 * holds only the idle task. The loop waits in the cheapest way allowed
 * (polling or halting) and calls the scheduler when work arrives. While
 * it polls, its polling flag lets other CPUs wake it without an interrupt.
 */
#include "sched.h"

#include <vemro/cpu.h>
#include <vemro/hrtimer.h>
#include <vemro/cpuhotplug.h>
#include <asm/processor.h>
#include <asm/irqflags.h>

static int __read_mostly cpu_idle_force_poll;

void cpu_idle_poll_ctrl(bool enable)
{
	if (enable) {
		cpu_idle_force_poll++;
	} else {
		cpu_idle_force_poll--;
		WARN_ON_ONCE(cpu_idle_force_poll < 0);
	}
}

extern "C" char __cpuidle_text_start[], __cpuidle_text_end[];

bool cpu_in_idle(unsigned long pc)
{
	return pc >= (unsigned long)__cpuidle_text_start && pc < (unsigned long)__cpuidle_text_end;
}

static inline void __current_set_polling(void)
{
	set_thread_flag(TF_POLLING_IDLE);
}

static inline void __current_clr_polling(void)
{
	clear_thread_flag(TF_POLLING_IDLE);
}

static void __cpuidle cpu_idle_poll(void)
{
	rcu_idle_enter();
	local_irq_enable();
	while (!need_resched() && cpu_idle_force_poll)
		cpu_relax();
	rcu_idle_exit();
}

static void __cpuidle default_idle_call(void)
{
	if (need_resched()) {
		local_irq_enable();
		return;
	}
	rcu_idle_enter();
	/* RCU may have woken a thread on its way in: do not halt past it. */
	if (!need_resched())
		arch_cpu_idle();
	else
		local_irq_enable();
	rcu_idle_exit();
}

/* One pass: waits until a reschedule is asked for, then schedules once. */
static void do_idle(void)
{
	__current_set_polling();

	while (!need_resched()) {
		barrier();
		local_irq_disable();
		arch_cpu_idle_enter();
		if (cpu_idle_force_poll) {
			cpu_idle_poll();
		} else {
			/* Halting: a wake-up needs the interrupt now. */
			__current_clr_polling();
			default_idle_call();
			__current_set_polling();
		}
		arch_cpu_idle_exit();
	}

	/* A polling wake-up set the flag without an interrupt: mirror it in the word. */
	set_preempt_need_resched();
	__current_clr_polling();
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	sched_ttwu_pending();
	schedule_idle();
}

void __noreturn cpu_startup_entry(int state)
{
	cpuhp_online_idle((enum cpuhp_state)state);
	for (;;)
		do_idle();
}

/* The idle class: the idle task is never queued; every class preempts it. */

static int select_task_rq_idle(struct task_struct *p, int cpu, int sd_flag, int flags)
{
	return task_cpu(p);
}

static int balance_idle(struct rq *rq, struct task_struct *prev, struct rq_flags *rf)
{
	WARN_ON_ONCE(1);
	return 1;
}

static void check_preempt_curr_idle(struct rq *rq, struct task_struct *p, int flags)
{
	resched_curr(rq);
}

static void put_prev_task_idle(struct rq *rq, struct task_struct *prev)
{
}

static void set_next_task_idle(struct rq *rq, struct task_struct *next, bool first)
{
	if (schedstat_enabled())
		rq->sched_goidle++;
}

static struct task_struct *pick_next_task_idle(struct rq *rq)
{
	struct task_struct *next = rq->idle;

	set_next_task_idle(rq, next, true);
	return next;
}

static void dequeue_task_idle(struct rq *rq, struct task_struct *p, int flags) __requires(rq->lock)
{
	raw_spin_unlock_irq(&rq->lock);
	printk(KERN_ERR "bad: scheduling from the idle thread!\n");
	dump_stack();
	raw_spin_lock_irq(&rq->lock);
}

static void task_tick_idle(struct rq *rq, struct task_struct *curr, int queued)
{
}

static void switched_to_idle(struct rq *rq, struct task_struct *p)
{
	BUG();
}

static void prio_changed_idle(struct rq *rq, struct task_struct *p, int oldprio)
{
	BUG();
}

static unsigned int get_rr_interval_idle(struct rq *rq, struct task_struct *task)
{
	return 0;
}

static void update_curr_idle(struct rq *rq)
{
}

const struct sched_class idle_sched_class = {
	.next = nullptr,
	.enqueue_task = nullptr,
	.dequeue_task = dequeue_task_idle,
	.yield_task = nullptr,
	.yield_to_task = nullptr,
	.check_preempt_curr = check_preempt_curr_idle,
	.pick_next_task = pick_next_task_idle,
	.put_prev_task = put_prev_task_idle,
	.set_next_task = set_next_task_idle,
	.balance = balance_idle,
	.select_task_rq = select_task_rq_idle,
	.migrate_task_rq = nullptr,
	.task_woken = nullptr,
	.set_cpus_allowed = set_cpus_allowed_common,
	.rq_online = nullptr,
	.rq_offline = nullptr,
	.task_tick = task_tick_idle,
	.task_fork = nullptr,
	.task_dead = nullptr,
	.switched_from = nullptr,
	.switched_to = switched_to_idle,
	.prio_changed = prio_changed_idle,
	.get_rr_interval = get_rr_interval_idle,
	.update_curr = update_curr_idle,
	.task_change_group = nullptr,
};
