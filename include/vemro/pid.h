/*
 * Process ids: a reference-counted object carrying a task's number in each
 * of its namespaces and the lists of the tasks that use it in each role.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/list.h>
#include <vemro/refcount.h>
#include <vemro/rcupdate.h>
#include <vemro/wait.h>
#include <vemro/sched.h>

struct pid_namespace;

/* A number in one namespace. */
struct upid {
	int nr;
	struct pid_namespace *ns;
};

struct pid {
	refcount_t count;
	unsigned int level;
	struct hlist_head tasks[PIDTYPE_MAX];
	wait_queue_head_t wait_pidfd;
	struct rcu_head rcu;
	/* level + 1 entries; index level is the innermost namespace's. */
	struct upid numbers[1];
};

__BEGIN_DECLS
extern struct pid init_struct_pid;
extern int pid_max;

/* A new pid for a task created in @ns, or an error pointer. May sleep. */
struct pid *alloc_pid(struct pid_namespace *ns, pid_t *set_tid, size_t set_tid_size);
/* Gives the numbers back; the object goes after a grace period. */
void free_pid(struct pid *pid);
void put_pid(struct pid *pid);
/* Links @task on the pid it already points at for @type; the caller holds tasklist_lock written. */
void attach_pid(struct task_struct *task, enum pid_type type);
/* Unlinks it, freeing the pid once no task uses it; tasklist_lock written. */
void detach_pid(struct task_struct *task, enum pid_type type);
struct task_struct *pid_task(struct pid *pid, enum pid_type type);
struct pid *find_vpid(int nr);
struct pid *get_task_pid(struct task_struct *task, enum pid_type type);
pid_t pid_vnr(struct pid *pid);
pid_t __task_pid_nr_ns(struct task_struct *task, enum pid_type type, struct pid_namespace *ns);
__END_DECLS

static inline struct pid *get_pid(struct pid *pid)
{
	if (pid)
		refcount_inc(&pid->count);
	return pid;
}

/* The number in the initial namespace. */
static inline pid_t pid_nr(struct pid *pid)
{
	return pid ? pid->numbers[0].nr : 0;
}

static inline bool pid_has_task(struct pid *pid, enum pid_type type)
{
	return !hlist_empty(&pid->tasks[type]);
}

static inline struct pid *task_pid(struct task_struct *task)
{
	return task->thread_pid;
}

static inline pid_t task_pid_vnr(struct task_struct *tsk)
{
	return __task_pid_nr_ns(tsk, PIDTYPE_PID, nullptr);
}

static inline pid_t task_tgid_vnr(struct task_struct *tsk)
{
	return __task_pid_nr_ns(tsk, PIDTYPE_TGID, nullptr);
}
