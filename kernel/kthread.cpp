/*
 * Kernel threads and the workers built on them. kthreadd forks every one, so each takes its first state
 * from kthreadd and not from whoever asked; the new thread reports back,
 * sleeps until its creator has bound, named and woken it, and only then
 * runs its function. Per-CPU threads park while their CPU is away.
 */
#include <vemro/kthread.h>
#include <vemro/sched.h>
#include <vemro/sched/task.h>
#include <vemro/completion.h>
#include <vemro/spinlock.h>
#include <vemro/list.h>
#include <vemro/slab.h>
#include <vemro/string.h>
#include <vemro/kernel.h>
#include <vemro/bitops.h>
#include <vemro/bug.h>
#include <vemro/errno.h>
#include <vemro/uaccess.h>
#include <vemro/topology.h>
#include <vemro/nodemask.h>
#include <vemro/signal.h>
#include <vemro/jiffies.h>
#include <vemro/ktime.h>
#include <uapi/asm-generic/signal.h>

enum KTHREAD_BITS {
	KTHREAD_IS_PER_CPU = 0,
	KTHREAD_SHOULD_STOP,
	KTHREAD_SHOULD_PARK,
};

/* One per kernel thread, allocated by the thread itself, freed with its task. */
struct kthread {
	unsigned long flags; /* KTHREAD_BITS, changed with atomic bit operations */
	unsigned int cpu;
	int (*threadfn)(void *);
	void *data;
	struct completion parked;
	struct completion exited;
};

struct kthread_create_info {
	int (*threadfn)(void *data);
	void *data;
	int node;
	struct task_struct *result;
	/* On the creator's stack; whoever exchanges it for null owns the request. */
	struct completion *done;
	struct list_head list;
};

static DEFINE_SPINLOCK(kthread_create_lock);
static struct list_head kthread_create_list __guarded_by(kthread_create_lock) = LIST_HEAD_INIT(kthread_create_list);
struct task_struct *kthreadd_task;

/* Kernel threads never use the child-tid address for its user meaning: it holds the record. */
static void set_kthread_struct(struct task_struct *p, struct kthread *kthread)
{
	p->set_child_tid = (int __user *)(void *)kthread;
}

static struct kthread *to_kthread(struct task_struct *k)
{
	WARN_ON(!(k->flags & PF_KTHREAD));
	return (struct kthread *)(void *)k->set_child_tid;
}

/* The record of a kernel thread, or null for one forked without it (kthreadd, process 1). */
static struct kthread *current_kthread(void)
{
	struct task_struct *k = current;

	if (!(k->flags & PF_KTHREAD))
		return nullptr;
	return (struct kthread *)(void *)k->set_child_tid;
}

static struct completion *claim_request(struct kthread_create_info *create)
{
	return __atomic_exchange_n(&create->done, (struct completion *)nullptr, __ATOMIC_ACQ_REL);
}

static void kthread_set_comm(struct task_struct *tsk, const char *name)
{
	spin_guard guard(&tsk->alloc_lock);
	strscpy(tsk->comm, name, sizeof(tsk->comm));
}

void free_kthread_struct(struct task_struct *k)
{
	/* Every task comes here; only a kernel thread's field holds a record. */
	if (!(k->flags & PF_KTHREAD))
		return;
	kfree(to_kthread(k));
	set_kthread_struct(k, nullptr);
}

bool kthread_should_stop(void)
{
	struct kthread *self = current_kthread();

	return self && test_bit(KTHREAD_SHOULD_STOP, &self->flags);
}

bool __kthread_should_park(struct task_struct *k)
{
	struct kthread *kthread = to_kthread(k);

	return kthread && test_bit(KTHREAD_SHOULD_PARK, &kthread->flags);
}

bool kthread_should_park(void)
{
	return __kthread_should_park(current);
}

bool kthread_freezable_should_stop(bool *was_frozen)
{
	/* Nothing freezes tasks: there is no system sleep to freeze them for. */
	if (was_frozen)
		*was_frozen = false;
	return kthread_should_stop();
}

void *kthread_func(struct task_struct *k)
{
	struct kthread *kthread;

	if (!(k->flags & PF_KTHREAD))
		return nullptr;
	kthread = to_kthread(k);
	return kthread ? (void *)kthread->threadfn : nullptr;
}

void *kthread_data(struct task_struct *k)
{
	return to_kthread(k)->data;
}

void *kthread_probe_data(struct task_struct *k)
{
	struct kthread *kthread = to_kthread(k);
	/* The record may be null or gone: its address is only arithmetic here. */
	const void *field = (const void *)((uintptr_t)kthread + offsetof(struct kthread, data));
	void *data = nullptr;

	if (probe_kernel_read(&data, field, sizeof(data)))
		data = nullptr;
	return data;
}

int tsk_fork_get_node(struct task_struct *tsk)
{
	if (tsk == kthreadd_task)
		return tsk->pref_node_fork;
	return NUMA_NO_NODE;
}

/* The state is set under pi_lock so that no concurrent wake-up can turn it back to running. */
static void set_parked_state(void)
{
	struct task_struct *tsk = current;
	unsigned long flags;

	raw_spin_lock_irqsave(&tsk->pi_lock, flags);
	smp_store_mb(tsk->state, (long)TASK_PARKED);
	raw_spin_unlock_irqrestore(&tsk->pi_lock, flags);
}

static void __kthread_parkme(struct kthread *self)
{
	for (;;) {
		set_parked_state();
		if (!test_bit(KTHREAD_SHOULD_PARK, &self->flags))
			break;
		/* On every pass: a thread woken spuriously reports again before it sleeps. */
		complete(&self->parked);
		schedule();
	}
	__set_current_state(TASK_RUNNING);
}

void kthread_parkme(void)
{
	__kthread_parkme(to_kthread(current));
}

/* The start routine of every kernel thread. */
static int kthread(void *_create)
{
	struct kthread_create_info *create = (struct kthread_create_info *)_create;
	int (*threadfn)(void *data) = create->threadfn;
	void *data = create->data;
	struct completion *done;
	struct kthread *self;
	int ret;

	self = (struct kthread *)kzalloc(sizeof(*self), GFP_KERNEL);
	set_kthread_struct(current, self);

	done = claim_request(create);
	if (!done) {
		/* The creator was killed and gave the request up. */
		kfree(create);
		do_exit(-EINTR);
	}
	if (!self) {
		create->result = (struct task_struct *)ERR_PTR(-ENOMEM);
		complete(done);
		do_exit(-ENOMEM);
	}

	self->threadfn = threadfn;
	self->data = data;
	init_completion(&self->exited);
	init_completion(&self->parked);
	current->vfork_done = &self->exited;

	/* Stopped until the creator has bound and named it and wakes it. */
	__set_current_state(TASK_UNINTERRUPTIBLE);
	create->result = current;
	complete(done);
	schedule();

	ret = -EINTR;
	if (!test_bit(KTHREAD_SHOULD_STOP, &self->flags)) {
		__kthread_parkme(self);
		ret = threadfn(data);
	}
	do_exit(ret);
}

static void create_kthread(struct kthread_create_info *create)
{
	int pid;

	current->pref_node_fork = create->node;
	pid = kernel_thread(kthread, create, CLONE_FS | CLONE_FILES | SIGCHLD);
	if (pid < 0) {
		struct completion *done = claim_request(create);

		if (!done) {
			kfree(create);
			return;
		}
		create->result = (struct task_struct *)ERR_PTR(pid);
		complete(done);
	}
}

static struct task_struct *__kthread_create_on_node(int (*threadfn)(void *data), void *data, int node,
						    const char namefmt[], va_list args)
{
	DECLARE_COMPLETION_ONSTACK(done);
	struct kthread_create_info *create;
	struct task_struct *task;

	create = (struct kthread_create_info *)kmalloc(sizeof(*create), GFP_KERNEL);
	if (!create)
		return (struct task_struct *)ERR_PTR(-ENOMEM);
	create->threadfn = threadfn;
	create->data = data;
	create->node = node;
	create->done = &done;

	{
		spin_guard guard(&kthread_create_lock);
		list_add_tail(&create->list, &kthread_create_list);
	}
	wake_up_process(kthreadd_task);

	if (unlikely(wait_for_completion_killable(&done))) {
		/*
		 * Killed: if nobody has claimed the request yet, the side that
		 * claims it later frees it. Else it is about to complete.
		 */
		if (claim_request(create))
			return (struct task_struct *)ERR_PTR(-EINTR);
		wait_for_completion(&done);
	}
	task = create->result;
	if (!IS_ERR(task)) {
		static const struct sched_param param = {.sched_priority = 0};
		char name[TASK_COMM_LEN];

		vsnprintf(name, sizeof(name), namefmt, args);
		kthread_set_comm(task, name);
		/* kthreadd's policy and CPUs may have been changed by hand: the new thread takes neither. */
		sched_setscheduler_nocheck(task, SCHED_NORMAL, &param);
		set_cpus_allowed_ptr(task, cpu_possible_mask);
	}
	kfree(create);
	return task;
}

struct task_struct *kthread_create_on_node(int (*threadfn)(void *data), void *data, int node,
					   const char namefmt[], ...)
{
	struct task_struct *task;
	va_list args;

	va_start(args, namefmt);
	task = __kthread_create_on_node(threadfn, data, node, namefmt, args);
	va_end(args);
	return task;
}

static void __kthread_bind_mask(struct task_struct *p, const struct cpumask *mask, long state)
{
	unsigned long flags;

	/* Off the CPU in the expected sleep, or the mask could be changed under it. */
	if (!wait_task_inactive(p, state)) {
		WARN_ON(1);
		return;
	}
	raw_spin_lock_irqsave(&p->pi_lock, flags);
	do_set_cpus_allowed(p, mask);
	p->flags |= PF_NO_SETAFFINITY;
	raw_spin_unlock_irqrestore(&p->pi_lock, flags);
}

static void __kthread_bind(struct task_struct *p, unsigned int cpu, long state)
{
	__kthread_bind_mask(p, cpumask_of(cpu), state);
}

void kthread_bind_mask(struct task_struct *p, const struct cpumask *mask)
{
	__kthread_bind_mask(p, mask, TASK_UNINTERRUPTIBLE);
}

void kthread_bind(struct task_struct *p, unsigned int cpu)
{
	__kthread_bind(p, cpu, TASK_UNINTERRUPTIBLE);
}

struct task_struct *kthread_create_on_cpu(int (*threadfn)(void *data), void *data, unsigned int cpu,
					  const char *namefmt)
{
	struct task_struct *p;
	struct kthread *kthread;

	p = kthread_create_on_node(threadfn, data, cpu_to_node((int)cpu), namefmt, cpu);
	if (IS_ERR(p))
		return p;
	kthread_bind(p, cpu);
	kthread = to_kthread(p);
	kthread->cpu = cpu;
	set_bit(KTHREAD_IS_PER_CPU, &kthread->flags);
	return p;
}

void kthread_unpark(struct task_struct *k)
{
	struct kthread *kthread = to_kthread(k);

	/*
	 * Nothing to undo without a park request: binding waits for the
	 * parked state, which a thread that was never asked to park (one
	 * being stopped, say) does not reach.
	 */
	if (!test_bit(KTHREAD_SHOULD_PARK, &kthread->flags))
		return;
	/* The CPU may have gone and come back meanwhile, which resets the thread's CPUs. */
	if (test_bit(KTHREAD_IS_PER_CPU, &kthread->flags))
		__kthread_bind(k, kthread->cpu, TASK_PARKED);
	clear_bit(KTHREAD_SHOULD_PARK, &kthread->flags);
	/* The thread either sees the bit cleared or gets this wake-up. */
	wake_up_state(k, TASK_PARKED);
}

int kthread_park(struct task_struct *k)
{
	struct kthread *kthread = to_kthread(k);

	if (WARN_ON(k->flags & PF_EXITING))
		return -ENOSYS;
	if (WARN_ON_ONCE(test_bit(KTHREAD_SHOULD_PARK, &kthread->flags)))
		return -EBUSY;

	set_bit(KTHREAD_SHOULD_PARK, &kthread->flags);
	if (k != current) {
		wake_up_process(k);
		/* It has set the parked state and is about to sleep ... */
		wait_for_completion(&kthread->parked);
		/* ... and now it is off the CPU. */
		WARN_ON_ONCE(!wait_task_inactive(k, TASK_PARKED));
	}
	return 0;
}

int kthread_stop(struct task_struct *k)
{
	struct kthread *kthread;
	int ret;

	get_task_struct(k);
	kthread = to_kthread(k);
	set_bit(KTHREAD_SHOULD_STOP, &kthread->flags);
	kthread_unpark(k);
	wake_up_process(k);
	wait_for_completion(&kthread->exited);
	ret = k->exit_code;
	put_task_struct(k);
	return ret;
}

int kthreadd(void *unused)
{
	struct task_struct *tsk = current;

	kthread_set_comm(tsk, "kthreadd");
	ignore_signals(tsk);
	set_cpus_allowed_ptr(tsk, cpu_possible_mask);
	current->flags |= PF_NOFREEZE;

	for (;;) {
		bool empty;

		set_current_state(TASK_INTERRUPTIBLE);
		{
			spin_guard guard(&kthread_create_lock);
			empty = list_empty(&kthread_create_list);
		}
		if (empty)
			schedule();
		__set_current_state(TASK_RUNNING);

		spin_lock(&kthread_create_lock);
		while (!list_empty(&kthread_create_list)) {
			struct kthread_create_info *create =
				list_entry(kthread_create_list.next, struct kthread_create_info, list);

			list_del_init(&create->list);
			/* Never held while forking. */
			spin_unlock(&kthread_create_lock);
			create_kthread(create);
			spin_lock(&kthread_create_lock);
		}
		spin_unlock(&kthread_create_lock);
	}
	return 0;
}

/* ---- kernel-thread workers ---- */

void __kthread_init_worker(struct kthread_worker *worker, const char *name, struct lock_class_key *key)
{
	*worker = {};
	raw_spin_lock_init(&worker->lock);
	raw_spin_irqsave_guard guard(&worker->lock);
	INIT_LIST_HEAD(&worker->work_list);
	INIT_LIST_HEAD(&worker->delayed_work_list);
}

int kthread_worker_fn(void *worker_ptr)
{
	struct kthread_worker *worker = (struct kthread_worker *)worker_ptr;

	WARN_ON(worker->task && worker->task != current);
	worker->task = current;
	/* Freezable workers would enter the freezer here; nothing freezes tasks. */
	for (;;) {
		struct kthread_work *work = nullptr;

		set_current_state(TASK_INTERRUPTIBLE);
		if (kthread_should_stop()) {
			__set_current_state(TASK_RUNNING);
			raw_spin_irq_guard guard(&worker->lock);
			worker->task = nullptr;
			return 0;
		}
		{
			raw_spin_irq_guard guard(&worker->lock);

			if (!list_empty(&worker->work_list)) {
				work = list_first_entry(&worker->work_list, struct kthread_work, node);
				/* Off the list before it runs: the work may queue itself again. */
				list_del_init(&work->node);
			}
			worker->current_work = work;
		}
		if (work) {
			__set_current_state(TASK_RUNNING);
			work->func(work);
		} else {
			schedule();
		}
		cond_resched();
	}
}

static bool queuing_blocked(struct kthread_worker *worker, struct kthread_work *work) __requires(worker->lock)
{
	return !list_empty(&work->node) || work->canceling;
}

static void kthread_insert_work_sanity_check(struct kthread_worker *worker, struct kthread_work *work)
	__requires(worker->lock)
{
	WARN_ON_ONCE(!list_empty(&work->node));
	/* A work may be used with one worker only. */
	WARN_ON_ONCE(work->worker && work->worker != worker);
}

/* Inserts work before pos and wakes an idle worker. */
static void kthread_insert_work(struct kthread_worker *worker, struct kthread_work *work, struct list_head *pos)
	__requires(worker->lock)
{
	kthread_insert_work_sanity_check(worker, work);
	list_add_tail(&work->node, pos);
	work->worker = worker;
	if (!worker->current_work && likely(worker->task))
		wake_up_process(worker->task);
}

bool kthread_queue_work(struct kthread_worker *worker, struct kthread_work *work)
{
	raw_spin_irqsave_guard guard(&worker->lock);

	if (queuing_blocked(worker, work))
		return false;
	kthread_insert_work(worker, work, &worker->work_list);
	return true;
}

enum hrtimer_restart kthread_delayed_work_timer_fn(struct hrtimer *timer)
{
	struct kthread_delayed_work *dwork = container_of(timer, struct kthread_delayed_work, timer);
	struct kthread_work *work = &dwork->work;
	struct kthread_worker *worker = work->worker;

	/* A timer that fires for a work nobody queued. */
	if (WARN_ON_ONCE(!worker))
		return HRTIMER_NORESTART;

	raw_spin_irqsave_guard guard(&worker->lock);
	WARN_ON_ONCE(work->worker != worker);
	/* Moved from the delayed list to the ready one. */
	WARN_ON_ONCE(list_empty(&work->node));
	list_del_init(&work->node);
	kthread_insert_work(worker, work, &worker->work_list);
	return HRTIMER_NORESTART;
}

static ktime_t jiffies_to_ktime(unsigned long delay)
{
	return (ktime_t)delay * (NSEC_PER_SEC / HZ);
}

static void __kthread_queue_delayed_work(struct kthread_worker *worker, struct kthread_delayed_work *dwork,
					 unsigned long delay) __requires(worker->lock)
{
	struct kthread_work *work = &dwork->work;

	WARN_ON_ONCE(dwork->timer.function != kthread_delayed_work_timer_fn);
	if (!delay) {
		kthread_insert_work(worker, work, &worker->work_list);
		return;
	}
	kthread_insert_work_sanity_check(worker, work);
	list_add(&work->node, &worker->delayed_work_list);
	work->worker = worker;
	hrtimer_start(&dwork->timer, jiffies_to_ktime(delay), HRTIMER_MODE_REL);
}

bool kthread_queue_delayed_work(struct kthread_worker *worker, struct kthread_delayed_work *dwork,
				unsigned long delay)
{
	struct kthread_work *work = &dwork->work;
	raw_spin_irqsave_guard guard(&worker->lock);

	if (queuing_blocked(worker, work))
		return false;
	__kthread_queue_delayed_work(worker, dwork, delay);
	return true;
}

struct kthread_flush_work {
	struct kthread_work work;
	struct completion done;
};

static void kthread_flush_work_fn(struct kthread_work *work)
{
	complete(&container_of(work, struct kthread_flush_work, work)->done);
}

void kthread_flush_work(struct kthread_work *work)
{
	struct kthread_flush_work fwork;
	struct kthread_worker *worker = READ_ONCE(work->worker);
	bool noop = false;

	if (!worker)
		return;
	kthread_init_work(&fwork.work, kthread_flush_work_fn);
	init_completion(&fwork.done);
	{
		raw_spin_irq_guard guard(&worker->lock);

		WARN_ON_ONCE(work->worker != worker);
		if (!list_empty(&work->node))
			/* Right after the pending run. */
			kthread_insert_work(worker, &fwork.work, work->node.next);
		else if (worker->current_work == work)
			/* As soon as the current run ends. */
			kthread_insert_work(worker, &fwork.work, worker->work_list.next);
		else
			noop = true;
	}
	if (!noop)
		wait_for_completion(&fwork.done);
}

void kthread_flush_worker(struct kthread_worker *worker)
{
	struct kthread_flush_work fwork;

	kthread_init_work(&fwork.work, kthread_flush_work_fn);
	init_completion(&fwork.done);
	kthread_queue_work(worker, &fwork.work);
	wait_for_completion(&fwork.done);
}

/*
 * Takes a work off its list, after stopping its timer for a delayed one;
 * true if it was pending. The raised canceling keeps the timer and other
 * queuers off it while the lock is dropped for the timer.
 */
static bool __kthread_cancel_work(struct kthread_worker *worker, struct kthread_work *work, bool is_dwork,
				  unsigned long *flags) __requires(worker->lock)
{
	if (is_dwork) {
		struct kthread_delayed_work *dwork = container_of(work, struct kthread_delayed_work, work);

		work->canceling++;
		raw_spin_unlock_irqrestore(&worker->lock, *flags);
		hrtimer_cancel(&dwork->timer);
		raw_spin_lock_irqsave(&worker->lock, *flags);
		work->canceling--;
	}
	if (!list_empty(&work->node)) {
		list_del_init(&work->node);
		return true;
	}
	return false;
}

bool kthread_mod_delayed_work(struct kthread_worker *worker, struct kthread_delayed_work *dwork,
			      unsigned long delay)
{
	struct kthread_work *work = &dwork->work;
	unsigned long flags;
	bool ret = false;

	raw_spin_lock_irqsave(&worker->lock, flags);
	if (!work->worker)
		goto queue;
	WARN_ON_ONCE(work->worker != worker);
	/* Somebody else is cancelling it: leave it to them. */
	if (work->canceling)
		goto out;
	ret = __kthread_cancel_work(worker, work, true, &flags);
queue:
	__kthread_queue_delayed_work(worker, dwork, delay);
out:
	raw_spin_unlock_irqrestore(&worker->lock, flags);
	return ret;
}

static bool __kthread_cancel_work_sync(struct kthread_work *work, bool is_dwork)
{
	struct kthread_worker *worker = READ_ONCE(work->worker);
	unsigned long flags;
	bool ret;

	if (!worker)
		return false;
	raw_spin_lock_irqsave(&worker->lock, flags);
	WARN_ON_ONCE(work->worker != worker);
	ret = __kthread_cancel_work(worker, work, is_dwork, &flags);
	if (worker->current_work == work) {
		/* Running: wait for it, with queueing refused meanwhile. */
		work->canceling++;
		raw_spin_unlock_irqrestore(&worker->lock, flags);
		kthread_flush_work(work);
		raw_spin_lock_irqsave(&worker->lock, flags);
		work->canceling--;
	}
	raw_spin_unlock_irqrestore(&worker->lock, flags);
	return ret;
}

bool kthread_cancel_work_sync(struct kthread_work *work)
{
	return __kthread_cancel_work_sync(work, false);
}

bool kthread_cancel_delayed_work_sync(struct kthread_delayed_work *dwork)
{
	return __kthread_cancel_work_sync(&dwork->work, true);
}

static struct kthread_worker *__kthread_create_worker(int cpu, unsigned int flags, const char namefmt[],
						      va_list args)
{
	struct kthread_worker *worker;
	struct task_struct *task;
	int node = NUMA_NO_NODE;

	worker = (struct kthread_worker *)kzalloc(sizeof(*worker), GFP_KERNEL);
	if (!worker)
		return (struct kthread_worker *)ERR_PTR(-ENOMEM);
	kthread_init_worker(worker);
	if (cpu >= 0)
		node = cpu_to_node(cpu);
	task = __kthread_create_on_node(kthread_worker_fn, worker, node, namefmt, args);
	if (IS_ERR(task)) {
		kfree(worker);
		return (struct kthread_worker *)ERR_CAST(task);
	}
	if (cpu >= 0)
		kthread_bind(task, (unsigned int)cpu);
	worker->flags = flags;
	worker->task = task;
	wake_up_process(task);
	return worker;
}

struct kthread_worker *kthread_create_worker(unsigned int flags, const char namefmt[], ...)
{
	struct kthread_worker *worker;
	va_list args;

	va_start(args, namefmt);
	worker = __kthread_create_worker(-1, flags, namefmt, args);
	va_end(args);
	return worker;
}

struct kthread_worker *kthread_create_worker_on_cpu(int cpu, unsigned int flags, const char namefmt[], ...)
{
	struct kthread_worker *worker;
	va_list args;

	va_start(args, namefmt);
	worker = __kthread_create_worker(cpu, flags, namefmt, args);
	va_end(args);
	return worker;
}

void kthread_destroy_worker(struct kthread_worker *worker)
{
	struct task_struct *task = worker->task;

	if (WARN_ON(!task))
		return;
	kthread_flush_worker(worker);
	kthread_stop(task);
	{
		raw_spin_irqsave_guard guard(&worker->lock);
		WARN_ON(!list_empty(&worker->work_list));
	}
	kfree(worker);
}
