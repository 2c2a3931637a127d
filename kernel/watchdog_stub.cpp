/* The lock-up detectors' interface, until the detectors are built. */
#include <vemro/nmi.h>
#include <vemro/compiler.h>

/* Nothing watches for lock-ups, so there is nothing to touch. */
__stub void touch_nmi_watchdog(void)
{
}
