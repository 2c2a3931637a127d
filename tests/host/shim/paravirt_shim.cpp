/*
 * Host stand-ins for the lock slots of the paravirtual-operations table
 * (natively set, as on bare hardware), and for the static-key counts,
 * which on the host only say what each test site reads.
 */
#include "host_names.h"
#include <vemro/spinlock.h>
#include <vemro/jump_label.h>

/* No convention to keep on the host: the releases are plain functions. */
void __raw_callee_save___native_queued_spin_unlock(struct qspinlock *lock)
{
	native_queued_spin_unlock(lock);
}
void __raw_callee_save___pv_queued_spin_unlock(struct qspinlock *lock)
{
	__pv_queued_spin_unlock(lock);
}
void paravirt_nop_wait(u8 *ptr, u8 val) {}
void paravirt_nop_kick(int cpu) {}

struct paravirt_patch_template pv_ops = {
	.lock = {
		.queued_spin_lock_slowpath = native_queued_spin_lock_slowpath,
		.queued_spin_unlock = PV_CALLEE_SAVE(__raw_callee_save___native_queued_spin_unlock),
		.wait = paravirt_nop_wait,
		.kick = paravirt_nop_kick,
	},
};

void paravirt_set_lock_ops(const struct pv_lock_ops *ops) { pv_ops.lock = *ops; }

int static_key_count(struct static_key *key)
{
	int n = atomic_read(&key->enabled);

	return n < 0 ? 1 : n;
}
void static_key_enable(struct static_key *key) { atomic_set(&key->enabled, 1); }
void static_key_disable(struct static_key *key) { atomic_set(&key->enabled, 0); }
