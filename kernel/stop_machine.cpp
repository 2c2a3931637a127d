/*
 * The CPU stopper: one thread per CPU in the highest scheduling class,
 * running queued stop works one after another. Stop-machine runs a
 * state machine in every online CPU's stopper, so that all of them turn
 * interrupts off together, run the function on the chosen CPUs while
 * the others spin, and leave together.
 */
#include <vemro/stop_machine.h>
#include <vemro/smpboot.h>
#include <vemro/kthread.h>
#include <vemro/sched.h>
#include <vemro/completion.h>
#include <vemro/spinlock.h>
#include <vemro/mutex.h>
#include <vemro/atomic.h>
#include <vemro/percpu.h>
#include <vemro/irqflags.h>
#include <vemro/cpu.h>
#include <vemro/nmi.h>
#include <vemro/init.h>
#include <vemro/bug.h>
#include <vemro/errno.h>

/* Bookkeeping shared by the works of one group. */
struct cpu_stop_done {
	atomic_t nr_todo; /* works still outstanding */
	int ret;          /* the last non-zero result */
	struct completion completion;
};

struct cpu_stopper {
	struct task_struct *thread;
	raw_spinlock_t lock;
	bool enabled __guarded_by(lock);
	struct list_head works __guarded_by(lock);
	/* The work the multi-CPU stops queue on this CPU. */
	struct cpu_stop_work stop_work;
};

static DEFINE_PER_CPU(struct cpu_stopper, cpu_stopper);
static bool stop_machine_initialized;

/* Serialises the multi-CPU stops, whose works use each stopper's one stop_work. */
static DEFINE_MUTEX(stop_cpus_mutex);
static bool stop_cpus_in_progress;

/* Null for a CPU number that names no CPU: its per-CPU area does not exist. */
static struct cpu_stopper *stopper_of(unsigned int cpu)
{
	if (cpu >= nr_cpu_ids || !cpu_possible(cpu))
		return nullptr;
	return &per_cpu(cpu_stopper, cpu);
}

static void cpu_stop_init_done(struct cpu_stop_done *done, unsigned int nr_todo)
{
	atomic_set(&done->nr_todo, (int)nr_todo);
	done->ret = 0;
	init_completion(&done->completion);
}

static void cpu_stop_signal_done(struct cpu_stop_done *done)
{
	if (atomic_dec_and_test(&done->nr_todo))
		complete(&done->completion);
}

static void __cpu_stop_queue_work(struct cpu_stopper *stopper, struct cpu_stop_work *work,
				  struct wake_q_head *wakeq) __requires(stopper->lock)
{
	list_add_tail(&work->list, &stopper->works);
	wake_q_add(wakeq, stopper->thread);
}

/* Queues work on cpu's stopper; a refused work counts as finished in its group. */
static bool cpu_stop_queue_work(unsigned int cpu, struct cpu_stop_work *work)
{
	struct cpu_stopper *stopper = stopper_of(cpu);
	DEFINE_WAKE_Q(wakeq);
	bool enabled = false;

	preempt_disable();
	if (stopper) {
		raw_spin_irqsave_guard guard(&stopper->lock);

		enabled = stopper->enabled;
		if (enabled)
			__cpu_stop_queue_work(stopper, work, &wakeq);
	}
	if (!enabled && work->done)
		cpu_stop_signal_done(work->done);
	/* Woken in the same non-preemptible section, so it cannot preempt the queueing. */
	wake_up_q(&wakeq);
	preempt_enable();
	return enabled;
}

int stop_one_cpu(unsigned int cpu, cpu_stop_fn_t fn, void *arg)
{
	struct cpu_stop_done done;
	struct cpu_stop_work work = {.list = LIST_HEAD_INIT(work.list), .fn = fn, .arg = arg, .done = &done};

	cpu_stop_init_done(&done, 1);
	if (!cpu_stop_queue_work(cpu, &work))
		return -ENOENT;
	/* For this CPU's own stopper: let it run at once. */
	cond_resched();
	wait_for_completion(&done.completion);
	return done.ret;
}

bool stop_one_cpu_nowait(unsigned int cpu, cpu_stop_fn_t fn, void *arg, struct cpu_stop_work *work_buf)
{
	*work_buf = {.list = LIST_HEAD_INIT(work_buf->list), .fn = fn, .arg = arg, .done = nullptr};
	return cpu_stop_queue_work(cpu, work_buf);
}

/* ---- the multi-CPU state machine ---- */

enum multi_stop_state {
	MULTI_STOP_NONE,       /* initial */
	MULTI_STOP_PREPARE,    /* all stoppers are running */
	MULTI_STOP_DISABLE_IRQ, /* interrupts off everywhere */
	MULTI_STOP_RUN,        /* the function runs */
	MULTI_STOP_EXIT,       /* leave */
};

struct multi_stop_data {
	cpu_stop_fn_t fn;
	void *data;
	unsigned int num_threads;
	const struct cpumask *active_cpus;
	enum multi_stop_state state;
	atomic_t thread_ack;
};

static void set_state(struct multi_stop_data *msdata, enum multi_stop_state newstate)
{
	/* The count first: nobody may acknowledge the new state against the old one. */
	atomic_set(&msdata->thread_ack, (int)msdata->num_threads);
	smp_wmb();
	WRITE_ONCE(msdata->state, newstate);
}

/* The last CPU to acknowledge a state moves everybody on. */
static void ack_state(struct multi_stop_data *msdata)
{
	if (atomic_dec_and_test(&msdata->thread_ack))
		set_state(msdata, (enum multi_stop_state)(msdata->state + 1));
}

void stop_machine_yield(const struct cpumask *cpumask)
{
	cpu_relax();
}

static int multi_cpu_stop(void *data)
{
	struct multi_stop_data *msdata = (struct multi_stop_data *)data;
	enum multi_stop_state newstate, curstate = MULTI_STOP_NONE;
	unsigned int cpu = raw_smp_processor_id();
	const struct cpumask *cpumask;
	unsigned long flags;
	bool is_active;
	int err = 0;

	/* Called directly from an inactive CPU, interrupts may be off already. */
	local_save_flags(flags);
	if (!msdata->active_cpus) {
		cpumask = cpu_online_mask;
		is_active = cpu == cpumask_first(cpumask);
	} else {
		cpumask = msdata->active_cpus;
		is_active = cpumask_test_cpu(cpu, cpumask);
	}

	do {
		stop_machine_yield(cpumask);
		newstate = READ_ONCE(msdata->state);
		if (newstate != curstate) {
			curstate = newstate;
			switch (curstate) {
			case MULTI_STOP_DISABLE_IRQ:
				local_irq_disable();
				break;
			case MULTI_STOP_RUN:
				if (is_active)
					err = msdata->fn(msdata->data);
				break;
			default:
				break;
			}
			ack_state(msdata);
		} else if (curstate > MULTI_STOP_PREPARE) {
			/* Every CPU spins here until the end: no lock-up to report. */
			touch_nmi_watchdog();
		}
	} while (curstate != MULTI_STOP_EXIT);

	local_irq_restore(flags);
	return err;
}

static int cpu_stop_queue_two_works(unsigned int cpu1, struct cpu_stop_work *work1, unsigned int cpu2,
				    struct cpu_stop_work *work2)
{
	struct cpu_stopper *stopper1 = stopper_of(cpu1);
	struct cpu_stopper *stopper2 = stopper_of(cpu2);
	DEFINE_WAKE_Q(wakeq);
	int err;

	if (!stopper1 || !stopper2)
		return -ENOENT;
retry:
	/*
	 * Both locks, lower CPU first. A multi-CPU stop queueing meanwhile
	 * could order its works the other way round on these two stoppers,
	 * which would leave each waiting for the other: wait it out.
	 */
	preempt_disable();
	raw_spin_lock_irq(&stopper1->lock);
	raw_spin_lock(&stopper2->lock);
	if (!stopper1->enabled || !stopper2->enabled) {
		err = -ENOENT;
	} else if (unlikely(READ_ONCE(stop_cpus_in_progress))) {
		err = -EDEADLK;
	} else {
		err = 0;
		__cpu_stop_queue_work(stopper1, work1, &wakeq);
		__cpu_stop_queue_work(stopper2, work2, &wakeq);
	}
	raw_spin_unlock(&stopper2->lock);
	raw_spin_unlock_irq(&stopper1->lock);
	if (unlikely(err == -EDEADLK)) {
		preempt_enable();
		while (READ_ONCE(stop_cpus_in_progress))
			cpu_relax();
		goto retry;
	}
	wake_up_q(&wakeq);
	preempt_enable();
	return err;
}

int stop_two_cpus(unsigned int cpu1, unsigned int cpu2, cpu_stop_fn_t fn, void *arg)
{
	struct cpu_stop_done done;
	struct cpu_stop_work work1, work2;
	struct multi_stop_data msdata = {.fn = fn, .data = arg, .num_threads = 2, .active_cpus = cpumask_of(cpu1)};

	work1 = work2 = {.list = {nullptr, nullptr}, .fn = multi_cpu_stop, .arg = &msdata, .done = &done};
	cpu_stop_init_done(&done, 2);
	set_state(&msdata, MULTI_STOP_PREPARE);
	if (cpu1 > cpu2) {
		unsigned int t = cpu1;

		cpu1 = cpu2;
		cpu2 = t;
	}
	if (cpu_stop_queue_two_works(cpu1, &work1, cpu2, &work2))
		return -ENOENT;
	wait_for_completion(&done.completion);
	return done.ret;
}

static bool queue_stop_cpus_work(const struct cpumask *cpumask, cpu_stop_fn_t fn, void *arg,
				 struct cpu_stop_done *done) __requires(stop_cpus_mutex)
{
	unsigned int cpu;
	bool queued = false;

	/* All works queued before any woken stopper, waiting inside fn for the others, runs. */
	preempt_disable();
	WRITE_ONCE(stop_cpus_in_progress, true);
	barrier();
	for_each_cpu(cpu, cpumask) {
		struct cpu_stopper *stopper = stopper_of(cpu);
		struct cpu_stop_work no_cpu = {.list = {nullptr, nullptr}, .fn = fn, .arg = arg, .done = done};
		struct cpu_stop_work *work = stopper ? &stopper->stop_work : &no_cpu;

		*work = no_cpu;
		if (cpu_stop_queue_work(cpu, work))
			queued = true;
	}
	barrier();
	WRITE_ONCE(stop_cpus_in_progress, false);
	preempt_enable();
	return queued;
}

static int __stop_cpus(const struct cpumask *cpumask, cpu_stop_fn_t fn, void *arg) __requires(stop_cpus_mutex)
{
	struct cpu_stop_done done;

	cpu_stop_init_done(&done, cpumask_weight(cpumask));
	if (!queue_stop_cpus_work(cpumask, fn, arg, &done))
		return -ENOENT;
	wait_for_completion(&done.completion);
	return done.ret;
}

int stop_cpus(const struct cpumask *cpumask, cpu_stop_fn_t fn, void *arg)
{
	mutex_guard guard(&stop_cpus_mutex);

	return __stop_cpus(cpumask, fn, arg);
}

int try_stop_cpus(const struct cpumask *cpumask, cpu_stop_fn_t fn, void *arg)
{
	int ret;

	if (!mutex_trylock(&stop_cpus_mutex))
		return -EAGAIN;
	ret = __stop_cpus(cpumask, fn, arg);
	mutex_unlock(&stop_cpus_mutex);
	return ret;
}

int stop_machine_cpuslocked(cpu_stop_fn_t fn, void *data, const struct cpumask *cpus)
{
	struct multi_stop_data msdata = {.fn = fn, .data = data, .num_threads = num_online_cpus(), .active_cpus = cpus};

	if (!stop_machine_initialized) {
		/* Early boot, before the stoppers: with one CPU, interrupts off are enough. */
		unsigned long flags;
		int ret;

		WARN_ON_ONCE(msdata.num_threads != 1);
		local_irq_save(flags);
		ret = fn(data);
		local_irq_restore(flags);
		return ret;
	}
	set_state(&msdata, MULTI_STOP_PREPARE);
	return stop_cpus(cpu_online_mask, multi_cpu_stop, &msdata);
}

int stop_machine(cpu_stop_fn_t fn, void *data, const struct cpumask *cpus)
{
	int ret;

	cpus_read_lock();
	ret = stop_machine_cpuslocked(fn, data, cpus);
	cpus_read_unlock();
	return ret;
}

int stop_machine_from_inactive_cpu(cpu_stop_fn_t fn, void *data, const struct cpumask *cpus)
{
	struct multi_stop_data msdata = {.fn = fn, .data = data, .num_threads = 0, .active_cpus = cpus};
	struct cpu_stop_done done;
	unsigned int nr_active = cpumask_weight(cpu_active_mask);
	int ret;

	BUG_ON(cpu_active(raw_smp_processor_id()));
	msdata.num_threads = nr_active + 1;

	/* This CPU cannot sleep: spin for the mutex. */
	while (!mutex_trylock(&stop_cpus_mutex))
		cpu_relax();
	set_state(&msdata, MULTI_STOP_PREPARE);
	cpu_stop_init_done(&done, nr_active);
	queue_stop_cpus_work(cpu_active_mask, multi_cpu_stop, &msdata, &done);
	ret = multi_cpu_stop(&msdata);
	while (!completion_done(&done.completion))
		cpu_relax();
	mutex_unlock(&stop_cpus_mutex);
	return ret ? ret : done.ret;
}

/* ---- the stopper threads ---- */

static int cpu_stop_should_run(unsigned int cpu)
{
	struct cpu_stopper *stopper = &per_cpu(cpu_stopper, cpu);
	raw_spin_irqsave_guard guard(&stopper->lock);

	return !list_empty(&stopper->works);
}

static void cpu_stopper_thread(unsigned int cpu)
{
	struct cpu_stopper *stopper = &per_cpu(cpu_stopper, cpu);

	for (;;) {
		struct cpu_stop_work *work = nullptr;

		{
			raw_spin_irq_guard guard(&stopper->lock);

			if (!list_empty(&stopper->works)) {
				work = list_first_entry(&stopper->works, struct cpu_stop_work, list);
				list_del_init(&work->list);
			}
		}
		if (!work)
			return;

		/* The work may live on its waiter's stack: nothing of it is read after it is done. */
		cpu_stop_fn_t fn = work->fn;
		void *arg = work->arg;
		struct cpu_stop_done *done = work->done;
		int ret;

		__preempt_count_add(1);
		ret = fn(arg);
		if (done) {
			if (ret)
				done->ret = ret;
			cpu_stop_signal_done(done);
		}
		__preempt_count_sub(1);
		WARN_ONCE(preempt_count(), "cpu_stop: %ps(%p) leaked preempt count\n", (void *)fn, arg);
	}
}

static void cpu_stop_create(unsigned int cpu)
{
	sched_set_stop_task((int)cpu, per_cpu(cpu_stopper, cpu).thread);
}

static void cpu_stop_park(unsigned int cpu)
{
	struct cpu_stopper *stopper = &per_cpu(cpu_stopper, cpu);
	raw_spin_irqsave_guard guard(&stopper->lock);

	WARN_ON(!list_empty(&stopper->works));
}

void stop_machine_park(int cpu)
{
	struct cpu_stopper *stopper = &per_cpu(cpu_stopper, cpu);

	/* Works queued from now on are refused; the thread parks when the queue is empty. */
	{
		raw_spin_irqsave_guard guard(&stopper->lock);
		stopper->enabled = false;
	}
	kthread_park(stopper->thread);
}

void stop_machine_unpark(int cpu)
{
	struct cpu_stopper *stopper = &per_cpu(cpu_stopper, cpu);

	{
		raw_spin_irqsave_guard guard(&stopper->lock);
		stopper->enabled = true;
	}
	kthread_unpark(stopper->thread);
}

static struct smp_hotplug_thread cpu_stop_threads = {
	.store = &cpu_stopper.thread,
	.list = {nullptr, nullptr},
	.thread_should_run = cpu_stop_should_run,
	.thread_fn = cpu_stopper_thread,
	.create = cpu_stop_create,
	.setup = nullptr,
	.cleanup = nullptr,
	.park = cpu_stop_park,
	.unpark = nullptr,
	.selfparking = true,
	.thread_comm = "migration/%u",
};

extern "C" int __init cpu_stop_init(void);
extern "C" int __init cpu_stop_init(void)
{
	unsigned int cpu;

	for_each_possible_cpu(cpu) {
		struct cpu_stopper *stopper = &per_cpu(cpu_stopper, cpu);

		raw_spin_lock_init(&stopper->lock);
		raw_spin_irqsave_guard guard(&stopper->lock);
		INIT_LIST_HEAD(&stopper->works);
	}
	BUG_ON(smpboot_register_percpu_thread(&cpu_stop_threads));
	stop_machine_unpark((int)raw_smp_processor_id());
	stop_machine_initialized = true;
	return 0;
}
early_initcall(cpu_stop_init);
