/*
 * Signal delivery to user mode, until the x86 signal frames exist: the
 * default actions run (a fatal signal ends the task in get_signal); a
 * signal with a handler cannot be delivered without a frame, so the task
 * gets the one signal that needs none.
 */
#include <vemro/signal.h>
#include <vemro/sched/signal.h>
#include <vemro/kernel.h>
#include <asm/sighandling.h>

__stub void do_signal(struct pt_regs *regs)
{
	struct ksignal ksig;

	if (get_signal(&ksig))
		force_sig(SIGKILL);
}
