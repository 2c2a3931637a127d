/*
 * The paravirtual-operations table: what a hypervisor guest replaces. Only
 * the lock group exists so far; the native entries are what bare hardware
 * does (arch/x86/kernel/paravirt.cpp).
 */
#pragma once

#include <vemro/types.h>

struct qspinlock;

/*
 * A function called in the convention where the callee keeps every
 * register but the result: the call site then clobbers almost nothing.
 * The function behind it is a thunk around the C function.
 */
struct paravirt_callee_save {
	void *func;
};

struct pv_lock_ops {
	void (*queued_spin_lock_slowpath)(struct qspinlock *lock, u32 val);
	/* Callee-save: takes the lock, returns nothing. */
	struct paravirt_callee_save queued_spin_unlock;
	/* Halts while *ptr == val; may return at any time, the callers re-check. */
	void (*wait)(u8 *ptr, u8 val);
	/* Wakes a CPU halted in wait. */
	void (*kick)(int cpu);
};

struct paravirt_patch_template {
	struct pv_lock_ops lock;
};

__BEGIN_DECLS
extern struct paravirt_patch_template pv_ops;
/* The callee-save thunks of the two unlocks. */
void __raw_callee_save___native_queued_spin_unlock(struct qspinlock *lock);
void __raw_callee_save___pv_queued_spin_unlock(struct qspinlock *lock);
/* What wait and kick do on bare hardware: nothing. */
void paravirt_nop_wait(u8 *ptr, u8 val);
void paravirt_nop_kick(int cpu);
/*
 * Installs a lock group, and points the inlined unlocks at its unlock
 * slot (or back at the plain store when that slot is the native one).
 * Process context, may sleep; no lock may be held or waited for meanwhile.
 */
void paravirt_set_lock_ops(const struct pv_lock_ops *ops);
/* Start-up: no hypervisor means no preempted lock holders to fear. */
void native_pv_lock_init(void);
__END_DECLS

#define PV_CALLEE_SAVE(func) (paravirt_callee_save{(void *)(func)})
