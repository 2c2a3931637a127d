/* Kernel threads. */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>

__BEGIN_DECLS
/* In a kernel thread: whether it has been asked to stop (it should return soon). */
bool kthread_should_stop(void);
__END_DECLS
