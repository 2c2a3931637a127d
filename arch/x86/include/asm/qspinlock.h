/*
 * How the queued lock reaches its slow path and its release: through the
 * lock slots of pv_ops. The release is inlined as the native byte store
 * while the native slot is installed; a static key turns every inlined
 * release into a call through the slot once a guest installs its own.
 */
#pragma once

#include <asm/paravirt_types.h>
#include <asm/jump_label_site.h>

struct static_key;
__BEGIN_DECLS
/* On while pv_ops' unlock slot is not the native one. */
extern struct static_key pv_unlock_key;
__END_DECLS

static __always_inline void queued_spin_lock_slowpath(struct qspinlock *lock, u32 val)
{
	pv_ops.lock.queued_spin_lock_slowpath(lock, val);
}

static __always_inline void pv_queued_spin_unlock(struct qspinlock *lock)
{
	asm volatile("call *%[slot]"
		     : "+D"(lock)
		     : [slot] "m"(pv_ops.lock.queued_spin_unlock.func)
		     : "memory", "rax", "cc");
}

static __always_inline void queued_spin_unlock(struct qspinlock *lock)
{
	if (arch_static_branch(&pv_unlock_key, false))
		pv_queued_spin_unlock(lock);
	else
		native_queued_spin_unlock(lock);
}

static inline void pv_wait(u8 *ptr, u8 val) { pv_ops.lock.wait(ptr, val); }
static inline void pv_kick(int cpu) { pv_ops.lock.kick(cpu); }
