/*
 * The spin-lock and reader-writer-lock words. A zero-filled lock is a free
 * one: there is no constructor beyond zeroing and no destructor.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>
#include <vemro/atomic.h>

/*
 * The queued spin lock: one 32-bit word. Bits 0-7 the locked byte (1 held;
 * 3 held with a hashed, possibly halted queue head), bits 8-15 the pending
 * byte (one waiter spinning on the word itself), bits 16-31 the tail: the
 * last queued waiter's CPU + 1 in bits 18-31 and its node index in 16-17.
 */
struct qspinlock {
	union {
		atomic_t val;
		struct {
			u8 locked;
			u8 pending;
		};
		struct {
			u16 locked_pending;
			u16 tail;
		};
	};
};
typedef struct qspinlock arch_spinlock_t;
static_assert(sizeof(struct qspinlock) == 4, "the lock word is 32 bits");

#define _Q_LOCKED_OFFSET  0
#define _Q_LOCKED_BITS    8
#define _Q_LOCKED_MASK    0x000000ffU
#define _Q_PENDING_OFFSET 8
#define _Q_PENDING_BITS   8
#define _Q_PENDING_MASK   0x0000ff00U
#define _Q_TAIL_IDX_OFFSET 16
#define _Q_TAIL_IDX_BITS  2
#define _Q_TAIL_IDX_MASK  0x00030000U
#define _Q_TAIL_CPU_OFFSET 18
#define _Q_TAIL_CPU_BITS  14
#define _Q_TAIL_CPU_MASK  0xfffc0000U
#define _Q_TAIL_OFFSET    _Q_TAIL_IDX_OFFSET
#define _Q_TAIL_MASK      (_Q_TAIL_IDX_MASK | _Q_TAIL_CPU_MASK)
#define _Q_LOCKED_VAL     (1U << _Q_LOCKED_OFFSET)
#define _Q_PENDING_VAL    (1U << _Q_PENDING_OFFSET)
#define _Q_LOCKED_PENDING_MASK (_Q_LOCKED_MASK | _Q_PENDING_MASK)
/* The paravirtual queue head has hashed the lock and may be halted. */
#define _Q_SLOW_VAL       (3U << _Q_LOCKED_OFFSET)

#define __ARCH_SPIN_LOCK_UNLOCKED {{ATOMIC_INIT(0)}}

/*
 * The queued reader-writer lock: cnts holds the writer byte (0xff while a
 * writer holds the lock), bit 8 while a writer waits for readers to drain,
 * and the readers in units of 0x200; wait_lock orders the waiters.
 */
struct qrwlock {
	union {
		atomic_t cnts;
		struct {
			u8 wlocked;
			u8 __lstate[3];
		};
	};
	arch_spinlock_t wait_lock;
};
typedef struct qrwlock arch_rwlock_t;
static_assert(sizeof(struct qrwlock) == 8, "count word and wait lock");

#define _QW_WAITING  0x100U
#define _QW_LOCKED   0x0ffU
#define _QW_WMASK    0x1ffU
#define _QR_SHIFT    9
#define _QR_BIAS     (1U << _QR_SHIFT)

#define __ARCH_RW_LOCK_UNLOCKED {{ATOMIC_INIT(0)}, __ARCH_SPIN_LOCK_UNLOCKED}

/* spinlock_t and raw_spinlock_t are the same lock in this system. */
typedef struct __capability("spinlock") raw_spinlock {
	arch_spinlock_t raw_lock;
} raw_spinlock_t;

typedef union __capability("spinlock") spinlock {
	struct raw_spinlock rlock;
} spinlock_t;

typedef struct __capability("rwlock") rwlock {
	arch_rwlock_t raw_lock;
} rwlock_t;

#define __RAW_SPIN_LOCK_UNLOCKED(name) {__ARCH_SPIN_LOCK_UNLOCKED}
#define __SPIN_LOCK_UNLOCKED(name) {__RAW_SPIN_LOCK_UNLOCKED(name)}
#define __RW_LOCK_UNLOCKED(name) {__ARCH_RW_LOCK_UNLOCKED}
#define DEFINE_RAW_SPINLOCK(name) raw_spinlock_t name = __RAW_SPIN_LOCK_UNLOCKED(name)
#define DEFINE_SPINLOCK(name) spinlock_t name = __SPIN_LOCK_UNLOCKED(name)
#define DEFINE_RWLOCK(name) rwlock_t name = __RW_LOCK_UNLOCKED(name)
