/*
 * Signals with thread groups of their own: a group is a handler table, a
 * group record, a user to charge and threads that are either records
 * only (never scheduled: they stay running, so wake-ups pass them by) or
 * real kernel threads that join the group for the test and leave it
 * before they end.
 */
#include <vtest.h>
#include <vemro/signal.h>
#include <vemro/sched/signal.h>
#include <vemro/sched/task.h>
#include <vemro/cred.h>
#include <vemro/capability.h>
#include <vemro/pid.h>
#include <vemro/string.h>
#include <vemro/errno.h>
#include "sched_test_helpers.h"

namespace {

struct sig_group {
	struct signal_struct sig;
	struct sighand_struct sighand;
	struct user_struct user;
	struct cred cred;
	struct task_struct threads[3];
	int nr_records;
};

/* A user handler as far as the kernel can tell: any address but 0, 1 and 3. */
const __sighandler_t user_handler = (__sighandler_t)0x400000;

/*
 * A fresh group whose user may queue @limit entries; every signal but
 * SIGKILL and SIGSTOP has @handler.
 */
void group_init(struct sig_group *g, unsigned long limit, __sighandler_t handler = user_handler)
{
	memset((void *)g, 0, sizeof(*g));
	refcount_set(&g->sig.sigcnt, 1);
	INIT_LIST_HEAD(&g->sig.thread_head);
	init_waitqueue_head(&g->sig.wait_chldexit);
	INIT_LIST_HEAD(&g->sig.shared_pending.list);
	INIT_HLIST_HEAD(&g->sig.multiprocess);
	/* The creator's process group and session (borrowed: the fixture ends first). */
	g->sig.pids[PIDTYPE_PGID] = task_pgrp(current);
	g->sig.pids[PIDTYPE_SID] = task_session(current);
	for (auto &r : g->sig.rlim)
		r = {RLIM_INFINITY, RLIM_INFINITY};
	g->sig.rlim[RLIMIT_SIGPENDING] = {limit, limit};
	spin_lock_init(&g->sighand.siglock);
	refcount_set(&g->sighand.count, 1);
	init_waitqueue_head(&g->sighand.signalfd_wqh);
	for (int sig = 1; sig <= _NSIG; sig++)
		if (!sig_kernel_only(sig))
			g->sighand.action[sig - 1].sa.sa_handler = handler;
	/* The group's own reference: the user is never freed. */
	refcount_set(&g->user.__count, 1);
	g->user.uid = KUIDT_INIT(1000);
	g->cred = *current_cred();
	g->cred.uid = g->cred.suid = g->cred.euid = KUIDT_INIT(1000);
	g->cred.user = &g->user;
}

void link_thread(struct sig_group *g, struct task_struct *t)
{
	struct task_struct *leader = g->sig.curr_target;

	t->signal = &g->sig;
	t->sighand = &g->sighand;
	INIT_LIST_HEAD(&t->thread_group);
	if (leader)
		list_add_tail(&t->thread_group, &leader->thread_group);
	else
		g->sig.curr_target = t;
	list_add_tail(&t->thread_node, &g->sig.thread_head);
	g->sig.nr_threads++;
}

/* A thread that exists as a record only. */
struct task_struct *add_record(struct sig_group *g)
{
	struct task_struct *t = &g->threads[g->nr_records];

	memset((void *)t, 0, sizeof(*t));
	t->state = TASK_RUNNING;
	t->pid = t->tgid = 90000 + g->nr_records++;
	strscpy(t->comm, "sigrecord", sizeof(t->comm));
	raw_spin_lock_init(&t->pi_lock);
	INIT_LIST_HEAD(&t->pending.list);
	t->real_cred = t->cred = &g->cred;
	t->group_leader = t->real_parent = t->parent = current;
	link_thread(g, t);
	return t;
}

/* What a real thread gives up while it is in a test group, and takes back. */
struct saved_records {
	struct signal_struct *signal;
	struct sighand_struct *sighand;
	struct list_head thread_node;
	struct list_head thread_group;
	const struct cred *real_cred, *cred;
	struct task_struct *real_parent, *parent;
	sigset_t blocked;
};

void join_group(struct sig_group *g, struct saved_records *s)
{
	struct task_struct *me = current;

	s->signal = me->signal;
	s->sighand = me->sighand;
	s->thread_node = me->thread_node;
	s->thread_group = me->thread_group;
	s->real_cred = me->real_cred;
	s->cred = me->cred;
	s->blocked = me->blocked;
	s->real_parent = me->real_parent;
	s->parent = me->parent;
	spin_irq_guard lock(&g->sighand.siglock);
	me->real_cred = me->cred = &g->cred;
	link_thread(g, me);
}

void leave_group(struct sig_group *g, struct saved_records *s)
{
	struct task_struct *me = current;

	{
		spin_irq_guard lock(&g->sighand.siglock);
		flush_sigqueue(&me->pending);
		me->jobctl = 0;
		clear_thread_flag(TF_SIGNAL_PENDING);
		list_del(&me->thread_node);
		list_del(&me->thread_group);
		g->sig.nr_threads--;
		if (g->sig.curr_target == me)
			g->sig.curr_target = nullptr;
	}
	me->signal = s->signal;
	me->sighand = s->sighand;
	me->thread_node = s->thread_node;
	me->thread_group = s->thread_group;
	me->real_cred = s->real_cred;
	me->cred = s->cred;
	me->blocked = s->blocked;
	me->real_parent = s->real_parent;
	me->parent = s->parent;
}

/* Empties every queue of the group (the records' entries go back to the cache). */
void group_flush(struct sig_group *g)
{
	spin_irq_guard lock(&g->sighand.siglock);
	for (int i = 0; i < g->nr_records; i++)
		flush_sigqueue(&g->threads[i].pending);
	flush_sigqueue(&g->sig.shared_pending);
}

struct kernel_siginfo queued_info(int sig, int code, int value)
{
	struct kernel_siginfo info;

	clear_siginfo(&info);
	info.si_signo = sig;
	info.si_code = code;
	info._sifields._rt._pid = 4242;
	info._sifields._rt._sigval.sival_int = value;
	return info;
}

int take(struct task_struct *t, struct kernel_siginfo *info)
{
	sigset_t none;

	sigemptyset(&none);
	spin_irq_guard lock(&t->sighand->siglock);
	return dequeue_signal(t, &none, info);
}

int queued(struct sigpending *p)
{
	int n = 0;
	struct sigqueue *q;

	list_for_each_entry(q, &p->list, list)
		n++;
	return n;
}

void set_handler(struct sig_group *g, int sig, __sighandler_t h)
{
	spin_irq_guard lock(&g->sighand.siglock);
	g->sighand.action[sig - 1].sa.sa_handler = h;
}

/* Lets other threads run until @t sleeps, at most a few hundred rounds; whether it does. */
bool wait_asleep(struct task_struct *t)
{
	for (int i = 0; i < 500; i++) {
		if (!__atomic_load_n(&t->on_rq, __ATOMIC_SEQ_CST))
			return true;
		schedule_timeout_uninterruptible(1);
	}
	return false;
}

/* Waits a while for @t to end; if it does not, lets it out through @escape so the test can fail and end. */
void finish(struct ktest_thread *t, bool *escape)
{
	for (int i = 0; i < 500 && !__atomic_load_n(&t->done, __ATOMIC_SEQ_CST); i++)
		schedule_timeout_uninterruptible(1);
	if (!__atomic_load_n(&t->done, __ATOMIC_SEQ_CST)) {
		__atomic_store_n(escape, true, __ATOMIC_SEQ_CST);
		wake_up_state(t->task, TASK_NORMAL | __TASK_STOPPED | TASK_WAKEKILL);
	}
	ktest_thread_join(t);
}

/* What a real thread in a test group shares with the test. */
struct member {
	struct sig_group *g;
	/* The parent it reports to while in the group, if not its own. */
	struct task_struct *parent;
	struct saved_records saved;
	bool joined;
	bool escape;
};

void member_enter(struct member *m)
{
	join_group(m->g, &m->saved);
	if (m->parent)
		current->real_parent = current->parent = m->parent;
	__atomic_store_n(&m->joined, true, __ATOMIC_SEQ_CST);
}

/* Sleeps in @state until a signal (a fatal one for a killable sleep) ends it, or the test lets it out. */
void member_sleep(struct member *m, long state)
{
	for (;;) {
		set_current_state(state);
		if (signal_pending_state(state, current) || READ_ONCE(m->escape))
			break;
		schedule();
	}
	__set_current_state(TASK_RUNNING);
}

/* Starts @fn as a member of @g; whether it joined and went to sleep. */
bool member_start(struct ktest_thread *t, struct member *m, struct sig_group *g, int (*fn)(void *),
		  const char *name)
{
	m->g = g;
	if (!ktest_thread_start(t, fn, m, name))
		panic("signal: cannot start a thread %s\n", name);
	while (!__atomic_load_n(&m->joined, __ATOMIC_SEQ_CST))
		schedule_timeout_uninterruptible(1);
	return wait_asleep(t->task);
}

} // namespace

VTEST(signal, standard_signals_merge_realtime_ones_queue_in_order_faults_go_first)
{
	static struct sig_group g;
	struct kernel_siginfo info;
	struct task_struct *t;

	group_init(&g, 100);
	t = add_record(&g);

	/* Two sends of one standard signal: one entry, the first record. */
	for (int value = 1; value <= 2; value++) {
		info = queued_info(SIGUSR1, SI_QUEUE, value);
		VEXPECT_EQ(0, send_sig_info(SIGUSR1, &info, t));
	}
	/* Three of a real-time one: three entries, in order. */
	for (int value = 1; value <= 3; value++) {
		info = queued_info(SIGRTMIN + 2, SI_QUEUE, value);
		VEXPECT_EQ(0, send_sig_info(SIGRTMIN + 2, &info, t));
	}
	VEXPECT_EQ(4, queued(&t->pending));
	VEXPECT_EQ(4, atomic_read(&g.user.sigpending));

	VEXPECT_EQ(SIGUSR1, take(t, &info));
	VEXPECT_EQ(1, info._sifields._rt._sigval.sival_int);
	VEXPECT_EQ(4242, info._sifields._rt._pid);
	for (int value = 1; value <= 3; value++) {
		VEXPECT_EQ(SIGRTMIN + 2, take(t, &info));
		VEXPECT_EQ(value, info._sifields._rt._sigval.sival_int);
		/* The bit stays while another entry is queued. */
		VEXPECT_EQ(value < 3, sigismember(&t->pending.signal, SIGRTMIN + 2));
	}
	VEXPECT_EQ(0, take(t, &info));
	VEXPECT_EQ(0, atomic_read(&g.user.sigpending));

	/* A fault's signal is taken before signals that came earlier. */
	info = queued_info(SIGRTMIN + 8, SI_QUEUE, 7);
	VEXPECT_EQ(0, send_sig_info(SIGRTMIN + 8, &info, t));
	VEXPECT_EQ(0, send_sig(SIGUSR1, t, 0));
	VEXPECT_EQ(0, send_sig_fault(SIGSEGV, 1, (void __user *)0x1234, t));
	VEXPECT_EQ(SIGSEGV, take(t, &info));
	VEXPECT_EQ(1, info.si_code);
	VEXPECT_EQ((void __user *)0x1234, info._sifields._sigfault._addr);
	VEXPECT_EQ(SIGUSR1, take(t, &info));
	/* A plain kill's record names the sender. */
	VEXPECT_EQ(SI_USER, info.si_code);
	VEXPECT_EQ(task_tgid_vnr(current), info._sifields._kill._pid);
	VEXPECT_EQ(SIGRTMIN + 8, take(t, &info));

	/* Numbers past 64 are refused before anything is queued. */
	VEXPECT_EQ(-EINVAL, send_sig(_NSIG + 1, t, 1));
	VEXPECT_TRUE(sigisemptyset(&t->pending.signal));
	group_flush(&g);
}

VTEST(signal, the_pending_limit_drops_records_and_refuses_queued_realtime_signals)
{
	static struct sig_group g;
	struct kernel_siginfo info;
	struct task_struct *t;

	group_init(&g, 2);
	t = add_record(&g);

	for (int value = 1; value <= 2; value++) {
		info = queued_info(SIGRTMIN + 8, SI_QUEUE, value);
		VEXPECT_EQ(0, send_sig_info(SIGRTMIN + 8, &info, t));
	}
	VEXPECT_EQ(2, atomic_read(&g.user.sigpending));

	/* Over the limit: a queued real-time record is refused and leaves no trace. */
	info = queued_info(SIGRTMIN + 9, SI_QUEUE, 3);
	VEXPECT_EQ(-EAGAIN, send_sig_info(SIGRTMIN + 9, &info, t));
	VEXPECT_FALSE(sigismember(&t->pending.signal, SIGRTMIN + 9));
	VEXPECT_EQ(2, atomic_read(&g.user.sigpending));

	/* A plain kill of it, and a standard signal whatever its record, arrive without a record. */
	VEXPECT_EQ(0, send_sig(SIGRTMIN + 9, t, 0));
	info = queued_info(SIGUSR2, SI_QUEUE, 4);
	VEXPECT_EQ(0, send_sig_info(SIGUSR2, &info, t));
	VEXPECT_EQ(2, queued(&t->pending));
	VEXPECT_EQ(2, atomic_read(&g.user.sigpending));

	VEXPECT_EQ(SIGUSR2, take(t, &info));
	VEXPECT_EQ(SI_USER, info.si_code);
	VEXPECT_EQ(0, info._sifields._kill._pid);
	VEXPECT_EQ(0u, info._sifields._kill._uid);
	VEXPECT_EQ(SIGRTMIN + 8, take(t, &info));
	VEXPECT_EQ(SIGRTMIN + 8, take(t, &info));
	VEXPECT_EQ(SIGRTMIN + 9, take(t, &info));
	VEXPECT_EQ(SI_USER, info.si_code);
	VEXPECT_EQ(0, info._sifields._kill._pid);
	VEXPECT_EQ(0, atomic_read(&g.user.sigpending));
	group_flush(&g);
}

VTEST(signal, siginfo_layout_follows_the_signal_and_code)
{
	static const struct {
		int sig, code;
		enum siginfo_layout layout;
		bool known;
	} cases[] = {
		{SIGILL, 11, SIL_FAULT, true},
		{SIGILL, 12, SIL_KILL, false},
		{SIGTRAP, 5, SIL_FAULT, true},
		{SIGTRAP, 6, SIL_POLL, true},
		{SIGBUS, 3, SIL_FAULT, true},
		{SIGBUS, BUS_MCEERR_AR, SIL_FAULT_MCEERR, true},
		{SIGBUS, BUS_MCEERR_AO, SIL_FAULT_MCEERR, true},
		{SIGFPE, 15, SIL_FAULT, true},
		{SIGSEGV, SEGV_BNDERR, SIL_FAULT_BNDERR, true},
		{SIGSEGV, SEGV_PKUERR, SIL_FAULT_PKUERR, true},
		{SIGSEGV, 7, SIL_FAULT, true},
		{SIGSEGV, 8, SIL_KILL, false},
		{SIGCHLD, CLD_CONTINUED, SIL_CHLD, true},
		{SIGPOLL, 6, SIL_POLL, true},
		{SIGSYS, 1, SIL_SYS, true},
		{SIGSYS, 2, SIL_POLL, true},
		{SIGUSR1, 3, SIL_POLL, true},
		{SIGUSR1, 7, SIL_KILL, false},
		{SIGRTMIN, 1, SIL_POLL, true},
		{SIGKILL, SI_USER, SIL_KILL, true},
		{SIGKILL, SIC_KERNEL, SIL_KILL, true},
		{SIGKILL, 0x81, SIL_KILL, false},
		{SIGALRM, SI_TIMER, SIL_TIMER, true},
		{SIGIO, SIC_SIGIO, SIL_POLL, true},
		{SIGRTMIN, SI_QUEUE, SIL_RT, true},
		{SIGUSR1, SIC_TKILL, SIL_RT, true},
		{SIGUSR1, SIC_DETHREAD, SIL_RT, true},
		{SIGUSR1, -8, SIL_RT, false},
		{SIGUSR1, SIC_ASYNCNL, SIL_RT, true},
	};

	for (const auto &c : cases) {
		VEXPECT_EQ(c.layout, siginfo_layout(c.sig, c.code)) << "signal " << c.sig << " code " << c.code;
		VEXPECT_EQ(c.known, known_siginfo_layout(c.sig, c.code)) << "signal " << c.sig << " code " << c.code;
	}
}

namespace {

struct flag_arg {
	struct member m;
	bool blocked_flag, after_unblock_flag, after_take_flag, ignored_blocked_queued, ignored_dropped;
	bool shared_flag, shared_cleared;
	int taken, shared_taken;
};

int flag_thread(void *data)
{
	struct flag_arg *a = (struct flag_arg *)data;
	struct kernel_siginfo info;

	member_enter(&a->m);
	{
		spin_irq_guard lock(&current->sighand->siglock);
		sigaddset(&current->blocked, SIGUSR1);
		sigaddset(&current->blocked, SIGUSR2);
	}
	send_sig(SIGUSR1, current, 1);
	/* Blocked: pending, but the flag stays clear. */
	a->blocked_flag = signal_pending(current) || recalc_sigpending_tsk(current);

	/* A blocked signal that is ignored is still queued; once unblocked it is dropped at send. */
	set_handler(a->m.g, SIGUSR2, SIG_IGN);
	do_send_sig_info(SIGUSR2, SENDINFO_PRIV, current, PIDTYPE_TGID);
	a->ignored_blocked_queued = sigismember(&current->signal->shared_pending.signal, SIGUSR2);

	{
		spin_irq_guard lock(&current->sighand->siglock);
		sigdelset(&current->blocked, SIGUSR1);
		recalc_sigpending();
		a->after_unblock_flag = signal_pending(current);
		a->taken = dequeue_signal(current, &current->blocked, &info);
		a->after_take_flag = signal_pending(current);
		sigdelset(&current->blocked, SIGUSR2);
		flush_sigqueue(&current->signal->shared_pending);
	}
	do_send_sig_info(SIGUSR2, SENDINFO_PRIV, current, PIDTYPE_TGID);
	a->ignored_dropped = !sigismember(&current->signal->shared_pending.signal, SIGUSR2) && !signal_pending(current);

	/* The group's queue: the flag is set for it too, and cleared once taken. */
	do_send_sig_info(SIGHUP, SENDINFO_PRIV, current, PIDTYPE_TGID);
	a->shared_flag = signal_pending(current);
	{
		spin_irq_guard lock(&current->sighand->siglock);
		a->shared_taken = dequeue_signal(current, &current->blocked, &info);
	}
	a->shared_cleared = !signal_pending(current);
	leave_group(a->m.g, &a->m.saved);
	return 0;
}

} // namespace

VTEST(signal, blocked_signals_stay_pending_and_the_flag_follows_the_mask)
{
	static struct sig_group g;
	static struct flag_arg a;
	struct ktest_thread t;

	group_init(&g, 100);
	a = {};
	member_start(&t, &a.m, &g, flag_thread, "sigflags");
	ktest_thread_join(&t);

	VEXPECT_FALSE(a.blocked_flag);
	VEXPECT_TRUE(a.after_unblock_flag);
	VEXPECT_EQ(SIGUSR1, a.taken);
	VEXPECT_FALSE(a.after_take_flag);
	VEXPECT_TRUE(a.ignored_blocked_queued);
	VEXPECT_TRUE(a.ignored_dropped);
	VEXPECT_TRUE(a.shared_flag);
	VEXPECT_EQ(SIGHUP, a.shared_taken);
	VEXPECT_TRUE(a.shared_cleared);
	VEXPECT_EQ(0, atomic_read(&g.user.sigpending));
}

VTEST(signal, a_fatal_signal_kills_the_whole_group_when_it_is_sent)
{
	static const struct {
		int sig;
		bool handled;
		bool kills;
	} cases[] = {
		{SIGKILL, false, true},
		{SIGTERM, false, true},
		{SIGRTMIN + 4, false, true},
		/* A core dump is left to the thread that takes it. */
		{SIGQUIT, false, false},
		{SIGTERM, true, false},
		{SIGCHLD, false, false},
	};
	static struct sig_group g;

	for (const auto &c : cases) {
		struct task_struct *t[3];

		group_init(&g, 100, SIG_DFL);
		for (auto &p : t)
			p = add_record(&g);
		/* Every thread blocks all it can: only SIGKILL gets through, to all of them. */
		if (c.sig == SIGKILL)
			for (auto p : t)
				siginitsetinv(&p->blocked, SIG_KERNEL_ONLY_MASK);
		/* A stop in progress is cancelled by the kill. */
		g.sig.flags = GRP_STOPPED;
		t[1]->jobctl = JOB_STOP_PENDING | JOB_STOP_CONSUME | SIGTSTP;
		if (c.handled)
			set_handler(&g, c.sig, user_handler);

		VEXPECT_EQ(0, group_send_sig_info(c.sig, SENDINFO_PRIV, t[0], PIDTYPE_TGID)) << "signal " << c.sig;
		if (c.kills) {
			VEXPECT_EQ((unsigned)GRP_EXITING, g.sig.flags) << "signal " << c.sig;
			VEXPECT_EQ(c.sig, g.sig.group_exit_code);
			for (auto p : t) {
				VEXPECT_TRUE(__fatal_signal_pending(p)) << "signal " << c.sig;
				VEXPECT_TRUE(signal_pending(p));
				VEXPECT_EQ(0UL, p->jobctl & JOB_PENDING_MASK);
			}
		} else {
			VEXPECT_EQ((unsigned)GRP_STOPPED, g.sig.flags) << "signal " << c.sig;
			for (auto p : t)
				VEXPECT_FALSE(__fatal_signal_pending(p)) << "signal " << c.sig;
		}
		group_flush(&g);
	}
}

namespace {

struct sleeper_arg {
	struct member m;
	bool woke_fatal;
};

int killable_sleeper(void *data)
{
	struct sleeper_arg *a = (struct sleeper_arg *)data;

	member_enter(&a->m);
	member_sleep(&a->m, TASK_KILLABLE);
	a->woke_fatal = fatal_signal_pending(current);
	leave_group(a->m.g, &a->m.saved);
	return 0;
}

} // namespace

VTEST(signal, a_group_kill_wakes_a_killable_sleeper)
{
	static struct sig_group g;
	static struct sleeper_arg a;
	struct ktest_thread t;
	struct task_struct *other;

	group_init(&g, 100);
	other = add_record(&g);
	a = {};
	bool slept = member_start(&t, &a.m, &g, killable_sleeper, "sigsleeper");
	VEXPECT_TRUE(slept);

	/* Sent to the other thread of the group: the kill reaches the sleeper too. */
	VEXPECT_EQ(0, do_send_sig_info(SIGKILL, SENDINFO_PRIV, other, PIDTYPE_TGID));
	finish(&t, &a.m.escape);
	VEXPECT_TRUE(a.woke_fatal);
	VEXPECT_EQ((unsigned)GRP_EXITING, g.sig.flags);
	group_flush(&g);
}

VTEST(signal, stop_and_continue_signals_cancel_each_other_when_sent)
{
	static struct sig_group g;
	struct task_struct *a, *b;

	/* A stop signal removes a pending SIGCONT from every queue of the group. */
	group_init(&g, 100, SIG_DFL);
	a = add_record(&g);
	b = add_record(&g);
	sigaddset(&a->blocked, SIGCONT);
	VEXPECT_EQ(0, send_sig(SIGCONT, a, 1));
	VEXPECT_EQ(0, do_send_sig_info(SIGCONT, SENDINFO_PRIV, a, PIDTYPE_TGID));
	VEXPECT_TRUE(sigismember(&a->pending.signal, SIGCONT));
	VEXPECT_TRUE(sigismember(&g.sig.shared_pending.signal, SIGCONT));
	VEXPECT_EQ(0, send_sig(SIGTSTP, b, 1));
	VEXPECT_FALSE(sigismember(&a->pending.signal, SIGCONT));
	VEXPECT_FALSE(sigismember(&g.sig.shared_pending.signal, SIGCONT));
	VEXPECT_EQ(0, queued(&a->pending));
	VEXPECT_TRUE(sigismember(&b->pending.signal, SIGTSTP));

	/* SIGCONT to a stopped group: stops flushed, the continue owed to the parent, itself dropped. */
	VEXPECT_EQ(0, do_send_sig_info(SIGSTOP, SENDINFO_PRIV, b, PIDTYPE_TGID));
	g.sig.flags = GRP_STOPPED;
	g.sig.group_exit_code = SIGTSTP;
	a->jobctl = JOB_STOP_PENDING | JOB_STOP_CONSUME | JOB_STOP_DEQUEUED | SIGTSTP;
	VEXPECT_EQ(0, do_send_sig_info(SIGCONT, SENDINFO_PRIV, b, PIDTYPE_TGID));
	VEXPECT_FALSE(sigismember(&b->pending.signal, SIGTSTP));
	VEXPECT_FALSE(sigismember(&g.sig.shared_pending.signal, SIGSTOP));
	VEXPECT_EQ(0UL, a->jobctl & (JOB_STOP_PENDING | JOB_STOP_CONSUME | JOB_STOP_DEQUEUED));
	VEXPECT_EQ((unsigned)(GRP_CONTINUED | GRP_NOTIFY_CONTINUED), g.sig.flags);
	VEXPECT_EQ(0, g.sig.group_exit_code);
	VEXPECT_FALSE(sigismember(&g.sig.shared_pending.signal, SIGCONT));
	VEXPECT_FALSE(sigismember(&b->pending.signal, SIGCONT));

	/* A stop still in progress: the parent is told it completed and is undone. */
	g.sig.flags = 0;
	g.sig.group_stop_count = 1;
	VEXPECT_EQ(0, do_send_sig_info(SIGCONT, SENDINFO_PRIV, b, PIDTYPE_TGID));
	VEXPECT_EQ((unsigned)(GRP_CONTINUED | GRP_NOTIFY_STOPPED), g.sig.flags);
	VEXPECT_EQ(0, g.sig.group_stop_count);

	/* Neither stopped nor stopping: nothing is recorded. */
	g.sig.flags = 0;
	VEXPECT_EQ(0, do_send_sig_info(SIGCONT, SENDINFO_PRIV, b, PIDTYPE_TGID));
	VEXPECT_EQ(0u, g.sig.flags);
	group_flush(&g);
}

namespace {

struct stop_arg {
	struct member m;
	bool handled;
	int sig;
};

int stopping_thread(void *data)
{
	struct stop_arg *a = (struct stop_arg *)data;
	struct ksignal ks;

	member_enter(&a->m);
	member_sleep(&a->m, TASK_INTERRUPTIBLE);
	/* Takes the SIGSTOP, stops, and after SIGCONT finds nothing more. */
	a->handled = get_signal(&ks);
	a->sig = ks.sig;
	leave_group(a->m.g, &a->m.saved);
	return 0;
}

} // namespace

VTEST(signal, a_group_stop_completes_and_sigcont_wakes_the_stopped_thread)
{
	static struct sig_group g;
	static struct stop_arg a;
	struct ktest_thread t;

	group_init(&g, 100, SIG_DFL);
	a = {};
	bool slept = member_start(&t, &a.m, &g, stopping_thread, "sigstop");
	VEXPECT_TRUE(slept);
	/* It wakes, takes the stop and stops the group: itself, its only thread. */
	VEXPECT_EQ(0, send_sig(SIGSTOP, t.task, 1));
	slept = wait_asleep(t.task);
	VEXPECT_TRUE(slept);
	VEXPECT_EQ((long)TASK_STOPPED, __atomic_load_n(&t.task->state, __ATOMIC_SEQ_CST));
	VEXPECT_EQ((unsigned)GRP_STOPPED, g.sig.flags);
	VEXPECT_EQ(SIGSTOP, g.sig.group_exit_code);

	VEXPECT_EQ(0, do_send_sig_info(SIGCONT, SENDINFO_PRIV, t.task, PIDTYPE_TGID));
	finish(&t, &a.m.escape);
	VEXPECT_FALSE(a.handled);
	VEXPECT_EQ(0, a.sig);
	/* Woken, it reported the continue on its way. */
	VEXPECT_EQ((unsigned)GRP_CONTINUED, g.sig.flags);
}

namespace {

struct kthread_arg {
	struct member m;
	int taken;
	bool pending_after;
};

int allowing_thread(void *data)
{
	struct kthread_arg *a = (struct kthread_arg *)data;

	member_enter(&a->m);
	/* As a kernel thread starts: every signal ignored, then the one it takes. */
	ignore_signals(current);
	allow_signal(SIGTERM);
	member_sleep(&a->m, TASK_INTERRUPTIBLE);
	a->taken = kernel_dequeue_signal();
	a->pending_after = signal_pending(current);
	leave_group(a->m.g, &a->m.saved);
	return 0;
}

} // namespace

VTEST(signal, a_kernel_thread_takes_only_the_signals_it_allowed_from_the_kernel)
{
	static struct sig_group g;
	static struct kthread_arg a;
	struct ktest_thread t;

	group_init(&g, 100);
	a = {};
	bool slept = member_start(&t, &a.m, &g, allowing_thread, "sigallow");
	VEXPECT_TRUE(slept);

	/* Ignored, and a plain kill of the allowed one: dropped, the thread sleeps on. */
	VEXPECT_EQ(0, send_sig(SIGUSR1, t.task, 1));
	VEXPECT_EQ(0, send_sig(SIGTERM, t.task, 0));
	VEXPECT_TRUE(sigisemptyset(&t.task->pending.signal));
	VEXPECT_FALSE(signal_pending(t.task));
	VEXPECT_FALSE(__atomic_load_n(&t.task->on_rq, __ATOMIC_SEQ_CST));

	/* From the kernel: taken, and not fatal to the group. */
	VEXPECT_EQ(0, send_sig(SIGTERM, t.task, 1));
	finish(&t, &a.m.escape);
	VEXPECT_EQ(SIGTERM, a.taken);
	VEXPECT_FALSE(a.pending_after);
	VEXPECT_EQ(0u, g.sig.flags);
}

namespace {

struct family {
	struct sig_group parent, child;
	struct task_struct *p, *c;
};

void family_init(struct family *f)
{
	group_init(&f->parent, 100);
	group_init(&f->child, 100);
	f->p = add_record(&f->parent);
	f->c = add_record(&f->child);
	f->c->parent = f->c->real_parent = f->p;
	f->c->group_leader = f->c;
	f->c->exit_state = EXIT_ZOMBIE;
	f->c->exit_signal = SIGCHLD;
}

} // namespace

VTEST(signal, an_exiting_child_reports_to_its_parent)
{
	static const struct {
		int exit_code;
		__sighandler_t handler;
		unsigned long flags;
		int sig;
		bool exec;
		bool autoreap;
		int sent;
		int code, status;
	} cases[] = {
		{3 << 8, SIG_DFL, 0, SIGCHLD, false, false, SIGCHLD, CLD_EXITED, 3},
		{SIGKILL, SIG_DFL, 0, SIGCHLD, false, false, SIGCHLD, CLD_KILLED, SIGKILL},
		{0x80 | SIGSEGV, user_handler, 0, SIGCHLD, false, false, SIGCHLD, CLD_DUMPED, SIGSEGV},
		/* The parent does not wait: released at once, and told only without SIG_IGN. */
		{0, SIG_IGN, 0, SIGCHLD, false, true, 0, 0, 0},
		{0, user_handler, SA_NOCLDWAIT, SIGCHLD, false, true, SIGCHLD, CLD_EXITED, 0},
		/* Another exit signal, kept; turned to SIGCHLD after the parent ran a new program. */
		{0, SIG_DFL, 0, SIGUSR1, false, false, SIGUSR1, CLD_EXITED, 0},
		{0, SIG_DFL, 0, SIGUSR1, true, false, SIGCHLD, CLD_EXITED, 0},
	};
	static struct family f;

	for (const auto &c : cases) {
		struct kernel_siginfo info;
		bool autoreap;

		family_init(&f);
		f.c->exit_code = c.exit_code;
		if (c.exec)
			f.p->self_exec_id = f.c->parent_exec_id + 1;
		f.parent.sighand.action[SIGCHLD - 1].sa.sa_handler = c.handler;
		f.parent.sighand.action[SIGCHLD - 1].sa.sa_flags = c.flags;
		/* SIGCHLD is ignored by default: block it so that it stays to be looked at. */
		sigaddset(&f.p->blocked, SIGCHLD);
		{
			read_guard lock(&tasklist_lock);
			autoreap = do_notify_parent(f.c, c.sig);
		}
		VEXPECT_EQ(c.autoreap, autoreap) << "exit code " << c.exit_code;
		if (!c.sent) {
			VEXPECT_TRUE(sigisemptyset(&f.parent.sig.shared_pending.signal)) << "exit code " << c.exit_code;
		} else {
			sigset_t none;

			sigemptyset(&none);
			spin_lock_irq(&f.parent.sighand.siglock);
			int sig = dequeue_signal(f.p, &none, &info);
			spin_unlock_irq(&f.parent.sighand.siglock);
			VEXPECT_EQ(c.sent, sig) << "exit code " << c.exit_code;
			VEXPECT_EQ(c.code, info.si_code) << "exit code " << c.exit_code;
			VEXPECT_EQ(c.status, info._sifields._sigchld._status) << "exit code " << c.exit_code;
			VEXPECT_EQ(task_pid_vnr(f.c), info._sifields._sigchld._pid);
			VEXPECT_EQ(1000u, info._sifields._sigchld._uid);
		}
		group_flush(&f.parent);
	}
}

namespace {

struct getsig_arg {
	struct member m;
	int phase;
	bool first, second, third;
	int first_sig, second_sig, third_sig;
	__sighandler_t first_handler, usr1_after;
};

int getsig_thread(void *data)
{
	struct getsig_arg *a = (struct getsig_arg *)data;
	struct ksignal ks;

	member_enter(&a->m);
	{
		spin_irq_guard lock(&current->sighand->siglock);
		sigaddset(&current->blocked, SIGURG);
		sigaddset(&current->blocked, SIGUSR2);
	}
	member_sleep(&a->m, TASK_INTERRUPTIBLE);

	/* Queued while blocked; by now one is ignored and one ignored by default. */
	set_handler(a->m.g, SIGUSR2, SIG_IGN);
	{
		spin_irq_guard lock(&current->sighand->siglock);
		sigdelset(&current->blocked, SIGURG);
		sigdelset(&current->blocked, SIGUSR2);
		recalc_sigpending();
	}
	a->first = get_signal(&ks);
	a->first_sig = ks.sig;
	a->first_handler = ks.ka.sa.sa_handler;
	a->usr1_after = current->sighand->action[SIGUSR1 - 1].sa.sa_handler;
	a->second = get_signal(&ks);
	a->second_sig = ks.sig;

	__atomic_store_n(&a->phase, 1, __ATOMIC_SEQ_CST);
	member_sleep(&a->m, TASK_INTERRUPTIBLE);
	/* A stop signal: it stops here until SIGCONT, reports both, and finds nothing else. */
	a->third = get_signal(&ks);
	a->third_sig = ks.sig;
	leave_group(a->m.g, &a->m.saved);
	return 0;
}

/* The SIGCHLD record queued for @p (0 when none). */
int take_sigchld(struct task_struct *p, struct kernel_siginfo *info)
{
	sigset_t others;

	siginitsetinv(&others, sigmask(SIGCHLD));
	spin_irq_guard lock(&p->sighand->siglock);
	return dequeue_signal(p, &others, info);
}

} // namespace

VTEST(signal, get_signal_runs_the_handler_skips_the_ignored_stops_and_reports)
{
	static struct sig_group g, parent;
	static struct getsig_arg a;
	struct kernel_siginfo info;
	struct ktest_thread t;
	pid_t pid;

	group_init(&g, 100, SIG_DFL);
	group_init(&parent, 100);
	a = {};
	a.m.parent = add_record(&parent);
	g.sighand.action[SIGUSR1 - 1].sa.sa_handler = user_handler;
	g.sighand.action[SIGUSR1 - 1].sa.sa_flags = SA_RESETHAND;
	g.sighand.action[SIGUSR2 - 1].sa.sa_handler = user_handler;
	bool slept = member_start(&t, &a.m, &g, getsig_thread, "siggetsig");
	VEXPECT_TRUE(slept);
	pid = t.task->pid;

	VEXPECT_EQ(0, send_sig(SIGURG, t.task, 1));
	VEXPECT_EQ(0, send_sig(SIGUSR2, t.task, 1));
	VEXPECT_EQ(0, send_sig(SIGUSR1, t.task, 1));
	while (!__atomic_load_n(&a.phase, __ATOMIC_SEQ_CST) && !t.done)
		schedule_timeout_uninterruptible(1);
	slept = wait_asleep(t.task);
	VEXPECT_TRUE(slept);

	/*
	 * SIGSTOP: the kernel threads' process group is orphaned, which
	 * drops the terminal stop signals instead.
	 */
	VEXPECT_EQ(0, send_sig(SIGSTOP, t.task, 1));
	slept = wait_asleep(t.task);
	VEXPECT_TRUE(slept);
	VEXPECT_EQ((long)TASK_STOPPED, __atomic_load_n(&t.task->state, __ATOMIC_SEQ_CST));
	VEXPECT_EQ((unsigned)GRP_STOPPED, g.sig.flags);
	VEXPECT_EQ(SIGCHLD, take_sigchld(a.m.parent, &info));
	VEXPECT_EQ(CLD_STOPPED, info.si_code);
	VEXPECT_EQ(SIGSTOP, info._sifields._sigchld._status);
	VEXPECT_EQ(pid, info._sifields._sigchld._pid);

	VEXPECT_EQ(0, do_send_sig_info(SIGCONT, SENDINFO_PRIV, t.task, PIDTYPE_TGID));
	finish(&t, &a.m.escape);

	VEXPECT_TRUE(a.first);
	VEXPECT_EQ(SIGUSR1, a.first_sig);
	VEXPECT_EQ(user_handler, a.first_handler);
	VEXPECT_EQ(SIG_DFL, a.usr1_after);
	VEXPECT_FALSE(a.second);
	VEXPECT_EQ(0, a.second_sig);
	VEXPECT_FALSE(a.third);
	VEXPECT_EQ(0, a.third_sig);
	/* The continue was reported once, by the thread that passed first. */
	VEXPECT_EQ((unsigned)GRP_CONTINUED, g.sig.flags);
	VEXPECT_EQ(SIGCHLD, take_sigchld(a.m.parent, &info));
	VEXPECT_EQ(CLD_CONTINUED, info.si_code);
	VEXPECT_EQ(SIGCONT, info._sifields._sigchld._status);
	VEXPECT_EQ(0, take_sigchld(a.m.parent, &info));
	group_flush(&parent);
}

namespace {

struct sync_arg {
	struct member m;
	int order[3];
	bool segv_still_pending;
};

int sync_thread(void *data)
{
	struct sync_arg *a = (struct sync_arg *)data;
	struct ksignal ks;

	member_enter(&a->m);
	/* As a process: its signals carry their records. */
	current->flags &= ~PF_KTHREAD;
	{
		spin_irq_guard lock(&current->sighand->siglock);
		sigaddset(&current->blocked, SIGSEGV);
	}
	member_sleep(&a->m, TASK_INTERRUPTIBLE);
	for (int &sig : a->order)
		sig = get_signal(&ks) ? ks.sig : 0;
	a->segv_still_pending = sigismember(&current->pending.signal, SIGSEGV);
	current->flags |= PF_KTHREAD;
	leave_group(a->m.g, &a->m.saved);
	return 0;
}

} // namespace

VTEST(signal, a_fault_goes_before_earlier_signals_unless_it_is_blocked)
{
	static struct sig_group g;
	static struct sync_arg a;
	struct kernel_siginfo info;
	struct ktest_thread t;

	group_init(&g, 100);
	a = {};
	bool slept = member_start(&t, &a.m, &g, sync_thread, "sigsync");
	VEXPECT_TRUE(slept);

	info = queued_info(SIGRTMIN, SI_QUEUE, 1);
	VEXPECT_EQ(0, send_sig_info(SIGRTMIN, &info, t.task));
	VEXPECT_EQ(0, send_sig_fault(SIGSEGV, 1, nullptr, t.task));
	VEXPECT_EQ(0, send_sig_fault(SIGBUS, 2, nullptr, t.task));
	finish(&t, &a.m.escape);

	VEXPECT_EQ(SIGBUS, a.order[0]);
	VEXPECT_EQ(SIGRTMIN, a.order[1]);
	VEXPECT_EQ(0, a.order[2]);
	VEXPECT_TRUE(a.segv_still_pending);
	VEXPECT_EQ(0, atomic_read(&g.user.sigpending));
}

VTEST(signal, signals_to_several_processes_reach_the_forks_in_progress)
{
	static struct sig_group g;
	struct multiprocess_signals fork_in_progress;
	struct task_struct *t;

	group_init(&g, 100, SIG_DFL);
	t = add_record(&g);
	sigemptyset(&fork_in_progress.signal);
	hlist_add_head(&fork_in_progress.node, &g.sig.multiprocess);

	/* To this group alone: the fork does not see it. */
	VEXPECT_EQ(0, do_send_sig_info(SIGTSTP, SENDINFO_PRIV, t, PIDTYPE_TGID));
	VEXPECT_TRUE(sigisemptyset(&fork_in_progress.signal));
	/* To a process group: it does, and a continue replaces the stop there too. */
	VEXPECT_EQ(0, do_send_sig_info(SIGSTOP, SENDINFO_PRIV, t, PIDTYPE_PGID));
	VEXPECT_TRUE(sigismember(&fork_in_progress.signal, SIGSTOP));
	sigaddset(&t->blocked, SIGCONT);
	VEXPECT_EQ(0, do_send_sig_info(SIGCONT, SENDINFO_PRIV, t, PIDTYPE_SID));
	VEXPECT_FALSE(sigismember(&fork_in_progress.signal, SIGSTOP));
	VEXPECT_TRUE(sigismember(&fork_in_progress.signal, SIGCONT));
	VEXPECT_EQ(0, do_send_sig_info(SIGTTIN, SENDINFO_PRIV, t, PIDTYPE_MAX));
	VEXPECT_FALSE(sigismember(&fork_in_progress.signal, SIGCONT));
	VEXPECT_TRUE(sigismember(&fork_in_progress.signal, SIGTTIN));
	hlist_del(&fork_in_progress.node);
	group_flush(&g);
}

VTEST(signal, only_a_sender_of_the_same_user_or_with_the_capability_may_signal)
{
	static const struct {
		uid_t sender, target;
		bool may_kill;
		int sig;
		struct kernel_siginfo *info;
		int result;
	} cases[] = {
		{3000, 1000, false, SIGUSR1, SENDINFO_NONE, -EPERM},
		{3000, 3000, false, SIGUSR1, SENDINFO_NONE, 0},
		{3000, 1000, true, SIGUSR1, SENDINFO_NONE, 0},
		/* Continue from another user: allowed when the target has no session (or shares the sender's). */
		{3000, 1000, false, SIGCONT, SENDINFO_NONE, 0},
		/* Kernel-generated: no check. */
		{3000, 1000, false, SIGUSR1, SENDINFO_PRIV, 0},
		/* The null signal probes the permission alone. */
		{3000, 1000, false, 0, SENDINFO_NONE, -EPERM},
		{3000, 3000, false, 0, SENDINFO_NONE, 0},
		{3000, 1000, true, _NSIG + 1, SENDINFO_PRIV, -EINVAL},
	};
	static struct sig_group g;

	for (const auto &c : cases) {
		struct task_struct *t;
		struct cred *as;

		group_init(&g, 100);
		g.cred.uid = g.cred.suid = g.cred.euid = KUIDT_INIT(c.target);
		t = add_record(&g);
		as = prepare_creds();
		VASSERT_TRUE(as != nullptr);
		as->uid = as->suid = as->euid = KUIDT_INIT(c.sender);
		as->cap_effective = CAP_EMPTY_SET;
		if (c.may_kill)
			cap_raise(as->cap_effective, CAP_KILL);
		const struct cred *saved = override_creds(as);
		int ret = group_send_sig_info(c.sig, c.info, t, PIDTYPE_TGID);
		revert_creds(saved);
		put_cred(as);

		VEXPECT_EQ(c.result, ret) << "uid " << c.sender << " to " << c.target << ", signal " << c.sig;
		bool numbered = c.sig > 0 && c.sig <= _NSIG;
		bool queued = numbered && sigismember(&g.sig.shared_pending.signal, c.sig);
		VEXPECT_EQ(numbered && c.result == 0, queued) << "uid " << c.sender << " to " << c.target << ", signal " << c.sig;
		group_flush(&g);
	}
}
