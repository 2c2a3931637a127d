/* The legacy timer interrupt, until interrupt descriptors and request_irq exist. */
#include <vemro/errno.h>
#include <vemro/compiler.h>
#include "time_internal.h"

__stub int setup_legacy_timer_irq(void)
{
	return -ENOSYS;
}
