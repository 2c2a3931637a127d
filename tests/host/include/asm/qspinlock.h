/*
 * Host stand-in for the dispatch of the queued lock through the lock slots
 * of pv_ops. The table is the image's own; its callee-save slots are
 * plain C functions here (tests/host/shim/paravirt_shim.cpp), called
 * directly, so a test can install the paravirtual slow path and its
 * release and run them on real threads.
 */
#pragma once

#include "../../../../arch/x86/include/asm/paravirt_types.h"

static inline void queued_spin_lock_slowpath(struct qspinlock *lock, u32 val)
{
	pv_ops.lock.queued_spin_lock_slowpath(lock, val);
}
static inline void queued_spin_unlock(struct qspinlock *lock)
{
	((void (*)(struct qspinlock *))pv_ops.lock.queued_spin_unlock.func)(lock);
}
static inline void pv_wait(u8 *ptr, u8 val) { pv_ops.lock.wait(ptr, val); }
static inline void pv_kick(int cpu) { pv_ops.lock.kick(cpu); }
