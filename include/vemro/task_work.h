/* Work queued on a task, run on its way back to user mode or at its exit. */
#pragma once

#include <vemro/compiler.h>

__BEGIN_DECLS
/* Runs the current task's queued work; may sleep. */
void task_work_run(void);
__END_DECLS
