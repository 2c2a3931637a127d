/*
 * The reports the real grace-period machinery will count, until it is
 * built. One CPU and a kernel that is not preempted: when that CPU goes
 * idle no reader can be inside a read-side section, so the callbacks
 * queued so far may run then.
 */
#include <vemro/rcupdate.h>

__stub void rcu_nmi_enter(void)
{
}

__stub void rcu_nmi_exit(void)
{
}

__stub void rcu_note_context_switch(bool preempt)
{
}

__stub void rcu_all_qs(void)
{
}

__stub void rcu_idle_enter(void)
{
	if (rcu_pending_callbacks())
		synchronize_rcu();
}

__stub void rcu_idle_exit(void)
{
}

__stub void rcu_sched_clock_irq(int user)
{
}
