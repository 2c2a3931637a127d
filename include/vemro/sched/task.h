/* Creating and releasing tasks. */
#pragma once

#include <vemro/sched.h>

#define CLONE_VM      0x00000100UL
#define CLONE_FS      0x00000200UL
#define CLONE_FILES   0x00000400UL
#define CLONE_SIGHAND 0x00000800UL
#define CLONE_UNTRACED 0x00800000UL
#define CLONE_SETTLS  0x00080000UL

__BEGIN_DECLS
/* Starts a kernel thread running fn(arg); its pid, or a negative error. */
pid_t kernel_thread(int (*fn)(void *), void *arg, unsigned long flags);
/* The same, returning the new task with a reference the caller drops. */
struct task_struct *kernel_thread_task(int (*fn)(void *), void *arg, unsigned long flags, const char *name);
/* The idle task of another CPU, not yet running: the task, or an ERR_PTR. */
struct task_struct *fork_idle(int cpu);
/* Ends the current task; never returns. */
__noreturn void do_exit(long code);
__END_DECLS
