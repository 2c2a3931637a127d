/*
 * Signals, kernel side: the queues and who is charged for them, sending
 * (filtering, queueing, choosing the thread to wake, the group kill),
 * the permission to send, taking signals off the queues, the group stop
 * and the reports to the parent.
 *
 * The siglock of a group's handler table guards the pending queues and
 * sets of all its threads, their blocked masks and job-control words,
 * the handlers and the group's stop and exit state. It is taken with
 * interrupts off: timers send from interrupt context. tasklist_lock
 * comes before any siglock.
 */
#include <vemro/coredump.h>
#include <vemro/signal.h>
#include <vemro/sched/signal.h>
#include <vemro/sched/task.h>
#include <vemro/cred.h>
#include <vemro/capability.h>
#include <vemro/pid.h>
#include <vemro/security.h>
#include <vemro/slab.h>
#include <vemro/gfp.h>
#include <vemro/init.h>
#include <vemro/kstrtox.h>
#include <vemro/printk.h>
#include <vemro/ratelimit.h>
#include <vemro/errno.h>
#include <vemro/bug.h>
#include <vemro/wait.h>
#include <vemro/wait_bit.h>
#include <vemro/jiffies.h>
#include <vemro/hrtimer.h>
#include <vemro/task_work.h>
#include <asm/traps.h>
#include <asm/switch_to.h>

static struct kmem_cache *sigqueue_cachep;

int print_fatal_signals;

static int __init setup_print_fatal_signals(char *str)
{
	get_option(&str, &print_fatal_signals);
	return 1;
}
__setup("print-fatal-signals=", setup_print_fatal_signals);

void __init signals_init(void)
{
	sigqueue_cachep = KMEM_CACHE(sigqueue, SLABF_PANIC);
}

/* The job-control word's trapping bit, which an attaching tracer waits on. */
#define JOB_TRAPPING_BIT 21

static inline bool is_si_special(const struct kernel_siginfo *info) { return info <= SENDINFO_PRIV; }

static inline struct kernel_siginfo *__si_special(int priv) { return priv ? SENDINFO_PRIV : SENDINFO_NONE; }

/* Sent by user space: a plain kill, or a record whose code is not the kernel's. */
static inline bool si_fromuser(const struct kernel_siginfo *info)
{
	return info == SENDINFO_NONE || (!is_si_special(info) && info->si_code <= 0);
}

static inline bool signal_group_exit(const struct signal_struct *sig)
{
	return (sig->flags & GRP_EXITING) || sig->group_exit_task;
}

static inline bool task_is_stopped_or_traced(const struct task_struct *t)
{
	return READ_ONCE(t->state) & (__TASK_STOPPED | __TASK_TRACED);
}

static inline bool task_is_stopped(const struct task_struct *t) { return READ_ONCE(t->state) & __TASK_STOPPED; }

static inline __sighandler_t sig_handler(struct task_struct *t, int sig)
{
	return t->sighand->action[sig - 1].sa.sa_handler;
}

/* The ids of a task as others see them. */
static inline kuid_t task_uid(struct task_struct *t)
{
	rcu_read_guard g;
	return __task_cred(t)->uid;
}

static inline struct user_namespace *task_user_ns(struct task_struct *t)
{
	rcu_read_guard g;
	return __task_cred(t)->user_ns;
}

/*
 * Layouts of the record's union.
 */
struct sig_sicode {
	unsigned char limit;	/* highest signal-specific code; 0: none */
	unsigned char layout;
};

/* Per standard signal: its highest specific code and the layout such codes use. */
static constexpr struct sig_sicode sig_sicodes(unsigned sig)
{
	switch (sig) {
	case SIGILL:
		return {11, SIL_FAULT};
	case SIGTRAP:
		return {5, SIL_FAULT};
	case SIGBUS:
		return {5, SIL_FAULT};
	case SIGFPE:
		return {15, SIL_FAULT};
	case SIGSEGV:
		return {7, SIL_FAULT};
	case SIGCHLD:
		return {6, SIL_CHLD};
	case SIGPOLL:
		return {6, SIL_POLL};
	case SIGSYS:
		return {1, SIL_SYS};
	default:
		return {0, SIL_KILL};
	}
}

static bool known_siginfo_layout_code(unsigned sig, int si_code)
{
	return sig < SIGRTMIN && sig_sicodes(sig).limit && si_code <= sig_sicodes(sig).limit;
}

bool known_siginfo_layout(unsigned sig, int si_code)
{
	if (si_code == SIC_KERNEL)
		return true;
	if (si_code > 0 && si_code < SIC_KERNEL) {
		if (known_siginfo_layout_code(sig, si_code))
			return true;
		return si_code <= 6;
	}
	if (si_code <= 0 && si_code >= SIC_DETHREAD)
		return true;
	return si_code == SIC_ASYNCNL;
}

enum siginfo_layout siginfo_layout(unsigned sig, int si_code)
{
	if (si_code > 0 && si_code < SIC_KERNEL) {
		if (known_siginfo_layout_code(sig, si_code)) {
			if (sig == SIGBUS && (si_code == BUS_MCEERR_AR || si_code == BUS_MCEERR_AO))
				return SIL_FAULT_MCEERR;
			if (sig == SIGSEGV && si_code == SEGV_BNDERR)
				return SIL_FAULT_BNDERR;
			if (sig == SIGSEGV && si_code == SEGV_PKUERR)
				return SIL_FAULT_PKUERR;
			return (enum siginfo_layout)sig_sicodes(sig).layout;
		}
		return si_code <= 6 ? SIL_POLL : SIL_KILL;
	}
	if (si_code == SI_TIMER)
		return SIL_TIMER;
	if (si_code == SIC_SIGIO)
		return SIL_POLL;
	if (si_code < 0)
		return SIL_RT;
	return SIL_KILL;
}

static bool has_si_pid_and_uid(const struct kernel_siginfo *info)
{
	switch (siginfo_layout(info->si_signo, info->si_code)) {
	case SIL_KILL:
	case SIL_CHLD:
	case SIL_RT:
		return true;
	default:
		return false;
	}
}

/* A cleared record of the kill layout. */
static void init_kill_info(struct kernel_siginfo *info, int sig, int code, pid_t pid, uid_t uid)
{
	clear_siginfo(info);
	info->si_signo = sig;
	info->si_errno = 0;
	info->si_code = code;
	info->_sifields._kill._pid = pid;
	info->_sifields._kill._uid = uid;
}

/* A cleared record of the fault layout. */
static void init_fault_info(struct kernel_siginfo *info, int sig, int errno_val, int code, void __user *addr)
{
	clear_siginfo(info);
	info->si_signo = sig;
	info->si_errno = errno_val;
	info->si_code = code;
	info->_sifields._sigfault._addr = addr;
}

/*
 * The pending flag.
 */
static inline bool has_pending_signals(const sigset_t *signal, const sigset_t *blocked)
{
	return signal->sig[0] & ~blocked->sig[0];
}

bool recalc_sigpending_tsk(struct task_struct *t)
{
	if ((t->jobctl & (JOB_PENDING_MASK | JOB_TRAP_FREEZE)) ||
	    has_pending_signals(&t->pending.signal, &t->blocked) ||
	    has_pending_signals(&t->signal->shared_pending.signal, &t->blocked)) {
		set_tsk_thread_flag(t, TF_SIGNAL_PENDING);
		return true;
	}
	return false;
}

void recalc_sigpending_and_wake(struct task_struct *t)
{
	if (recalc_sigpending_tsk(t))
		signal_wake_up(t, false);
}

void recalc_sigpending(void)
{
	if (!recalc_sigpending_tsk(current))
		clear_thread_flag(TF_SIGNAL_PENDING);
}

void calculate_sigpending(void)
{
	spin_irq_guard g(&current->sighand->siglock);
	set_tsk_thread_flag(current, TF_SIGNAL_PENDING);
	recalc_sigpending();
}

void signal_wake_up_state(struct task_struct *t, unsigned int state)
{
	set_tsk_thread_flag(t, TF_SIGNAL_PENDING);
	if (!wake_up_state(t, state | TASK_INTERRUPTIBLE))
		kick_process(t);
}

/*
 * Queue entries, charged to the real user of the target.
 */
static void print_dropped_signal(int sig)
{
	static DEFINE_RATELIMIT_STATE(ratelimit_state, 5 * HZ, 10);

	if (!print_fatal_signals)
		return;
	if (!__ratelimit(&ratelimit_state))
		return;
	pr_info("%s/%d: reached RLIMIT_SIGPENDING, dropped signal %d\n", current->comm, current->pid, sig);
}

static struct sigqueue *__sigqueue_alloc(int sig, struct task_struct *t, gfp_t gfp, bool override_rlimit)
{
	struct sigqueue *q = nullptr;
	struct user_struct *user;
	int sigpending;

	{
		rcu_read_guard g;
		user = __task_cred(t)->user;
		sigpending = atomic_inc_return(&user->sigpending);
		if (sigpending == 1)
			get_uid(user);
	}

	if (override_rlimit || (unsigned long)sigpending <= task_rlimit(t, RLIMIT_SIGPENDING))
		q = (struct sigqueue *)kmem_cache_alloc(sigqueue_cachep, gfp);
	else
		print_dropped_signal(sig);

	if (unlikely(!q)) {
		if (atomic_dec_and_test(&user->sigpending))
			free_uid(user);
		return nullptr;
	}
	INIT_LIST_HEAD(&q->list);
	q->flags = 0;
	q->user = user;
	return q;
}

static void __sigqueue_free(struct sigqueue *q)
{
	if (q->flags & SQ_PREALLOC)
		return;
	if (atomic_dec_and_test(&q->user->sigpending))
		free_uid(q->user);
	kmem_cache_free(sigqueue_cachep, q);
}

void flush_sigqueue(struct sigpending *queue)
{
	sigemptyset(&queue->signal);
	while (!list_empty(&queue->list)) {
		struct sigqueue *q = list_first_entry(&queue->list, struct sigqueue, list);

		list_del_init(&q->list);
		__sigqueue_free(q);
	}
}

void flush_signals(struct task_struct *t)
{
	spin_irqsave_guard g(&t->sighand->siglock);
	clear_tsk_thread_flag(t, TF_SIGNAL_PENDING);
	flush_sigqueue(&t->pending);
	flush_sigqueue(&t->signal->shared_pending);
}

void flush_sigqueue_mask(sigset_t *mask, struct sigpending *s)
{
	struct sigqueue *q, *n;
	sigset_t m;

	sigandsets(&m, mask, &s->signal);
	if (sigisemptyset(&m))
		return;
	sigandnsets(&s->signal, &s->signal, mask);
	list_for_each_entry_safe(q, n, &s->list, list) {
		if (sigismember(mask, q->info.si_signo)) {
			list_del_init(&q->list);
			__sigqueue_free(q);
		}
	}
}

static void __flush_itimer_signals(struct sigpending *pending)
{
	sigset_t signal, retain;
	struct sigqueue *q, *n;

	signal = pending->signal;
	sigemptyset(&retain);
	list_for_each_entry_safe(q, n, &pending->list, list) {
		int sig = q->info.si_signo;

		if (likely(q->info.si_code != SI_TIMER)) {
			sigaddset(&retain, sig);
		} else {
			sigdelset(&signal, sig);
			list_del_init(&q->list);
			__sigqueue_free(q);
		}
	}
	sigorsets(&pending->signal, &signal, &retain);
}

void flush_itimer_signals(void)
{
	struct task_struct *tsk = current;
	spin_irqsave_guard g(&tsk->sighand->siglock);

	__flush_itimer_signals(&tsk->pending);
	__flush_itimer_signals(&tsk->signal->shared_pending);
}

void ignore_signals(struct task_struct *t)
{
	for (int i = 0; i < _NSIG; ++i)
		t->sighand->action[i].sa.sa_handler = SIG_IGN;
	flush_signals(t);
}

void flush_signal_handlers(struct task_struct *t, int force_default)
{
	struct k_sigaction *ka = &t->sighand->action[0];

	for (int i = _NSIG; i != 0; i--, ka++) {
		if (force_default || ka->sa.sa_handler != SIG_IGN)
			ka->sa.sa_handler = SIG_DFL;
		ka->sa.sa_flags = 0;
		ka->sa.sa_restorer = nullptr;
		sigemptyset(&ka->sa.sa_mask);
	}
}

bool unhandled_signal(struct task_struct *tsk, int sig)
{
	__sighandler_t handler = sig_handler(tsk, sig);

	if (is_global_init(tsk))
		return true;
	if (handler != SIG_IGN && handler != SIG_DFL)
		return false;
	return !tsk->ptrace;
}

void kernel_sigaction(int sig, __sighandler_t action)
{
	/* A number outside 1..64 would index past the table. */
	if (WARN_ON_ONCE(sig < 1 || sig > _NSIG))
		return;
	spin_irq_guard g(&current->sighand->siglock);
	current->sighand->action[sig - 1].sa.sa_handler = action;
	if (action == SIG_IGN) {
		sigset_t mask;

		siginitset(&mask, sigmask(sig));
		flush_sigqueue_mask(&mask, &current->signal->shared_pending);
		flush_sigqueue_mask(&mask, &current->pending);
		recalc_sigpending();
	}
}

/*
 * Taking signals off the queues.
 */
static int next_signal(const struct sigpending *pending, const sigset_t *mask)
{
	unsigned long x = pending->signal.sig[0] & ~mask->sig[0];

	if (!x)
		return 0;
	/* A fault's signal goes before the others, so the handler sees the faulting state. */
	if (x & SYNCHRONOUS_MASK)
		x &= SYNCHRONOUS_MASK;
	return __builtin_ctzl(x) + 1;
}

static void collect_signal(int sig, struct sigpending *list, kernel_siginfo_t *info)
{
	struct sigqueue *q, *first = nullptr;

	/* The bit stays while another entry of the same signal is queued. */
	list_for_each_entry(q, &list->list, list) {
		if (q->info.si_signo == sig) {
			if (first)
				goto still_pending;
			first = q;
		}
	}
	sigdelset(&list->signal, sig);
	if (first) {
still_pending:
		list_del_init(&first->list);
		copy_siginfo(info, &first->info);
		__sigqueue_free(first);
	} else {
		/* Marked without an entry (over the limit, or SIGKILL): a plain kill's record. */
		init_kill_info(info, sig, SI_USER, 0, 0);
	}
}

static int __dequeue_signal(struct sigpending *pending, sigset_t *mask, kernel_siginfo_t *info)
{
	int sig = next_signal(pending, mask);

	if (sig)
		collect_signal(sig, pending, info);
	return sig;
}

int dequeue_signal(struct task_struct *tsk, sigset_t *mask, kernel_siginfo_t *info)
{
	int signr;

	lockdep_assert_held(&tsk->sighand->siglock);
	signr = __dequeue_signal(&tsk->pending, mask, info);
	if (!signr) {
		signr = __dequeue_signal(&tsk->signal->shared_pending, mask, info);
		/* The interval timer re-arms when its signal is taken, not when it fires. */
		if (unlikely(signr == SIGALRM)) {
			struct hrtimer *tmr = &tsk->signal->real_timer;

			if (!hrtimer_is_queued(tmr) && tsk->signal->it_real_incr != 0) {
				hrtimer_forward(tmr, hrtimer_cb_get_time(tmr), tsk->signal->it_real_incr);
				hrtimer_start_expires(tmr, HRTIMER_MODE_ABS);
			}
		}
	}
	recalc_sigpending();
	if (!signr)
		return 0;
	if (unlikely(sig_kernel_stop(signr)))
		current->jobctl |= JOB_STOP_DEQUEUED;
	return signr;
}

/*
 * Job control.
 */
static void signal_set_stop_flags(struct signal_struct *sig, unsigned int flags)
{
	WARN_ON_ONCE(sig->flags & (GRP_EXITING | GRP_COREDUMP));
	sig->flags = (sig->flags & ~GRP_STOP_MASK) | flags;
}

bool task_set_jobctl_pending(struct task_struct *task, unsigned long mask)
{
	BUG_ON(mask & ~(JOB_PENDING_MASK | JOB_STOP_CONSUME | JOB_STOP_SIGMASK | JOB_TRAPPING));
	BUG_ON((mask & JOB_TRAPPING) && !(mask & JOB_PENDING_MASK));

	if (unlikely(fatal_signal_pending(task) || (task->flags & PF_EXITING)))
		return false;
	if (mask & JOB_STOP_SIGMASK)
		task->jobctl &= ~JOB_STOP_SIGMASK;
	task->jobctl |= mask;
	return true;
}

void task_clear_jobctl_trapping(struct task_struct *task)
{
	if (unlikely(task->jobctl & JOB_TRAPPING)) {
		task->jobctl &= ~JOB_TRAPPING;
		smp_mb();
		wake_up_bit(&task->jobctl, JOB_TRAPPING_BIT);
	}
}

void task_clear_jobctl_pending(struct task_struct *task, unsigned long mask)
{
	WARN_ON_ONCE(mask & ~JOB_PENDING_MASK);
	if (mask & JOB_STOP_PENDING)
		mask |= JOB_STOP_CONSUME | JOB_STOP_DEQUEUED;
	task->jobctl &= ~mask;
	if (!(task->jobctl & JOB_PENDING_MASK))
		task_clear_jobctl_trapping(task);
}

bool task_participate_group_stop(struct task_struct *task)
{
	struct signal_struct *sig = task->signal;
	bool consume = task->jobctl & JOB_STOP_CONSUME;

	WARN_ON_ONCE(!(task->jobctl & JOB_STOP_PENDING));
	task_clear_jobctl_pending(task, JOB_STOP_PENDING);
	if (!consume)
		return false;
	if (!WARN_ON_ONCE(sig->group_stop_count == 0))
		sig->group_stop_count--;
	if (!sig->group_stop_count && !(sig->flags & GRP_STOPPED)) {
		signal_set_stop_flags(sig, GRP_STOPPED);
		return true;
	}
	return false;
}

void task_join_group_stop(struct task_struct *task)
{
	unsigned long jobctl = current->jobctl;

	if (!(jobctl & JOB_STOP_PENDING))
		return;
	if (task_set_jobctl_pending(task, (jobctl & JOB_STOP_SIGMASK) | JOB_STOP_PENDING | JOB_STOP_CONSUME))
		current->signal->group_stop_count++;
}

/*
 * Sending.
 */
static bool sig_handler_ignored(__sighandler_t handler, int sig)
{
	return handler == SIG_IGN || (handler == SIG_DFL && sig_kernel_ignore(sig));
}

static bool sig_task_ignored(struct task_struct *t, int sig, bool force)
{
	__sighandler_t handler = sig_handler(t, sig);

	/* The global init only dies by its own choice. */
	if (unlikely(is_global_init(t) && sig_kernel_only(sig)))
		return true;
	if (unlikely(t->signal->flags & GRP_UNKILLABLE) && handler == SIG_DFL && !(force && sig_kernel_only(sig)))
		return true;
	if (unlikely((t->flags & PF_KTHREAD) && handler == SIG_KTHREAD_KERNEL && !force))
		return true;
	return sig_handler_ignored(handler, sig);
}

static bool sig_ignored(struct task_struct *t, int sig, bool force)
{
	/* A blocked signal is kept: the handler may change before it is unblocked. */
	if (sigismember(&t->blocked, sig) || sigismember(&t->real_blocked, sig))
		return false;
	/* A tracer sees even ignored signals, SIGKILL aside. */
	if (t->ptrace && sig != SIGKILL)
		return false;
	return sig_task_ignored(t, sig, force);
}

/* The side effects of stop and continue signals at send time; false when the signal is to be dropped. */
static bool prepare_signal(int sig, struct task_struct *p, bool force)
{
	struct signal_struct *signal = p->signal;
	struct task_struct *t;
	sigset_t flush;

	if (signal->flags & (GRP_EXITING | GRP_COREDUMP)) {
		if (!(signal->flags & GRP_EXITING))
			return sig == SIGKILL;
		/* Dying already: nothing else changes. */
	} else if (sig_kernel_stop(sig)) {
		siginitset(&flush, sigmask(SIGCONT));
		flush_sigqueue_mask(&flush, &signal->shared_pending);
		for_each_thread(p, t)
			flush_sigqueue_mask(&flush, &t->pending);
	} else if (sig == SIGCONT) {
		unsigned int why;

		siginitset(&flush, SIG_KERNEL_STOP_MASK);
		flush_sigqueue_mask(&flush, &signal->shared_pending);
		for_each_thread(p, t) {
			flush_sigqueue_mask(&flush, &t->pending);
			task_clear_jobctl_pending(t, JOB_STOP_PENDING);
			/* No tracer can seize a task yet: every stopped thread is woken here. */
			wake_up_state(t, __TASK_STOPPED);
		}

		/* The parent learns of the continue, or that the stop completed and is undone at once. */
		why = 0;
		if (signal->flags & GRP_STOPPED)
			why |= GRP_NOTIFY_CONTINUED;
		else if (signal->group_stop_count)
			why |= GRP_NOTIFY_STOPPED;
		if (why) {
			signal_set_stop_flags(signal, why | GRP_CONTINUED);
			signal->group_stop_count = 0;
			signal->group_exit_code = 0;
		}
	}
	return !sig_ignored(p, sig, force);
}

/* Whether @p should take @sig now (siglock held). */
static inline bool wants_signal(int sig, struct task_struct *p)
{
	if (sigismember(&p->blocked, sig))
		return false;
	if (p->flags & PF_EXITING)
		return false;
	if (sig == SIGKILL)
		return true;
	if (task_is_stopped_or_traced(p))
		return false;
	return task_curr(p) || !signal_pending(p);
}

static void complete_signal(int sig, struct task_struct *p, enum pid_type type)
{
	struct signal_struct *signal = p->signal;
	struct task_struct *t;

	if (wants_signal(sig, p)) {
		t = p;
	} else if (type == PIDTYPE_PID || thread_group_empty(p)) {
		/* It waits for p to unblock it. */
		return;
	} else {
		/* Start where the last search stopped, spreading group signals over the threads. */
		t = signal->curr_target;
		while (!wants_signal(sig, t)) {
			t = next_thread(t);
			if (t == signal->curr_target)
				return;
		}
		signal->curr_target = t;
	}

	/* A fatal signal kills the group now; a core dump is left to the woken thread. */
	if (sig_fatal(p, sig) && !signal_group_exit(signal) && !sigismember(&t->real_blocked, sig) &&
	    (sig == SIGKILL || !p->ptrace)) {
		if (!sig_kernel_coredump(sig)) {
			signal->flags = GRP_EXITING;
			signal->group_exit_code = sig;
			signal->group_stop_count = 0;
			for_each_thread(p, t) {
				task_clear_jobctl_pending(t, JOB_PENDING_MASK);
				sigaddset(&t->pending.signal, SIGKILL);
				signal_wake_up(t, true);
			}
			return;
		}
	}
	signal_wake_up(t, sig == SIGKILL);
}

static inline bool legacy_queue(struct sigpending *signals, int sig)
{
	return sig < SIGRTMIN && sigismember(&signals->signal, sig);
}

static inline void signalfd_notify(struct task_struct *tsk, int sig)
{
	if (unlikely(waitqueue_active(&tsk->sighand->signalfd_wqh)))
		wake_up(&tsk->sighand->signalfd_wqh);
}

int __send_signal(int sig, struct kernel_siginfo *info, struct task_struct *t, enum pid_type type, bool force)
{
	struct sigpending *pending;
	struct sigqueue *q;
	bool override_rlimit;

	lockdep_assert_held(&t->sighand->siglock);

	if (!prepare_signal(sig, t, force))
		return 0;
	pending = type != PIDTYPE_PID ? &t->signal->shared_pending : &t->pending;
	/* One instance of a standard signal at a time. */
	if (legacy_queue(pending, sig))
		return 0;

	/* SIGKILL acts without its record, and kernel threads never read one. */
	if (sig == SIGKILL || (t->flags & PF_KTHREAD))
		goto out_set;

	/* A standard signal from the kernel or a plain kill is queued past the limit; a real-time one never. */
	if (sig < SIGRTMIN)
		override_rlimit = is_si_special(info) || info->si_code >= 0;
	else
		override_rlimit = false;

	q = __sigqueue_alloc(sig, t, GFP_ATOMIC, override_rlimit);
	if (q) {
		list_add_tail(&q->list, &pending->list);
		if (info == SENDINFO_NONE)
			init_kill_info(&q->info, sig, SI_USER, task_tgid_nr_ns(current, task_active_pid_ns(t)),
				       from_kuid_munged(task_user_ns(t), current_cred()->uid));
		else if (info == SENDINFO_PRIV)
			init_kill_info(&q->info, sig, SIC_KERNEL, 0, 0);
		else
			copy_siginfo(&q->info, info);
	} else if (!is_si_special(info) && sig >= SIGRTMIN && info->si_code != SI_USER) {
		/* A queued real-time record the sender expects to arrive whole: refuse it. */
		return -EAGAIN;
	}
	/* Otherwise it goes on without its record. */

out_set:
	signalfd_notify(t, sig);
	sigaddset(&pending->signal, sig);

	/* Signals to several processes also reach the forks in progress. */
	if (type > PIDTYPE_TGID) {
		struct multiprocess_signals *delayed;

		hlist_for_each_entry(delayed, &t->signal->multiprocess, node) {
			sigset_t *signal = &delayed->signal;

			if (sig == SIGCONT)
				sigdelsetmask(signal, SIG_KERNEL_STOP_MASK);
			else if (sig_kernel_stop(sig))
				sigdelset(signal, SIGCONT);
			sigaddset(signal, sig);
		}
	}

	complete_signal(sig, t, type);
	return 0;
}

int send_signal(int sig, struct kernel_siginfo *info, struct task_struct *t, enum pid_type type)
{
	bool force = false;

	if (info == SENDINFO_NONE) {
		/* From an ancestor pid namespace. */
		force = !task_pid_nr_ns(current, task_active_pid_ns(t));
	} else if (info == SENDINFO_PRIV) {
		force = true;
	} else if (has_si_pid_and_uid(info)) {
		struct user_namespace *t_user_ns = task_user_ns(t);

		if (current_user_ns() != t_user_ns) {
			kuid_t uid = make_kuid(current_user_ns(), info->_sifields._kill._uid);
			info->_sifields._kill._uid = from_kuid_munged(t_user_ns, uid);
		}
		force = info->si_code == SIC_KERNEL;
		if (!task_pid_nr_ns(current, task_active_pid_ns(t))) {
			info->_sifields._kill._pid = 0;
			force = true;
		}
	}
	return __send_signal(sig, info, t, type, force);
}

int __group_send_sig_info(int sig, struct kernel_siginfo *info, struct task_struct *p)
{
	return send_signal(sig, info, p, PIDTYPE_TGID);
}

struct sighand_struct *__lock_task_sighand(struct task_struct *tsk, unsigned long *flags) __no_thread_safety
{
	struct sighand_struct *sighand;
	rcu_read_guard g;

	for (;;) {
		sighand = rcu_dereference(tsk->sighand);
		if (unlikely(sighand == nullptr))
			break;
		/* The table may be freed and reused meanwhile: its cache keeps the type, so the lock is still one. */
		spin_lock_irqsave(&sighand->siglock, *flags);
		if (likely(sighand == rcu_access_pointer(tsk->sighand)))
			break;
		spin_unlock_irqrestore(&sighand->siglock, *flags);
	}
	return sighand;
}

int do_send_sig_info(int sig, struct kernel_siginfo *info, struct task_struct *p, enum pid_type type)
{
	unsigned long flags;
	int ret = -ESRCH;

	if (lock_task_sighand(p, &flags)) {
		ret = send_signal(sig, info, p, type);
		unlock_task_sighand(p, &flags);
	}
	return ret;
}

static bool kill_ok_by_cred(struct task_struct *t)
{
	const struct cred *cred = current_cred();
	const struct cred *tcred = __task_cred(t);

	return uid_eq(cred->euid, tcred->suid) || uid_eq(cred->euid, tcred->uid) ||
	       uid_eq(cred->uid, tcred->suid) || uid_eq(cred->uid, tcred->uid) ||
	       ns_capable(tcred->user_ns, CAP_KILL);
}

int check_kill_permission(int sig, struct kernel_siginfo *info, struct task_struct *t)
{
	struct pid *sid;

	if (!valid_signal(sig))
		return -EINVAL;
	if (!si_fromuser(info))
		return 0;
	if (!same_thread_group(current, t)) {
		rcu_read_guard g;

		if (!kill_ok_by_cred(t)) {
			/* SIGCONT within one session: job control across users of one terminal. */
			if (sig != SIGCONT)
				return -EPERM;
			sid = task_session(t);
			if (sid && sid != task_session(current))
				return -EPERM;
		}
	}
	return security_task_kill(t, info, sig, nullptr);
}

int group_send_sig_info(int sig, struct kernel_siginfo *info, struct task_struct *p, enum pid_type type)
{
	int ret;

	{
		rcu_read_guard g;
		ret = check_kill_permission(sig, info, p);
	}
	if (!ret && sig)
		ret = do_send_sig_info(sig, info, p, type);
	return ret;
}

int __kill_pgrp_info(int sig, struct kernel_siginfo *info, struct pid *pgrp)
{
	struct task_struct *p;
	bool success = false;
	int retval = -ESRCH;

	if (unlikely(pgrp == nullptr))
		return -ESRCH;
	hlist_for_each_entry(p, &pgrp->tasks[PIDTYPE_PGID], pid_links[PIDTYPE_PGID]) {
		int err = group_send_sig_info(sig, info, p, PIDTYPE_PGID);

		success |= !err;
		retval = err;
	}
	return success ? 0 : retval;
}

int kill_pid_info(int sig, struct kernel_siginfo *info, struct pid *pid)
{
	for (;;) {
		struct task_struct *p;
		int error = -ESRCH;

		{
			rcu_read_guard g;
			p = pid_task(pid, PIDTYPE_PID);
			if (p)
				error = group_send_sig_info(sig, info, p, PIDTYPE_TGID);
		}
		/* -ESRCH from a task found means it was unhashed meanwhile (an exec changed the leader): look again. */
		if (likely(!p || error != -ESRCH))
			return error;
	}
}

static int kill_proc_info(int sig, struct kernel_siginfo *info, pid_t pid)
{
	rcu_read_guard g;
	return kill_pid_info(sig, info, find_vpid(pid));
}

int kill_pid(struct pid *pid, int sig, int priv)
{
	return kill_pid_info(sig, __si_special(priv), pid);
}

int kill_pgrp(struct pid *pid, int sig, int priv)
{
	read_guard g(&tasklist_lock);
	return __kill_pgrp_info(sig, __si_special(priv), pid);
}

int kill_something_info(int sig, struct kernel_siginfo *info, pid_t pid)
{
	int ret;

	if (pid > 0)
		return kill_proc_info(sig, info, pid);
	/* -INT_MIN has no process group to name. */
	if (pid == INT_MIN)
		return -ESRCH;

	read_guard g(&tasklist_lock);
	if (pid != -1) {
		ret = __kill_pgrp_info(sig, info, pid ? find_vpid(-pid) : task_pgrp(current));
	} else {
		int retval = 0, count = 0;
		struct task_struct *p;

		for_each_process(p) {
			if (task_pid_vnr(p) > 1 && !same_thread_group(p, current)) {
				int err = group_send_sig_info(sig, info, p, PIDTYPE_MAX);

				++count;
				if (err != -EPERM)
					retval = err;
			}
		}
		ret = count ? retval : -ESRCH;
	}
	return ret;
}

int do_send_specific(pid_t tgid, pid_t pid, int sig, struct kernel_siginfo *info)
{
	struct task_struct *p;
	int error = -ESRCH;
	rcu_read_guard g;

	p = find_task_by_vpid(pid);
	if (p && (tgid <= 0 || task_tgid_vnr(p) == tgid)) {
		error = check_kill_permission(sig, info, p);
		if (!error && sig) {
			error = do_send_sig_info(sig, info, p, PIDTYPE_PID);
			/* Released while we sent: as if it had taken the signal and died. */
			if (unlikely(error == -ESRCH))
				error = 0;
		}
	}
	return error;
}

int do_tkill(pid_t tgid, pid_t pid, int sig)
{
	struct kernel_siginfo info;

	init_kill_info(&info, sig, SIC_TKILL, task_tgid_vnr(current),
		       from_kuid_munged(current_user_ns(), current_cred()->uid));
	return do_send_specific(tgid, pid, sig, &info);
}

static bool kill_as_cred_perm(const struct cred *cred, struct task_struct *target)
{
	const struct cred *pcred = __task_cred(target);

	return uid_eq(cred->euid, pcred->suid) || uid_eq(cred->euid, pcred->uid) ||
	       uid_eq(cred->uid, pcred->suid) || uid_eq(cred->uid, pcred->uid);
}

int kill_pid_usb_asyncio(int sig, int errno_val, void __user *addr, struct pid *pid, const struct cred *cred)
{
	struct kernel_siginfo info;
	struct task_struct *p;
	unsigned long flags;
	int ret;

	if (!valid_signal(sig))
		return -EINVAL;

	/* The address lies where the fault layout keeps it. */
	init_fault_info(&info, sig, errno_val, SI_ASYNCIO, addr);

	rcu_read_guard g;
	p = pid_task(pid, PIDTYPE_PID);
	if (!p)
		return -ESRCH;
	if (!kill_as_cred_perm(cred, p))
		return -EPERM;
	ret = security_task_kill(p, &info, sig, cred);
	if (ret)
		return ret;
	if (sig) {
		if (lock_task_sighand(p, &flags)) {
			ret = __send_signal(sig, &info, p, PIDTYPE_TGID, false);
			unlock_task_sighand(p, &flags);
		} else {
			ret = -ESRCH;
		}
	}
	return ret;
}

int send_sig_info(int sig, struct kernel_siginfo *info, struct task_struct *p)
{
	if (!valid_signal(sig))
		return -EINVAL;
	return do_send_sig_info(sig, info, p, PIDTYPE_PID);
}

int send_sig(int sig, struct task_struct *p, int priv)
{
	return send_sig_info(sig, __si_special(priv), p);
}

int send_sig_fault(int sig, int code, void __user *addr, struct task_struct *t)
{
	struct kernel_siginfo info;

	init_fault_info(&info, sig, 0, code, addr);
	return send_sig_info(info.si_signo, &info, t);
}

int send_sig_mceerr(int code, void __user *addr, short lsb, struct task_struct *t)
{
	struct kernel_siginfo info;

	WARN_ON(code != BUS_MCEERR_AO && code != BUS_MCEERR_AR);
	init_fault_info(&info, SIGBUS, 0, code, addr);
	info._sifields._sigfault._addr_lsb = lsb;
	return send_sig_info(info.si_signo, &info, t);
}

/*
 * Forced signals: a fault's or a trap's, which the task may not ignore or block.
 */
int force_sig_info_to_task(struct kernel_siginfo *info, struct task_struct *t)
{
	unsigned long flags;
	int ret, sig = info->si_signo;
	struct k_sigaction *action;
	bool blocked, ignored;

	/* A task without a handler table is being released: nobody is left to take the signal. */
	if (!lock_task_sighand(t, &flags))
		panic("signal %d raised with no task to take it", sig);
	action = &t->sighand->action[sig - 1];
	ignored = action->sa.sa_handler == SIG_IGN;
	blocked = sigismember(&t->blocked, sig);
	if (blocked || ignored) {
		action->sa.sa_handler = SIG_DFL;
		if (blocked) {
			sigdelset(&t->blocked, sig);
			recalc_sigpending_and_wake(t);
		}
	}
	/* A fatal fault kills even a namespace's init. */
	if (action->sa.sa_handler == SIG_DFL && !t->ptrace)
		t->signal->flags &= ~GRP_UNKILLABLE;
	ret = send_signal(sig, info, t, PIDTYPE_PID);
	unlock_task_sighand(t, &flags);
	return ret;
}

int force_sig_info(struct kernel_siginfo *info)
{
	return force_sig_info_to_task(info, current);
}

void force_sig(int sig)
{
	struct kernel_siginfo info;

	init_kill_info(&info, sig, SIC_KERNEL, 0, 0);
	force_sig_info(&info);
}

int force_sig_fault_to_task(int sig, int code, void __user *addr, struct task_struct *t)
{
	struct kernel_siginfo info;

	init_fault_info(&info, sig, 0, code, addr);
	return force_sig_info_to_task(&info, t);
}

int force_sig_fault(int sig, int code, void __user *addr)
{
	return force_sig_fault_to_task(sig, code, addr, current);
}

int force_sig_mceerr(int code, void __user *addr, short lsb)
{
	struct kernel_siginfo info;

	WARN_ON(code != BUS_MCEERR_AO && code != BUS_MCEERR_AR);
	init_fault_info(&info, SIGBUS, 0, code, addr);
	info._sifields._sigfault._addr_lsb = lsb;
	return force_sig_info(&info);
}

int force_sig_bnderr(void __user *addr, void __user *lower, void __user *upper)
{
	struct kernel_siginfo info;

	init_fault_info(&info, SIGSEGV, 0, SEGV_BNDERR, addr);
	info._sifields._sigfault._addr_bnd._lower = lower;
	info._sifields._sigfault._addr_bnd._upper = upper;
	return force_sig_info(&info);
}

int force_sig_pkuerr(void __user *addr, u32 pkey)
{
	struct kernel_siginfo info;

	init_fault_info(&info, SIGSEGV, 0, SEGV_PKUERR, addr);
	info._sifields._sigfault._addr_pkey._pkey = pkey;
	return force_sig_info(&info);
}

int force_sig_ptrace_errno_trap(int errno_val, void __user *addr)
{
	struct kernel_siginfo info;

	init_fault_info(&info, SIGTRAP, errno_val, TRAP_UNK, addr);
	return force_sig_info(&info);
}

void force_sigsegv(int sig)
{
	/* A failing SIGSEGV handler is not entered again: the next one kills. */
	if (sig == SIGSEGV) {
		spin_irqsave_guard g(&current->sighand->siglock);
		current->sighand->action[sig - 1].sa.sa_handler = SIG_DFL;
	}
	force_sig(SIGSEGV);
}

/*
 * The interval timers' preallocated entries.
 */
struct sigqueue *sigqueue_alloc(void)
{
	struct sigqueue *q = __sigqueue_alloc(-1, current, GFP_KERNEL, false);

	if (q)
		q->flags |= SQ_PREALLOC;
	return q;
}

void sigqueue_free(struct sigqueue *q)
{
	BUG_ON(!(q->flags & SQ_PREALLOC));
	{
		spin_irqsave_guard g(&current->sighand->siglock);
		q->flags &= ~SQ_PREALLOC;
		/* Still queued: it goes when it is dequeued. */
		if (!list_empty(&q->list))
			q = nullptr;
	}
	if (q)
		__sigqueue_free(q);
}

int send_sigqueue(struct sigqueue *q, struct pid *pid, enum pid_type type)
{
	int sig = q->info.si_signo;
	struct sigpending *pending;
	struct task_struct *t;
	unsigned long flags;
	int ret, result;

	BUG_ON(!(q->flags & SQ_PREALLOC));

	rcu_read_guard g;
	t = pid_task(pid, type);
	if (!t)
		return -1;
	if (!lock_task_sighand(t, &flags))
		return -1;

	ret = 1;
	result = TRACE_SIGNAL_IGNORED;
	if (!prepare_signal(sig, t, false))
		goto out;

	ret = 0;
	if (unlikely(!list_empty(&q->list))) {
		/* The last expiry was not taken yet: count it instead of queueing twice. */
		BUG_ON(q->info.si_code != SI_TIMER);
		q->info._sifields._timer._overrun++;
		result = TRACE_SIGNAL_ALREADY_PENDING;
		goto out;
	}
	q->info._sifields._timer._overrun = 0;

	signalfd_notify(t, sig);
	pending = type != PIDTYPE_PID ? &t->signal->shared_pending : &t->pending;
	list_add_tail(&q->list, &pending->list);
	sigaddset(&pending->signal, sig);
	complete_signal(sig, t, type);
	result = TRACE_SIGNAL_DELIVERED;
out:
	(void)result;
	unlock_task_sighand(t, &flags);
	return ret;
}

int zap_other_threads(struct task_struct *p)
{
	struct task_struct *t;
	int count = 0;

	p->signal->group_stop_count = 0;
	for_each_thread(p, t) {
		if (t == p)
			continue;
		task_clear_jobctl_pending(t, JOB_PENDING_MASK);
		count++;
		/* Exited already: it needs no kill, but it is counted. */
		if (t->exit_state)
			continue;
		sigaddset(&t->pending.signal, SIGKILL);
		signal_wake_up(t, true);
	}
	return count;
}

/*
 * Reports to the parent.
 */
bool do_notify_parent(struct task_struct *tsk, int sig)
{
	struct kernel_siginfo info;
	struct sighand_struct *psig;
	bool autoreap = false;
	unsigned long flags;
	u64 utime, stime;

	BUG_ON(sig == -1);
	BUG_ON(task_is_stopped_or_traced(tsk));
	BUG_ON(!tsk->ptrace && (tsk->group_leader != tsk || !thread_group_empty(tsk)));

	WARN_ON_ONCE(!tsk->exit_state);
	if (tsk->thread_pid)
		wake_up_all(&tsk->thread_pid->wait_pidfd);

	/* A parent that ran another program since the fork expects SIGCHLD, whatever was asked. */
	if (sig != SIGCHLD && tsk->parent_exec_id != READ_ONCE(tsk->parent->self_exec_id))
		sig = SIGCHLD;

	clear_siginfo(&info);
	info.si_signo = sig;
	info.si_errno = 0;
	info._sifields._sigchld._pid = task_pid_nr_ns(tsk, task_active_pid_ns(tsk->parent));
	info._sifields._sigchld._uid = from_kuid_munged(task_user_ns(tsk->parent), task_uid(tsk));
	utime = tsk->utime + tsk->signal->utime;
	stime = tsk->stime + tsk->signal->stime;
	info._sifields._sigchld._utime = (long)nsec_to_clock_t(utime);
	info._sifields._sigchld._stime = (long)nsec_to_clock_t(stime);

	info._sifields._sigchld._status = tsk->exit_code & 0x7f;
	if (tsk->exit_code & 0x80) {
		info.si_code = CLD_DUMPED;
	} else if (tsk->exit_code & 0x7f) {
		info.si_code = CLD_KILLED;
	} else {
		info.si_code = CLD_EXITED;
		info._sifields._sigchld._status = tsk->exit_code >> 8;
	}

	psig = tsk->parent->sighand;
	spin_lock_irqsave(&psig->siglock, flags);
	if (!tsk->ptrace && sig == SIGCHLD &&
	    (psig->action[SIGCHLD - 1].sa.sa_handler == SIG_IGN ||
	     (psig->action[SIGCHLD - 1].sa.sa_flags & SA_NOCLDWAIT))) {
		/* The parent does not wait: the child is released at once. */
		autoreap = true;
		if (psig->action[SIGCHLD - 1].sa.sa_handler == SIG_IGN)
			sig = 0;
	}
	if (valid_signal(sig) && sig)
		__group_send_sig_info(sig, &info, tsk->parent);
	__wake_up_parent(tsk, tsk->parent);
	spin_unlock_irqrestore(&psig->siglock, flags);
	return autoreap;
}

void do_notify_parent_cldstop(struct task_struct *tsk, bool for_ptracer, int why)
{
	struct kernel_siginfo info;
	struct task_struct *parent;
	struct sighand_struct *sighand;
	unsigned long flags;

	if (for_ptracer) {
		parent = tsk->parent;
	} else {
		tsk = tsk->group_leader;
		parent = tsk->real_parent;
	}

	clear_siginfo(&info);
	info.si_signo = SIGCHLD;
	info.si_errno = 0;
	info._sifields._sigchld._pid = task_pid_nr_ns(tsk, task_active_pid_ns(parent));
	info._sifields._sigchld._uid = from_kuid_munged(task_user_ns(parent), task_uid(tsk));
	info._sifields._sigchld._utime = (long)nsec_to_clock_t(tsk->utime);
	info._sifields._sigchld._stime = (long)nsec_to_clock_t(tsk->stime);
	info.si_code = why;
	switch (why) {
	case CLD_CONTINUED:
		info._sifields._sigchld._status = SIGCONT;
		break;
	case CLD_STOPPED:
		info._sifields._sigchld._status = tsk->signal->group_exit_code & 0x7f;
		break;
	case CLD_TRAPPED:
		info._sifields._sigchld._status = tsk->exit_code & 0x7f;
		break;
	default:
		BUG();
	}

	sighand = parent->sighand;
	spin_lock_irqsave(&sighand->siglock, flags);
	if (sighand->action[SIGCHLD - 1].sa.sa_handler != SIG_IGN &&
	    !(sighand->action[SIGCHLD - 1].sa.sa_flags & SA_NOCLDSTOP))
		__group_send_sig_info(SIGCHLD, &info, parent);
	__wake_up_parent(tsk, parent);
	spin_unlock_irqrestore(&sighand->siglock, flags);
}

/*
 * The group stop: true when the current task stopped (and was woken by
 * SIGCONT or SIGKILL). Called with its siglock, which is released on
 * every return: the caller looks at the state afresh either way.
 */
static bool do_signal_stop(int signr) __releases(&current->sighand->siglock)
{
	struct signal_struct *sig = current->signal;

	if (!(current->jobctl & JOB_STOP_PENDING)) {
		unsigned long gstop = JOB_STOP_PENDING | JOB_STOP_CONSUME;
		struct task_struct *t;

		WARN_ON_ONCE(signr & ~JOB_STOP_SIGMASK);
		/* A SIGCONT or SIGKILL since the dequeue cancels the stop. */
		if (!likely(current->jobctl & JOB_STOP_DEQUEUED) || unlikely(signal_group_exit(sig))) {
			spin_unlock_irq(&current->sighand->siglock);
			return false;
		}
		if (!(sig->flags & GRP_STOPPED))
			sig->group_exit_code = signr;
		sig->group_stop_count = 0;
		if (task_set_jobctl_pending(current, signr | gstop))
			sig->group_stop_count++;
		for_each_thread(current, t) {
			if (t == current)
				continue;
			if (!task_is_stopped(t) && task_set_jobctl_pending(t, signr | gstop)) {
				sig->group_stop_count++;
				signal_wake_up(t, false);
			}
		}
	}

	if (likely(!current->ptrace)) {
		int notify = 0;
		unsigned long flags;

		if (task_participate_group_stop(current))
			notify = CLD_STOPPED;

		/* Under pi_lock, so that no concurrent wake-up turns it back into running. */
		raw_spin_lock_irqsave(&current->pi_lock, flags);
		set_current_state(TASK_STOPPED);
		raw_spin_unlock_irqrestore(&current->pi_lock, flags);
		spin_unlock_irq(&current->sighand->siglock);

		if (notify) {
			read_guard g(&tasklist_lock);
			do_notify_parent_cldstop(current, false, notify);
		}
		/* Only SIGCONT or SIGKILL wake it. */
		schedule();
		return true;
	}
	/* A traced thread's part is a trap-stop its tracer sees. */
	task_set_jobctl_pending(current, JOB_TRAP_STOP);
	spin_unlock_irq(&current->sighand->siglock);
	return false;
}

/*
 * Taking the next signal to act on.
 */

/*
 * A fault's own signal goes before everything queued earlier, so that
 * its handler sees the faulting instruction. Only an entry whose signal
 * is not blocked is taken: a blocked one waits like any other.
 */
static int dequeue_synchronous_signal(kernel_siginfo_t *info)
{
	struct task_struct *tsk = current;
	struct sigpending *pending = &tsk->pending;
	struct sigqueue *q, *sync = nullptr;

	if (!(pending->signal.sig[0] & ~tsk->blocked.sig[0] & SYNCHRONOUS_MASK))
		return 0;
	list_for_each_entry(q, &pending->list, list) {
		if (q->info.si_code > SI_USER && (sigmask(q->info.si_signo) & SYNCHRONOUS_MASK) &&
		    !sigismember(&tsk->blocked, q->info.si_signo)) {
			sync = q;
			break;
		}
	}
	if (!sync)
		return 0;

	bool again = false;
	for (q = list_next_entry(sync, list); &q->list != &pending->list; q = list_next_entry(q, list)) {
		if (q->info.si_signo == sync->info.si_signo) {
			again = true;
			break;
		}
	}
	if (!again) {
		sigdelset(&pending->signal, sync->info.si_signo);
		recalc_sigpending();
	}
	list_del_init(&sync->list);
	copy_siginfo(info, &sync->info);
	__sigqueue_free(sync);
	return info->si_signo;
}

static inline bool ptrace_reparented(const struct task_struct *child)
{
	return !same_thread_group(child->real_parent, child->parent);
}

static void print_fatal_signal(int signr)
{
	pr_info("potentially unexpected fatal signal %d.\n", signr);
	if (current->mm)
		show_regs(task_pt_regs(current));
}

/* The default action of a fatal signal: the group ends. */
static void __noreturn signal_group_fatal(int signr, const kernel_siginfo_t *info)
{
	current->flags |= PF_SIGNALED;
	if (sig_kernel_coredump(signr)) {
		if (print_fatal_signals)
			print_fatal_signal(signr);
		do_coredump(info);
	}
	do_group_exit(signr);
}

bool get_signal(struct ksignal *ksig)
{
	struct signal_struct *signal = current->signal;
	int signr;

	if (unlikely(current->task_works))
		task_work_run();

	/* The lock is dropped for every stop, report and exit; then the state is looked at afresh. */
relock:
	spin_lock_irq(&current->sighand->siglock);
	/* A stop or continue is owed to the parent: report it first. */
	if (unlikely(signal->flags & GRP_NOTIFY_MASK)) {
		int why = (signal->flags & GRP_NOTIFY_CONTINUED) ? CLD_CONTINUED : CLD_STOPPED;

		signal->flags &= ~GRP_NOTIFY_MASK;
		spin_unlock_irq(&current->sighand->siglock);
		{
			read_guard g(&tasklist_lock);
			do_notify_parent_cldstop(current, false, why);
			if (ptrace_reparented(current->group_leader))
				do_notify_parent_cldstop(current->group_leader, true, why);
		}
		goto relock;
	}

	if (signal_group_exit(signal)) {
		ksig->info.si_signo = signr = SIGKILL;
		sigdelset(&current->pending.signal, SIGKILL);
		recalc_sigpending();
		spin_unlock_irq(&current->sighand->siglock);
		signal_group_fatal(signr, &ksig->info);
	}

	for (;;) {
		struct k_sigaction *ka;

		if (unlikely(current->jobctl & JOB_STOP_PENDING)) {
			if (do_signal_stop(0))
				goto relock;
			spin_lock_irq(&current->sighand->siglock);
		}

		signr = dequeue_synchronous_signal(&ksig->info);
		if (!signr)
			signr = dequeue_signal(current, &current->blocked, &ksig->info);
		if (!signr)
			break;

		ka = &current->sighand->action[signr - 1];
		if (ka->sa.sa_handler == SIG_IGN)
			continue;
		if (ka->sa.sa_handler != SIG_DFL) {
			ksig->ka = *ka;
			if (ka->sa.sa_flags & SA_RESETHAND)
				ka->sa.sa_handler = SIG_DFL;
			break;
		}
		if (sig_kernel_ignore(signr))
			continue;
		/* A namespace's init takes only what came from outside it. */
		if (unlikely(signal->flags & GRP_UNKILLABLE) && !sig_kernel_only(signr))
			continue;
		if (sig_kernel_stop(signr)) {
			/* An orphaned group has nobody to continue it: only SIGSTOP stops it. */
			if (signr != SIGSTOP) {
				spin_unlock_irq(&current->sighand->siglock);
				if (is_current_pgrp_orphaned())
					goto relock;
				spin_lock_irq(&current->sighand->siglock);
			}
			if (likely(do_signal_stop(ksig->info.si_signo)))
				goto relock;
			/* A SIGCONT came meanwhile and cancelled it. */
			spin_lock_irq(&current->sighand->siglock);
			continue;
		}
		spin_unlock_irq(&current->sighand->siglock);
		signal_group_fatal(ksig->info.si_signo, &ksig->info);
	}
	spin_unlock_irq(&current->sighand->siglock);
	ksig->sig = signr;
	return ksig->sig > 0;
}

void retarget_shared_pending(struct task_struct *tsk, sigset_t *which)
{
	sigset_t retarget;
	struct task_struct *t;

	sigandsets(&retarget, &tsk->signal->shared_pending.signal, which);
	if (sigisemptyset(&retarget))
		return;
	for_each_thread(tsk, t) {
		if (t == tsk || (t->flags & PF_EXITING))
			continue;
		if (!has_pending_signals(&retarget, &t->blocked))
			continue;
		/* It takes those it does not block. */
		sigandsets(&retarget, &retarget, &t->blocked);
		if (!signal_pending(t))
			signal_wake_up(t, false);
		if (sigisemptyset(&retarget))
			break;
	}
}

void exit_signals(struct task_struct *tsk)
{
	int group_stop = 0;
	sigset_t unblocked;

	if (thread_group_empty(tsk) || signal_group_exit(tsk->signal)) {
		tsk->flags |= PF_EXITING;
		return;
	}

	{
		spin_irq_guard g(&tsk->sighand->siglock);
		/* From here complete_signal and the group stop pass it by. */
		tsk->flags |= PF_EXITING;
		if (signal_pending(tsk)) {
			siginitsetinv(&unblocked, tsk->blocked.sig[0]);
			retarget_shared_pending(tsk, &unblocked);
			if (unlikely(tsk->jobctl & JOB_STOP_PENDING) && task_participate_group_stop(tsk))
				group_stop = CLD_STOPPED;
		}
	}

	if (unlikely(group_stop)) {
		read_guard g(&tasklist_lock);
		do_notify_parent_cldstop(tsk, false, group_stop);
	}
}
