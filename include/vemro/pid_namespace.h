/* PID namespaces: each numbers its own tasks and has an init that reaps orphans. */
#pragma once

#include <vemro/types.h>
#include <vemro/pid.h>

/* pid_allocated: the count of ids in use, with this bit while new ones are admitted. */
#define PIDNS_ADDING (1U << 31)

struct pid_namespace {
	unsigned int pid_allocated;
	struct task_struct *child_reaper;
	unsigned int level;
	struct pid_namespace *parent;
};

__BEGIN_DECLS
extern struct pid_namespace init_pid_ns;
/* The namespace of the task's innermost number; null once it is released. */
struct pid_namespace *task_active_pid_ns(struct task_struct *tsk);
/* Kills every other process of the namespace and waits until they are gone; its init exits. */
void zap_pid_ns_processes(struct pid_namespace *pid_ns);
__END_DECLS
