/*
 * Read-write semaphores (see <vemro/rwsem.h>).
 *
 * A reader adds its bias to the count first and looks afterwards; a
 * reader that finds a writer, waiters or hand-off goes to the slow path,
 * which takes the bias back out. A reader granted by a waker finds its
 * waiter's task cleared: from then on it owns the lock and the waker no
 * longer touches its (on-stack) waiter record.
 */
#include <vemro/rwsem.h>
#include <vemro/sched.h>
#include <vemro/sched/clock.h>
#include <vemro/rcupdate.h>
#include <vemro/jiffies.h>
#include <vemro/err.h>
#include <vemro/errno.h>
#include <vemro/kernel.h>
#include <vemro/smp.h>

enum rwsem_waiter_type {
	RWSEM_WAITING_FOR_WRITE = 0,
	RWSEM_WAITING_FOR_READ = 1,
};

struct rwsem_waiter {
	struct list_head list;
	struct task_struct *task; /* readers: cleared by the waker once granted */
	enum rwsem_waiter_type type;
	unsigned long timeout; /* after it the waiter may demand hand-off */
	unsigned long last_rowner;
};

enum rwsem_wake_type {
	RWSEM_WAKE_ANY = 0,        /* a writer at the head, or readers */
	RWSEM_WAKE_READERS = 1,    /* readers only */
	RWSEM_WAKE_READ_OWNED = 2, /* the caller holds a read lock for the first reader */
};

enum owner_state {
	OWNER_NULL = 1 << 0,
	OWNER_WRITER = 1 << 1,
	OWNER_READER = 1 << 2,
	OWNER_NONSPINNABLE = 1 << 3,
};
#define OWNER_SPINNABLE (OWNER_NULL | OWNER_WRITER | OWNER_READER)

enum writer_wait_state {
	WRITER_NOT_FIRST = 0,
	WRITER_FIRST = 1,
	WRITER_HANDOFF = 2, /* first, and entitled to set the hand-off bit */
};

/* Readers woken in one batch. */
#define MAX_READERS_WAKEUP 0x100
/* Ticks a waiter waits before it may demand hand-off. */
#define RWSEM_WAIT_TIMEOUT 1

/* The count and owner words: every change is atomic and fully ordered. */
static inline unsigned long count_read(const struct rw_semaphore *sem)
{
	return __atomic_load_n((const unsigned long *)&sem->count.counter, __ATOMIC_SEQ_CST);
}
static inline unsigned long count_add_return(struct rw_semaphore *sem, unsigned long v)
{
	return __atomic_add_fetch((unsigned long *)&sem->count.counter, v, __ATOMIC_SEQ_CST);
}
static inline unsigned long count_fetch_add(struct rw_semaphore *sem, unsigned long v)
{
	return __atomic_fetch_add((unsigned long *)&sem->count.counter, v, __ATOMIC_SEQ_CST);
}
static inline bool count_cmpxchg(struct rw_semaphore *sem, unsigned long *old, unsigned long newv)
{
	return __atomic_compare_exchange_n((unsigned long *)&sem->count.counter, old, newv, false,
					   __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}
static inline unsigned long owner_read(const struct rw_semaphore *sem)
{
	return __atomic_load_n((const unsigned long *)&sem->owner.counter, __ATOMIC_SEQ_CST);
}
static inline void owner_set(struct rw_semaphore *sem, unsigned long v)
{
	__atomic_store_n((unsigned long *)&sem->owner.counter, v, __ATOMIC_SEQ_CST);
}

static inline void rwsem_set_owner(struct rw_semaphore *sem)
{
	owner_set(sem, (unsigned long)current);
}

static inline void rwsem_clear_owner(struct rw_semaphore *sem)
{
	owner_set(sem, 0);
}

/* Owned by readers, @owner the last of them; the readers' no-spin bit is kept. */
static inline void __rwsem_set_reader_owned(struct rw_semaphore *sem, struct task_struct *owner)
{
	unsigned long val = (unsigned long)owner | RWSEM_READER_OWNED | (owner_read(sem) & RWSEM_RD_NONSPINNABLE);
	owner_set(sem, val);
}

static inline void rwsem_set_reader_owned(struct rw_semaphore *sem)
{
	__rwsem_set_reader_owned(sem, current);
}

/* A writer need not fear to spin after all: the readers have left. */
static inline void rwsem_clear_wr_nonspinnable(struct rw_semaphore *sem)
{
	if (owner_read(sem) & RWSEM_WR_NONSPINNABLE)
		__atomic_fetch_and((unsigned long *)&sem->owner.counter, ~RWSEM_WR_NONSPINNABLE, __ATOMIC_SEQ_CST);
}

/* Spinning on these readers failed: later spinners do not try. */
static inline void rwsem_set_nonspinnable(struct rw_semaphore *sem)
{
	unsigned long owner = owner_read(sem);

	do {
		if (!(owner & RWSEM_READER_OWNED))
			break;
		if (owner & RWSEM_NONSPINNABLE)
			break;
	} while (!__atomic_compare_exchange_n((unsigned long *)&sem->owner.counter, &owner,
					      owner | RWSEM_NONSPINNABLE, false, __ATOMIC_SEQ_CST,
					      __ATOMIC_SEQ_CST));
}

static inline struct task_struct *rwsem_owner_flags(const struct rw_semaphore *sem, unsigned long *flags)
{
	unsigned long owner = owner_read(sem);

	*flags = owner & RWSEM_OWNER_FLAGS_MASK;
	return (struct task_struct *)(owner & ~RWSEM_OWNER_FLAGS_MASK);
}

void __init_rwsem(struct rw_semaphore *sem, const char *name, struct lock_class_key *key)
{
	atomic_long_set(&sem->count, 0);
	atomic_long_set(&sem->owner, 0);
	raw_spin_lock_init(&sem->wait_lock);
	osq_lock_init(&sem->osq);
	raw_spin_guard guard(&sem->wait_lock);
	INIT_LIST_HEAD(&sem->wait_list);
}

static inline struct rwsem_waiter *rwsem_first_waiter(struct rw_semaphore *sem) __requires(sem->wait_lock)
{
	return list_first_entry(&sem->wait_list, struct rwsem_waiter, list);
}

/*
 * Chooses whom to wake (wait_lock held, list not empty): a writer at the
 * head (which competes for the lock when woken), or every queued reader
 * up to a batch, granted here in one count adjustment.
 */
static void rwsem_mark_wake(struct rw_semaphore *sem, enum rwsem_wake_type wake_type, struct wake_q_head *wake_q)
	__requires(sem->wait_lock)
{
	struct rwsem_waiter *waiter, *tmp;
	unsigned long oldcount, adjustment = 0;
	long woken = 0;
	struct list_head wlist;

	waiter = rwsem_first_waiter(sem);

	if (waiter->type == RWSEM_WAITING_FOR_WRITE) {
		if (wake_type == RWSEM_WAKE_ANY)
			wake_q_add(wake_q, waiter->task);
		return;
	}

	/* The reader count has overflowed: nobody more gets in. */
	if (unlikely((long)count_read(sem) < 0))
		return;

	if (wake_type != RWSEM_WAKE_READ_OWNED) {
		struct task_struct *owner;

		/* Grant the first reader before anything else, so a writer cannot slip in. */
		adjustment = RWSEM_READER_BIAS;
		oldcount = count_fetch_add(sem, adjustment);
		if (unlikely(oldcount & RWSEM_WRITER_MASK)) {
			/* A writer took it meanwhile: take the grant back, demanding hand-off if we waited long. */
			if (!(oldcount & RWSEM_FLAG_HANDOFF) && time_after(jiffies, waiter->timeout))
				adjustment -= RWSEM_FLAG_HANDOFF;
			count_add_return(sem, -adjustment);
			return;
		}
		owner = waiter->task;
		if (waiter->last_rowner & RWSEM_RD_NONSPINNABLE)
			owner = (struct task_struct *)((unsigned long)owner | RWSEM_RD_NONSPINNABLE);
		__rwsem_set_reader_owned(sem, owner);
	}

	/* Every reader in the list, also those behind writers, up to a batch. */
	INIT_LIST_HEAD(&wlist);
	list_for_each_entry_safe (waiter, tmp, &sem->wait_list, list) {
		if (waiter->type == RWSEM_WAITING_FOR_WRITE)
			continue;
		woken++;
		list_move_tail(&waiter->list, &wlist);
		if (woken >= MAX_READERS_WAKEUP)
			break;
	}

	adjustment = woken * RWSEM_READER_BIAS - adjustment;
	if (list_empty(&sem->wait_list))
		adjustment -= RWSEM_FLAG_WAITERS;
	if (woken && (count_read(sem) & RWSEM_FLAG_HANDOFF))
		adjustment -= RWSEM_FLAG_HANDOFF;
	if (adjustment)
		count_add_return(sem, adjustment);

	list_for_each_entry_safe (waiter, tmp, &wlist, list) {
		struct task_struct *tsk = waiter->task;

		get_task_struct(tsk);
		/* From here the reader owns the lock, and its waiter may vanish. */
		__atomic_store_n(&waiter->task, (struct task_struct *)nullptr, __ATOMIC_RELEASE);
		wake_q_add_safe(wake_q, tsk);
	}
}

/*
 * A queued writer's attempt (wait_lock held): takes the lock when nobody
 * holds it, or, in hand-off state, sets the hand-off bit so that nobody
 * else can.
 */
static bool rwsem_try_write_lock(struct rw_semaphore *sem, enum writer_wait_state wstate) __requires(sem->wait_lock)
{
	unsigned long count = count_read(sem), newv;

	do {
		bool has_handoff = count & RWSEM_FLAG_HANDOFF;

		if (has_handoff && wstate == WRITER_NOT_FIRST)
			return false;
		newv = count;
		if (count & RWSEM_LOCK_MASK) {
			if (has_handoff || wstate != WRITER_HANDOFF)
				return false;
			newv |= RWSEM_FLAG_HANDOFF;
		} else {
			newv |= RWSEM_WRITER_LOCKED;
			newv &= ~RWSEM_FLAG_HANDOFF;
			if (list_is_singular(&sem->wait_list))
				newv &= ~RWSEM_FLAG_WAITERS;
		}
	} while (!count_cmpxchg(sem, &count, newv));

	if (newv & RWSEM_FLAG_HANDOFF)
		return false;
	rwsem_set_owner(sem);
	return true;
}

/* A reader's attempt without queueing, while spinning. */
static inline bool rwsem_try_read_lock_unqueued(struct rw_semaphore *sem)
{
	unsigned long count = count_read(sem);

	if (count & (RWSEM_WRITER_MASK | RWSEM_FLAG_HANDOFF))
		return false;
	count = count_fetch_add(sem, RWSEM_READER_BIAS);
	if (!(count & (RWSEM_WRITER_MASK | RWSEM_FLAG_HANDOFF))) {
		rwsem_set_reader_owned(sem);
		return true;
	}
	count_add_return(sem, -RWSEM_READER_BIAS);
	return false;
}

/* A writer's attempt without queueing, while spinning. */
static inline bool rwsem_try_write_lock_unqueued(struct rw_semaphore *sem)
{
	unsigned long count = count_read(sem);

	while (!(count & (RWSEM_LOCK_MASK | RWSEM_FLAG_HANDOFF))) {
		if (count_cmpxchg(sem, &count, count | RWSEM_WRITER_LOCKED)) {
			rwsem_set_owner(sem);
			return true;
		}
	}
	return false;
}

/* Whether spinning could pay: not when we must reschedule, marked, or the writer sleeps. */
static inline bool rwsem_can_spin_on_owner(struct rw_semaphore *sem, unsigned long nonspinnable)
{
	struct task_struct *owner;
	unsigned long flags;

	if (need_resched())
		return false;

	rcu_read_guard rcu;
	owner = rwsem_owner_flags(sem, &flags);
	if ((flags & nonspinnable) || (owner && !(flags & RWSEM_READER_OWNED) && !owner_on_cpu(owner)))
		return false;
	return true;
}

static inline enum owner_state rwsem_owner_state(struct task_struct *owner, unsigned long flags,
						 unsigned long nonspinnable)
{
	if (flags & nonspinnable)
		return OWNER_NONSPINNABLE;
	if (flags & RWSEM_READER_OWNED)
		return OWNER_READER;
	return owner ? OWNER_WRITER : OWNER_NULL;
}

/* Spins while a running writer owns the lock; the state of the owner word once it changes. */
static noinline enum owner_state rwsem_spin_on_owner(struct rw_semaphore *sem, unsigned long nonspinnable)
{
	struct task_struct *new_owner, *owner;
	unsigned long flags, new_flags;
	enum owner_state state;

	owner = rwsem_owner_flags(sem, &flags);
	state = rwsem_owner_state(owner, flags, nonspinnable);
	if (state != OWNER_WRITER)
		return state;

	rcu_read_guard rcu; /* the owner cannot be freed while the word still names it */
	for (;;) {
		new_owner = rwsem_owner_flags(sem, &new_flags);
		if (new_owner != owner || new_flags != flags) {
			state = rwsem_owner_state(new_owner, new_flags, nonspinnable);
			break;
		}
		if (need_resched() || !owner_on_cpu(owner)) {
			state = OWNER_NONSPINNABLE;
			break;
		}
		cpu_relax();
	}
	return state;
}

/* How long a writer spins on readers: 10 to 25 microseconds, more with more readers. */
static inline u64 rwsem_rspin_threshold(struct rw_semaphore *sem)
{
	unsigned long readers = (count_read(sem) & ~RWSEM_FLAG_READFAIL) >> RWSEM_READER_SHIFT;

	if (readers > 30)
		readers = 30;
	return sched_clock_cpu(raw_smp_processor_id()) + (20 + readers) * 1000 / 2;
}

static bool rwsem_optimistic_spin(struct rw_semaphore *sem, bool wlock)
{
	bool taken = false;
	enum owner_state prev_owner_state = OWNER_NULL;
	int loop = 0;
	u64 rspin_threshold = 0;
	unsigned long nonspinnable = wlock ? RWSEM_WR_NONSPINNABLE : RWSEM_RD_NONSPINNABLE;

	if (!osq_lock(&sem->osq))
		return false;

	for (;;) {
		enum owner_state owner_state = rwsem_spin_on_owner(sem, nonspinnable);

		if (!(owner_state & OWNER_SPINNABLE))
			break;

		taken = wlock ? rwsem_try_write_lock_unqueued(sem) : rwsem_try_read_lock_unqueued(sem);
		if (taken)
			break;

		/* Readers may hold it for long: a writer spins on them for a bounded time only. */
		if (wlock && owner_state == OWNER_READER) {
			if (prev_owner_state != OWNER_READER) {
				if (owner_read(sem) & nonspinnable)
					break;
				rspin_threshold = rwsem_rspin_threshold(sem);
				loop = 0;
			} else if (!(++loop & 0xf) && sched_clock_cpu(raw_smp_processor_id()) > rspin_threshold) {
				rwsem_set_nonspinnable(sem);
				break;
			}
		}

		/*
		 * Without a running writer to watch, give up the CPU when asked;
		 * a real-time task spins on only while a writer was running,
		 * lest it starve the owner it waits for.
		 */
		if (owner_state != OWNER_WRITER) {
			if (need_resched())
				break;
			if (rt_task(current) && prev_owner_state != OWNER_WRITER)
				break;
		}
		prev_owner_state = owner_state;
		cpu_relax();
	}
	osq_unlock(&sem->osq);
	return taken;
}

/* A reader whose spin failed joins a reader phase that began since it looked. */
static inline bool rwsem_reader_phase_trylock(struct rw_semaphore *sem, unsigned long last_rowner)
{
	unsigned long owner = owner_read(sem);

	if (!(owner & RWSEM_READER_OWNED))
		return false;
	return ((owner ^ last_rowner) & ~RWSEM_OWNER_FLAGS_MASK) && rwsem_try_read_lock_unqueued(sem);
}

static __sched struct rw_semaphore *rwsem_down_read_slowpath(struct rw_semaphore *sem, long state)
{
	unsigned long count, adjustment = -RWSEM_READER_BIAS;
	struct rwsem_waiter waiter;
	DEFINE_WAKE_Q(wake_q);
	bool wake = false;

	waiter.last_rowner = owner_read(sem);
	if (!(waiter.last_rowner & RWSEM_READER_OWNED))
		waiter.last_rowner &= RWSEM_RD_NONSPINNABLE;

	if (rwsem_can_spin_on_owner(sem, RWSEM_RD_NONSPINNABLE)) {
		/* Spinning: the bias comes out, the spin adds it back when it takes the lock. */
		count_add_return(sem, -RWSEM_READER_BIAS);
		adjustment = 0;
		if (rwsem_optimistic_spin(sem, false)) {
			/* Bring in the readers that queued meanwhile. */
			if (count_read(sem) & RWSEM_FLAG_WAITERS) {
				raw_spin_lock_irq(&sem->wait_lock);
				if (!list_empty(&sem->wait_list))
					rwsem_mark_wake(sem, RWSEM_WAKE_READ_OWNED, &wake_q);
				raw_spin_unlock_irq(&sem->wait_lock);
				wake_up_q(&wake_q);
			}
			return sem;
		}
		if (rwsem_reader_phase_trylock(sem, waiter.last_rowner))
			return sem;
	}

	waiter.task = current;
	waiter.type = RWSEM_WAITING_FOR_READ;
	waiter.timeout = jiffies + RWSEM_WAIT_TIMEOUT;

	raw_spin_lock_irq(&sem->wait_lock);
	if (list_empty(&sem->wait_list)) {
		/*
		 * Nobody waits: the writer (or hand-off) that sent us here is
		 * gone, and our bias is still in, so the lock is ours.
		 */
		if (adjustment && !(count_read(sem) & (RWSEM_WRITER_MASK | RWSEM_FLAG_HANDOFF))) {
			raw_spin_unlock_irq(&sem->wait_lock);
			rwsem_set_reader_owned(sem);
			return sem;
		}
		adjustment += RWSEM_FLAG_WAITERS;
	}
	list_add_tail(&waiter.list, &sem->wait_list);

	if (adjustment)
		count = count_add_return(sem, adjustment);
	else
		count = count_read(sem);

	/*
	 * Nobody holds it: wake the head. No writer holds it and we are the
	 * first waiter: join the readers that hold it.
	 */
	if (!(count & RWSEM_LOCK_MASK)) {
		rwsem_clear_wr_nonspinnable(sem);
		wake = true;
	}
	if (wake || (!(count & RWSEM_WRITER_MASK) && (adjustment & RWSEM_FLAG_WAITERS)))
		rwsem_mark_wake(sem, RWSEM_WAKE_ANY, &wake_q);

	raw_spin_unlock_irq(&sem->wait_lock);
	wake_up_q(&wake_q);

	for (;;) {
		set_current_state(state);
		if (!__atomic_load_n(&waiter.task, __ATOMIC_ACQUIRE))
			break;
		if (signal_pending_state(state, current)) {
			raw_spin_lock_irq(&sem->wait_lock);
			if (waiter.task)
				goto out_nolock;
			/* Granted after all. */
			raw_spin_unlock_irq(&sem->wait_lock);
			break;
		}
		schedule();
	}
	__set_current_state(TASK_RUNNING);
	return sem;

out_nolock:
	list_del(&waiter.list);
	if (list_empty(&sem->wait_list))
		__atomic_fetch_and((unsigned long *)&sem->count.counter, ~(RWSEM_FLAG_WAITERS | RWSEM_FLAG_HANDOFF),
				   __ATOMIC_SEQ_CST);
	raw_spin_unlock_irq(&sem->wait_lock);
	__set_current_state(TASK_RUNNING);
	return (struct rw_semaphore *)ERR_PTR(-EINTR);
}

static __sched struct rw_semaphore *rwsem_down_write_slowpath(struct rw_semaphore *sem, long state)
{
	unsigned long count;
	bool disable_rspin;
	enum writer_wait_state wstate;
	struct rwsem_waiter waiter;
	DEFINE_WAKE_Q(wake_q);

	if (rwsem_can_spin_on_owner(sem, RWSEM_WR_NONSPINNABLE) && rwsem_optimistic_spin(sem, true))
		return sem;

	/* Spinning on these readers failed before: readers should not spin on us either. */
	disable_rspin = owner_read(sem) & RWSEM_NONSPINNABLE;

	waiter.task = current;
	waiter.type = RWSEM_WAITING_FOR_WRITE;
	waiter.timeout = jiffies + RWSEM_WAIT_TIMEOUT;

	raw_spin_lock_irq(&sem->wait_lock);
	wstate = list_empty(&sem->wait_list) ? WRITER_FIRST : WRITER_NOT_FIRST;
	list_add_tail(&waiter.list, &sem->wait_list);

	if (wstate == WRITER_NOT_FIRST) {
		count = count_read(sem);
		/* No writer holds it: wake the readers (or the writer) ahead of us, who can take it. */
		if (!(count & RWSEM_WRITER_MASK)) {
			rwsem_mark_wake(sem, (count & RWSEM_READER_MASK) ? RWSEM_WAKE_READERS : RWSEM_WAKE_ANY, &wake_q);
			if (wake_q.first != WAKE_Q_TAIL) {
				raw_spin_unlock_irq(&sem->wait_lock);
				wake_up_q(&wake_q);
				wake_q_init(&wake_q);
				raw_spin_lock_irq(&sem->wait_lock);
			}
		}
	} else {
		__atomic_fetch_or((unsigned long *)&sem->count.counter, RWSEM_FLAG_WAITERS, __ATOMIC_SEQ_CST);
	}

	set_current_state(state);
	for (;;) {
		if (rwsem_try_write_lock(sem, wstate))
			break;

		raw_spin_unlock_irq(&sem->wait_lock);

		/* Entitled to the lock: spin for it while its owner runs. */
		if (wstate == WRITER_HANDOFF && rwsem_spin_on_owner(sem, RWSEM_NONSPINNABLE) == OWNER_NULL)
			goto trylock_again;

		for (;;) {
			if (signal_pending_state(state, current))
				goto out_nolock;

			schedule();
			set_current_state(state);

			if (wstate == WRITER_HANDOFF)
				break;
			if (wstate == WRITER_NOT_FIRST &&
			    READ_ONCE(sem->wait_list.next) == &waiter.list)
				wstate = WRITER_FIRST;

			count = count_read(sem);
			if (!(count & RWSEM_LOCK_MASK))
				break;

			/* Waited long enough (or real-time): demand hand-off. */
			if (wstate == WRITER_FIRST && (rt_task(current) || time_after(jiffies, waiter.timeout))) {
				wstate = WRITER_HANDOFF;
				break;
			}
		}
trylock_again:
		raw_spin_lock_irq(&sem->wait_lock);
	}
	__set_current_state(TASK_RUNNING);
	list_del(&waiter.list);
	if (disable_rspin)
		__atomic_fetch_or((unsigned long *)&sem->owner.counter, RWSEM_RD_NONSPINNABLE, __ATOMIC_SEQ_CST);
	raw_spin_unlock_irq(&sem->wait_lock);
	return sem;

out_nolock:
	__set_current_state(TASK_RUNNING);
	raw_spin_lock_irq(&sem->wait_lock);
	list_del(&waiter.list);
	if (unlikely(wstate == WRITER_HANDOFF))
		count_add_return(sem, -RWSEM_FLAG_HANDOFF);
	if (list_empty(&sem->wait_list))
		__atomic_fetch_and((unsigned long *)&sem->count.counter, ~RWSEM_FLAG_WAITERS, __ATOMIC_SEQ_CST);
	else
		rwsem_mark_wake(sem, RWSEM_WAKE_ANY, &wake_q);
	raw_spin_unlock_irq(&sem->wait_lock);
	wake_up_q(&wake_q);
	return (struct rw_semaphore *)ERR_PTR(-EINTR);
}

/*
 * Wakes the waiters now that the lock may be free (RWSEM_WAKE_ANY), or,
 * after a downgrade, the readers that may join (RWSEM_WAKE_READ_OWNED).
 * Any context.
 */
static void rwsem_wake(struct rw_semaphore *sem, enum rwsem_wake_type wake_type)
{
	unsigned long flags;
	DEFINE_WAKE_Q(wake_q);

	raw_spin_lock_irqsave(&sem->wait_lock, flags);
	if (!list_empty(&sem->wait_list))
		rwsem_mark_wake(sem, wake_type, &wake_q);
	raw_spin_unlock_irqrestore(&sem->wait_lock, flags);
	wake_up_q(&wake_q);
}

static __always_inline int __down_read_common(struct rw_semaphore *sem, long state)
{
	unsigned long count = count_add_return(sem, RWSEM_READER_BIAS);

	if (unlikely((long)count < 0)) {
		WARN_ONCE(true, "rwsem: reader count overflow\n");
		rwsem_set_nonspinnable(sem);
	}
	if (unlikely(count & RWSEM_READ_FAILED_MASK)) {
		if (IS_ERR(rwsem_down_read_slowpath(sem, state)))
			return -EINTR;
	} else {
		rwsem_set_reader_owned(sem);
	}
	return 0;
}

void __sched __down_read(struct rw_semaphore *sem) __no_thread_safety
{
	(void)__down_read_common(sem, TASK_UNINTERRUPTIBLE);
}

void __sched down_read(struct rw_semaphore *sem) __no_thread_safety
{
	_cond_resched();
	(void)__down_read_common(sem, TASK_UNINTERRUPTIBLE);
}

int __sched down_read_killable(struct rw_semaphore *sem) __no_thread_safety
{
	_cond_resched();
	return __down_read_common(sem, TASK_KILLABLE);
}

int down_read_trylock(struct rw_semaphore *sem) __no_thread_safety
{
	unsigned long tmp = 0; /* assume it is free */

	do {
		if (count_cmpxchg(sem, &tmp, tmp + RWSEM_READER_BIAS)) {
			rwsem_set_reader_owned(sem);
			return 1;
		}
	} while (!(tmp & RWSEM_READ_FAILED_MASK));
	return 0;
}

static __always_inline int __down_write_common(struct rw_semaphore *sem, long state)
{
	unsigned long zero = 0;

	if (likely(count_cmpxchg(sem, &zero, RWSEM_WRITER_LOCKED))) {
		rwsem_set_owner(sem);
		return 0;
	}
	if (IS_ERR(rwsem_down_write_slowpath(sem, state)))
		return -EINTR;
	return 0;
}

void __sched down_write(struct rw_semaphore *sem) __no_thread_safety
{
	_cond_resched();
	(void)__down_write_common(sem, TASK_UNINTERRUPTIBLE);
}

int __sched down_write_killable(struct rw_semaphore *sem) __no_thread_safety
{
	_cond_resched();
	return __down_write_common(sem, TASK_KILLABLE);
}

int down_write_trylock(struct rw_semaphore *sem) __no_thread_safety
{
	unsigned long zero = 0;

	if (count_cmpxchg(sem, &zero, RWSEM_WRITER_LOCKED)) {
		rwsem_set_owner(sem);
		return 1;
	}
	return 0;
}

void __up_read(struct rw_semaphore *sem) __no_thread_safety
{
	unsigned long tmp = count_add_return(sem, -RWSEM_READER_BIAS);

	/* The last holder left and somebody waits. */
	if (unlikely((tmp & (RWSEM_LOCK_MASK | RWSEM_FLAG_WAITERS)) == RWSEM_FLAG_WAITERS)) {
		rwsem_clear_wr_nonspinnable(sem);
		rwsem_wake(sem, RWSEM_WAKE_ANY);
	}
}

void up_read(struct rw_semaphore *sem) __no_thread_safety
{
	__up_read(sem);
}

void up_write(struct rw_semaphore *sem) __no_thread_safety
{
	rwsem_clear_owner(sem);
	unsigned long tmp = count_fetch_add(sem, -RWSEM_WRITER_LOCKED);
	if (unlikely(tmp & RWSEM_FLAG_WAITERS))
		rwsem_wake(sem, RWSEM_WAKE_ANY);
}

void downgrade_write(struct rw_semaphore *sem) __no_thread_safety
{
	/* Drop the writer bit and take a reader's bias in one step. */
	unsigned long tmp = count_fetch_add(sem, -RWSEM_WRITER_LOCKED + RWSEM_READER_BIAS);

	rwsem_set_reader_owned(sem);
	if (tmp & RWSEM_FLAG_WAITERS)
		rwsem_wake(sem, RWSEM_WAKE_READ_OWNED);
}
