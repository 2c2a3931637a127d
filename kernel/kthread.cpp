/*
 * Kernel threads. kthreadd forks every one, so each takes its first state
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
	void *data = nullptr;

	if (probe_kernel_read(&data, &kthread->data, sizeof(data)))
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
