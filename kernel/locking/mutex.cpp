/*
 * Mutexes with optimistic spinning, and wound/wait mutexes (see
 * <vemro/mutex.h> and <vemro/ww_mutex.h>).
 *
 * The owner word is the only state the fast paths touch. The slow paths
 * order themselves with wait_lock: the wait list changes only under it,
 * and the hand-over of the lock to the first waiter (hand-off, then
 * pick-up) happens under it, so a waiter that leaves on a signal can never
 * be handed the lock after it is gone.
 */
#include <vemro/mutex.h>
#include <vemro/ww_mutex.h>
#include <vemro/sched.h>
#include <vemro/rcupdate.h>
#include <vemro/errno.h>
#include <vemro/kernel.h>

static inline unsigned long owner_word(const struct mutex *lock)
{
	return __atomic_load_n(&lock->owner.counter, __ATOMIC_SEQ_CST);
}

static inline bool owner_cmpxchg(struct mutex *lock, unsigned long *old, unsigned long newv)
{
	return __atomic_compare_exchange_n((unsigned long *)&lock->owner.counter, old, newv, false,
					   __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

static inline struct task_struct *__owner_task(unsigned long owner)
{
	return (struct task_struct *)(owner & ~MUTEX_FLAGS);
}

static inline void __mutex_set_flag(struct mutex *lock, unsigned long flag)
{
	__atomic_fetch_or((unsigned long *)&lock->owner.counter, flag, __ATOMIC_SEQ_CST);
}

static inline void __mutex_clear_flag(struct mutex *lock, unsigned long flag)
{
	__atomic_fetch_and((unsigned long *)&lock->owner.counter, ~flag, __ATOMIC_SEQ_CST);
}

void __mutex_init(struct mutex *lock, const char *name, struct lock_class_key *key)
{
	atomic_long_set(&lock->owner, 0);
	spin_lock_init(&lock->wait_lock);
	osq_lock_init(&lock->osq);
	spin_guard guard(&lock->wait_lock);
	INIT_LIST_HEAD(&lock->wait_list);
}

/*
 * Takes the lock if the word allows it: null on success, else the owner
 * seen. The waiters flag survives; hand-off and pick-up never survive an
 * acquisition.
 */
static struct task_struct *__mutex_trylock_or_owner(struct mutex *lock)
{
	unsigned long curr = (unsigned long)current;
	unsigned long owner = owner_word(lock);

	for (;;) {
		unsigned long flags = owner & MUTEX_FLAGS;
		unsigned long task = owner & ~MUTEX_FLAGS;

		if (task) {
			if (task != curr)
				break;
			/* Ours only when the unlocker handed it to us. */
			if (!(flags & MUTEX_FLAG_PICKUP))
				break;
			flags &= ~MUTEX_FLAG_PICKUP;
		}
		flags &= ~MUTEX_FLAG_HANDOFF;
		if (owner_cmpxchg(lock, &owner, curr | flags))
			return nullptr;
	}
	return __owner_task(owner);
}

static inline bool __mutex_trylock(struct mutex *lock)
{
	return !__mutex_trylock_or_owner(lock);
}

static __always_inline bool __mutex_trylock_fast(struct mutex *lock)
{
	unsigned long zero = 0;
	return owner_cmpxchg(lock, &zero, (unsigned long)current);
}

static __always_inline bool __mutex_unlock_fast(struct mutex *lock)
{
	unsigned long curr = (unsigned long)current;
	return owner_cmpxchg(lock, &curr, 0);
}

/* Also asked without wait_lock, after a wake-up: a hint, checked again under the lock. */
static inline bool __mutex_waiter_is_first(struct mutex *lock, struct mutex_waiter *waiter)
{
	const struct list_head *head = &lock->wait_list;
	return READ_ONCE(head->next) == &waiter->list;
}

/* Queues @waiter before @list (the tail, for a plain mutex). */
static void __mutex_add_waiter(struct mutex *lock, struct mutex_waiter *waiter, struct list_head *list)
	__requires(lock->wait_lock)
{
	list_add_tail(&waiter->list, list);
	if (__mutex_waiter_is_first(lock, waiter))
		__mutex_set_flag(lock, MUTEX_FLAG_WAITERS);
}

static void __mutex_remove_waiter(struct mutex *lock, struct mutex_waiter *waiter) __requires(lock->wait_lock)
{
	__list_del(waiter->list.prev, waiter->list.next);
	if (list_empty(&lock->wait_list))
		__mutex_clear_flag(lock, MUTEX_FLAGS);
}

/*
 * Gives the lock to @task (the first waiter, or nobody): only that task
 * can take it now, by clearing pick-up.
 */
static void __mutex_handoff(struct mutex *lock, struct task_struct *task)
{
	unsigned long owner = owner_word(lock);

	for (;;) {
		unsigned long newv = (owner & MUTEX_FLAG_WAITERS) | (unsigned long)task;
		if (task)
			newv |= MUTEX_FLAG_PICKUP;
		if (owner_cmpxchg(lock, &owner, newv))
			break;
	}
}

/* Wound/wait. */

/* True when context a is younger than b. */
static inline bool __ww_ctx_less(const struct ww_acquire_ctx *a, const struct ww_acquire_ctx *b)
{
	return (long)(a->stamp - b->stamp) > 0;
}

/* Under wait-die: wakes @waiter if it holds something and is younger than @ww_ctx, so that it dies. */
static bool __ww_mutex_die(struct mutex *lock, struct mutex_waiter *waiter, struct ww_acquire_ctx *ww_ctx)
	__requires(lock->wait_lock)
{
	if (!ww_ctx->is_wait_die)
		return false;
	if (waiter->ww_ctx->acquired > 0 && __ww_ctx_less(waiter->ww_ctx, ww_ctx))
		wake_up_process(waiter->task);
	return true;
}

/*
 * Under wound-wait: @ww_ctx (the requester) wounds @hold_ctx if it holds
 * something and @hold_ctx is younger. True when it wounded.
 */
static bool __ww_mutex_wound(struct mutex *lock, struct ww_acquire_ctx *ww_ctx, struct ww_acquire_ctx *hold_ctx)
	__requires(lock->wait_lock)
{
	struct task_struct *owner = __mutex_owner(lock);

	if (!hold_ctx)
		return false;
	if (!owner)
		return false;
	if (ww_ctx->acquired > 0 && __ww_ctx_less(hold_ctx, ww_ctx)) {
		hold_ctx->wounded = 1;
		/* The owner backs off at its next wait; a running owner sees it when it blocks. */
		if (owner != current)
			wake_up_process(owner);
		return true;
	}
	return false;
}

/*
 * The lock has just been taken under @ww_ctx: the waiters with a context
 * must learn whether to back off (wait-die: the first one; wound-wait:
 * until one is wounded).
 */
static void __ww_mutex_check_waiters(struct mutex *lock, struct ww_acquire_ctx *ww_ctx) __requires(lock->wait_lock)
{
	struct mutex_waiter *cur;

	list_for_each_entry (cur, &lock->wait_list, list) {
		if (!cur->ww_ctx)
			continue;
		if (__ww_mutex_die(lock, cur, ww_ctx) || __ww_mutex_wound(lock, cur->ww_ctx, ww_ctx))
			break;
	}
}

static __always_inline void ww_mutex_lock_acquired(struct ww_mutex *ww, struct ww_acquire_ctx *ww_ctx)
	__requires(ww->base)
{
	ww_ctx->acquired++;
	ww->ctx = ww_ctx;
}

/* After an acquisition without wait_lock: record it, then tell the waiters. */
static void ww_mutex_set_context_fastpath(struct ww_mutex *lock, struct ww_acquire_ctx *ctx) __requires(lock->base)
{
	ww_mutex_lock_acquired(lock, ctx);
	/* Pairs with the barrier of a waiter queueing itself: it sees ctx, or we see its flag. */
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	if (likely(!(owner_word(&lock->base) & MUTEX_FLAG_WAITERS)))
		return;
	spin_guard guard(&lock->base.wait_lock);
	__ww_mutex_check_waiters(&lock->base, ctx);
}

/* In the wait loop: -EDEADLK when our context must back off, else 0. */
static int __ww_mutex_check_kill(struct mutex *lock, struct mutex_waiter *waiter, struct ww_acquire_ctx *ctx)
	__requires(lock->wait_lock)
{
	struct ww_mutex *ww = container_of(lock, struct ww_mutex, base);
	struct ww_acquire_ctx *hold_ctx = READ_ONCE(ww->ctx);
	struct mutex_waiter *cur;

	if (ctx->acquired == 0)
		return 0;
	if (!ctx->is_wait_die)
		return ctx->wounded ? -EDEADLK : 0;
	if (hold_ctx && __ww_ctx_less(ctx, hold_ctx))
		return -EDEADLK;
	/* Every waiter ahead of us with a context is older than us (the queue is in stamp order). */
	for (cur = list_prev_entry(waiter, list); &cur->list != &lock->wait_list; cur = list_prev_entry(cur, list)) {
		if (cur->ww_ctx)
			return -EDEADLK;
	}
	return 0;
}

/*
 * Queues a waiter with a context in stamp order; under wait-die a younger
 * context that holds something backs off instead (-EDEADLK).
 */
static int __ww_mutex_add_waiter(struct mutex_waiter *waiter, struct mutex *lock, struct ww_acquire_ctx *ww_ctx)
	__requires(lock->wait_lock)
{
	struct mutex_waiter *cur;
	struct list_head *pos = &lock->wait_list;

	list_for_each_entry_reverse (cur, &lock->wait_list, list) {
		if (!cur->ww_ctx)
			continue;
		if (__ww_ctx_less(ww_ctx, cur->ww_ctx)) {
			/* We are younger than this waiter: queue behind it, or die. */
			if (ww_ctx->is_wait_die && ww_ctx->acquired > 0)
				return -EDEADLK;
			break;
		}
		pos = &cur->list;
		/* Wait-die: the younger waiter we pass must die if it holds something. */
		__ww_mutex_die(lock, cur, ww_ctx);
	}

	__mutex_add_waiter(lock, waiter, pos);

	if (!ww_ctx->is_wait_die) {
		/* Pairs with the fast-path acquirer's barrier: we see its ctx, or it sees our flag. */
		__atomic_thread_fence(__ATOMIC_SEQ_CST);
		struct ww_mutex *ww = container_of(lock, struct ww_mutex, base);
		__ww_mutex_wound(lock, ww_ctx, READ_ONCE(ww->ctx));
	}
	return 0;
}

/* Optimistic spinning. */

/*
 * A ww waiter stops spinning when its context already holds ww mutexes
 * and the owner holds this one under a context (it may have to back
 * off), or when it has lost its place at the head.
 */
static bool ww_mutex_spin_on_owner(struct mutex *lock, struct ww_acquire_ctx *ww_ctx, struct mutex_waiter *waiter)
{
	struct ww_mutex *ww = container_of(lock, struct ww_mutex, base);

	if (ww_ctx->acquired > 0 && READ_ONCE(ww->ctx))
		return false;
	if (!waiter && (owner_word(lock) & MUTEX_FLAG_WAITERS))
		return false;
	if (waiter && !__mutex_waiter_is_first(lock, waiter))
		return false;
	return true;
}

/* Spins while @owner holds the lock and runs; false when spinning should stop. */
static noinline bool mutex_spin_on_owner(struct mutex *lock, struct task_struct *owner,
					 struct ww_acquire_ctx *ww_ctx, struct mutex_waiter *waiter)
{
	bool ret = true;
	rcu_read_guard rcu; /* owner cannot be freed while the word still names it */

	while (__mutex_owner(lock) == owner) {
		if (!owner_on_cpu(owner) || need_resched()) {
			ret = false;
			break;
		}
		if (ww_ctx && !ww_mutex_spin_on_owner(lock, ww_ctx, waiter)) {
			ret = false;
			break;
		}
		cpu_relax();
	}
	return ret;
}

static inline bool mutex_can_spin_on_owner(struct mutex *lock)
{
	struct task_struct *owner;

	if (need_resched())
		return false;
	rcu_read_guard rcu;
	owner = __mutex_owner(lock);
	if (owner)
		return owner_on_cpu(owner);
	return true;
}

/*
 * Spins for the lock while its owner runs. Without a waiter the caller
 * queues on the spin queue first; the first waiter spins without it.
 * True once the lock is taken.
 */
static __sched bool mutex_optimistic_spin(struct mutex *lock, struct ww_acquire_ctx *ww_ctx,
					  struct mutex_waiter *waiter)
{
	if (!waiter) {
		if (!mutex_can_spin_on_owner(lock))
			goto fail;
		if (!osq_lock(&lock->osq))
			goto fail;
	}

	for (;;) {
		struct task_struct *owner = __mutex_trylock_or_owner(lock);
		if (!owner)
			break;
		if (!mutex_spin_on_owner(lock, owner, ww_ctx, waiter))
			goto fail_unlock;
		cpu_relax();
	}

	if (!waiter)
		osq_unlock(&lock->osq);
	return true;

fail_unlock:
	if (!waiter)
		osq_unlock(&lock->osq);
fail:
	/* We stopped because we must give up the CPU: do so now, before sleeping on the lock. */
	if (need_resched()) {
		__set_current_state(TASK_RUNNING);
		schedule_preempt_disabled();
	}
	return false;
}

/* The common slow path of every lock form. */
static __sched int __mutex_lock_common(struct mutex *lock, long state, struct ww_acquire_ctx *ww_ctx)
{
	struct ww_mutex *ww = ww_ctx ? container_of(lock, struct ww_mutex, base) : nullptr;
	struct mutex_waiter waiter;
	bool first = false;
	int ret;

	if (ww_ctx) {
		if (unlikely(ww_ctx == READ_ONCE(ww->ctx)))
			return -EALREADY;
		/* A context that holds nothing starts afresh. */
		if (ww_ctx->acquired == 0)
			ww_ctx->wounded = 0;
	}

	if (__mutex_trylock(lock) || mutex_optimistic_spin(lock, ww_ctx, nullptr)) {
		if (ww_ctx) {
			lockdep_assert_held(&ww->base);
			ww_mutex_set_context_fastpath(ww, ww_ctx);
		}
		return 0;
	}

	spin_lock(&lock->wait_lock);
	if (__mutex_trylock(lock)) {
		if (ww_ctx)
			__ww_mutex_check_waiters(lock, ww_ctx);
		goto skip_wait;
	}

	waiter.task = current;
	waiter.ww_ctx = ww_ctx;
	if (!ww_ctx) {
		__mutex_add_waiter(lock, &waiter, &lock->wait_list);
	} else {
		ret = __ww_mutex_add_waiter(&waiter, lock, ww_ctx);
		if (ret)
			goto err_early_kill;
	}

	set_current_state(state);
	for (;;) {
		/* Set the state before trying, so that an unlock after the try still wakes us. */
		if (__mutex_trylock(lock))
			goto acquired;

		if (signal_pending_state(state, current)) {
			ret = -EINTR;
			goto err;
		}

		if (ww_ctx) {
			ret = __ww_mutex_check_kill(lock, &waiter, ww_ctx);
			if (ret)
				goto err;
		}

		spin_unlock(&lock->wait_lock);
		schedule_preempt_disabled();

		/* Once first we stay first, except that ww waiters can be queued ahead of us. */
		if (ww_ctx || !first) {
			first = __mutex_waiter_is_first(lock, &waiter);
			if (first)
				__mutex_set_flag(lock, MUTEX_FLAG_HANDOFF);
		}

		set_current_state(state);
		if (__mutex_trylock(lock) || (first && mutex_optimistic_spin(lock, ww_ctx, &waiter)))
			break;

		spin_lock(&lock->wait_lock);
	}
	spin_lock(&lock->wait_lock);
acquired:
	__set_current_state(TASK_RUNNING);

	if (ww_ctx) {
		/* Wound-wait: a waiter we overtook may have to back off. */
		if (!ww_ctx->is_wait_die && !__mutex_waiter_is_first(lock, &waiter))
			__ww_mutex_check_waiters(lock, ww_ctx);
	}
	__mutex_remove_waiter(lock, &waiter);

skip_wait:
	if (ww_ctx) {
		lockdep_assert_held(&ww->base);
		ww_mutex_lock_acquired(ww, ww_ctx);
	}
	spin_unlock(&lock->wait_lock);
	return 0;

err:
	__set_current_state(TASK_RUNNING);
	__mutex_remove_waiter(lock, &waiter);
err_early_kill:
	spin_unlock(&lock->wait_lock);
	return ret;
}

static noinline __sched void __mutex_lock_slowpath(struct mutex *lock)
{
	(void)__mutex_lock_common(lock, TASK_UNINTERRUPTIBLE, nullptr);
}

static noinline __sched int __mutex_lock_interruptible_slowpath(struct mutex *lock)
{
	return __mutex_lock_common(lock, TASK_INTERRUPTIBLE, nullptr);
}

static noinline __sched int __mutex_lock_killable_slowpath(struct mutex *lock)
{
	return __mutex_lock_common(lock, TASK_KILLABLE, nullptr);
}

static noinline __sched int __ww_mutex_lock_slowpath(struct ww_mutex *lock, struct ww_acquire_ctx *ctx)
{
	return __mutex_lock_common(&lock->base, TASK_UNINTERRUPTIBLE, ctx);
}

static noinline __sched int __ww_mutex_lock_interruptible_slowpath(struct ww_mutex *lock, struct ww_acquire_ctx *ctx)
{
	return __mutex_lock_common(&lock->base, TASK_INTERRUPTIBLE, ctx);
}

void __sched mutex_lock(struct mutex *lock) __no_thread_safety
{
	_cond_resched();
	if (!__mutex_trylock_fast(lock))
		__mutex_lock_slowpath(lock);
}

int __sched mutex_lock_interruptible(struct mutex *lock) __no_thread_safety
{
	_cond_resched();
	if (__mutex_trylock_fast(lock))
		return 0;
	return __mutex_lock_interruptible_slowpath(lock);
}

int __sched mutex_lock_killable(struct mutex *lock) __no_thread_safety
{
	_cond_resched();
	if (__mutex_trylock_fast(lock))
		return 0;
	return __mutex_lock_killable_slowpath(lock);
}

void __sched mutex_lock_io(struct mutex *lock) __no_thread_safety
{
	int token = io_schedule_prepare();

	mutex_lock(lock);
	io_schedule_finish(token);
}

int mutex_trylock(struct mutex *lock) __no_thread_safety
{
	return __mutex_trylock(lock);
}

enum mutex_trylock_recursive_enum mutex_trylock_recursive(struct mutex *lock)
{
	if (unlikely(__mutex_owner(lock) == current))
		return MUTEX_TRYLOCK_RECURSIVE;
	return mutex_trylock(lock) ? MUTEX_TRYLOCK_SUCCESS : MUTEX_TRYLOCK_FAILED;
}

static noinline __sched void __mutex_unlock_slowpath(struct mutex *lock)
{
	struct task_struct *next = nullptr;
	DEFINE_WAKE_Q(wake_q);
	unsigned long owner = owner_word(lock);

	/* Release the word first, so a spinner can take the lock while we wake a waiter. */
	for (;;) {
		if (owner & MUTEX_FLAG_HANDOFF)
			break;
		if (owner_cmpxchg(lock, &owner, owner & MUTEX_FLAGS)) {
			if (owner & MUTEX_FLAG_WAITERS)
				break;
			return;
		}
	}

	spin_lock(&lock->wait_lock);
	if (!list_empty(&lock->wait_list)) {
		struct mutex_waiter *waiter = list_first_entry(&lock->wait_list, struct mutex_waiter, list);
		next = waiter->task;
		wake_q_add(&wake_q, next);
	}
	if (owner & MUTEX_FLAG_HANDOFF)
		__mutex_handoff(lock, next);
	spin_unlock(&lock->wait_lock);

	wake_up_q(&wake_q);
}

void __sched mutex_unlock(struct mutex *lock) __no_thread_safety
{
	if (__mutex_unlock_fast(lock))
		return;
	__mutex_unlock_slowpath(lock);
}

int __sched atomic_dec_and_mutex_lock(atomic_t *cnt, struct mutex *lock)
{
	/* Not the last reference: drop it without the mutex. */
	int old = __atomic_load_n(&cnt->counter, __ATOMIC_SEQ_CST);
	while (old != 1) {
		if (__atomic_compare_exchange_n(&cnt->counter, &old, old - 1, false, __ATOMIC_SEQ_CST,
						__ATOMIC_SEQ_CST))
			return 0;
	}

	mutex_lock(lock);
	if (__atomic_sub_fetch(&cnt->counter, 1, __ATOMIC_SEQ_CST) == 0)
		return 1;
	/* Somebody took a reference meanwhile. */
	mutex_unlock(lock);
	return 0;
}

static __always_inline bool __ww_mutex_trylock_fast(struct ww_mutex *lock, struct ww_acquire_ctx *ctx)
{
	_cond_resched();
	if (!__mutex_trylock_fast(&lock->base))
		return false;
	if (ctx) {
		lockdep_assert_held(&lock->base);
		ww_mutex_set_context_fastpath(lock, ctx);
	}
	return true;
}

int __sched ww_mutex_lock(struct ww_mutex *lock, struct ww_acquire_ctx *ctx) __no_thread_safety
{
	if (__ww_mutex_trylock_fast(lock, ctx))
		return 0;
	return __ww_mutex_lock_slowpath(lock, ctx);
}

int __sched ww_mutex_lock_interruptible(struct ww_mutex *lock, struct ww_acquire_ctx *ctx) __no_thread_safety
{
	if (__ww_mutex_trylock_fast(lock, ctx))
		return 0;
	return __ww_mutex_lock_interruptible_slowpath(lock, ctx);
}

void __sched ww_mutex_unlock(struct ww_mutex *lock) __no_thread_safety
{
	if (lock->ctx) {
		if (lock->ctx->acquired > 0)
			lock->ctx->acquired--;
		lock->ctx = nullptr;
	}
	mutex_unlock(&lock->base);
}
