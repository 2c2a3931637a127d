/*
 * Read-write semaphores: sleeping locks that many readers may hold at
 * once, or one writer alone. Uncontended acquisition is one atomic
 * operation on the count word. Readers and writers spin while a writer
 * owner runs; spinning on a reader-owned semaphore is bounded by time.
 * Waiters sleep in one FIFO list; a reader at its head brings in every
 * queued reader (up to 256) at once, and a waiter that has waited more
 * than a tick may demand that the lock be handed to it.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>
#include <vemro/atomic.h>
#include <vemro/list.h>
#include <vemro/spinlock.h>
#include <vemro/osq_lock.h>
#include <vemro/bug.h>
#include <vemro/debug_locks.h>

struct lock_class_key;

struct __capability("rw_semaphore") rw_semaphore {
	/*
	 * Bit 0 a writer holds it, bit 1 there are waiters, bit 2 hand-off to
	 * the first waiter; bits 8-62 count the readers holding or trying to
	 * take it; bit 63 the reader count has overflowed (readers queue).
	 */
	atomic_long_t count;
	/* The writer, or the last reader | RWSEM_READER_OWNED; low bits: who must not spin. */
	atomic_long_t owner;
	struct optimistic_spin_queue osq;
	raw_spinlock_t wait_lock; /* taken with interrupts off */
	struct list_head wait_list __guarded_by(wait_lock);
};

#define RWSEM_WRITER_LOCKED   (1UL << 0)
#define RWSEM_FLAG_WAITERS    (1UL << 1)
#define RWSEM_FLAG_HANDOFF    (1UL << 2)
#define RWSEM_FLAG_READFAIL   (1UL << 63)
#define RWSEM_READER_SHIFT    8
#define RWSEM_READER_BIAS     (1UL << RWSEM_READER_SHIFT)
#define RWSEM_READER_MASK     (~(RWSEM_READER_BIAS - 1))
#define RWSEM_WRITER_MASK     RWSEM_WRITER_LOCKED
#define RWSEM_LOCK_MASK       (RWSEM_WRITER_MASK | RWSEM_READER_MASK)
#define RWSEM_READ_FAILED_MASK (RWSEM_WRITER_MASK | RWSEM_FLAG_WAITERS | RWSEM_FLAG_HANDOFF | RWSEM_FLAG_READFAIL)

/* Owner word flags. */
#define RWSEM_READER_OWNED     (1UL << 0)
#define RWSEM_RD_NONSPINNABLE  (1UL << 1)
#define RWSEM_WR_NONSPINNABLE  (1UL << 2)
#define RWSEM_NONSPINNABLE     (RWSEM_RD_NONSPINNABLE | RWSEM_WR_NONSPINNABLE)
#define RWSEM_OWNER_FLAGS_MASK (RWSEM_READER_OWNED | RWSEM_NONSPINNABLE)

#define __RWSEM_INITIALIZER(name)                                                           \
	{ATOMIC_LONG_INIT(0), ATOMIC_LONG_INIT(0), OSQ_LOCK_UNLOCKED,                       \
	 __RAW_SPIN_LOCK_UNLOCKED((name).wait_lock), LIST_HEAD_INIT((name).wait_list)}
#define DECLARE_RWSEM(name) struct rw_semaphore name = __RWSEM_INITIALIZER(name)

__BEGIN_DECLS
/* Name and key are for a lock validator; this kernel has none. */
void __init_rwsem(struct rw_semaphore *sem, const char *name, struct lock_class_key *key);

/* The lock calls but the trylocks may sleep: task context only. */
void down_read(struct rw_semaphore *sem) __acquires_shared(sem);
/* 0 once held for reading, or -EINTR when a fatal signal ended the wait. */
[[nodiscard]] int down_read_killable(struct rw_semaphore *sem) __try_acquires_shared(0, sem);
/* 1 if taken for reading, else 0; never sleeps. */
int down_read_trylock(struct rw_semaphore *sem) __try_acquires_shared(1, sem);
void down_write(struct rw_semaphore *sem) __acquires(sem);
/* 0 once held for writing, or -EINTR when a fatal signal ended the wait. */
[[nodiscard]] int down_write_killable(struct rw_semaphore *sem) __try_acquires(0, sem);
/* 1 if taken for writing, else 0; never sleeps. */
int down_write_trylock(struct rw_semaphore *sem) __try_acquires(1, sem);
void up_read(struct rw_semaphore *sem) __releases_shared(sem);
void up_write(struct rw_semaphore *sem) __releases(sem);
/* The writer becomes a reader; queued readers come in with it. */
void downgrade_write(struct rw_semaphore *sem) __releases(sem) __acquires_shared(sem);

/* The read fast paths out of line, without the rescheduling point (per-CPU semaphores). */
void __down_read(struct rw_semaphore *sem) __acquires_shared(sem);
void __up_read(struct rw_semaphore *sem) __releases_shared(sem);
__END_DECLS

#define init_rwsem(sem) __init_rwsem((sem), #sem, nullptr)

static inline bool rwsem_is_locked(const struct rw_semaphore *sem)
{
	return __atomic_load_n(&sem->count.counter, __ATOMIC_RELAXED) & RWSEM_LOCK_MASK;
}

/* True while someone holds the semaphore, for reading or writing. */
static inline bool lockdep_is_held(const struct rw_semaphore *sem)
{
	return rwsem_is_locked(sem);
}

/* The caller holds the semaphore for reading at least: taken as held shared, checked in the debug image. */
static inline void lockdep_assert_held_read(const struct rw_semaphore *sem) __assert_shared(sem)
{
#ifdef VEMRO_DEBUG_LOCKS
	WARN_ON(debug_locks && !rwsem_is_locked(sem));
#endif
}

/* The caller holds the semaphore: taken as held by the analysis, checked in the debug image. */
static inline void lockdep_assert_held(const struct rw_semaphore *sem) __assert_capability(sem)
{
#ifdef VEMRO_DEBUG_LOCKS
	WARN_ON(debug_locks && !lockdep_is_held(sem));
#endif
}

/* Holds the semaphore for reading from construction to the end of the scope. */
class __scoped_capability rwsem_read_guard {
public:
	explicit rwsem_read_guard(struct rw_semaphore *sem) __acquires_shared(sem) __no_thread_safety : sem_(sem)
	{
		down_read(sem);
	}
	~rwsem_read_guard() __releases() __no_thread_safety { up_read(sem_); }
	rwsem_read_guard(const rwsem_read_guard &) = delete;
	rwsem_read_guard &operator=(const rwsem_read_guard &) = delete;

private:
	struct rw_semaphore *sem_;
};

/* Holds the semaphore for writing from construction to the end of the scope. */
class __scoped_capability rwsem_write_guard {
public:
	explicit rwsem_write_guard(struct rw_semaphore *sem) __acquires(sem) __no_thread_safety : sem_(sem)
	{
		down_write(sem);
	}
	~rwsem_write_guard() __releases() __no_thread_safety { up_write(sem_); }
	rwsem_write_guard(const rwsem_write_guard &) = delete;
	rwsem_write_guard &operator=(const rwsem_write_guard &) = delete;

private:
	struct rw_semaphore *sem_;
};
