/* Cross-CPU requests, until the other CPUs are brought up: there is no other CPU to ask. */
#include <vemro/smp.h>
#include <vemro/bug.h>

__stub void smp_send_reschedule(int cpu)
{
	WARN_ON_ONCE(cpu != smp_processor_id());
}
