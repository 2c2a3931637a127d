/* There are no tasks and no user mode yet: no fault can be a user task's to be signalled. */
#include <vemro/signal.h>
#include <vemro/kernel.h>

__stub void force_sig(int sig)
{
	panic("signal %d raised without a task", sig);
}

__stub void force_sig_fault(int sig, int code, void __user *addr)
{
	panic("signal %d (code %d, address %p) raised without a task", sig, code, addr);
}

__stub void ignore_signals(struct task_struct *t)
{
	/* Until fork copies handler tables every kernel thread shares one: leave it alone. */
}
