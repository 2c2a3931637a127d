/* There are no tasks and no user mode yet: no fault can be a user task's to be signalled. */
#include <vemro/signal.h>
#include <vemro/kernel.h>
#include <vemro/errno.h>
#include <vemro/sched.h>

__stub void force_sig(int sig)
{
	panic("signal %d raised without a task", sig);
}

__stub void force_sig_fault(int sig, int code, void __user *addr)
{
	panic("signal %d (code %d, address %p) raised without a task", sig, code, addr);
}

/*
 * What task exit and creation need of signals, until the queues and
 * delivery exist: the parent is woken, and a child is released at once
 * when the parent's SIGCHLD is ignored or asks not to wait. No signal is
 * queued.
 */
#include <vemro/sched/task.h>
#include <vemro/sched/signal.h>
#include <vemro/pid.h>

#define STUB_SIG_IGN ((__sighandler_t)1)
#define STUB_SA_NOCLDWAIT 0x2UL

__stub bool do_notify_parent(struct task_struct *tsk, int sig)
{
	struct sighand_struct *psig = tsk->parent->sighand;
	bool autoreap = false;

	wake_up_all(&tsk->thread_pid->wait_pidfd);
	if (!tsk->ptrace && sig == SIGCHLD) {
		spin_irqsave_guard guard(&psig->siglock);
		const struct k_sigaction *ka = &psig->action[SIGCHLD - 1];

		autoreap = ka->sa.sa_handler == STUB_SIG_IGN || (ka->sa.sa_flags & STUB_SA_NOCLDWAIT);
	}
	__wake_up_parent(tsk, tsk->parent);
	return autoreap;
}

__stub void exit_signals(struct task_struct *tsk)
{
	tsk->flags |= PF_EXITING;
}

__stub void flush_signal_handlers(struct task_struct *t, int force_default)
{
	struct k_sigaction *ka = &t->sighand->action[0];

	for (int i = _NSIG; i != 0; i--, ka++) {
		if (force_default || ka->sa.sa_handler != STUB_SIG_IGN)
			ka->sa.sa_handler = nullptr;
		ka->sa.sa_flags = 0;
		ka->sa.sa_mask.sig[0] = 0;
	}
}

__stub void task_join_group_stop(struct task_struct *task)
{
}

__stub int zap_other_threads(struct task_struct *p)
{
	struct task_struct *t = p;
	int count = 0;

	while_each_thread(p, t) {
		count++;
		if (t->exit_state)
			continue;
		t->pending_signals |= SIGKILL_BIT;
		set_tsk_thread_flag(t, TF_SIGNAL_PENDING);
		wake_up_state(t, TASK_WAKEKILL | TASK_INTERRUPTIBLE);
	}
	return count;
}

__stub int __group_send_sig_info(int sig, struct kernel_siginfo *info, struct task_struct *p)
{
	return 0;
}

__stub void flush_sigqueue(struct sigpending *queue)
{
	queue->signal.sig[0] = 0;
}

/* The pending mask stands in for the queues: enough for a kill to end a killable sleep. */
__stub int group_send_sig_info(int sig, struct kernel_siginfo *info, struct task_struct *p, enum pid_type type)
{
	if (sig < 1 || sig > 64)
		return -EINVAL;
	__atomic_fetch_or(&p->pending_signals, 1ULL << (sig - 1), __ATOMIC_RELAXED);
	set_tsk_thread_flag(p, TF_SIGNAL_PENDING);
	wake_up_state(p, TASK_INTERRUPTIBLE | TASK_WAKEKILL);
	return 0;
}

__stub void ignore_signals(struct task_struct *t)
{
	/* Each task has a handler table of its own now that fork copies them. */
	for (int i = 0; i < _NSIG; i++) {
		t->sighand->action[i].sa.sa_handler = STUB_SIG_IGN;
		t->sighand->action[i].sa.sa_flags = 0;
	}
}
