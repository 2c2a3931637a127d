/* Core dumps of a task killed by a signal whose default action dumps core. */
#pragma once

#include <vemro/sched/signal.h>

__BEGIN_DECLS
/* Writes the dump when one is due; returns either way, and the task then exits. */
void do_coredump(const kernel_siginfo_t *siginfo);
__END_DECLS
