/* What the priority-inheritance locks and the scheduler ask of each other. */
#pragma once

#include <vemro/compiler.h>

struct task_struct;

__BEGIN_DECLS
/* Re-walks the lock chain of @p after its priority changed; no scheduler lock held. */
void rt_mutex_adjust_pi(struct task_struct *p);
__END_DECLS
