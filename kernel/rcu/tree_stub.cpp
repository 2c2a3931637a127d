/* No CPU stops watching RCU yet (no idle loop, no dynamic ticks): NMI sections change nothing. */
#include <vemro/rcupdate.h>

__stub void rcu_nmi_enter(void)
{
}

__stub void rcu_nmi_exit(void)
{
}
