/*
 * The boot task: the flow that runs start_kernel on the boot stack. The
 * scheduler makes it the boot CPU's idle task, "swapper/0".
 */
#include <vemro/sched.h>
#include <vemro/sched/signal.h>
#include <vemro/cred.h>
#include <vemro/mm_struct.h>
#include <vemro/pid.h>
#include <vemro/nsproxy.h>
#include <vemro/fs_struct.h>
#include <vemro/fdtable.h>
#include <asm/page_types.h>

extern "C" char init_stack[];

/* The boot task's thread group, which every kernel thread shares until processes exist. */
struct signal_struct init_signals = {
	.sigcnt = REFCOUNT_INIT(1),
	.live = ATOMIC_INIT(1),
	.nr_threads = 1,
	.thread_head = {&init_task.thread_node, &init_task.thread_node},
	.wait_chldexit = __WAIT_QUEUE_HEAD_INITIALIZER(init_signals.wait_chldexit),
	.curr_target = &init_task,
	.shared_pending = {LIST_HEAD_INIT(init_signals.shared_pending.list), {{0}}},
	.multiprocess = HLIST_HEAD_INIT,
	.posix_timers = LIST_HEAD_INIT(init_signals.posix_timers),
	.pids = {
		[PIDTYPE_PID] = &init_struct_pid,
		[PIDTYPE_TGID] = &init_struct_pid,
		[PIDTYPE_PGID] = &init_struct_pid,
		[PIDTYPE_SID] = &init_struct_pid,
	},
	.stats_lock = __SEQLOCK_UNLOCKED(init_signals.stats_lock),
	.rlim = {
		[RLIMIT_CPU] = {RLIM_INFINITY, RLIM_INFINITY},
		[RLIMIT_FSIZE] = {RLIM_INFINITY, RLIM_INFINITY},
		[RLIMIT_DATA] = {RLIM_INFINITY, RLIM_INFINITY},
		[RLIMIT_STACK] = {8UL << 20, RLIM_INFINITY},
		[RLIMIT_CORE] = {0, RLIM_INFINITY},
		[RLIMIT_RSS] = {RLIM_INFINITY, RLIM_INFINITY},
		[RLIMIT_NPROC] = {0, 0},
		[RLIMIT_NOFILE] = {1024, 4096},
		[RLIMIT_MEMLOCK] = {64UL << 10, 64UL << 10},
		[RLIMIT_AS] = {RLIM_INFINITY, RLIM_INFINITY},
		[RLIMIT_LOCKS] = {RLIM_INFINITY, RLIM_INFINITY},
		[RLIMIT_SIGPENDING] = {0, 0},
		[RLIMIT_MSGQUEUE] = {819200, 819200},
		[RLIMIT_NICE] = {0, 0},
		[RLIMIT_RTPRIO] = {0, 0},
		[RLIMIT_RTTIME] = {RLIM_INFINITY, RLIM_INFINITY},
	},
	.cred_guard_mutex = __MUTEX_INITIALIZER(init_signals.cred_guard_mutex),
};

struct sighand_struct init_sighand = {
	.siglock = __SPIN_LOCK_UNLOCKED(init_sighand.siglock),
	.count = REFCOUNT_INIT(1),
	.signalfd_wqh = __WAIT_QUEUE_HEAD_INITIALIZER(init_sighand.signalfd_wqh),
};

struct task_struct init_task __aligned(64) = {
	.thread_info = INIT_THREAD_INFO(init_task),
	.state = TASK_RUNNING,
	.stack = init_stack,
	.usage = REFCOUNT_INIT(2),
	.flags = PF_KTHREAD,
	.prio = DEFAULT_PRIO,
	.static_prio = DEFAULT_PRIO,
	.normal_prio = DEFAULT_PRIO,
	.policy = SCHED_NORMAL,
	.nr_cpus_allowed = NR_CPUS,
	.cpus_ptr = &init_task.cpus_mask,
	.tasks = LIST_HEAD_INIT(init_task.tasks),
	.mm = nullptr,
	.active_mm = &init_mm,
	.real_parent = &init_task,
	.parent = &init_task,
	.children = LIST_HEAD_INIT(init_task.children),
	.sibling = LIST_HEAD_INIT(init_task.sibling),
	.group_leader = &init_task,
	.ptraced = LIST_HEAD_INIT(init_task.ptraced),
	.ptrace_entry = LIST_HEAD_INIT(init_task.ptrace_entry),
	.thread_pid = &init_struct_pid,
	.thread_group = LIST_HEAD_INIT(init_task.thread_group),
	.thread_node = {&init_signals.thread_head, &init_signals.thread_head},
	.real_cred = &init_cred,
	.cred = &init_cred,
	.comm = "swapper",
	.fs = &init_fs,
	.files = &init_files,
	.nsproxy = &init_nsproxy,
	.signal = &init_signals,
	.sighand = &init_sighand,
	.pending = {LIST_HEAD_INIT(init_task.pending.list), {{0}}},
	.alloc_lock = __SPIN_LOCK_UNLOCKED(init_task.alloc_lock),
	.pi_lock = __RAW_SPIN_LOCK_UNLOCKED(init_task.pi_lock),
	.rcu_users = REFCOUNT_INIT(2),
	.timer_slack_ns = 50000,
	.thread = INIT_THREAD,
};
