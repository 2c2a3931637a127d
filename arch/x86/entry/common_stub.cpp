/*
 * The return to user mode, until user space exists: nothing has ever
 * entered from user mode, so a task that reaches the way back out has no
 * program to return to.
 */
#include <vemro/kernel.h>
#include <vemro/panic.h>
#include <asm/ptrace.h>

extern "C" __stub void syscall_return_slowpath(struct pt_regs *regs)
{
	panic("kernel thread returned into user mode, which does not exist yet");
}
