/*
 * The start-up choice of the spin-lock slow path: the test-and-set
 * fallback stays on exactly when the CPU reports a hypervisor, and the
 * inlined releases are the native byte store while no guest has
 * installed its own.
 */
#include <vtest.h>
#include <vemro/spinlock.h>
#include <vemro/jump_label.h>
#include <asm/cpufeature.h>
#include <asm/paravirt_types.h>

VTEST(qspinlock, start_up_slow_path_choice)
{
	VEXPECT_EQ(boot_cpu_has(X86_FEATURE_HYPERVISOR), static_key_enabled(&virt_spin_lock_key));
	VEXPECT_FALSE(static_key_count(&pv_unlock_key) > 0);
	VEXPECT_TRUE(pv_ops.lock.queued_spin_lock_slowpath == native_queued_spin_lock_slowpath);
	VEXPECT_TRUE(pv_ops.lock.queued_spin_unlock.func ==
		     (void *)__raw_callee_save___native_queued_spin_unlock);
}
