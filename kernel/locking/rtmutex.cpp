/*
 * Priority-inheriting mutexes (see <vemro/rtmutex.h>).
 *
 * Each lock keeps its waiters in a tree ordered by priority; each task
 * keeps, in pi_waiters, the top waiter of every lock it owns, and runs at
 * the priority of the best of those (rt_mutex_setprio). When a waiter
 * arrives, leaves or changes priority, the change is carried along the
 * chain owner -> lock it is blocked on -> that lock's owner ... by
 * rt_mutex_adjust_prio_chain, which also finds deadlocks.
 *
 * Lock order: a lock's wait_lock, then a task's pi_lock. The chain walk
 * goes the other way (task, then the lock it waits for), so it only tries
 * wait_lock and starts over on failure; it holds at most two locks and a
 * reference on the task it looks at, and checks everything again after
 * each re-lock.
 */
#include <vemro/rtmutex.h>
#include <vemro/sched.h>
#include <vemro/hrtimer.h>
#include <vemro/preempt.h>
#include <vemro/bottom_half.h>
#include <vemro/printk.h>
#include <vemro/errno.h>
#include <vemro/bug.h>
#include <vemro/kernel.h>
#include <asm/processor.h>

int max_lock_depth = 1024;

/* The owner word. */

static inline unsigned long owner_word(const struct rt_mutex *lock)
{
	return (unsigned long)__atomic_load_n(&lock->owner, __ATOMIC_ACQUIRE);
}

static inline struct task_struct *rt_mutex_owner(const struct rt_mutex *lock)
{
	return (struct task_struct *)(owner_word(lock) & ~RT_MUTEX_HAS_WAITERS);
}

static inline void set_owner_word(struct rt_mutex *lock, unsigned long val)
{
	__atomic_store_n(&lock->owner, (struct task_struct *)val, __ATOMIC_RELEASE);
}

static inline bool owner_cmpxchg(struct rt_mutex *lock, struct task_struct *old, struct task_struct *newv)
{
	return __atomic_compare_exchange_n(&lock->owner, &old, newv, false, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED);
}

static inline bool rt_mutex_has_waiters(const struct rt_mutex *lock) __requires(lock->wait_lock)
{
	return !RB_EMPTY_ROOT(&lock->waiters.rb_root);
}

/* The owner, with bit 0 when waiters remain. */
static void rt_mutex_set_owner(struct rt_mutex *lock, struct task_struct *owner) __requires(lock->wait_lock)
{
	unsigned long val = (unsigned long)owner;

	if (rt_mutex_has_waiters(lock))
		val |= RT_MUTEX_HAS_WAITERS;
	set_owner_word(lock, val);
}

/* Bit 0 alone would send every later fast path to the slow one: clear it once the tree is empty. */
static void fixup_rt_mutex_waiters(struct rt_mutex *lock) __requires(lock->wait_lock)
{
	unsigned long owner = owner_word(lock);

	if ((owner & RT_MUTEX_HAS_WAITERS) && !rt_mutex_has_waiters(lock))
		set_owner_word(lock, owner & ~RT_MUTEX_HAS_WAITERS);
}

/* Sets bit 0 so that every fast path fails while the slow path looks at the lock. */
static void mark_rt_mutex_waiters(struct rt_mutex *lock) __requires(lock->wait_lock)
{
	__atomic_fetch_or((unsigned long *)&lock->owner, RT_MUTEX_HAS_WAITERS, __ATOMIC_SEQ_CST);
}

/* The order of waiters. */

/* Before @b: more important, or for deadline tasks of one priority the earlier deadline. */
static inline bool rt_mutex_waiter_less(int a_prio, u64 a_deadline, const struct rt_mutex_waiter *b)
{
	if (a_prio < b->prio)
		return true;
	/* Both are deadline tasks then, and the deadline decides. */
	if (dl_prio(a_prio))
		return (s64)(a_deadline - b->deadline) < 0;
	return false;
}

static inline bool waiter_less(const struct rt_mutex_waiter *a, const struct rt_mutex_waiter *b)
{
	return rt_mutex_waiter_less(a->prio, a->deadline, b);
}

/* The waiter still carries @task's current priority (and deadline). */
static inline bool waiter_matches_task(const struct rt_mutex_waiter *w, const struct task_struct *task)
{
	if (w->prio != task->prio)
		return false;
	return !dl_prio(w->prio) || w->deadline == task->dl.deadline;
}

/* The two trees a waiter is in: its lock's waiters (Pi false) and its lock owner's pi_waiters. */
template <bool Pi> struct waiter_link {
	static struct rb_node *node(struct rt_mutex_waiter *w) { return Pi ? &w->pi_tree_entry : &w->tree_entry; }
	static struct rt_mutex_waiter *entry(struct rb_node *n)
	{
		if constexpr (Pi)
			return container_of(n, struct rt_mutex_waiter, pi_tree_entry);
		else
			return container_of(n, struct rt_mutex_waiter, tree_entry);
	}
};

/* Inserts @w into @root after every waiter it is not before: first come, first served among equals. */
template <bool Pi> static void waiter_tree_insert(struct rb_root_cached *root, struct rt_mutex_waiter *w)
{
	struct rb_node **link = &root->rb_root.rb_node;
	struct rb_node *parent = nullptr;
	bool leftmost = true;

	while (*link) {
		parent = *link;
		if (waiter_less(w, waiter_link<Pi>::entry(parent))) {
			link = &parent->rb_left;
		} else {
			link = &parent->rb_right;
			leftmost = false;
		}
	}
	rb_link_node(waiter_link<Pi>::node(w), parent, link);
	rb_insert_color_cached(waiter_link<Pi>::node(w), root, leftmost);
}

/* Takes @w out of @root if it is in it. */
template <bool Pi> static void waiter_tree_erase(struct rb_root_cached *root, struct rt_mutex_waiter *w)
{
	struct rb_node *node = waiter_link<Pi>::node(w);

	if (RB_EMPTY_NODE(node))
		return;
	rb_erase_cached(node, root);
	RB_CLEAR_NODE(node);
}

static void rt_mutex_enqueue(struct rt_mutex *lock, struct rt_mutex_waiter *waiter) __requires(lock->wait_lock)
{
	waiter_tree_insert<false>(&lock->waiters, waiter);
}

static void rt_mutex_dequeue(struct rt_mutex *lock, struct rt_mutex_waiter *waiter) __requires(lock->wait_lock)
{
	waiter_tree_erase<false>(&lock->waiters, waiter);
}

static void rt_mutex_enqueue_pi(struct task_struct *task, struct rt_mutex_waiter *waiter) __requires(task->pi_lock)
{
	waiter_tree_insert<true>(&task->pi_waiters, waiter);
}

static void rt_mutex_dequeue_pi(struct task_struct *task, struct rt_mutex_waiter *waiter) __requires(task->pi_lock)
{
	waiter_tree_erase<true>(&task->pi_waiters, waiter);
}

/* The lock's best waiter, or null. */
static struct rt_mutex_waiter *rt_mutex_top_waiter(struct rt_mutex *lock) __requires(lock->wait_lock)
{
	struct rb_node *leftmost = rb_first_cached(&lock->waiters);

	if (!leftmost)
		return nullptr;
	struct rt_mutex_waiter *w = container_of(leftmost, struct rt_mutex_waiter, tree_entry);
	BUG_ON(w->lock != lock);
	return w;
}

static inline bool task_has_pi_waiters(const struct task_struct *p)
{
	return !RB_EMPTY_ROOT(&p->pi_waiters.rb_root);
}

static inline struct rt_mutex_waiter *task_top_pi_waiter(struct task_struct *p)
{
	return container_of(rb_first_cached(&p->pi_waiters), struct rt_mutex_waiter, pi_tree_entry);
}

/* Runs @p at the priority of its top pi waiter, or its own when it has none. */
static void rt_mutex_adjust_prio(struct task_struct *p) __requires(p->pi_lock)
{
	struct task_struct *pi_task = nullptr;

	if (task_has_pi_waiters(p))
		pi_task = task_top_pi_waiter(p)->task;
	rt_mutex_setprio(p, pi_task);
}

/* The lock @p is blocked on, or null. */
static inline struct rt_mutex *task_blocked_on_lock(struct task_struct *p) __requires(p->pi_lock)
{
	return p->pi_blocked_on ? p->pi_blocked_on->lock : nullptr;
}

void rt_mutex_init_waiter(struct rt_mutex_waiter *waiter)
{
	RB_CLEAR_NODE(&waiter->pi_tree_entry);
	RB_CLEAR_NODE(&waiter->tree_entry);
	waiter->task = nullptr;
	waiter->lock = nullptr;
	waiter->prio = 0;
	waiter->deadline = 0;
}

void __rt_mutex_init(struct rt_mutex *lock, const char *name, struct lock_class_key *key)
{
	raw_spin_lock_init(&lock->wait_lock);
	raw_spin_guard guard(&lock->wait_lock);
	lock->waiters = RB_ROOT_CACHED;
	set_owner_word(lock, 0);
}

void rt_mutex_destroy(struct rt_mutex *lock)
{
	WARN_ON(rt_mutex_owner(lock));
}

/*
 * The chain walk, from @task (whose reference it owns and drops), blocked
 * on @next_lock. @orig_lock and @orig_waiter are where the walk began
 * (null when it began with a priority change), @top_task the task that
 * started it. 0, or -EDEADLK for a cycle or a chain longer than
 * max_lock_depth.
 */
static int rt_mutex_adjust_prio_chain(struct task_struct *task, enum rtmutex_chainwalk chwalk,
				      struct rt_mutex *orig_lock, struct rt_mutex *next_lock,
				      struct rt_mutex_waiter *orig_waiter, struct task_struct *top_task)
{
	struct rt_mutex_waiter *waiter, *top_waiter = orig_waiter;
	struct rt_mutex_waiter *prerequeue_top_waiter;
	bool detect_deadlock = chwalk == RT_MUTEX_FULL_CHAINWALK;
	bool requeue = true;
	struct rt_mutex *lock;
	int ret = 0, depth = 0;

again:
	if (++depth > max_lock_depth) {
		/* Once for each value of the limit. */
		static int prev_max;

		if (prev_max != max_lock_depth) {
			prev_max = max_lock_depth;
			pr_warn("Maximum lock depth %d reached task: %s (%d)\n", max_lock_depth, top_task->comm,
				task_pid_nr(top_task));
		}
		put_task_struct(task);
		return -EDEADLK;
	}
retry:
	raw_spin_lock_irq(&task->pi_lock);
	waiter = task->pi_blocked_on;
	/* The chain changed while no lock was held: whoever changed it walks it. */
	if (!waiter)
		goto out_unlock_pi;
	if (orig_waiter && !rt_mutex_owner(orig_lock))
		goto out_unlock_pi;
	if (next_lock != waiter->lock)
		goto out_unlock_pi;
	if (top_waiter) {
		if (!task_has_pi_waiters(task))
			goto out_unlock_pi;
		/* Not the waiter that boosts this task: nothing to carry on, but a cycle may still be there. */
		if (top_waiter != task_top_pi_waiter(task)) {
			if (!detect_deadlock)
				goto out_unlock_pi;
			requeue = false;
		}
	}
	if (waiter_matches_task(waiter, task)) {
		if (!detect_deadlock)
			goto out_unlock_pi;
		requeue = false;
	}

	lock = waiter->lock;
	if (!raw_spin_trylock(&lock->wait_lock)) {
		raw_spin_unlock_irq(&task->pi_lock);
		cpu_relax();
		goto retry;
	}

	if (lock == orig_lock || rt_mutex_owner(lock) == top_task) {
		raw_spin_unlock(&lock->wait_lock);
		ret = -EDEADLK;
		goto out_unlock_pi;
	}

	/*
	 * With requeue clear the walk only looks for a cycle: it steps to the
	 * owner without changing anything. Otherwise the waiter takes its
	 * task's new priority, and its new place among the lock's waiters.
	 */
	prerequeue_top_waiter = rt_mutex_top_waiter(lock);
	if (requeue) {
		rt_mutex_dequeue(lock, waiter);
		waiter->prio = task->prio;
		waiter->deadline = task->dl.deadline;
		rt_mutex_enqueue(lock, waiter);
	}

	raw_spin_unlock(&task->pi_lock);
	put_task_struct(task);

	if (!rt_mutex_owner(lock)) {
		/* Released meanwhile: a new top waiter must come and take it. */
		if (prerequeue_top_waiter != rt_mutex_top_waiter(lock))
			wake_up_process(rt_mutex_top_waiter(lock)->task);
		raw_spin_unlock_irq(&lock->wait_lock);
		return 0;
	}

	task = rt_mutex_owner(lock);
	get_task_struct(task);
	raw_spin_lock(&task->pi_lock);
	if (requeue && waiter == rt_mutex_top_waiter(lock)) {
		/* It became (or stays) the top waiter: it boosts the owner. */
		rt_mutex_dequeue_pi(task, prerequeue_top_waiter);
		rt_mutex_enqueue_pi(task, waiter);
		rt_mutex_adjust_prio(task);
	} else if (requeue && prerequeue_top_waiter == waiter) {
		/* It lost the top place: the new top waiter boosts the owner, and the walk goes on with it. */
		rt_mutex_dequeue_pi(task, waiter);
		waiter = rt_mutex_top_waiter(lock);
		rt_mutex_enqueue_pi(task, waiter);
		rt_mutex_adjust_prio(task);
	}

	next_lock = task_blocked_on_lock(task);
	top_waiter = rt_mutex_top_waiter(lock);
	raw_spin_unlock(&task->pi_lock);
	raw_spin_unlock_irq(&lock->wait_lock);

	if (!next_lock)
		goto out_put_task;
	/* The owner's priority did not change: the rest of the chain stays as it is. */
	if (!detect_deadlock && waiter != top_waiter)
		goto out_put_task;
	goto again;

out_unlock_pi:
	raw_spin_unlock_irq(&task->pi_lock);
out_put_task:
	put_task_struct(task);
	return ret;
}

/*
 * Takes @lock for @task: as the top waiter @waiter, or without a waiter
 * when @task goes before every waiter. True when taken.
 */
static bool try_to_take_rt_mutex(struct rt_mutex *lock, struct task_struct *task, struct rt_mutex_waiter *waiter)
	__requires(lock->wait_lock)
{
	mark_rt_mutex_waiters(lock);

	if (rt_mutex_owner(lock))
		return false;

	if (waiter) {
		if (waiter != rt_mutex_top_waiter(lock))
			return false;
		rt_mutex_dequeue(lock, waiter);
	} else if (rt_mutex_has_waiters(lock)) {
		/* A task that does not wait may steal the lock only from less important waiters. */
		if (!rt_mutex_waiter_less(task->prio, task->dl.deadline, rt_mutex_top_waiter(lock)))
			return false;
	} else {
		goto takeit;
	}

	{
		raw_spin_guard pi(&task->pi_lock);
		task->pi_blocked_on = nullptr;
		/* The task now owns the lock: its next top waiter boosts it. */
		if (rt_mutex_has_waiters(lock))
			rt_mutex_enqueue_pi(task, rt_mutex_top_waiter(lock));
	}

takeit:
	rt_mutex_set_owner(lock, task);
	return true;
}

/*
 * Queues @waiter for @task and boosts the owner. With wait_lock held; the
 * chain walk drops and retakes it. 0 or -EDEADLK.
 */
static int task_blocks_on_rt_mutex(struct rt_mutex *lock, struct rt_mutex_waiter *waiter, struct task_struct *task,
				   enum rtmutex_chainwalk chwalk) __requires(lock->wait_lock)
{
	struct task_struct *owner = rt_mutex_owner(lock);
	struct rt_mutex_waiter *top_waiter = waiter;
	struct rt_mutex *next_lock;
	bool chain_walk = false;
	int res;

	if (owner == task)
		return -EDEADLK;

	raw_spin_lock(&task->pi_lock);
	waiter->task = task;
	waiter->lock = lock;
	waiter->prio = task->prio;
	waiter->deadline = task->dl.deadline;
	if (rt_mutex_has_waiters(lock))
		top_waiter = rt_mutex_top_waiter(lock);
	rt_mutex_enqueue(lock, waiter);
	task->pi_blocked_on = waiter;
	raw_spin_unlock(&task->pi_lock);

	if (!owner)
		return 0;

	raw_spin_lock(&owner->pi_lock);
	if (waiter == rt_mutex_top_waiter(lock)) {
		rt_mutex_dequeue_pi(owner, top_waiter);
		rt_mutex_enqueue_pi(owner, waiter);
		rt_mutex_adjust_prio(owner);
		if (owner->pi_blocked_on)
			chain_walk = true;
	} else if (chwalk == RT_MUTEX_FULL_CHAINWALK) {
		chain_walk = true;
	}
	next_lock = task_blocked_on_lock(owner);
	raw_spin_unlock(&owner->pi_lock);

	if (!chain_walk || !next_lock)
		return 0;

	get_task_struct(owner);
	raw_spin_unlock_irq(&lock->wait_lock);
	res = rt_mutex_adjust_prio_chain(owner, chwalk, lock, next_lock, waiter, task);
	raw_spin_lock_irq(&lock->wait_lock);
	return res;
}

/*
 * Hands the lock from the current task to nobody, with bit 0 set, and
 * queues the top waiter's wake-up: it takes the lock itself, unless a more
 * important task comes first. The current task loses that waiter's boost
 * before the waiter runs.
 */
static void mark_wakeup_next_waiter(struct wake_q_head *wqh, struct rt_mutex *lock) __requires(lock->wait_lock)
{
	struct rt_mutex_waiter *waiter;

	{
		raw_spin_guard pi(&current->pi_lock);
		waiter = rt_mutex_top_waiter(lock);
		rt_mutex_dequeue_pi(current, waiter);
		rt_mutex_adjust_prio(current);
		set_owner_word(lock, RT_MUTEX_HAS_WAITERS);
	}
	wake_q_add(wqh, waiter->task);
}

/*
 * Takes @waiter out of the lock's tree for the task it was queued for,
 * and gives the owner its new top waiter. With wait_lock held; the chain
 * walk drops and retakes it.
 */
static void remove_waiter(struct rt_mutex *lock, struct rt_mutex_waiter *waiter)
	__requires(lock->wait_lock)
{
	/* Not queued (or already taken out by try_to_take_rt_mutex): nobody is blocked on it. */
	if (RB_EMPTY_NODE(&waiter->tree_entry))
		return;

	bool is_top_waiter = waiter == rt_mutex_top_waiter(lock);
	struct task_struct *owner = rt_mutex_owner(lock);
	struct task_struct *task = waiter->task;
	struct rt_mutex *next_lock;

	raw_spin_lock(&task->pi_lock);
	rt_mutex_dequeue(lock, waiter);
	task->pi_blocked_on = nullptr;
	raw_spin_unlock(&task->pi_lock);

	if (!owner || !is_top_waiter)
		return;

	raw_spin_lock(&owner->pi_lock);
	rt_mutex_dequeue_pi(owner, waiter);
	if (rt_mutex_has_waiters(lock))
		rt_mutex_enqueue_pi(owner, rt_mutex_top_waiter(lock));
	rt_mutex_adjust_prio(owner);
	next_lock = task_blocked_on_lock(owner);
	raw_spin_unlock(&owner->pi_lock);

	if (!next_lock)
		return;

	get_task_struct(owner);
	raw_spin_unlock_irq(&lock->wait_lock);
	rt_mutex_adjust_prio_chain(owner, RT_MUTEX_MIN_CHAINWALK, nullptr, next_lock, nullptr, task);
	raw_spin_lock_irq(&lock->wait_lock);
}

void rt_mutex_adjust_pi(struct task_struct *task)
{
	struct rt_mutex *next_lock;

	{
		raw_spin_irqsave_guard pi(&task->pi_lock);
		struct rt_mutex_waiter *waiter = task->pi_blocked_on;

		if (!waiter || waiter_matches_task(waiter, task))
			return;
		next_lock = waiter->lock;
	}
	get_task_struct(task);
	rt_mutex_adjust_prio_chain(task, RT_MUTEX_MIN_CHAINWALK, nullptr, next_lock, nullptr, task);
}

/*
 * Waits, queued as @waiter, until the current task takes the lock; in the
 * interruptible state also until a signal (-EINTR) or the expiry of
 * @timeout (-ETIMEDOUT, which wins over the signal).
 */
static int __sched __rt_mutex_slowlock(struct rt_mutex *lock, long state, struct hrtimer_sleeper *timeout,
				       struct rt_mutex_waiter *waiter) __requires(lock->wait_lock)
{
	int ret = 0;

	for (;;) {
		if (try_to_take_rt_mutex(lock, current, waiter))
			break;
		if (state == TASK_INTERRUPTIBLE) {
			if (signal_pending(current))
				ret = -EINTR;
			if (timeout && !__atomic_load_n(&timeout->task, __ATOMIC_ACQUIRE))
				ret = -ETIMEDOUT;
			if (ret)
				break;
		}
		raw_spin_unlock_irq(&lock->wait_lock);
		schedule();
		raw_spin_lock_irq(&lock->wait_lock);
		set_current_state(state);
	}
	__set_current_state(TASK_RUNNING);
	return ret;
}

/* A deadlock nobody asked to be told of cannot be undone: the task stays asleep for good. */
static __noreturn void rt_mutex_park_deadlocked(void)
{
	WARN(1, "rtmutex deadlock detected\n");
	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE);
		schedule();
	}
}

static int __sched rt_mutex_slowlock(struct rt_mutex *lock, long state, struct hrtimer_sleeper *timeout,
				     enum rtmutex_chainwalk chwalk)
{
	struct rt_mutex_waiter waiter;
	unsigned long flags;
	int ret;

	rt_mutex_init_waiter(&waiter);

	raw_spin_lock_irqsave(&lock->wait_lock, flags);
	if (try_to_take_rt_mutex(lock, current, nullptr)) {
		raw_spin_unlock_irqrestore(&lock->wait_lock, flags);
		return 0;
	}

	set_current_state(state);
	if (timeout)
		hrtimer_start_expires(&timeout->timer, HRTIMER_MODE_ABS);

	ret = task_blocks_on_rt_mutex(lock, &waiter, current, chwalk);
	if (!ret)
		ret = __rt_mutex_slowlock(lock, state, timeout, &waiter);
	if (ret) {
		__set_current_state(TASK_RUNNING);
		remove_waiter(lock, &waiter);
	}
	fixup_rt_mutex_waiters(lock);
	raw_spin_unlock_irqrestore(&lock->wait_lock, flags);

	if (timeout)
		hrtimer_cancel(&timeout->timer);
	/* Parked only after letting go of wait_lock, so that the lock's other users go on. */
	if (ret == -EDEADLK && chwalk == RT_MUTEX_MIN_CHAINWALK)
		rt_mutex_park_deadlocked();
	return ret;
}

static int rt_mutex_slowtrylock(struct rt_mutex *lock)
{
	unsigned long flags;
	int ret;

	/* Owned: no need to disturb the lock's slow path. */
	if (rt_mutex_owner(lock))
		return 0;

	raw_spin_lock_irqsave(&lock->wait_lock, flags);
	ret = try_to_take_rt_mutex(lock, current, nullptr);
	fixup_rt_mutex_waiters(lock);
	raw_spin_unlock_irqrestore(&lock->wait_lock, flags);
	return ret;
}

/* True when a waiter was marked on @wqh to be woken; false when the lock is free again. */
static bool rt_mutex_slowunlock(struct rt_mutex *lock, struct wake_q_head *wqh)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&lock->wait_lock, flags);
	/* An unlock by a task that does not own the lock would spin below for ever. */
	if (WARN_ON_ONCE(rt_mutex_owner(lock) != current)) {
		raw_spin_unlock_irqrestore(&lock->wait_lock, flags);
		return false;
	}
	while (!rt_mutex_has_waiters(lock)) {
		/*
		 * Clear bit 0, then give the lock back with a compare-exchange:
		 * a waiter that arrives in between sets bit 0 again, and the
		 * exchange fails.
		 */
		set_owner_word(lock, (unsigned long)current);
		raw_spin_unlock_irqrestore(&lock->wait_lock, flags);
		if (owner_cmpxchg(lock, current, nullptr))
			return false;
		raw_spin_lock_irqsave(&lock->wait_lock, flags);
	}
	mark_wakeup_next_waiter(wqh, lock);
	raw_spin_unlock_irqrestore(&lock->wait_lock, flags);
	return true;
}

void rt_mutex_postunlock(struct wake_q_head *wqh)
{
	wake_up_q(wqh);
}

/* Fast paths: one compare-exchange of the owner word. */

static __always_inline bool rt_mutex_fast_acquire(struct rt_mutex *lock)
{
	return owner_cmpxchg(lock, nullptr, current);
}

static __always_inline int rt_mutex_fastlock(struct rt_mutex *lock, long state, struct hrtimer_sleeper *timeout)
{
	_cond_resched();
	if (rt_mutex_fast_acquire(lock))
		return 0;
	return rt_mutex_slowlock(lock, state, timeout, RT_MUTEX_MIN_CHAINWALK);
}

void __sched rt_mutex_lock(struct rt_mutex *lock) __no_thread_safety
{
	(void)rt_mutex_fastlock(lock, TASK_UNINTERRUPTIBLE, nullptr);
}

int __sched rt_mutex_lock_interruptible(struct rt_mutex *lock) __no_thread_safety
{
	return rt_mutex_fastlock(lock, TASK_INTERRUPTIBLE, nullptr);
}

int rt_mutex_timed_lock(struct rt_mutex *lock, struct hrtimer_sleeper *timeout) __no_thread_safety
{
	return rt_mutex_fastlock(lock, TASK_INTERRUPTIBLE, timeout);
}

int rt_mutex_trylock(struct rt_mutex *lock) __no_thread_safety
{
	/* The lock would have to be given back by an owner that is not a task. */
	if (WARN_ON_ONCE(in_irq() || in_nmi() || (preempt_count() & SOFTIRQ_OFFSET)))
		return 0;
	if (rt_mutex_fast_acquire(lock))
		return 1;
	return rt_mutex_slowtrylock(lock);
}

/* Out of line, so that the fast path carries no wake queue. */
static noinline void rt_mutex_unlock_slowpath(struct rt_mutex *lock)
{
	DEFINE_WAKE_Q(wake_q);

	if (rt_mutex_slowunlock(lock, &wake_q))
		rt_mutex_postunlock(&wake_q);
}

void rt_mutex_unlock(struct rt_mutex *lock) __no_thread_safety
{
	if (owner_cmpxchg(lock, current, nullptr))
		return;
	rt_mutex_unlock_slowpath(lock);
}

/* On behalf of other tasks: the futex side. */

struct task_struct *rt_mutex_next_owner(struct rt_mutex *lock)
{
	struct rt_mutex_waiter *top = rt_mutex_top_waiter(lock);

	return top ? top->task : nullptr;
}

void rt_mutex_init_proxy_locked(struct rt_mutex *lock, struct task_struct *proxy_owner)
{
	__rt_mutex_init(lock, nullptr, nullptr);
	raw_spin_guard guard(&lock->wait_lock);
	rt_mutex_set_owner(lock, proxy_owner);
}

void rt_mutex_proxy_unlock(struct rt_mutex *lock, struct task_struct *proxy_owner)
{
	rt_mutex_set_owner(lock, nullptr);
}

int __rt_mutex_start_proxy_lock(struct rt_mutex *lock, struct rt_mutex_waiter *waiter, struct task_struct *task)
{
	int ret;

	if (try_to_take_rt_mutex(lock, task, nullptr))
		return 1;
	ret = task_blocks_on_rt_mutex(lock, waiter, task, RT_MUTEX_FULL_CHAINWALK);
	/* The owner let go while the chain was walked: the queued waiter will be woken to take it. */
	if (ret && !rt_mutex_owner(lock))
		ret = 0;
	return ret;
}

int rt_mutex_start_proxy_lock(struct rt_mutex *lock, struct rt_mutex_waiter *waiter, struct task_struct *task)
{
	int ret;

	raw_spin_lock_irq(&lock->wait_lock);
	ret = __rt_mutex_start_proxy_lock(lock, waiter, task);
	if (ret < 0)
		remove_waiter(lock, waiter);
	raw_spin_unlock_irq(&lock->wait_lock);
	return ret;
}

int __sched rt_mutex_wait_proxy_lock(struct rt_mutex *lock, struct hrtimer_sleeper *to,
				     struct rt_mutex_waiter *waiter)
{
	int ret;

	raw_spin_lock_irq(&lock->wait_lock);
	set_current_state(TASK_INTERRUPTIBLE);
	ret = __rt_mutex_slowlock(lock, TASK_INTERRUPTIBLE, to, waiter);
	fixup_rt_mutex_waiters(lock);
	raw_spin_unlock_irq(&lock->wait_lock);
	return ret;
}

bool rt_mutex_cleanup_proxy_lock(struct rt_mutex *lock, struct rt_mutex_waiter *waiter)
{
	bool cleanup = false;

	raw_spin_lock_irq(&lock->wait_lock);
	/* Released to this waiter after the wait ended: take it after all. */
	try_to_take_rt_mutex(lock, current, waiter);
	if (rt_mutex_owner(lock) != current) {
		remove_waiter(lock, waiter);
		cleanup = true;
	}
	fixup_rt_mutex_waiters(lock);
	raw_spin_unlock_irq(&lock->wait_lock);
	return cleanup;
}

int rt_mutex_futex_trylock(struct rt_mutex *lock)
{
	return rt_mutex_slowtrylock(lock);
}

int __rt_mutex_futex_trylock(struct rt_mutex *lock)
{
	return try_to_take_rt_mutex(lock, current, nullptr);
}

bool __rt_mutex_futex_unlock(struct rt_mutex *lock, struct wake_q_head *wqh)
{
	if (!rt_mutex_has_waiters(lock)) {
		set_owner_word(lock, 0);
		return false;
	}
	mark_wakeup_next_waiter(wqh, lock);
	return true;
}

void rt_mutex_futex_unlock(struct rt_mutex *lock)
{
	DEFINE_WAKE_Q(wake_q);
	bool postunlock;

	{
		raw_spin_irqsave_guard guard(&lock->wait_lock);
		postunlock = __rt_mutex_futex_unlock(lock, &wake_q);
	}
	if (postunlock)
		rt_mutex_postunlock(&wake_q);
}
