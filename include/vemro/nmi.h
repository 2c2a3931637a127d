/* The lock-up detectors' interface for code that runs long on purpose. */
#pragma once

#include <vemro/types.h>

__BEGIN_DECLS
/* Tells the lock-up detectors this CPU is making progress; any context. */
void touch_nmi_watchdog(void);
__END_DECLS
