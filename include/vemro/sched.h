/*
 * Tasks as the scheduler sees them: the task record with its scheduling
 * state, the class entities embedded in it, the task states, and the
 * calls that sleep, wake and give up the CPU.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/errno.h>
#include <vemro/mm_types.h>
#include <vemro/compiler.h>
#include <vemro/list.h>
#include <vemro/llist.h>
#include <vemro/plist.h>
#include <vemro/rbtree.h>
#include <vemro/cpumask.h>
#include <vemro/refcount.h>
#include <vemro/rcupdate.h>
#include <vemro/spinlock.h>
#include <vemro/preempt.h>
#include <vemro/hrtimer.h>
#include <vemro/sched/cputime.h>
#include <asm/thread_info.h>
#include <asm/processor.h>
#include <asm/current.h>

struct mm_struct;
struct rq;
struct sched_class;
struct task_group;
struct cfs_rq;
struct rt_rq;
struct rt_mutex_waiter;
struct signal_struct;
struct sighand_struct;
struct cred;
struct pid;
struct nsproxy;
struct fs_struct;
struct nameidata;
struct files_struct;
struct completion;
struct vm_struct;
struct kernel_siginfo;

/* The roles in which a task uses a process id. */
enum pid_type {
	PIDTYPE_PID,
	PIDTYPE_TGID,
	PIDTYPE_PGID,
	PIDTYPE_SID,
	PIDTYPE_MAX,
};

/* A signal set: bit n-1 stands for signal n. */
#ifdef VEMRO_HOST
/* Host test programs also see the C library's set: it keeps its name, this one is renamed. */
#include <signal.h>
#define sigset_t vemro_sigset_t
#endif
typedef struct {
	unsigned long sig[1];
} sigset_t;

/* Pending signals: the queued entries in arrival order and the set of those pending. */
struct sigpending {
	struct list_head list;
	sigset_t signal;
};

/* Task flags. */
#define PF_VCPU          0x00000001u
#define PF_IDLE          0x00000002u
#define PF_EXITING       0x00000004u
#define PF_WQ_WORKER     0x00000020u
#define PF_FORKNOEXEC    0x00000040u
#define PF_SUPERPRIV     0x00000100u
#define PF_DUMPCORE      0x00000200u
#define PF_SIGNALED      0x00000400u
#define PF_MEMALLOC      0x00000800u
#define PF_NPROC_EXCEEDED 0x00001000u
#define PF_MEMALLOC_NOFS 0x00040000u
#define PF_MEMALLOC_NOIO 0x00080000u
#define PF_KTHREAD       0x00200000u
#define PF_RANDOMIZE     0x00400000u
#define PF_UMH           0x02000000u
#define PF_NO_SETAFFINITY 0x04000000u
#define PF_NOFREEZE      0x00008000u
#define PF_FROZEN        0x00010000u
#define PF_FREEZER_SKIP  0x40000000u

/* Task states. */
#define TASK_RUNNING         0x0000
#define TASK_INTERRUPTIBLE   0x0001
#define TASK_UNINTERRUPTIBLE 0x0002
#define __TASK_STOPPED       0x0004
#define __TASK_TRACED        0x0008
#define EXIT_DEAD            0x0010
#define EXIT_ZOMBIE          0x0020
#define TASK_PARKED          0x0040
#define TASK_DEAD            0x0080
#define TASK_WAKEKILL        0x0100
#define TASK_WAKING          0x0200
#define TASK_NOLOAD          0x0400
#define TASK_NEW             0x0800
#define TASK_KILLABLE        (TASK_WAKEKILL | TASK_UNINTERRUPTIBLE)
#define TASK_STOPPED         (TASK_WAKEKILL | __TASK_STOPPED)
#define TASK_TRACED          (TASK_WAKEKILL | __TASK_TRACED)
#define TASK_IDLE            (TASK_UNINTERRUPTIBLE | TASK_NOLOAD)
#define TASK_NORMAL          (TASK_INTERRUPTIBLE | TASK_UNINTERRUPTIBLE)

/* Scheduling policies. */
#define SCHED_NORMAL   0
#define SCHED_FIFO     1
#define SCHED_RR       2
#define SCHED_BATCH    3
#define SCHED_IDLE     5
#define SCHED_DEADLINE 6
#define POLICY_F_RESET_ON_FORK 0x40000000
#define SCHED_RESET_ON_FORK 0x40000000
/* Kernel calls only: keep the task's policy. */
#define SETPARAM_POLICY -1

/* The priority scale: 0..99 real-time, 100..139 normal (nice -20..19). */
#define MAX_USER_RT_PRIO 100
#define MAX_RT_PRIO      MAX_USER_RT_PRIO
#define MAX_PRIO         (MAX_RT_PRIO + 40)
#define DEFAULT_PRIO     (MAX_RT_PRIO + 20)
#define MAX_DL_PRIO      0
#define NICE_TO_PRIO(nice) ((nice) + DEFAULT_PRIO)
#define PRIO_TO_NICE(prio) ((prio) - DEFAULT_PRIO)
#define MAX_NICE 19
#define MIN_NICE -20

#define TASK_COMM_LEN 16
#define STACK_END_MAGIC 0x57AC6E9D
#define MAX_SCHEDULE_TIMEOUT ((long)(~0UL >> 1))

/* Weight with 10 fraction bits, and its cached inverse (0: not computed yet). */
struct load_weight {
	unsigned long weight;
	u32 inv_weight;
};

/* Load-tracking averages. */
struct util_est {
	unsigned int enqueued;
	unsigned int ewma;
};

struct sched_avg {
	u64 last_update_time;
	u64 load_sum;
	u64 runnable_load_sum;
	u32 util_sum;
	u32 period_contrib;
	unsigned long load_avg;
	unsigned long runnable_load_avg;
	unsigned long util_avg;
	struct util_est util_est;
};

/* Per-entity statistics, kept only while scheduler statistics are on. */
struct sched_statistics {
	u64 wait_start;
	u64 wait_max;
	u64 wait_count;
	u64 wait_sum;
	u64 iowait_count;
	u64 iowait_sum;
	u64 sleep_start;
	u64 sleep_max;
	s64 sum_sleep_runtime;
	u64 block_start;
	u64 block_max;
	u64 exec_max;
	u64 slice_max;
	u64 nr_migrations_cold;
	u64 nr_failed_migrations_affine;
	u64 nr_failed_migrations_running;
	u64 nr_failed_migrations_hot;
	u64 nr_forced_migrations;
	u64 nr_wakeups;
	u64 nr_wakeups_sync;
	u64 nr_wakeups_migrate;
	u64 nr_wakeups_local;
	u64 nr_wakeups_remote;
	u64 nr_wakeups_affine;
	u64 nr_wakeups_affine_attempts;
	u64 nr_wakeups_passive;
	u64 nr_wakeups_idle;
};

/* A fair-class entity: a task, or a task group on one CPU. */
struct sched_entity {
	struct load_weight load;
	unsigned long runnable_weight;
	struct rb_node run_node;
	struct list_head group_node;
	unsigned int on_rq;
	u64 exec_start;
	u64 sum_exec_runtime;
	u64 vruntime;
	u64 prev_sum_exec_runtime;
	u64 nr_migrations;
	struct sched_statistics statistics;
	int depth;
	struct sched_entity *parent;
	struct cfs_rq *cfs_rq;	/* the queue it is queued on */
	struct cfs_rq *my_q;	/* the queue it owns; null for a task */
	struct sched_avg avg;
};

/* A real-time entity. */
struct sched_rt_entity {
	struct list_head run_list;
	unsigned long timeout;
	unsigned long watchdog_stamp;
	unsigned int time_slice;
	unsigned short on_rq;
	unsigned short on_list;
	struct sched_rt_entity *back;
};

/* A deadline entity. */
struct sched_dl_entity {
	struct rb_node rb_node;
	u64 dl_runtime;
	u64 dl_deadline;
	u64 dl_period;
	u64 dl_bw;
	u64 dl_density;
	s64 runtime;
	u64 deadline;
	unsigned int flags;
	unsigned int dl_throttled : 1;
	unsigned int dl_boosted : 1;
	unsigned int dl_yielded : 1;
	unsigned int dl_non_contending : 1;
	unsigned int dl_overrun : 1;
	struct hrtimer dl_timer;
	struct hrtimer inactive_timer;
};

/* Run counts and delays, in nanoseconds of the run-queue clock. */
struct sched_info {
	unsigned long pcount;
	unsigned long long run_delay;
	unsigned long long last_arrival;
	unsigned long long last_queued;
};

/* A node of a batched wake-up queue: null next means on no queue. */
struct wake_q_node {
	struct wake_q_node *next;
};

struct wake_q_head {
	struct wake_q_node *first;
	struct wake_q_node **lastp;
};

#define WAKE_Q_TAIL ((struct wake_q_node *)0x01)
#define DEFINE_WAKE_Q(name) struct wake_q_head name = {WAKE_Q_TAIL, &name.first}

static inline void wake_q_init(struct wake_q_head *head)
{
	head->first = WAKE_Q_TAIL;
	head->lastp = &head->first;
}

/* Switch hooks a subsystem attaches to a task. */
struct preempt_notifier;
struct preempt_ops {
	void (*sched_in)(struct preempt_notifier *notifier, int cpu);
	void (*sched_out)(struct preempt_notifier *notifier, struct task_struct *next);
};
struct preempt_notifier {
	struct hlist_node link;
	struct preempt_ops *ops;
};

struct task_struct {
	/* First, so the thread flags sit at the task's own address. */
	struct thread_info thread_info;
	volatile long state;
	void *stack;
	refcount_t usage;
	unsigned int flags;	/* PF_* */
	unsigned int ptrace;

	/* Scheduling (the core's fields). */
	struct llist_node wake_entry;
	int on_cpu;
	int cpu;
	int wake_cpu;
	int recent_used_cpu;
	int on_rq;
	int prio;
	int static_prio;
	int normal_prio;
	unsigned int rt_priority;
	const struct sched_class *sched_class;
	struct sched_entity se;
	struct sched_rt_entity rt;
	struct task_group *sched_task_group;
	struct sched_dl_entity dl;
	struct hlist_head preempt_notifiers;
	unsigned int policy;
	int nr_cpus_allowed;
	const struct cpumask *cpus_ptr;
	struct cpumask cpus_mask;
	struct sched_info sched_info;
	struct list_head tasks;
	struct plist_node pushable_tasks;
	struct rb_node pushable_dl_tasks;
	struct mm_struct *mm;
	struct mm_struct *active_mm;
	/* Recently found ranges of mm, valid while vmacache.seqnum matches mm's. */
	struct vmacache vmacache;
	int exit_state;
	int exit_code;
	int exit_signal;
	int pdeath_signal;
	unsigned long jobctl;
	unsigned int sched_reset_on_fork : 1;
	unsigned int sched_contributes_to_load : 1;
	unsigned int sched_migrated : 1;
	unsigned int sched_remote_wakeup : 1;
	unsigned int sched_psi_wake_requeue : 1;
	unsigned int in_iowait : 1;
	unsigned int in_execve : 1;
	unsigned int restore_sigmask : 1;
	unsigned long atomic_flags;
	unsigned int personality;
	/* Nesting of pagefault_disable(): faults on user memory fail at once instead of sleeping. */
	int pagefault_disabled;
	pid_t pid;
	pid_t tgid;
	unsigned long stack_canary;
	struct task_struct *real_parent;
	struct task_struct *parent;
	struct list_head children;
	struct list_head sibling;
	struct task_struct *group_leader;
	struct list_head ptraced;
	struct list_head ptrace_entry;

	/* Process ids (the pid objects and the links on their task lists). */
	struct pid *thread_pid;
	struct hlist_node pid_links[PIDTYPE_MAX];
	struct list_head thread_group;
	struct list_head thread_node;

	struct completion *vfork_done;
	int __user *set_child_tid;
	int __user *clear_child_tid;

	/* CPU time, in nanoseconds, and switch counts. */
	u64 utime;
	u64 stime;
	u64 gtime;
	struct prev_cputime prev_cputime;
	unsigned long nvcsw;
	unsigned long nivcsw;
	u64 start_time;
	u64 start_boottime;
	unsigned long min_flt;
	unsigned long maj_flt;

	/* Credentials: as others see the task (real) and as it acts (effective). */
	const struct cred *ptracer_cred;
	const struct cred *real_cred;
	const struct cred *cred;

	char comm[TASK_COMM_LEN];
	struct fs_struct *fs;
	/* The innermost path walk in progress, if any. */
	struct nameidata *nameidata;
	struct files_struct *files;
	struct nsproxy *nsproxy;

	/* Signals. */
	struct signal_struct *signal;
	struct sighand_struct *sighand;
	sigset_t blocked;
	sigset_t real_blocked;
	sigset_t saved_sigmask;
	struct sigpending pending;
	unsigned long sas_ss_sp;
	size_t sas_ss_size;
	unsigned int sas_ss_flags;

	u32 parent_exec_id;
	u32 self_exec_id;
	/* The task lock: its files, file-system context, name, credentials' pointers. */
	spinlock_t alloc_lock;

	/* Wake-ups and attribute changes; priority inheritance. */
	raw_spinlock_t pi_lock;
	struct wake_q_node wake_q;
	struct rb_root_cached pi_waiters;
	struct task_struct *pi_top_task;
	struct rt_mutex_waiter *pi_blocked_on;

	struct callback_head *task_works;
	refcount_t rcu_users;
	struct rcu_head rcu;
	struct kernel_siginfo *last_siginfo;
	unsigned long ptrace_message;
	u64 timer_slack_ns;
	u64 default_timer_slack_ns;
	struct vm_struct *stack_vm_area;
	refcount_t stack_refcount;
	void *plug;
	/* Set by the kernel-thread code. */
	void *worker_private;
	/* kthreadd's: the memory node of the thread it forks next. */
	int pref_node_fork;

	/* Processor state; last, as its size depends on the CPU. */
	struct thread_struct thread;
};

static inline struct thread_info *task_thread_info(struct task_struct *task) { return &task->thread_info; }

static inline void set_tsk_thread_flag(struct task_struct *tsk, int flag) { set_ti_thread_flag(&tsk->thread_info, flag); }
static inline void clear_tsk_thread_flag(struct task_struct *tsk, int flag) { clear_ti_thread_flag(&tsk->thread_info, flag); }
static inline bool test_tsk_thread_flag(const struct task_struct *tsk, int flag) { return test_ti_thread_flag(&tsk->thread_info, flag); }
static inline bool test_and_clear_tsk_thread_flag(struct task_struct *tsk, int flag) { return test_and_clear_ti_thread_flag(&tsk->thread_info, flag); }
static inline void set_thread_flag(int flag) { set_tsk_thread_flag(current, flag); }
static inline void clear_thread_flag(int flag) { clear_tsk_thread_flag(current, flag); }
static inline bool test_thread_flag(int flag) { return test_tsk_thread_flag(current, flag); }

static inline void set_tsk_need_resched(struct task_struct *tsk) { set_tsk_thread_flag(tsk, TF_RESCHED); }
static inline void clear_tsk_need_resched(struct task_struct *tsk) { clear_tsk_thread_flag(tsk, TF_RESCHED); }
static inline bool test_tsk_need_resched(const struct task_struct *tsk) { return test_tsk_thread_flag(tsk, TF_RESCHED); }
static inline bool need_resched(void) { return test_tsk_need_resched(current); }

/* A signal interrupts a sleep: the flag is set by the sender. */
static inline bool signal_pending(const struct task_struct *p) { return test_tsk_thread_flag(p, TF_SIGNAL_PENDING); }
/* Marks a signal pending so that the system call is restarted on the way out. */
static inline int restart_syscall(void)
{
	set_tsk_thread_flag(current, TF_SIGNAL_PENDING);
	return -ERESTARTNOINTR;
}
/* SIGKILL (9) on the task's private queue: a group kill puts it there for every thread. */
static inline bool __fatal_signal_pending(const struct task_struct *p)
{
	return __atomic_load_n(&p->pending.signal.sig[0], __ATOMIC_RELAXED) & (1UL << (9 - 1));
}
static inline bool fatal_signal_pending(const struct task_struct *p) { return signal_pending(p) && __fatal_signal_pending(p); }
/* Whether a sleep in @state is ended by the pending signals of @p. */
static inline bool signal_pending_state(long state, const struct task_struct *p)
{
	if (!(state & (TASK_INTERRUPTIBLE | TASK_WAKEKILL)))
		return false;
	if (!signal_pending(p))
		return false;
	return (state & TASK_INTERRUPTIBLE) || __fatal_signal_pending(p);
}

/*
 * The state is written before the caller tests its wake-up condition; the
 * full barrier pairs with the waker's, which sets the condition before it
 * reads the state.
 */
#define __set_current_state(state_value) (current->state = (state_value))
#define set_current_state(state_value) __atomic_store_n(&current->state, (long)(state_value), __ATOMIC_SEQ_CST)

static inline int task_cpu(const struct task_struct *p) { return p->cpu; }
static inline pid_t task_pid_nr(const struct task_struct *p) { return p->pid; }
static inline bool is_idle_task(const struct task_struct *p) { return p->flags & PF_IDLE; }
static inline int task_nice(const struct task_struct *p) { return PRIO_TO_NICE(p->static_prio); }
static inline bool rt_prio(int prio) { return prio < MAX_RT_PRIO; }
static inline bool dl_prio(int prio) { return prio < MAX_DL_PRIO; }
static inline bool rt_task(const struct task_struct *p) { return rt_prio(p->prio); }
static inline bool dl_task(const struct task_struct *p) { return dl_prio(p->prio); }
static inline unsigned long *end_of_stack(const struct task_struct *p) { return (unsigned long *)p->stack; }
static inline void *task_stack_page(const struct task_struct *p) { return p->stack; }
#define task_stack_end_corrupted(task) (*(end_of_stack(task)) != STACK_END_MAGIC)

/* Scheduling parameters given to the policy calls. */
struct sched_param {
	int sched_priority;
};

/* The extended parameters, as the attribute calls pass them. */
struct sched_attr {
	u32 size;
	u32 sched_policy;
	u64 sched_flags;
	s32 sched_nice;
	u32 sched_priority;
	u64 sched_runtime;
	u64 sched_deadline;
	u64 sched_period;
	u32 sched_util_min;
	u32 sched_util_max;
};
/* The first version of the record ends after sched_period. */
#define SCHED_ATTR_SIZE_VER0 48
#define SCHED_ATTR_SIZE_VER1 56
#define ATTR_F_RESET_ON_FORK   0x01
#define ATTR_F_RECLAIM         0x02
#define ATTR_F_DL_OVERRUN      0x04
#define ATTR_F_KEEP_POLICY     0x08
#define ATTR_F_KEEP_PARAMS     0x10
#define ATTR_F_UTIL_CLAMP_MIN  0x20
#define ATTR_F_UTIL_CLAMP_MAX  0x40
#define ATTR_F_KEEP_ALL        (ATTR_F_KEEP_POLICY | ATTR_F_KEEP_PARAMS)
#define ATTR_F_UTIL_CLAMP      (ATTR_F_UTIL_CLAMP_MIN | ATTR_F_UTIL_CLAMP_MAX)
#define ATTR_F_ALL (ATTR_F_RESET_ON_FORK | ATTR_F_RECLAIM | ATTR_F_DL_OVERRUN | ATTR_F_KEEP_ALL | ATTR_F_UTIL_CLAMP)
/* Kernel only: the frequency governor's own deadline threads. */
#define ATTR_F_GOVERNOR        0x10000000
#define SCHED_FLAG_RESET_ON_FORK ATTR_F_RESET_ON_FORK
#define SCHED_FLAG_RECLAIM       ATTR_F_RECLAIM
#define SCHED_FLAG_DL_OVERRUN    ATTR_F_DL_OVERRUN
#define SCHED_FLAG_KEEP_POLICY   ATTR_F_KEEP_POLICY
#define SCHED_FLAG_KEEP_PARAMS   ATTR_F_KEEP_PARAMS
#define SCHED_FLAG_UTIL_CLAMP_MIN ATTR_F_UTIL_CLAMP_MIN
#define SCHED_FLAG_UTIL_CLAMP_MAX ATTR_F_UTIL_CLAMP_MAX
#define SCHED_FLAG_SUGOV         ATTR_F_GOVERNOR

__BEGIN_DECLS
extern struct task_struct init_task;

/* Gives up the CPU; the caller sleeps if its state is not running, until woken. */
void schedule(void);
/* The same, for callers that (in this non-preemptible system) hold no preemption count. */
void schedule_preempt_disabled(void);
/* Sleeps in the current state until woken or timeout jiffies passed; the jiffies left. */
long schedule_timeout(long timeout);
long schedule_timeout_interruptible(long timeout);
long schedule_timeout_killable(long timeout);
long schedule_timeout_uninterruptible(long timeout);
long schedule_timeout_idle(long timeout);
void io_schedule(void);
long io_schedule_timeout(long timeout);
int io_schedule_prepare(void);
void io_schedule_finish(int token);
/* A voluntary rescheduling point for long loops; 1 if it switched. Process context. */
int _cond_resched(void);
int __cond_resched_lock(spinlock_t *lock);
/* An exiting task's last switch; never returns. */
__noreturn void do_task_dead(void);
void yield(void);

/* 1 if @p was woken (its state matched @state), else 0; any context. */
int try_to_wake_up(struct task_struct *p, unsigned int state, int wake_flags);
int wake_up_process(struct task_struct *p);
int wake_up_state(struct task_struct *p, unsigned int state);
void wake_q_add(struct wake_q_head *head, struct task_struct *task);
void wake_q_add_safe(struct wake_q_head *head, struct task_struct *task);
void wake_up_q(struct wake_q_head *head);
void kick_process(struct task_struct *p);
unsigned long wait_task_inactive(struct task_struct *p, long match_state);
bool task_curr(const struct task_struct *p);
int idle_cpu(int cpu);
int available_idle_cpu(int cpu);
struct task_struct *idle_task(int cpu);
bool single_task_running(void);
unsigned long nr_running(void);
unsigned long long nr_context_switches(void);
unsigned long nr_iowait(void);
unsigned long nr_iowait_cpu(int cpu);
int task_prio(const struct task_struct *p);
bool in_sched_functions(unsigned long addr);
void resched_cpu(int cpu);

/* The scheduler's share of task creation. */
int sched_fork(unsigned long clone_flags, struct task_struct *p);
void wake_up_new_task(struct task_struct *p);
void sched_exec(void);
void init_idle(struct task_struct *idle, int cpu);
void sched_init(void);
void sched_init_smp(void);
/* First code of a new task, from the fork return path. */
void schedule_tail(struct task_struct *prev);

/* Periodic tick, from the timer interrupt with interrupts off. */
void scheduler_tick(void);
int get_nohz_timer_target(void);
void wake_up_nohz_cpu(int cpu);
void scheduler_ipi(void);
void sched_ttwu_pending(void);

/*
 * Policies and priorities, kernel side. The setters may sleep (process
 * context) and keep a priority-inheritance boost; the checking forms ask
 * permission as for a user request, the _nocheck forms do not. 0 or a
 * negative error.
 */
int sched_setscheduler(struct task_struct *p, int policy, const struct sched_param *param);
int sched_setscheduler_nocheck(struct task_struct *p, int policy, const struct sched_param *param);
int sched_setattr(struct task_struct *p, const struct sched_attr *attr);
int sched_setattr_nocheck(struct task_struct *p, const struct sched_attr *attr);
/* Out-of-range or unchanged nice values are ignored. */
void set_user_nice(struct task_struct *p, long nice);
/* Whether the caller may set @p's nice to @nice (limit or capability). */
bool can_nice(const struct task_struct *p, long nice);
/*
 * The workers of the scheduling system calls, on kernel copies of the
 * records (the entry code copies them from and to user memory). A pid of
 * 0 is the caller; a missing task is -ESRCH.
 */
int do_sched_setscheduler(pid_t pid, int policy, const struct sched_param *param);
int sched_setparam(pid_t pid, const struct sched_param *param);
int sched_getscheduler(pid_t pid);
int sched_getparam(pid_t pid, struct sched_param *param);
/* @attr as read from the user record; @flags must be 0. */
int do_sched_setattr(pid_t pid, struct sched_attr *attr, unsigned int flags);
/* Fills @attr; its size is min(@usize, 56), the bytes to copy out. */
int sched_getattr(pid_t pid, struct sched_attr *attr, unsigned int usize, unsigned int flags);
int sched_get_priority_max(int policy);
int sched_get_priority_min(int policy);
/* The round-robin interval in nanoseconds, 0 for a task without one. */
int sched_rr_get_interval(pid_t pid, u64 *interval_ns);
long sched_setaffinity(pid_t pid, const struct cpumask *in_mask);
long sched_getaffinity(pid_t pid, struct cpumask *mask);
/* The 32-bit nice call: 0 or -EPERM. */
int ksys_nice(int increment);
/* 1 if @p got the CPU, 0 if nothing was done, -ESRCH if both CPUs had only one task. */
int yield_to(struct task_struct *p, bool preempt);
void do_sched_yield(void);
void sched_set_stop_task(int cpu, struct task_struct *stop);
/* Priority inheritance: the caller holds p->pi_lock. */
void rt_mutex_setprio(struct task_struct *p, struct task_struct *pi_task) __requires(p->pi_lock);
int set_cpus_allowed_ptr(struct task_struct *p, const struct cpumask *new_mask);
void do_set_cpus_allowed(struct task_struct *p, const struct cpumask *new_mask);
void sched_show_task(struct task_struct *p);
void dump_cpu_task(int cpu);

/* Switch notifiers. */
void preempt_notifier_inc(void);
void preempt_notifier_dec(void);
void preempt_notifier_register(struct preempt_notifier *notifier);
void preempt_notifier_unregister(struct preempt_notifier *notifier);

/* The idle loop: the end of every CPU's start-up. */
__noreturn void cpu_startup_entry(int state);
void cpu_idle_poll_ctrl(bool enable);
bool cpu_in_idle(unsigned long pc);

/* The task with process id @nr in the caller's namespace, or null; under the RCU read lock. */
struct task_struct *find_task_by_vpid(pid_t nr);

/* Task references. */
void __put_task_struct(struct task_struct *t);
void put_task_struct_rcu_user(struct task_struct *task);
void put_task_stack(struct task_struct *tsk);
__END_DECLS

static inline void get_task_struct(struct task_struct *t) { refcount_inc(&t->usage); }
static inline void put_task_struct(struct task_struct *t)
{
	if (refcount_dec_and_test(&t->usage))
		__put_task_struct(t);
}

#define cond_resched() _cond_resched()
#define cond_resched_lock(lock) __cond_resched_lock(lock)

/*
 * A token for the task running on this CPU, only ever compared (the
 * console lock's owner).
 */
static inline const void *printk_current_task(void) { return current; }

/*
 * Whether @cpu is a virtual CPU its hypervisor has preempted: spinning on
 * a lock owner there is wasted. A paravirtual layer may override it; a
 * native CPU never is.
 */
#ifndef vcpu_is_preempted
static inline bool vcpu_is_preempted(int cpu) { return false; }
#endif

/* True while @owner runs on a CPU that is not preempted: worth spinning on. */
static inline bool owner_on_cpu(const struct task_struct *owner)
{
	return READ_ONCE(owner->on_cpu) && !vcpu_is_preempted(task_cpu(owner));
}
