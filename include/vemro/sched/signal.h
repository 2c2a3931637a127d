/*
 * A thread group's records: the shared handler table, the group's signal
 * record with its ids, limits and accounting, and the in-kernel signal
 * information.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>
#include <vemro/list.h>
#include <vemro/refcount.h>
#include <vemro/spinlock.h>
#include <vemro/wait.h>
#include <vemro/mutex.h>
#include <vemro/seqlock.h>
#include <vemro/hrtimer.h>
#include <vemro/sched.h>

struct task_struct;
struct pid;
struct user_struct;
struct tty_struct;
struct autogroup;

#define _NSIG 64

/* Resource limits, by index. */
#define RLIMIT_CPU        0
#define RLIMIT_FSIZE      1
#define RLIMIT_DATA       2
#define RLIMIT_STACK      3
#define RLIMIT_CORE       4
#define RLIMIT_RSS        5
#define RLIMIT_NPROC      6
#define RLIMIT_NOFILE     7
#define RLIMIT_MEMLOCK    8
#define RLIMIT_AS         9
#define RLIMIT_LOCKS      10
#define RLIMIT_SIGPENDING 11
#define RLIMIT_MSGQUEUE   12
#define RLIMIT_NICE       13
#define RLIMIT_RTPRIO     14
#define RLIMIT_RTTIME     15
#define RLIM_NLIMITS      16
#define RLIM_INFINITY     (~0UL)

struct rlimit {
	unsigned long rlim_cur;
	unsigned long rlim_max;
};

union sigval {
	int sival_int;
	void __user *sival_ptr;
};

/* The in-kernel signal information; the member in use follows siginfo_layout. */
struct kernel_siginfo {
	int si_signo;
	int si_errno;
	int si_code;
	union {
		struct {
			pid_t _pid;
			u32 _uid;
		} _kill;
		struct {
			int _tid;
			int _overrun;
			union sigval _sigval;
			int _sys_private;
		} _timer;
		struct {
			pid_t _pid;
			u32 _uid;
			union sigval _sigval;
		} _rt;
		struct {
			pid_t _pid;
			u32 _uid;
			int _status;
			long _utime;
			long _stime;
		} _sigchld;
		struct {
			void __user *_addr;
			union {
				short _addr_lsb;
				struct {
					char _dummy_bnd[sizeof(void *)];
					void __user *_lower;
					void __user *_upper;
				} _addr_bnd;
				struct {
					char _dummy_pkey[sizeof(void *)];
					u32 _pkey;
				} _addr_pkey;
			};
		} _sigfault;
		struct {
			long _band;
			int _fd;
		} _sigpoll;
		struct {
			void __user *_call_addr;
			int _syscall;
			unsigned int _arch;
		} _sigsys;
	} _sifields;
};
typedef struct kernel_siginfo kernel_siginfo_t;

/* Stand-ins for a record pointer when a signal carries none. */
#define SENDINFO_NONE ((struct kernel_siginfo *)0)
#define SENDINFO_PRIV ((struct kernel_siginfo *)1)

/* One queued signal. */
struct sigqueue {
	struct list_head list;
	int flags;
	kernel_siginfo_t info;
	struct user_struct *user;
};
#define SQ_PREALLOC 0x1

typedef void __signalfn_t(int);
typedef __signalfn_t __user *__sighandler_t;
#define SIG_DFL ((__sighandler_t)0)
#define SIG_IGN ((__sighandler_t)1)

struct sigaction {
	__sighandler_t sa_handler;
	unsigned long sa_flags;
	void __user *sa_restorer;
	sigset_t sa_mask;
};

struct k_sigaction {
	struct sigaction sa;
};

/* The handler table, shared by the threads of a group. */
struct sighand_struct {
	spinlock_t siglock;
	refcount_t count;
	wait_queue_head_t signalfd_wqh;
	struct k_sigaction action[_NSIG];
};

/* A fork in progress: signals sent to its process group meanwhile are collected here. */
struct multiprocess_signals {
	sigset_t signal;
	struct hlist_node node;
};

/* Group state bits. */
#define GRP_STOPPED           0x01
#define GRP_CONTINUED         0x02
#define GRP_EXITING           0x04
#define GRP_COREDUMP          0x08
#define GRP_NOTIFY_STOPPED    0x10
#define GRP_NOTIFY_CONTINUED  0x20
#define GRP_NOTIFY_MASK       0x30
#define GRP_UNKILLABLE        0x40
#define GRP_STOP_MASK         0x33

/* Job-control word bits. */
#define JOB_STOP_SIGMASK  0xffffUL
#define JOB_STOP_DEQUEUED 0x10000UL
#define JOB_STOP_PENDING  0x20000UL
#define JOB_STOP_CONSUME  0x40000UL
#define JOB_TRAP_STOP     0x80000UL
#define JOB_TRAP_NOTIFY   0x100000UL
#define JOB_TRAPPING      0x200000UL
#define JOB_LISTENING     0x400000UL
#define JOB_TRAP_FREEZE   0x800000UL
#define JOB_TRAP_MASK     0x180000UL
#define JOB_PENDING_MASK  0x1a0000UL

/* The I/O counts a task and its group keep. */
struct task_io_accounting {
	u64 rchar;
	u64 wchar;
	u64 syscr;
	u64 syscw;
	u64 read_bytes;
	u64 write_bytes;
	u64 cancelled_write_bytes;
};

/* The record of a thread group. */
struct signal_struct {
	refcount_t sigcnt;
	atomic_t live;
	int nr_threads;
	struct list_head thread_head;

	wait_queue_head_t wait_chldexit;
	struct task_struct *curr_target;
	struct sigpending shared_pending;
	struct hlist_head multiprocess;

	int group_exit_code;
	int notify_count;
	struct task_struct *group_exit_task;
	int group_stop_count;
	unsigned int flags;

	unsigned int is_child_subreaper : 1;
	unsigned int has_child_subreaper : 1;

	/* Timers. */
	int posix_timer_id;
	struct list_head posix_timers;
	struct hrtimer real_timer;
	ktime_t it_real_incr;

	/* The group's ids by type: thread group, process group, session. */
	struct pid *pids[PIDTYPE_MAX];

	struct pid *tty_old_pgrp;
	int leader;
	struct tty_struct *tty;
	struct autogroup *autogroup;

	/* Dead threads' and reaped children's accounting, under stats_lock. */
	seqlock_t stats_lock;
	u64 utime, stime, cutime, cstime;
	u64 gtime;
	u64 cgtime;
	struct prev_cputime prev_cputime;
	unsigned long nvcsw, nivcsw, cnvcsw, cnivcsw;
	unsigned long min_flt, maj_flt, cmin_flt, cmaj_flt;
	unsigned long inblock, oublock, cinblock, coublock;
	unsigned long maxrss, cmaxrss;
	struct task_io_accounting ioac;
	unsigned long long sum_sched_runtime;

	struct rlimit rlim[RLIM_NLIMITS];

	bool oom_flag_origin;
	short oom_score_adj;
	short oom_score_adj_min;
	struct mm_struct *oom_mm;

	/* Serialises exec against a tracer attaching. */
	struct mutex cred_guard_mutex;
};

extern struct signal_struct init_signals;
extern struct sighand_struct init_sighand;

static inline unsigned long task_rlimit(const struct task_struct *p, unsigned int limit)
{
	return __atomic_load_n(&p->signal->rlim[limit].rlim_cur, __ATOMIC_RELAXED);
}

static inline unsigned long task_rlimit_max(const struct task_struct *p, unsigned int limit)
{
	return __atomic_load_n(&p->signal->rlim[limit].rlim_max, __ATOMIC_RELAXED);
}

static inline unsigned long rlimit(unsigned int limit)
{
	return task_rlimit(current, limit);
}
