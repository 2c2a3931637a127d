/* The backing devices of file data and their congestion state. */
#pragma once

#include <vemro/types.h>

__BEGIN_DECLS
/* Waits up to timeout jiffies for congestion to clear; the time left. Process context. */
long congestion_wait(int sync, long timeout);
__END_DECLS
