/* Process ids: reference-counted objects carrying one number per pid namespace. */
#pragma once

#include <vemro/types.h>
#include <vemro/list.h>
#include <vemro/refcount.h>
#include <vemro/rcupdate.h>
#include <vemro/wait.h>
#include <vemro/sched.h>

struct pid_namespace;

struct upid {
	int nr;
	struct pid_namespace *ns;
};

struct pid {
	refcount_t count;
	unsigned int level;
	/* The tasks using this id, by role. */
	struct hlist_head tasks[PIDTYPE_MAX];
	wait_queue_head_t wait_pidfd;
	struct rcu_head rcu;
	struct upid numbers[1];
};

__BEGIN_DECLS
/* RCU held: the first task using @pid as @type, or null. */
struct task_struct *pid_task(struct pid *pid, enum pid_type type);
/* RCU held: the pid numbered @nr in the caller's namespace, or null. */
struct pid *find_vpid(int nr);
/* The namespace of @tsk's innermost number; null once released. */
struct pid_namespace *task_active_pid_ns(struct task_struct *tsk);
/* @task's id of @type as seen in @ns (the caller's when null); 0 if not visible there. */
pid_t __task_pid_nr_ns(struct task_struct *task, enum pid_type type, struct pid_namespace *ns);
__END_DECLS

static inline pid_t task_tgid_nr_ns(struct task_struct *tsk, struct pid_namespace *ns)
{
	return __task_pid_nr_ns(tsk, PIDTYPE_TGID, ns);
}
static inline pid_t task_pid_nr_ns(struct task_struct *tsk, struct pid_namespace *ns)
{
	return __task_pid_nr_ns(tsk, PIDTYPE_PID, ns);
}
static inline pid_t task_tgid_vnr(struct task_struct *tsk) { return __task_pid_nr_ns(tsk, PIDTYPE_TGID, nullptr); }
static inline pid_t task_pid_vnr(struct task_struct *tsk) { return __task_pid_nr_ns(tsk, PIDTYPE_PID, nullptr); }
static inline bool is_global_init(const struct task_struct *tsk) { return tsk->tgid == 1; }
