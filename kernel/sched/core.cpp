/*
 * The scheduler core: run queues and the class interface, the schedule
 * path and the context switch, wake-ups, the scheduling of new tasks,
 * start-up and the tick. The core never looks inside a class's queue: it
 * goes through the class tables, highest class first.
 *
 * Locking: a task's pi_lock, then run-queue locks (two only in address
 * order). Interrupts are off while a run-queue lock is held. The lock
 * __schedule takes is released by the task switched to, in
 * finish_task_switch.
 */
#include "sched.h"
#include <vemro/sched/topology.h>

#include <vemro/kernel.h>
#include <vemro/printk.h>
#include <vemro/panic.h>
#include <vemro/init.h>
#include <vemro/slab.h>
#include <vemro/string.h>
#include <vemro/mm_struct.h>
#include <vemro/rcupdate.h>
#include <vemro/stacktrace.h>
#include <vemro/wait.h>
#include <vemro/kallsyms.h>
#include <vemro/ratelimit.h>
#include <vemro/errno.h>
#include <vemro/interrupt.h>
#include <vemro/hardirq.h>
#include <vemro/module.h>
#include <vemro/workqueue.h>
#include <vemro/wait_bit.h>
#include <asm/tlbflush.h>
#include <vemro/smpboot.h>
#include <asm/switch_to.h>
#include <asm/processor.h>
#include <asm/stacktrace.h>

DEFINE_PER_CPU(struct rq, runqueues);

int scheduler_running;
bool sched_smp_initialized;
unsigned int sysctl_sched_features = 0x3f6b3b;
unsigned long calc_load_update;
/* Scheduler statistics: off unless "schedstats=enable". */
static bool sched_schedstats;
static int schedstats_boot = -1;

struct task_group root_task_group;
LIST_HEAD(task_groups);

/* Run-queue locking. */

struct rq *__task_rq_lock(struct task_struct *p, struct rq_flags *rf)
{
	struct rq *rq;

	for (;;) {
		rq = task_rq(p);
		raw_spin_lock(&rq->lock);
		if (likely(rq == task_rq(p) && !task_on_rq_migrating(p))) {
			rq_pin_lock(rq, rf);
			return rq;
		}
		raw_spin_unlock(&rq->lock);
		while (unlikely(task_on_rq_migrating(p)))
			cpu_relax();
	}
}

void __task_rq_unlock(struct rq *rq, struct rq_flags *rf) __no_thread_safety
{
	rq_unpin_lock(rq, rf);
	raw_spin_unlock(&rq->lock);
}

struct rq *task_rq_lock(struct task_struct *p, struct rq_flags *rf)
{
	struct rq *rq;

	for (;;) {
		raw_spin_lock_irqsave(&p->pi_lock, rf->flags);
		rq = task_rq(p);
		raw_spin_lock(&rq->lock);
		if (likely(rq == task_rq(p) && !task_on_rq_migrating(p))) {
			rq_pin_lock(rq, rf);
			return rq;
		}
		raw_spin_unlock(&rq->lock);
		raw_spin_unlock_irqrestore(&p->pi_lock, rf->flags);
		while (unlikely(task_on_rq_migrating(p)))
			cpu_relax();
	}
}

void task_rq_unlock(struct rq *rq, struct task_struct *p, struct rq_flags *rf)
{
	rq_unpin_lock(rq, rf);
	raw_spin_unlock(&rq->lock);
	raw_spin_unlock_irqrestore(&p->pi_lock, rf->flags);
}

void double_rq_lock(struct rq *rq1, struct rq *rq2)
{
	if (rq1 == rq2) {
		raw_spin_lock(&rq1->lock);
	} else if (rq1 < rq2) {
		raw_spin_lock(&rq1->lock);
		raw_spin_lock(&rq2->lock);
	} else {
		raw_spin_lock(&rq2->lock);
		raw_spin_lock(&rq1->lock);
	}
}

void double_rq_unlock(struct rq *rq1, struct rq *rq2)
{
	raw_spin_unlock(&rq1->lock);
	if (rq1 != rq2)
		raw_spin_unlock(&rq2->lock);
}

int double_lock_balance(struct rq *this_rq, struct rq *busiest)
{
	if (unlikely(!irqs_disabled())) {
		raw_spin_unlock(&this_rq->lock);
		BUG_ON(1);
	}
	if (raw_spin_trylock(&busiest->lock))
		return 0;
	if (busiest < this_rq) {
		raw_spin_unlock(&this_rq->lock);
		raw_spin_lock(&busiest->lock);
		raw_spin_lock(&this_rq->lock);
		return 1;
	}
	raw_spin_lock(&busiest->lock);
	return 0;
}

void double_unlock_balance(struct rq *this_rq, struct rq *busiest)
{
	raw_spin_unlock(&busiest->lock);
}

/* The run-queue clock. */

void update_rq_clock(struct rq *rq)
{
	s64 delta;

	if (rq->clock_update_flags & RQCF_ACT_SKIP)
		return;
	if (sched_feat(WARN_DOUBLE_CLOCK))
		WARN_ON_ONCE(rq->clock_update_flags & RQCF_UPDATED);
	rq->clock_update_flags |= RQCF_UPDATED;

	delta = (s64)(sched_clock_cpu(cpu_of(rq)) - rq->clock);
	if (delta < 0)
		return;
	rq->clock += delta;
	rq->clock_task += delta;
	if (is_idle_task(rq->curr))
		rq->clock_pelt = rq->clock_task;
	else
		rq->clock_pelt += delta;
}

/* nr_running, through which the classes count their tasks. */

void add_nr_running(struct rq *rq, unsigned int count)
{
	unsigned int prev_nr = rq->nr_running;

	rq->nr_running = prev_nr + count;
	add_nr_running_overload(rq, prev_nr);
}

void sub_nr_running(struct rq *rq, unsigned int count)
{
	rq->nr_running -= count;
}

static bool task_contributes_to_load(const struct task_struct *p)
{
	return (p->state & TASK_UNINTERRUPTIBLE) && !(p->flags & PF_FROZEN) && !(p->state & TASK_NOLOAD);
}

void enqueue_task(struct rq *rq, struct task_struct *p, int flags)
{
	if (!(flags & ENQ_NOCLOCK))
		update_rq_clock(rq);
	if (!(flags & ENQ_RESTORE)) {
		if (!p->sched_info.last_queued)
			p->sched_info.last_queued = rq_clock(rq);
	}
	p->sched_class->enqueue_task(rq, p, flags);
}

void dequeue_task(struct rq *rq, struct task_struct *p, int flags)
{
	if (!(flags & DEQ_NOCLOCK))
		update_rq_clock(rq);
	if (!(flags & DEQ_SAVE)) {
		if (p->sched_info.last_queued) {
			unsigned long long delta = rq_clock(rq) - p->sched_info.last_queued;

			p->sched_info.run_delay += delta;
			rq->rq_sched_info.run_delay += delta;
			p->sched_info.last_queued = 0;
		}
	}
	p->sched_class->dequeue_task(rq, p, flags);
}

void activate_task(struct rq *rq, struct task_struct *p, int flags)
{
	if (task_contributes_to_load(p))
		rq->nr_uninterruptible--;
	enqueue_task(rq, p, flags);
	p->on_rq = ON_RQ_QUEUED;
}

void deactivate_task(struct rq *rq, struct task_struct *p, int flags)
{
	p->on_rq = (flags & DEQ_SLEEP) ? 0 : ON_RQ_MIGRATING;
	if (task_contributes_to_load(p))
		rq->nr_uninterruptible++;
	dequeue_task(rq, p, flags);
}

void set_load_weight(struct task_struct *p, bool update_load)
{
	int prio = p->static_prio - MAX_RT_PRIO;
	struct load_weight *load = &p->se.load;

	if (task_has_idle_policy(p)) {
		load->weight = scale_load(WEIGHT_IDLEPRIO);
		load->inv_weight = WMULT_IDLEPRIO;
		p->se.runnable_weight = load->weight;
		return;
	}
	if (update_load && p->sched_class == &fair_sched_class) {
		reweight_task(p, prio);
	} else {
		load->weight = scale_load(sched_prio_to_weight[prio]);
		load->inv_weight = sched_prio_to_wmult[prio];
		p->se.runnable_weight = load->weight;
	}
}

unsigned long to_ratio(u64 period, u64 runtime)
{
	if (runtime == RUNTIME_INF)
		return BW_UNIT;
	if (period == 0)
		return 0;
	return (unsigned long)((runtime << BW_SHIFT) / period);
}

/* Rescheduling requests. */

void resched_curr(struct rq *rq)
{
	struct task_struct *curr = rq->curr;
	int cpu;

	if (test_tsk_need_resched(curr))
		return;
	cpu = cpu_of(rq);
	if (cpu == smp_processor_id()) {
		set_tsk_need_resched(curr);
		set_preempt_need_resched();
		return;
	}
	/* A polling idle loop sees the flag by itself; anyone else needs the IPI. */
	if (!test_and_set_ti_thread_flag(task_thread_info(curr), TF_RESCHED) &&
	    !test_tsk_thread_flag(curr, TF_POLLING_IDLE))
		smp_send_reschedule(cpu);
}

void resched_cpu(int cpu)
{
	struct rq *rq = cpu_rq(cpu);
	unsigned long flags;

	raw_spin_lock_irqsave(&rq->lock, flags);
	if (cpu_online(cpu) || cpu == smp_processor_id())
		resched_curr(rq);
	raw_spin_unlock_irqrestore(&rq->lock, flags);
}

void check_preempt_curr(struct rq *rq, struct task_struct *p, int flags)
{
	const struct sched_class *klass;

	if (p->sched_class == rq->curr->sched_class) {
		rq->curr->sched_class->check_preempt_curr(rq, p, flags);
	} else {
		for_each_class(klass) {
			if (klass == rq->curr->sched_class)
				break;
			if (klass == p->sched_class) {
				resched_curr(rq);
				break;
			}
		}
	}
	/* The schedule that follows need not read the clock again. */
	if (task_on_rq_queued(rq->curr) && test_tsk_need_resched(rq->curr))
		rq_clock_skip_update(rq);
}

void set_task_cpu(struct task_struct *p, unsigned int new_cpu)
{
	if (task_cpu(p) != (int)new_cpu) {
		if (p->sched_class->migrate_task_rq)
			p->sched_class->migrate_task_rq(p, (int)new_cpu);
		p->se.nr_migrations++;
	}
	set_task_rq_fair(&p->se, p->se.cfs_rq, &cpu_rq(new_cpu)->cfs);
	p->se.cfs_rq = &cpu_rq(new_cpu)->cfs;
	p->se.parent = nullptr;
	p->cpu = (int)new_cpu;
	p->wake_cpu = (int)new_cpu;
}

/* Affinity. */

void set_cpus_allowed_common(struct task_struct *p, const struct cpumask *new_mask)
{
	cpumask_copy(&p->cpus_mask, new_mask);
	p->nr_cpus_allowed = (int)cpumask_weight(new_mask);
}

void do_set_cpus_allowed(struct task_struct *p, const struct cpumask *new_mask)
{
	struct rq *rq = task_rq(p);
	bool queued = task_on_rq_queued(p), running = task_current(rq, p);

	if (queued)
		dequeue_task(rq, p, DEQ_SAVE | DEQ_NOCLOCK);
	if (running)
		put_prev_task(rq, p);
	p->sched_class->set_cpus_allowed(p, new_mask);
	if (queued)
		enqueue_task(rq, p, ENQ_RESTORE | ENQ_NOCLOCK);
	if (running)
		set_next_task(rq, p);
}

/*
 * Restricts a task to CPUs. Moving a task that sits on a CPU it may no
 * longer use needs the migration stopper, which comes with the other
 * CPUs; with one CPU the only valid mask keeps the task where it is.
 */
int set_cpus_allowed_ptr(struct task_struct *p, const struct cpumask *new_mask)
{
	struct rq_flags rf;
	struct rq *rq = task_rq_lock(p, &rf);
	int ret = 0;

	lockdep_assert_held(&rq->lock);
	lockdep_assert_held(&p->pi_lock);

	update_rq_clock(rq);
	if (cpumask_equal(p->cpus_ptr, new_mask))
		goto out;
	if (!cpumask_intersects(new_mask, (p->flags & PF_KTHREAD) ? cpu_online_mask : cpu_active_mask)) {
		ret = -EINVAL;
		goto out;
	}
	do_set_cpus_allowed(p, new_mask);
	if (!cpumask_test_cpu(task_cpu(p), new_mask) && !task_running(rq, p) && !task_on_rq_queued(p))
		set_task_cpu(p, cpumask_any_and(new_mask, cpu_active_mask));
out:
	task_rq_unlock(rq, p, &rf);
	return ret;
}

static bool is_cpu_allowed(struct task_struct *p, int cpu)
{
	if (!cpumask_test_cpu(cpu, p->cpus_ptr))
		return false;
	if ((p->flags & PF_KTHREAD) && p->nr_cpus_allowed == 1)
		return cpu_online(cpu);
	return cpu_active(cpu);
}

int select_fallback_rq(int cpu, struct task_struct *p)
{
	int dest_cpu;
	int pass = 0;

	for (;;) {
		for_each_cpu(dest_cpu, p->cpus_ptr) {
			if (is_cpu_allowed(p, dest_cpu))
				goto found;
		}
		switch (pass++) {
		case 0:
			/* No control groups yet: the task's cpuset allows every possible CPU. */
		case 1:
			do_set_cpus_allowed(p, cpu_possible_mask);
			break;
		default:
			BUG();
		}
	}
found:
	if (pass && p->mm) {
		static DEFINE_RATELIMIT_STATE(rs, 5 * HZ, 10);

		if (__ratelimit(&rs))
			printk_deferred("process %d (%s) no longer affine to cpu%d\n", task_pid_nr(p), p->comm, cpu);
	}
	return dest_cpu;
}

static int select_task_rq(struct task_struct *p, int cpu, int sd_flags, int wake_flags)
{
	if (p->nr_cpus_allowed > 1)
		cpu = p->sched_class->select_task_rq(p, cpu, sd_flags, wake_flags);
	else
		cpu = (int)cpumask_any(p->cpus_ptr);
	if (unlikely(!is_cpu_allowed(p, cpu)))
		cpu = select_fallback_rq(task_cpu(p), p);
	return cpu;
}

bool cpus_share_cache(int this_cpu, int that_cpu)
{
	/* One last-level cache until the topology says otherwise. */
	return true;
}

/* Queries. */

bool task_curr(const struct task_struct *p)
{
	return cpu_curr(task_cpu(p)) == p;
}

int idle_cpu(int cpu)
{
	struct rq *rq = cpu_rq(cpu);

	if (rq->curr != rq->idle)
		return 0;
	if (rq->nr_running)
		return 0;
	if (!llist_empty(&rq->wake_list))
		return 0;
	return 1;
}

int available_idle_cpu(int cpu)
{
	return idle_cpu(cpu);
}

struct task_struct *idle_task(int cpu)
{
	return cpu_rq(cpu)->idle;
}

bool single_task_running(void)
{
	return this_rq()->nr_running == 1;
}

unsigned long nr_running(void)
{
	unsigned long sum = 0;
	int i;

	for_each_online_cpu(i)
		sum += cpu_rq(i)->nr_running;
	return sum;
}

unsigned long long nr_context_switches(void)
{
	unsigned long long sum = 0;
	int i;

	for_each_possible_cpu(i)
		sum += cpu_rq(i)->nr_switches;
	return sum;
}

unsigned long nr_iowait_cpu(int cpu)
{
	return (unsigned long)atomic_read(&cpu_rq(cpu)->nr_iowait);
}

unsigned long nr_iowait(void)
{
	unsigned long sum = 0;
	int i;

	for_each_possible_cpu(i)
		sum += nr_iowait_cpu(i);
	return sum;
}

int task_prio(const struct task_struct *p)
{
	return p->prio - MAX_RT_PRIO;
}

extern "C" char __sched_text_start[], __sched_text_end[];

bool in_sched_functions(unsigned long addr)
{
	return in_lock_functions(addr) ||
	       (addr >= (unsigned long)__sched_text_start && addr < (unsigned long)__sched_text_end);
}

/* Balance callbacks: work a class queued under the lock, run after it. */

void queue_balance_callback(struct rq *rq, struct balance_callback *head, balance_func_t func)
{
	lockdep_assert_held(&rq->lock);
	if (unlikely(head->next))
		return;
	head->func = func;
	head->next = rq->balance_callback;
	rq->balance_callback = head;
}

static void __balance_callback(struct rq *rq)
{
	struct balance_callback *head, *next;
	unsigned long flags;

	raw_spin_lock_irqsave(&rq->lock, flags);
	head = rq->balance_callback;
	rq->balance_callback = nullptr;
	while (head) {
		balance_func_t func = head->func;

		next = head->next;
		head->next = nullptr;
		head = next;
		func(rq);
	}
	raw_spin_unlock_irqrestore(&rq->lock, flags);
}

void balance_callback(struct rq *rq)
{
	if (unlikely(rq->balance_callback))
		__balance_callback(rq);
}

/* Switch notifiers. */

static unsigned long preempt_notifier_users;

void preempt_notifier_inc(void)
{
	__atomic_fetch_add(&preempt_notifier_users, 1, __ATOMIC_SEQ_CST);
}

void preempt_notifier_dec(void)
{
	__atomic_fetch_sub(&preempt_notifier_users, 1, __ATOMIC_SEQ_CST);
}

void preempt_notifier_register(struct preempt_notifier *notifier)
{
	if (!READ_ONCE(preempt_notifier_users))
		WARN(1, "registering preempt_notifier while notifiers disabled\n");
	hlist_add_head(&notifier->link, &current->preempt_notifiers);
}

void preempt_notifier_unregister(struct preempt_notifier *notifier)
{
	hlist_del(&notifier->link);
}

static void fire_sched_in_preempt_notifiers(struct task_struct *curr)
{
	struct preempt_notifier *notifier;

	if (!READ_ONCE(preempt_notifier_users))
		return;
	hlist_for_each_entry (notifier, &curr->preempt_notifiers, link)
		notifier->ops->sched_in(notifier, raw_smp_processor_id());
}

static void fire_sched_out_preempt_notifiers(struct task_struct *curr, struct task_struct *next)
{
	struct preempt_notifier *notifier;

	if (!READ_ONCE(preempt_notifier_users))
		return;
	hlist_for_each_entry (notifier, &curr->preempt_notifiers, link)
		notifier->ops->sched_out(notifier, next);
}

/* The schedule path. */

static noinline void __schedule_bug(struct task_struct *prev)
{
	if (oops_in_progress)
		return;
	printk(KERN_ERR "BUG: scheduling while atomic: %s/%d/0x%08x\n", prev->comm, prev->pid, preempt_count());
	print_modules();
	if (panic_on_warn)
		panic("scheduling while atomic\n");
	dump_stack();
	add_taint(TAINT_WARN, LOCKDEP_STILL_OK);
}

static inline void schedule_debug(struct task_struct *prev, bool preempt)
{
	if (task_stack_end_corrupted(prev))
		panic("corrupted stack end detected inside scheduler\n");
	if (unlikely(preempt_count())) {
		__schedule_bug(prev);
		preempt_count_set(0);
	}
	if (sched_schedstats)
		this_rq()->sched_count++;
}

static inline void sched_info_switch(struct rq *rq, struct task_struct *prev, struct task_struct *next)
{
	if (prev != rq->idle) {
		rq->rq_cpu_time += rq_clock(rq) - prev->sched_info.last_arrival;
		if (prev->state == TASK_RUNNING && !prev->sched_info.last_queued)
			prev->sched_info.last_queued = rq_clock(rq);
	}
	if (next != rq->idle) {
		unsigned long long delta = 0;

		if (next->sched_info.last_queued)
			delta = rq_clock(rq) - next->sched_info.last_queued;
		next->sched_info.last_queued = 0;
		next->sched_info.run_delay += delta;
		rq->rq_sched_info.run_delay += delta;
		next->sched_info.last_arrival = rq_clock(rq);
		next->sched_info.pcount++;
		rq->rq_sched_info.pcount++;
	}
}

static inline struct task_struct *pick_next_task(struct rq *rq, struct task_struct *prev, struct rq_flags *rf)
{
	const struct sched_class *klass;
	struct task_struct *p;

	/* Every runnable task is fair: ask the fair class alone. */
	if (likely((prev->sched_class == &idle_sched_class || prev->sched_class == &fair_sched_class) &&
		   rq->nr_running == rq->cfs.h_nr_running)) {
		p = pick_next_task_fair(rq, prev, rf);
		if (unlikely(p == RETRY_TASK))
			goto restart;
		if (!p) {
			put_prev_task(rq, prev);
			p = idle_sched_class.pick_next_task(rq);
		}
		return p;
	}
restart:
	for_class_range(klass, prev->sched_class, &idle_sched_class) {
		if (klass->balance(rq, prev, rf))
			break;
	}
	put_prev_task(rq, prev);
	for_each_class(klass) {
		p = klass->pick_next_task(rq);
		if (p)
			return p;
	}
	BUG();
}

/* Releases the run-queue lock the switch away from prev held: invisible to the analysis. */
static struct rq *finish_task_switch(struct task_struct *prev) __no_thread_safety
{
	struct rq *rq = this_rq();
	struct mm_struct *mm = rq->prev_mm;
	long prev_state;

	if (WARN_ONCE(preempt_count() != 0, "corrupted preempt_count: %s/%d/0x%x\n", current->comm, current->pid,
		      preempt_count()))
		preempt_count_set(0);
	rq->prev_mm = nullptr;
	prev_state = prev->state;

	/* From here another CPU may run prev. */
	__atomic_store_n(&prev->on_cpu, 0, __ATOMIC_RELEASE);
	raw_spin_unlock_irq(&rq->lock);

	fire_sched_in_preempt_notifiers(current);
	if (mm)
		mmdrop(mm);
	if (unlikely(prev_state == TASK_DEAD)) {
		if (prev->sched_class->task_dead)
			prev->sched_class->task_dead(prev);
		put_task_stack(prev);
		put_task_struct_rcu_user(prev);
	}
	return rq;
}

static __always_inline struct rq *context_switch(struct rq *rq, struct task_struct *prev, struct task_struct *next,
						 struct rq_flags *rf)
{
	fire_sched_out_preempt_notifiers(prev, next);
	next->on_cpu = 1;

	if (!next->mm) {
		/* A kernel thread borrows the address space of whatever ran before it. */
		enter_lazy_tlb(prev->active_mm, next);
		next->active_mm = prev->active_mm;
		if (prev->mm)
			mmgrab(prev->active_mm);
		else
			prev->active_mm = nullptr;
	} else {
		switch_mm_irqs_off(prev->active_mm, next->mm, next);
		if (!prev->mm) {
			rq->prev_mm = prev->active_mm;
			prev->active_mm = nullptr;
		}
	}

	rq->clock_update_flags &= ~(RQCF_ACT_SKIP | RQCF_SKIP_REQUESTED);
	rq_unpin_lock(rq, rf);
	/* A fault on next's stack happens here, not halfway through the switch. */
	(void)READ_ONCE(*(volatile char *)next->thread.sp);
	switch_to(prev, next, prev);
	barrier();
	return finish_task_switch(prev);
}

/* Takes the run-queue lock, which the task switched to releases. */
static void __sched __schedule(bool preempt) __no_thread_safety
{
	struct task_struct *prev, *next;
	unsigned long *switch_count;
	struct rq_flags rf;
	struct rq *rq;
	int cpu;

	cpu = smp_processor_id();
	rq = cpu_rq(cpu);
	prev = rq->curr;

	schedule_debug(prev, preempt);

	local_irq_disable();
	rcu_note_context_switch(preempt);
	rq_lock(rq, &rf);
	rq->clock_update_flags <<= 1;
	update_rq_clock(rq);

	switch_count = &prev->nivcsw;
	if (!preempt && prev->state) {
		if (signal_pending_state(prev->state, prev)) {
			prev->state = TASK_RUNNING;
		} else {
			deactivate_task(rq, prev, DEQ_SLEEP | DEQ_NOCLOCK);
			if (prev->in_iowait)
				atomic_inc(&rq->nr_iowait);
		}
		switch_count = &prev->nvcsw;
	}

	next = pick_next_task(rq, prev, &rf);
	clear_tsk_need_resched(prev);
	clear_preempt_need_resched();

	if (likely(prev != next)) {
		rq->nr_switches++;
		rq->curr = next;
		++*switch_count;
		sched_info_switch(rq, prev, next);
		rq = context_switch(rq, prev, next, &rf);
	} else {
		rq->clock_update_flags &= ~(RQCF_ACT_SKIP | RQCF_SKIP_REQUESTED);
		rq_unlock_irq(rq, &rf);
	}
	balance_callback(rq);
}

static void sched_submit_work(struct task_struct *tsk)
{
	if (!tsk->state)
		return;
	if (tsk->flags & PF_WQ_WORKER)
		wq_worker_sleeping(tsk);
}

static void sched_update_worker(struct task_struct *tsk)
{
	if (tsk->flags & PF_WQ_WORKER)
		wq_worker_running(tsk);
}

void __sched schedule(void)
{
	struct task_struct *tsk = current;

	sched_submit_work(tsk);
	do {
		__schedule(false);
	} while (need_resched());
	sched_update_worker(tsk);
}

void __sched schedule_idle(void)
{
	WARN_ON_ONCE(current->state);
	do {
		__schedule(false);
	} while (need_resched());
}

void __sched schedule_preempt_disabled(void)
{
	schedule();
}

static void __sched preempt_schedule_common(void)
{
	do {
		__schedule(true);
	} while (need_resched());
}

int __sched _cond_resched(void)
{
	if (should_resched(0)) {
		preempt_schedule_common();
		return 1;
	}
	rcu_all_qs();
	return 0;
}

int __sched __cond_resched_lock(spinlock_t *lock) __requires(lock)
{
	if (should_resched(0)) {
		spin_unlock(lock);
		preempt_schedule_common();
		spin_lock(lock);
		return 1;
	}
	return 0;
}

extern "C" void __sched preempt_schedule_irq(void)
{
	BUG_ON(preempt_count() || !irqs_disabled());
	do {
		local_irq_enable();
		__schedule(true);
		local_irq_disable();
	} while (need_resched());
}

int io_schedule_prepare(void)
{
	int old_iowait = current->in_iowait;

	current->in_iowait = 1;
	return old_iowait;
}

void io_schedule_finish(int token)
{
	current->in_iowait = token;
}

void __sched io_schedule(void)
{
	int token = io_schedule_prepare();

	schedule();
	io_schedule_finish(token);
}

long __sched io_schedule_timeout(long timeout)
{
	int token = io_schedule_prepare();
	long ret = schedule_timeout(timeout);

	io_schedule_finish(token);
	return ret;
}

void __noreturn do_task_dead(void)
{
	{
		raw_spin_irqsave_guard guard(&current->pi_lock);
		set_current_state(TASK_DEAD);
	}
	current->flags |= PF_NOFREEZE;
	__schedule(false);
	BUG();
	for (;;)
		cpu_relax();
}

extern "C" void schedule_tail(struct task_struct *prev)
{
	struct rq *rq = finish_task_switch(prev);

	balance_callback(rq);
	/* The child's thread id goes to user memory with clone's set-tid, which comes with user space. */
}

/* Wake-ups. */

static void ttwu_do_wakeup(struct rq *rq, struct task_struct *p, int wake_flags, struct rq_flags *rf)
{
	check_preempt_curr(rq, p, wake_flags);
	p->state = TASK_RUNNING;
	if (p->sched_class->task_woken) {
		rq_unpin_lock(rq, rf);
		p->sched_class->task_woken(rq, p);
		rq_repin_lock(rq, rf);
	}
	if (rq->idle_stamp) {
		u64 delta = rq_clock(rq) - rq->idle_stamp;
		u64 max = 2 * rq->max_idle_balance_cost;
		s64 diff = (s64)(delta - rq->avg_idle);

		rq->avg_idle += diff >> 3;
		if (rq->avg_idle > max)
			rq->avg_idle = max;
		rq->idle_stamp = 0;
	}
}

static void ttwu_do_activate(struct rq *rq, struct task_struct *p, int wake_flags, struct rq_flags *rf)
{
	int en_flags = ENQ_WAKEUP | ENQ_NOCLOCK;

	if (p->sched_contributes_to_load)
		rq->nr_uninterruptible--;
	if (wake_flags & WAKE_F_MIGRATED)
		en_flags |= ENQ_MIGRATED;
	activate_task(rq, p, en_flags);
	ttwu_do_wakeup(rq, p, wake_flags, rf);
}

/* A task still queued (it set its state but did not switch away yet) is made running in place. */
static int ttwu_remote(struct task_struct *p, int wake_flags)
{
	struct rq_flags rf;
	struct rq *rq;
	int ret = 0;

	rq = __task_rq_lock(p, &rf);
	lockdep_assert_held(&rq->lock);
	if (task_on_rq_queued(p)) {
		update_rq_clock(rq);
		ttwu_do_wakeup(rq, p, wake_flags, &rf);
		ret = 1;
	}
	__task_rq_unlock(rq, &rf);
	return ret;
}

void sched_ttwu_pending(void)
{
	struct rq *rq = this_rq();
	struct llist_node *llist = llist_del_all(&rq->wake_list);
	struct llist_node *pos, *n;
	struct rq_flags rf;

	if (!llist)
		return;
	rq_lock_irqsave(rq, &rf);
	update_rq_clock(rq);
	llist_for_each_safe (pos, n, llist) {
		struct task_struct *p = llist_entry(pos, struct task_struct, wake_entry);

		ttwu_do_activate(rq, p, p->sched_remote_wakeup ? WAKE_F_MIGRATED : 0, &rf);
	}
	rq_unlock_irqrestore(rq, &rf);
}

/* Sets need-resched on a polling idle task; false if it was not polling (an IPI is needed). */
static bool set_nr_if_polling(struct task_struct *p)
{
	struct thread_info *ti = task_thread_info(p);
	unsigned long val = READ_ONCE(ti->flags);

	for (;;) {
		if (!(val & (1UL << TF_POLLING_IDLE)))
			return false;
		if (val & (1UL << TF_RESCHED))
			return true;
		if (__atomic_compare_exchange_n(&ti->flags, &val, val | (1UL << TF_RESCHED), false, __ATOMIC_SEQ_CST,
						__ATOMIC_RELAXED))
			return true;
	}
}

static void ttwu_queue_remote(struct task_struct *p, int cpu, int wake_flags)
{
	struct rq *rq = cpu_rq(cpu);

	p->sched_remote_wakeup = !!(wake_flags & WAKE_F_MIGRATED);
	if (llist_add(&p->wake_entry, &rq->wake_list)) {
		if (!set_nr_if_polling(rq->idle))
			smp_send_reschedule(cpu);
	}
}

static void ttwu_queue(struct task_struct *p, int cpu, int wake_flags)
{
	struct rq *rq = cpu_rq(cpu);
	struct rq_flags rf;

	if (sched_feat(TTWU_QUEUE) && !cpus_share_cache(smp_processor_id(), cpu)) {
		sched_clock_cpu(cpu);
		ttwu_queue_remote(p, cpu, wake_flags);
		return;
	}
	rq_lock(rq, &rf);
	update_rq_clock(rq);
	ttwu_do_activate(rq, p, wake_flags, &rf);
	rq_unlock(rq, &rf);
}

static void ttwu_stat(struct task_struct *p, int cpu, int wake_flags)
{
	struct rq *rq;

	if (!sched_schedstats)
		return;
	rq = this_rq();
	if (cpu == rq->cpu) {
		rq->ttwu_local++;
		p->se.statistics.nr_wakeups_local++;
	} else {
		p->se.statistics.nr_wakeups_remote++;
	}
	if (wake_flags & WAKE_F_MIGRATED)
		p->se.statistics.nr_wakeups_migrate++;
	rq->ttwu_count++;
	p->se.statistics.nr_wakeups++;
	if (wake_flags & WAKE_F_SYNC)
		p->se.statistics.nr_wakeups_sync++;
}

int try_to_wake_up(struct task_struct *p, unsigned int state, int wake_flags)
{
	unsigned long flags;
	int cpu;

	if (p == current) {
		if (!(p->state & state))
			return 0;
		p->state = TASK_RUNNING;
		ttwu_stat(p, smp_processor_id(), wake_flags);
		return 1;
	}

	raw_spin_lock_irqsave(&p->pi_lock, flags);
	smp_mb();
	if (!(p->state & state)) {
		raw_spin_unlock_irqrestore(&p->pi_lock, flags);
		return 0;
	}
	cpu = task_cpu(p);

	/* Read on_rq before on_cpu: pairs with the sleeper's dequeue under the rq lock. */
	smp_rmb();
	if (READ_ONCE(p->on_rq) && ttwu_remote(p, wake_flags))
		goto stat;

	/* The task's last switch away must be complete before it is queued anywhere. */
	smp_rmb();
	while (__atomic_load_n(&p->on_cpu, __ATOMIC_ACQUIRE))
		cpu_relax();

	p->sched_contributes_to_load = task_contributes_to_load(p);
	p->state = TASK_WAKING;
	if (p->in_iowait)
		atomic_dec(&task_rq(p)->nr_iowait);

	cpu = select_task_rq(p, p->wake_cpu, SD_WAKE_BALANCE, wake_flags);
	if (task_cpu(p) != cpu) {
		wake_flags |= WAKE_F_MIGRATED;
		set_task_cpu(p, (unsigned int)cpu);
	}
	ttwu_queue(p, cpu, wake_flags);
stat:
	ttwu_stat(p, cpu, wake_flags);
	raw_spin_unlock_irqrestore(&p->pi_lock, flags);
	return 1;
}

int wake_up_process(struct task_struct *p)
{
	return try_to_wake_up(p, TASK_NORMAL, 0);
}

int wake_up_state(struct task_struct *p, unsigned int state)
{
	return try_to_wake_up(p, state, 0);
}

int default_wake_function(struct wait_queue_entry *curr, unsigned int mode, int wake_flags, void *key)
{
	return try_to_wake_up((struct task_struct *)curr->private_, mode, wake_flags);
}

void kick_process(struct task_struct *p)
{
	int cpu = task_cpu(p);

	if (cpu != smp_processor_id() && task_curr(p))
		smp_send_reschedule(cpu);
}

void wake_up_if_idle(int cpu)
{
	struct rq *rq = cpu_rq(cpu);
	struct rq_flags rf;

	if (!is_idle_task(READ_ONCE(rq->curr)))
		return;
	if (set_nr_if_polling(rq->idle))
		return;
	rq_lock_irqsave(rq, &rf);
	if (is_idle_task(rq->curr))
		smp_send_reschedule(cpu);
	rq_unlock_irqrestore(rq, &rf);
}

unsigned long wait_task_inactive(struct task_struct *p, long match_state)
{
	int running, queued;
	struct rq_flags rf;
	unsigned long ncsw;
	struct rq *rq;

	for (;;) {
		while (task_running(task_rq(p), p)) {
			if (match_state && unlikely(READ_ONCE(p->state) != match_state))
				return 0;
			cpu_relax();
		}
		rq = task_rq_lock(p, &rf);
		lockdep_assert_held(&rq->lock);
		lockdep_assert_held(&p->pi_lock);
		running = task_running(rq, p);
		queued = task_on_rq_queued(p);
		ncsw = 0;
		if (!match_state || p->state == match_state)
			ncsw = p->nvcsw | LONG_MIN;
		task_rq_unlock(rq, p, &rf);

		if (unlikely(!ncsw))
			break;
		if (unlikely(running)) {
			cpu_relax();
			continue;
		}
		if (unlikely(queued)) {
			/* Preempted, not asleep: try again a tick later. */
			schedule_timeout_uninterruptible(1);
			continue;
		}
		break;
	}
	return ncsw;
}

void scheduler_ipi(void)
{
	struct rq *rq = this_rq();
	bool kick = false;

	if (need_resched())
		set_preempt_need_resched();
	if (atomic_read(&rq->nohz_flags) & 0x3) {
		if (idle_cpu(smp_processor_id()) && !need_resched())
			kick = true;
		else
			atomic_andnot(0x3, &rq->nohz_flags);
	}
	if (llist_empty(&rq->wake_list) && !kick)
		return;
	irq_enter();
	sched_ttwu_pending();
	if (kick && (atomic_read(&rq->nohz_flags) & 0x3)) {
		rq->idle_balance = 1;
		raise_softirq_irqoff(SCHED_SOFTIRQ);
	}
	irq_exit();
}

/* New tasks. */

static void __sched_fork(unsigned long clone_flags, struct task_struct *p)
{
	p->on_rq = 0;
	p->se.on_rq = 0;
	p->se.exec_start = 0;
	p->se.sum_exec_runtime = 0;
	p->se.prev_sum_exec_runtime = 0;
	p->se.nr_migrations = 0;
	p->se.vruntime = 0;
	INIT_LIST_HEAD(&p->se.group_node);
	p->se.cfs_rq = nullptr;
	memset(&p->se.statistics, 0, sizeof(p->se.statistics));

	RB_CLEAR_NODE(&p->dl.rb_node);
	init_dl_task_timer(&p->dl);
	init_dl_inactive_task_timer(&p->dl);
	__dl_clear_params(p);

	INIT_LIST_HEAD(&p->rt.run_list);
	p->rt.timeout = 0;
	p->rt.time_slice = (unsigned int)sched_rr_timeslice;
	p->rt.on_rq = 0;
	p->rt.on_list = 0;

	INIT_HLIST_HEAD(&p->preempt_notifiers);
}

int sched_fork(unsigned long clone_flags, struct task_struct *p)
{
	__sched_fork(clone_flags, p);
	p->state = TASK_NEW;
	p->prio = current->normal_prio;

	if (unlikely(p->sched_reset_on_fork)) {
		if (task_has_dl_policy(p) || task_has_rt_policy(p)) {
			p->policy = SCHED_NORMAL;
			p->static_prio = NICE_TO_PRIO(0);
			p->rt_priority = 0;
		} else if (PRIO_TO_NICE(p->static_prio) < 0) {
			p->static_prio = NICE_TO_PRIO(0);
		}
		p->prio = p->normal_prio = p->static_prio;
		set_load_weight(p, false);
		p->sched_reset_on_fork = 0;
	}

	if (dl_prio(p->prio))
		return -EAGAIN;
	else if (rt_prio(p->prio))
		p->sched_class = &rt_sched_class;
	else
		p->sched_class = &fair_sched_class;

	init_entity_runnable_average(&p->se);

	{
		raw_spin_irqsave_guard guard(&p->pi_lock);
		/* Bound to this CPU until its first wake-up chooses one. */
		p->se.cfs_rq = &this_rq()->cfs;
		p->cpu = smp_processor_id();
		p->wake_cpu = p->cpu;
		if (p->sched_class->task_fork)
			p->sched_class->task_fork(p);
	}

	memset(&p->sched_info, 0, sizeof(p->sched_info));
	p->on_cpu = 0;
	plist_node_init(&p->pushable_tasks, MAX_PRIO);
	RB_CLEAR_NODE(&p->pushable_dl_tasks);
	return 0;
}

void wake_up_new_task(struct task_struct *p)
{
	struct rq_flags rf;
	struct rq *rq;

	raw_spin_lock_irqsave(&p->pi_lock, rf.flags);
	p->state = TASK_RUNNING;
	p->recent_used_cpu = task_cpu(p);
	{
		int cpu = select_task_rq(p, task_cpu(p), SD_FORK_BALANCE, 0);

		/* Never queued before: no migration call, count or event. */
		p->se.cfs_rq = &cpu_rq(cpu)->cfs;
		p->cpu = cpu;
		p->wake_cpu = cpu;
	}
	rq = __task_rq_lock(p, &rf);
	lockdep_assert_held(&rq->lock);
	update_rq_clock(rq);
	post_init_entity_util_avg(p);
	activate_task(rq, p, ENQ_NOCLOCK);
	check_preempt_curr(rq, p, WAKE_F_FORK);
	if (p->sched_class->task_woken) {
		rq_unpin_lock(rq, &rf);
		p->sched_class->task_woken(rq, p);
		rq_repin_lock(rq, &rf);
	}
	task_rq_unlock(rq, p, &rf);
}

/* One CPU: an exec'ing task is where its class would put it. */
void sched_exec(void)
{
}

void init_idle(struct task_struct *idle, int cpu)
{
	struct rq *rq = cpu_rq(cpu);
	unsigned long flags;

	__sched_fork(0, idle);
	raw_spin_lock_irqsave(&idle->pi_lock, flags);
	raw_spin_lock(&rq->lock);

	idle->state = TASK_RUNNING;
	idle->se.exec_start = sched_clock();
	idle->flags |= PF_IDLE;
	set_cpus_allowed_common(idle, cpumask_of(cpu));
	idle->se.cfs_rq = &rq->cfs;
	idle->cpu = cpu;
	idle->wake_cpu = cpu;
	rq->idle = idle;
	rq->curr = idle;
	idle->on_rq = ON_RQ_QUEUED;
	idle->on_cpu = 1;

	raw_spin_unlock(&rq->lock);
	raw_spin_unlock_irqrestore(&idle->pi_lock, flags);

	if (cpu == smp_processor_id())
		preempt_count_raw_set(PREEMPT_ENABLED);
	else
		per_cpu(__preempt_count, cpu) = PREEMPT_ENABLED;
	idle->sched_class = &idle_sched_class;
	snprintf(idle->comm, sizeof(idle->comm), "%s/%d", "swapper", cpu);
}

static int __init setup_schedstats(char *str)
{
	int ret = 0;

	if (!str)
		goto out;
	if (!strcmp(str, "enable")) {
		schedstats_boot = 1;
		ret = 1;
	} else if (!strcmp(str, "disable")) {
		schedstats_boot = 0;
		ret = 1;
	}
out:
	if (!ret)
		pr_warn("Unable to parse schedstats=\n");
	return ret;
}
__setup("schedstats=", setup_schedstats);

bool schedstat_enabled(void)
{
	return sched_schedstats;
}

void force_schedstat_enabled(void)
{
	if (!sched_schedstats) {
		pr_info("kernel profiling enabled schedstats, disable via kernel.sched_schedstats.\n");
		sched_schedstats = true;
	}
}

void __init sched_init(void)
{
	unsigned long ptr;
	int i;

	wait_bit_init();

	ptr = (unsigned long)kzalloc(2 * nr_cpu_ids * sizeof(void **), GFP_NOWAIT);
	BUG_ON(!ptr);
	root_task_group.se = (struct sched_entity **)ptr;
	root_task_group.cfs_rq = (struct cfs_rq **)(ptr + nr_cpu_ids * sizeof(void **));

	init_rt_bandwidth(&def_rt_bandwidth, (u64)sysctl_sched_rt_period * NSEC_PER_USEC,
			  sysctl_sched_rt_runtime < 0 ? RUNTIME_INF : (u64)sysctl_sched_rt_runtime * NSEC_PER_USEC);
	init_dl_bandwidth(&def_dl_bandwidth, (u64)sysctl_sched_rt_period * NSEC_PER_USEC,
			  sysctl_sched_rt_runtime < 0 ? RUNTIME_INF : (u64)sysctl_sched_rt_runtime * NSEC_PER_USEC);
	init_defrootdomain();

	list_add(&root_task_group.list, &task_groups);
	INIT_LIST_HEAD(&root_task_group.children);
	INIT_LIST_HEAD(&root_task_group.siblings);

	for_each_possible_cpu(i) {
		struct rq *rq = cpu_rq(i);

		raw_spin_lock_init(&rq->lock);
		rq->nr_running = 0;
		rq->calc_load_active = 0;
		rq->calc_load_update = jiffies + 1251;
		init_cfs_rq(&rq->cfs);
		init_rt_rq(&rq->rt);
		init_dl_rq(&rq->dl);
		root_task_group.shares = NICE_0_LOAD;
		INIT_LIST_HEAD(&rq->leaf_cfs_rq_list);
		rq->tmp_alone_branch = &rq->leaf_cfs_rq_list;
		rq->cfs.tg = &root_task_group;
		rq->cfs.rq = rq;
		root_task_group.cfs_rq[i] = &rq->cfs;
		root_task_group.se[i] = nullptr;
		rq->rt.rt_runtime = def_rt_bandwidth.rt_runtime;
		rq->sd = nullptr;
		rq->rd = nullptr;
		rq->cpu_capacity = rq->cpu_capacity_orig = SCHED_CAPACITY_SCALE;
		rq->balance_callback = nullptr;
		rq->active_balance = 0;
		rq->next_balance = jiffies;
		rq->push_cpu = 0;
		rq->cpu = i;
		rq->online = 0;
		rq->idle_stamp = 0;
		rq->avg_idle = 2 * 500000ULL;
		rq->max_idle_balance_cost = 500000ULL;
		INIT_LIST_HEAD(&rq->cfs_tasks);
		rq_attach_root(rq, &def_root_domain);
		rq->last_load_update_tick = jiffies;
		rq->last_blocked_load_update_tick = jiffies;
		atomic_set(&rq->nohz_flags, 0);
		hrtimer_init(&rq->hrtick_timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL_HARD);
		rq->hrtick_csd_pending = 0;
		atomic_set(&rq->nr_iowait, 0);
		init_llist_head(&rq->wake_list);
	}

	set_load_weight(&init_task, false);
	mmgrab(&init_mm);
	enter_lazy_tlb(&init_mm, current);
	init_idle(current, smp_processor_id());

	calc_load_update = jiffies + 1251;
	idle_thread_set_boot_cpu();
	init_sched_fair_class();
	if (schedstats_boot >= 0)
		sched_schedstats = schedstats_boot;
	scheduler_running = 1;
}

extern "C" int __init migration_init(void);
extern "C" int __init migration_init(void)
{
	this_rq()->calc_load_update = calc_load_update;
	update_max_interval();
	return 0;
}
early_initcall(migration_init);

void __init sched_init_smp(void)
{
	sched_init_numa();
	sched_init_domains(cpu_active_mask);
	sched_init_granularity();
	init_sched_rt_class();
	init_sched_dl_class();
	sched_smp_initialized = true;
}

/* The tick. */

void scheduler_tick(void)
{
	int cpu = smp_processor_id();
	struct rq *rq = cpu_rq(cpu);
	struct task_struct *curr = rq->curr;
	struct rq_flags rf;

	sched_clock_tick();
	rq_lock(rq, &rf);
	update_rq_clock(rq);
	curr->sched_class->task_tick(rq, curr, 0);
	calc_global_load_tick(rq);
	rq_unlock(rq, &rf);

	rq->idle_balance = (unsigned char)idle_cpu(cpu);
	trigger_load_balance(rq);
}

static enum hrtimer_restart hrtick(struct hrtimer *timer)
{
	struct rq *rq = container_of(timer, struct rq, hrtick_timer);
	struct rq_flags rf;

	WARN_ON_ONCE(cpu_of(rq) != smp_processor_id());
	rq_lock(rq, &rf);
	update_rq_clock(rq);
	rq->curr->sched_class->task_tick(rq, rq->curr, 1);
	rq_unlock(rq, &rf);
	return HRTIMER_NORESTART;
}

void hrtick_start(struct rq *rq, u64 delay)
{
	s64 delta = delay > 10000 ? (s64)delay : 10000;
	ktime_t time = ktime_add_ns(ktime_get(), (u64)delta);

	rq->hrtick_timer.function = hrtick;
	hrtimer_set_expires(&rq->hrtick_timer, time);
	/* Other CPUs' ticks are started there, with a cross-CPU call, once there are other CPUs. */
	if (rq == this_rq())
		hrtimer_start_expires(&rq->hrtick_timer, HRTIMER_MODE_ABS_PINNED_HARD);
}

int get_nohz_timer_target(void)
{
	/* Busy or not, this CPU: the scheduling domains span it alone. */
	return smp_processor_id();
}

void wake_up_nohz_cpu(int cpu)
{
	if (cpu == smp_processor_id() || !cpu_online(cpu))
		return;
	if (!set_nr_if_polling(cpu_rq(cpu)->idle))
		smp_send_reschedule(cpu);
}

/* Reports. */

static const char stat_nam[] = "RSDTtXZPI";

static char task_state_char(const struct task_struct *p)
{
	unsigned int state = (unsigned int)READ_ONCE(p->state) & 0x7f;
	unsigned int bit = state ? (unsigned int)__builtin_ffs((int)state) : 0;

	if (p->state == TASK_IDLE)
		return 'I';
	return bit < sizeof(stat_nam) - 1 ? stat_nam[bit] : '?';
}

void sched_show_task(struct task_struct *p)
{
	printk(KERN_INFO "task:%-15.15s state:%c pid:%d\n", p->comm, task_state_char(p), task_pid_nr(p));
	if (p == current)
		dump_stack();
	else
		show_stack(p, nullptr);
}

void dump_cpu_task(int cpu)
{
	pr_info("Task dump for CPU %d:\n", cpu);
	sched_show_task(cpu_curr(cpu));
}
