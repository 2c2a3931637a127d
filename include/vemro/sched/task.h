/*
 * Creating and releasing tasks: the clone flags and requests, the task
 * list and its lock, kernel threads, exit and waiting for children.
 */
#pragma once

#include <vemro/sched.h>
#include <vemro/spinlock.h>
#include <vemro/sched/signal.h>
#include <vemro/rculist.h>
#include <vemro/percpu-defs.h>
#include <uapi/vemro/sched.h>
#include <uapi/asm-generic/siginfo.h>

/* The older spellings the tree already uses. */
#define CLONE_VM      CLN_VM
#define CLONE_FS      CLN_FS
#define CLONE_FILES   CLN_FILES
#define CLONE_SIGHAND CLN_SIGHAND
#define CLONE_UNTRACED CLN_UNTRACED
#define CLONE_SETTLS  CLN_SETTLS

/* One creation request. */
struct kernel_clone_args {
	u64 flags;
	int __user *pidfd;
	int __user *child_tid;
	int __user *parent_tid;
	int exit_signal;
	unsigned long stack;
	unsigned long stack_size;
	unsigned long tls;
	pid_t *set_tid;
	size_t set_tid_size;
};

/* Exit states. */
#define XS_DEAD   0x10
#define XS_ZOMBIE 0x20
#define XS_TRACE  (XS_ZOMBIE | XS_DEAD)

/* Wait options. */
#define WNOHANG       0x00000001
#define WUNTRACED     0x00000002
#define WSTOPPED      WUNTRACED
#define WEXITED       0x00000004
#define WCONTINUED    0x00000008
#define WNOWAIT       0x01000000
#define WAIT_NOTHREAD 0x20000000
#define WAIT_ALL      0x40000000
#define WAIT_CLONE    0x80000000

/* waitid id types; its causes are the SIGCHLD codes. */
#define P_ALL        0
#define P_PID        1
#define P_PGID       2
#define P_DESCRIPTOR 3

struct waitid_info {
	pid_t pid;
	uid_t uid;
	int status;
	int cause;
};

struct rusage;
struct pid;
struct completion;

__BEGIN_DECLS
/* Guards the task list, families, thread groups, pid links and nr_threads. */
extern rwlock_t tasklist_lock;
extern int nr_threads;
extern int max_threads;
extern unsigned long total_forks;
/* Thread-group leaders created on each CPU, less those released there. */
DECLARE_PER_CPU(unsigned long, process_counts);

void fork_init(void);
void proc_caches_init(void);
int nr_processes(void);

/* Builds a new, not yet running task; an error pointer on failure. May sleep. */
struct task_struct *copy_process(struct pid *pid, int trace, int node, struct kernel_clone_args *args);
/* Creates and starts a task; its id in the caller's namespace, or -errno. May sleep. */
pid_t _do_fork(struct kernel_clone_args *args);
pid_t kernel_clone(struct kernel_clone_args *args);
/* Starts a kernel thread running fn(arg); its pid, or a negative error. */
pid_t kernel_thread(int (*fn)(void *), void *arg, unsigned long flags);
/*
 * The same, returning the new task with a reference the caller drops; the
 * thread is released at once when it exits. For the in-kernel suites.
 */
struct task_struct *kernel_thread_task(int (*fn)(void *), void *arg, unsigned long flags, const char *name);
/* The idle task of another CPU, not yet running. */
struct task_struct *fork_idle(int cpu);
/* Argument checks of the two clone calls: 0 or -EINVAL. */
int legacy_clone_args_valid(const struct kernel_clone_args *kargs);
int clone3_args_valid(struct kernel_clone_args *kargs);
pid_t set_tid_address(int __user *tidptr);
typedef int (*proc_visitor)(struct task_struct *p, void *data);
/* Visits the descendant processes of top's group under tasklist_lock read; the visitor may not sleep. */
void walk_process_tree(struct task_struct *top, proc_visitor visitor, void *data);

/* A new task's record and stack, and their release. */
struct task_struct *dup_task_struct(struct task_struct *orig, int node);
void free_task(struct task_struct *tsk);
/* Pins the stack of @tsk; null if it is gone. Dropped with put_task_stack. */
void *try_get_task_stack(struct task_struct *tsk);
void set_task_stack_end_magic(struct task_struct *tsk);
int free_vm_stack_cache(unsigned int cpu);
/* An uninitialised handler table for a task that stops sharing its own. */
struct sighand_struct *alloc_sighand(void);
void __cleanup_sighand(struct sighand_struct *sighand);

/* Ends the current task; never returns. */
__noreturn void do_exit(long code);
__noreturn void do_group_exit(int exit_code);
__noreturn void complete_and_exit(struct completion *comp, long code);
void release_task(struct task_struct *p);
void __wake_up_parent(struct task_struct *p, struct task_struct *parent);
/* Whether the caller's process group has no parent in another group of its session. */
bool is_current_pgrp_orphaned(void);

/* Waiting for children, kernel side: the child's id, 0 (WNOHANG) or -errno. */
/* A task leaving its address space (exit or exec): a vfork parent is released. */
void exit_mm_release(struct task_struct *tsk);
long kernel_wait4(pid_t upid, int *stat_addr, int options, struct rusage *ru);
long kernel_waitid(int which, pid_t upid, struct waitid_info *infop, int options, struct rusage *ru);
__END_DECLS

static inline bool delay_group_leader(const struct task_struct *p)
{
	return thread_group_leader(p) && !thread_group_empty(p);
}

#define while_each_thread(g, t) while ((t = next_thread(t)) != g)
#define for_each_process_thread(p, t) for_each_process(p) for_each_thread(p, t)
