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
	/* Until fork copies handler tables every kernel thread shares one: leave it alone. */
}
