/* Task credentials. */
#pragma once

#include <vemro/types.h>

struct task_struct;

__BEGIN_DECLS
/* The child's credentials at creation (shared or copied); counts it for its user. 0 or -errno. */
int copy_creds(struct task_struct *p, unsigned long clone_flags);
/* Drops the task's credential references (the record's release). */
void exit_creds(struct task_struct *tsk);
__END_DECLS
