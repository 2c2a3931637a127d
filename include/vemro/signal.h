/*
 * Signals: sets and their classes, the kernel's senders, the queue
 * operations and the job-control word. Unless marked "locked" an
 * operation takes the target's siglock itself; "locked" ones need the
 * target's siglock held with interrupts off.
 */
#pragma once

#include <uapi/asm-generic/signal.h>
#include <uapi/asm-generic/siginfo.h>
#include <vemro/compiler.h>
#include <vemro/uaccess.h>
#include <vemro/sched/signal.h>
#include <vemro/sched/task.h>
#include <vemro/string.h>

/* Set operations: bit n-1 of the word stands for signal n. */
static inline unsigned long sigmask(int sig) { return 1UL << (sig - 1); }
static inline void sigaddset(sigset_t *set, int sig) { set->sig[0] |= sigmask(sig); }
static inline void sigdelset(sigset_t *set, int sig) { set->sig[0] &= ~sigmask(sig); }
static inline bool sigismember(const sigset_t *set, int sig) { return set->sig[0] & sigmask(sig); }
static inline bool sigisemptyset(const sigset_t *set) { return set->sig[0] == 0; }
static inline void sigemptyset(sigset_t *set) { set->sig[0] = 0; }
static inline void sigfillset(sigset_t *set) { set->sig[0] = ~0UL; }
static inline void siginitset(sigset_t *set, unsigned long mask) { set->sig[0] = mask; }
static inline void siginitsetinv(sigset_t *set, unsigned long mask) { set->sig[0] = ~mask; }
static inline void sigaddsetmask(sigset_t *set, unsigned long mask) { set->sig[0] |= mask; }
static inline void sigdelsetmask(sigset_t *set, unsigned long mask) { set->sig[0] &= ~mask; }
static inline bool sigtestsetmask(const sigset_t *set, unsigned long mask) { return set->sig[0] & mask; }
static inline void sigorsets(sigset_t *r, const sigset_t *a, const sigset_t *b) { r->sig[0] = a->sig[0] | b->sig[0]; }
static inline void sigandsets(sigset_t *r, const sigset_t *a, const sigset_t *b) { r->sig[0] = a->sig[0] & b->sig[0]; }
static inline void sigandnsets(sigset_t *r, const sigset_t *a, const sigset_t *b) { r->sig[0] = a->sig[0] & ~b->sig[0]; }
static inline bool sigequalsets(const sigset_t *a, const sigset_t *b) { return a->sig[0] == b->sig[0]; }

/* Numbers 1..64 name signals; 0 is the null signal (a permission and existence probe). */
static inline bool valid_signal(unsigned long sig) { return sig <= _NSIG; }

/* The classes of the standard signals. */
#define SIG_KERNEL_ONLY_MASK (sigmask(SIGKILL) | sigmask(SIGSTOP))
#define SIG_KERNEL_STOP_MASK (sigmask(SIGSTOP) | sigmask(SIGTSTP) | sigmask(SIGTTIN) | sigmask(SIGTTOU))
#define SIG_KERNEL_IGNORE_MASK (sigmask(SIGCHLD) | sigmask(SIGCONT) | sigmask(SIGURG) | sigmask(SIGWINCH))
#define SIG_KERNEL_COREDUMP_MASK                                                                    \
	(sigmask(SIGQUIT) | sigmask(SIGILL) | sigmask(SIGTRAP) | sigmask(SIGABRT) | sigmask(SIGBUS) | \
	 sigmask(SIGFPE) | sigmask(SIGSEGV) | sigmask(SIGXCPU) | sigmask(SIGXFSZ) | sigmask(SIGSYS))
#define SYNCHRONOUS_MASK                                                                           \
	(sigmask(SIGSEGV) | sigmask(SIGBUS) | sigmask(SIGILL) | sigmask(SIGTRAP) | sigmask(SIGFPE) | \
	 sigmask(SIGSYS))
#define SIG_FATAL_EXCLUDED_MASK (SIG_KERNEL_IGNORE_MASK | SIG_KERNEL_STOP_MASK)

static inline bool sig_in_class(int sig, unsigned long mask) { return sig < SIGRTMIN && (sigmask(sig) & mask); }
static inline bool sig_kernel_only(int sig) { return sig_in_class(sig, SIG_KERNEL_ONLY_MASK); }
static inline bool sig_kernel_coredump(int sig) { return sig_in_class(sig, SIG_KERNEL_COREDUMP_MASK); }
static inline bool sig_kernel_ignore(int sig) { return sig_in_class(sig, SIG_KERNEL_IGNORE_MASK); }
static inline bool sig_kernel_stop(int sig) { return sig_in_class(sig, SIG_KERNEL_STOP_MASK); }

/* Beside SIG_DFL and SIG_IGN: a kernel thread takes the signal, from the kernel only (allow_signal). */
#define SIG_KTHREAD_KERNEL ((__sighandler_t)3)

/* Action flags the kernel itself looks at. */
#define SA_NOCLDSTOP 0x00000001UL
#define SA_NOCLDWAIT 0x00000002UL
#define SA_NODEFER   0x40000000UL
#define SA_RESETHAND 0x80000000UL
#define SA_RESTART   0x10000000UL

/* Whether the default action of @sig kills @t's group (locked or racy read). */
static inline bool sig_fatal(const struct task_struct *t, int sig)
{
	return (sig >= SIGRTMIN || !sig_in_class(sig, SIG_FATAL_EXCLUDED_MASK)) &&
	       t->sighand->action[sig - 1].sa.sa_handler == SIG_DFL;
}

/* Which member of the record's union is in use. */
enum siginfo_layout {
	SIL_KILL,
	SIL_TIMER,
	SIL_POLL,
	SIL_FAULT,
	SIL_FAULT_MCEERR,
	SIL_FAULT_BNDERR,
	SIL_FAULT_PKUERR,
	SIL_CHLD,
	SIL_RT,
	SIL_SYS,
};

static inline void clear_siginfo(kernel_siginfo_t *info) { memset(info, 0, sizeof(*info)); }
static inline void copy_siginfo(kernel_siginfo_t *to, const kernel_siginfo_t *from) { memcpy(to, from, sizeof(*to)); }

/* A signal taken for its handler: the action as it was at the dequeue, the record, the number. */
struct ksignal {
	struct k_sigaction ka;
	kernel_siginfo_t info;
	int sig;
};

/* Outcomes of a send, as the send tracepoint reports them. */
enum trace_sig_result {
	TRACE_SIGNAL_DELIVERED,
	TRACE_SIGNAL_IGNORED,
	TRACE_SIGNAL_ALREADY_PENDING,
	TRACE_SIGNAL_OVERFLOW_FAIL,
	TRACE_SIGNAL_LOSE_INFO,
};

struct cred;

__BEGIN_DECLS
extern int print_fatal_signals;

/* Creates the "sigqueue" cache; the boot stops if it cannot. */
void signals_init(void);

enum siginfo_layout siginfo_layout(unsigned sig, int si_code);
bool known_siginfo_layout(unsigned sig, int si_code);

/* Sending. The locked ones need the target's siglock, interrupts off. */
int __send_signal(int sig, struct kernel_siginfo *info, struct task_struct *t, enum pid_type type, bool force);
int send_signal(int sig, struct kernel_siginfo *info, struct task_struct *t, enum pid_type type);
int __group_send_sig_info(int sig, struct kernel_siginfo *info, struct task_struct *p);
int do_send_sig_info(int sig, struct kernel_siginfo *info, struct task_struct *p, enum pid_type type);
int group_send_sig_info(int sig, struct kernel_siginfo *info, struct task_struct *p, enum pid_type type);
/* May run with RCU only; 0, -EINVAL, -EPERM or the security hook's error. */
int check_kill_permission(int sig, struct kernel_siginfo *info, struct task_struct *t);

/* By id. */
int kill_pid_info(int sig, struct kernel_siginfo *info, struct pid *pid);
int kill_pid(struct pid *pid, int sig, int priv);
int kill_pgrp(struct pid *pid, int sig, int priv);
/* RCU or tasklist_lock held. */
int __kill_pgrp_info(int sig, struct kernel_siginfo *info, struct pid *pgrp);
int kill_something_info(int sig, struct kernel_siginfo *info, pid_t pid);
int do_send_specific(pid_t tgid, pid_t pid, int sig, struct kernel_siginfo *info);
int do_tkill(pid_t tgid, pid_t pid, int sig);
int kill_pid_usb_asyncio(int sig, int errno_val, void __user *addr, struct pid *pid, const struct cred *cred);

/* The kernel's senders to one thread: -EINVAL for an invalid number. */
int send_sig_info(int sig, struct kernel_siginfo *info, struct task_struct *p);
int send_sig(int sig, struct task_struct *p, int priv);
int send_sig_fault(int sig, int code, void __user *addr, struct task_struct *t);
int send_sig_mceerr(int code, void __user *addr, short lsb, struct task_struct *t);

/* Signals that cannot be ignored or blocked: a fault's or a trap's. */
int force_sig_info_to_task(struct kernel_siginfo *info, struct task_struct *t);
int force_sig_info(struct kernel_siginfo *info);
void force_sig(int sig);
int force_sig_fault_to_task(int sig, int code, void __user *addr, struct task_struct *t);
int force_sig_fault(int sig, int code, void __user *addr);
int force_sig_mceerr(int code, void __user *addr, short lsb);
int force_sig_bnderr(void __user *addr, void __user *lower, void __user *upper);
int force_sig_pkuerr(void __user *addr, u32 pkey);
int force_sig_ptrace_errno_trap(int errno_val, void __user *addr);
void force_sigsegv(int sig);

/* The preallocated entries of the interval timers. */
struct sigqueue *sigqueue_alloc(void);
void sigqueue_free(struct sigqueue *q);
int send_sigqueue(struct sigqueue *q, struct pid *pid, enum pid_type type);

/* Locked: kills the other threads of @p's group; their number. */
int zap_other_threads(struct task_struct *p);

/* The pending flag. */
bool recalc_sigpending_tsk(struct task_struct *t);
/* Current task, its siglock held. */
void recalc_sigpending(void);
void recalc_sigpending_and_wake(struct task_struct *t);
void calculate_sigpending(void);
void signal_wake_up_state(struct task_struct *t, unsigned int state);

/* Flushing and resetting. */
void flush_sigqueue(struct sigpending *queue);
void flush_signals(struct task_struct *t);
void flush_sigqueue_mask(sigset_t *mask, struct sigpending *s);
void flush_itimer_signals(void);
void ignore_signals(struct task_struct *t);
void flush_signal_handlers(struct task_struct *t, int force_default);
bool unhandled_signal(struct task_struct *tsk, int sig);
void kernel_sigaction(int sig, __sighandler_t action);

/* Taking signals. Locked. */
int dequeue_signal(struct task_struct *task, sigset_t *mask, kernel_siginfo_t *info);
/*
 * The current task's next signal to handle: true with @ksig filled for a
 * handler; false when none is left. Runs stops and reports on the way and
 * does not return for a fatal signal. Takes the siglock itself.
 */
bool get_signal(struct ksignal *ksig);

/* Job control. Locked. */
bool task_set_jobctl_pending(struct task_struct *task, unsigned long mask);
void task_clear_jobctl_pending(struct task_struct *task, unsigned long mask);
void task_clear_jobctl_trapping(struct task_struct *task);
bool task_participate_group_stop(struct task_struct *task);
void task_join_group_stop(struct task_struct *task);
void retarget_shared_pending(struct task_struct *tsk, sigset_t *which);

/* Reports to the parent, with tasklist_lock held (for reading will do). */
bool do_notify_parent(struct task_struct *tsk, int sig) __requires_shared(&tasklist_lock);
void do_notify_parent_cldstop(struct task_struct *tsk, bool for_ptracer, int why) __requires_shared(&tasklist_lock);
/* From do_exit, before the task is marked exiting. */
void exit_signals(struct task_struct *tsk);
__END_DECLS

static inline void signal_wake_up(struct task_struct *t, bool fatal)
{
	signal_wake_up_state(t, fatal ? TASK_WAKEKILL : 0);
}

/* A kernel thread accepts @sig when the kernel sends it (not from a plain kill). */
static inline void allow_signal(int sig) { kernel_sigaction(sig, SIG_KTHREAD_KERNEL); }
static inline void allow_kernel_signal(int sig) { kernel_sigaction(sig, SIG_KTHREAD_KERNEL); }

/* In a kernel thread: the next signal it takes, or 0. */
static inline int kernel_dequeue_signal(void)
{
	struct task_struct *task = current;
	kernel_siginfo_t __info;
	int ret;

	spin_lock_irq(&task->sighand->siglock);
	ret = dequeue_signal(task, &task->blocked, &__info);
	spin_unlock_irq(&task->sighand->siglock);
	return ret;
}
