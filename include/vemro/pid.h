/*
 * Process ids: a pid is a counted object with one number in each pid
 * namespace from the task's own up to the initial one, and the lists of
 * the tasks that use it as thread, thread-group, process-group or
 * session id.
 *
 * Locks: pidmap_lock (interrupts off) guards every namespace's id map and
 * allocation count; the task links change under tasklist_lock written;
 * lookups and number translations take the RCU read lock themselves.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>
#include <vemro/list.h>
#include <vemro/refcount.h>
#include <vemro/rcupdate.h>
#include <vemro/wait.h>
#include <vemro/sched.h>
#include <vemro/sched/signal.h>
#include <vemro/sched/task.h>

struct pid_namespace;

/* A number and the namespace it is valid in. */
struct upid {
	int nr;
	struct pid_namespace *ns;
};

struct pid {
	refcount_t count;
	unsigned int level;	/* depth of the innermost namespace */
	struct hlist_head tasks[PIDTYPE_MAX];
	wait_queue_head_t wait_pidfd;
	struct rcu_head rcu;
	/* level + 1 entries: index i is the number at depth i. */
	struct upid numbers[1];
};
/* A level-0 pid is 96 bytes; each deeper level adds one upid. */
static_assert(sizeof(struct pid) == 96 && sizeof(struct upid) == 16, "pid layout");

/* Numbers below this are handed out only on a namespace's first pass. */
#define RESERVED_PIDS 300
#define PID_MAX_DEFAULT 0x8000
#define PID_MAX_LIMIT (4 * 1024 * 1024)

__BEGIN_DECLS
/* The boot task's and the idle tasks' pid: number 0 in the initial namespace, never freed. */
extern struct pid init_struct_pid;
/* The exclusive bound of new numbers, and the bounds the setting keeps to. */
extern int pid_max;
extern int pid_max_min;
extern int pid_max_max;
extern spinlock_t pidmap_lock;

/*
 * A new pid for a task created in @ns; @set_tid lists requested numbers,
 * innermost first. May sleep. An error pointer: -EINVAL, -EPERM, -EEXIST,
 * -EAGAIN (namespace full), -ENOMEM (also: the namespace takes no more).
 */
struct pid *alloc_pid(struct pid_namespace *ns, pid_t *set_tid, size_t set_tid_size);
/* Removes the numbers and drops the pid after a grace period. Any context, tasklist_lock allowed. */
void free_pid(struct pid *pid);
/* Null is ignored; the last reference frees the pid. Any context. */
void put_pid(struct pid *pid);

/* Task links; the caller holds tasklist_lock written. */
void attach_pid(struct task_struct *task, enum pid_type type) __requires(tasklist_lock);
void detach_pid(struct task_struct *task, enum pid_type type) __requires(tasklist_lock);
void change_pid(struct task_struct *task, enum pid_type type, struct pid *pid) __requires(tasklist_lock);
void transfer_pid(struct task_struct *old_task, struct task_struct *new_task, enum pid_type type)
	__requires(tasklist_lock);

/* Lookups: under the RCU read lock, no reference taken. */
struct task_struct *pid_task(struct pid *pid, enum pid_type type);
struct pid *find_pid_ns(int nr, struct pid_namespace *ns);
struct pid *find_vpid(int nr);
struct task_struct *find_task_by_pid_ns(pid_t nr, struct pid_namespace *ns);
struct task_struct *find_task_by_vpid(pid_t nr);
/* The pid with the smallest number >= @nr in @ns, or null; under the RCU read lock. */
struct pid *find_ge_pid(int nr, struct pid_namespace *ns);

/* Referenced forms: the caller drops what it gets. */
struct task_struct *find_get_task_by_vpid(pid_t nr);
struct pid *get_task_pid(struct task_struct *task, enum pid_type type);
struct task_struct *get_pid_task(struct pid *pid, enum pid_type type);
struct pid *find_get_pid(int nr);

/* The number of @pid as seen in @ns; 0 when it has none there. */
pid_t pid_nr_ns(struct pid *pid, struct pid_namespace *ns);
pid_t pid_vnr(struct pid *pid);
/* @task's id of @type as seen in @ns (null: the caller's); 0 once released. */
pid_t __task_pid_nr_ns(struct task_struct *task, enum pid_type type, struct pid_namespace *ns);
/* The namespace of @tsk's innermost number; null once released. */
struct pid_namespace *task_active_pid_ns(struct task_struct *tsk);
/* Closes @ns to new numbers. */
void disable_pid_allocation(struct pid_namespace *ns);

/* Start-up: the bounds of pid_max and the initial namespace's map and cache. */
void pid_idr_init(void);
__END_DECLS

static inline struct pid *get_pid(struct pid *pid)
{
	if (pid)
		refcount_inc(&pid->count);
	return pid;
}

/* The global number. */
static inline pid_t pid_nr(struct pid *pid)
{
	return pid ? pid->numbers[0].nr : 0;
}

/* The namespace of the innermost number. */
static inline struct pid_namespace *ns_of_pid(struct pid *pid)
{
	return pid ? pid->numbers[pid->level].ns : nullptr;
}

/* Whether @pid is number 1 of its own namespace. */
static inline bool is_child_reaper(struct pid *pid)
{
	return pid->numbers[pid->level].nr == 1;
}

static inline bool pid_has_task(struct pid *pid, enum pid_type type)
{
	return !hlist_empty(&pid->tasks[type]);
}

static inline struct pid *task_pid(struct task_struct *task)
{
	return task->thread_pid;
}

/* The group's ids live in its signal record, the thread's own in the task. */
static inline struct pid *task_tgid(struct task_struct *task)
{
	return task->signal->pids[PIDTYPE_TGID];
}

static inline struct pid *task_pgrp(struct task_struct *task)
{
	return task->signal->pids[PIDTYPE_PGID];
}

static inline struct pid *task_session(struct task_struct *task)
{
	return task->signal->pids[PIDTYPE_SID];
}

/* Whether @p still has its ids (it is not yet released). */
static inline bool pid_alive(const struct task_struct *p)
{
	return p->thread_pid != nullptr;
}

static inline pid_t task_pid_nr_ns(struct task_struct *tsk, struct pid_namespace *ns)
{
	return __task_pid_nr_ns(tsk, PIDTYPE_PID, ns);
}

static inline pid_t task_pid_vnr(struct task_struct *tsk)
{
	return __task_pid_nr_ns(tsk, PIDTYPE_PID, nullptr);
}

static inline pid_t task_tgid_nr(const struct task_struct *tsk)
{
	return tsk->tgid;
}

static inline pid_t task_tgid_nr_ns(struct task_struct *tsk, struct pid_namespace *ns)
{
	return __task_pid_nr_ns(tsk, PIDTYPE_TGID, ns);
}

static inline pid_t task_tgid_vnr(struct task_struct *tsk)
{
	return __task_pid_nr_ns(tsk, PIDTYPE_TGID, nullptr);
}

static inline pid_t task_pgrp_nr_ns(struct task_struct *tsk, struct pid_namespace *ns)
{
	return __task_pid_nr_ns(tsk, PIDTYPE_PGID, ns);
}

static inline pid_t task_pgrp_vnr(struct task_struct *tsk)
{
	return __task_pid_nr_ns(tsk, PIDTYPE_PGID, nullptr);
}

static inline pid_t task_session_nr_ns(struct task_struct *tsk, struct pid_namespace *ns)
{
	return __task_pid_nr_ns(tsk, PIDTYPE_SID, ns);
}

static inline pid_t task_session_vnr(struct task_struct *tsk)
{
	return __task_pid_nr_ns(tsk, PIDTYPE_SID, nullptr);
}

/* The parent's thread-group id as seen in @ns; 0 once @tsk is released. */
static inline pid_t task_ppid_nr_ns(struct task_struct *tsk, struct pid_namespace *ns)
{
	pid_t pid = 0;
	rcu_read_guard guard;

	if (pid_alive(tsk))
		pid = task_tgid_nr_ns(rcu_dereference(tsk->real_parent), ns);
	return pid;
}

static inline pid_t task_ppid_nr(struct task_struct *tsk)
{
	return task_tgid_nr(rcu_dereference(tsk->real_parent));
}

/* The init of the whole system (not of a nested namespace). */
static inline bool is_global_init(const struct task_struct *tsk)
{
	return task_tgid_nr(tsk) == 1;
}
