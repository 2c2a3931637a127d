/* Creating and releasing tasks. */
#pragma once

#include <vemro/sched.h>
#include <vemro/spinlock.h>

#define CLONE_VM      0x00000100UL
#define CLONE_FS      0x00000200UL
#define CLONE_FILES   0x00000400UL
#define CLONE_SIGHAND 0x00000800UL
#define CLONE_UNTRACED 0x00800000UL
#define CLONE_SETTLS  0x00080000UL

__BEGIN_DECLS
/* Guards the task list and the families; taken before any siglock. */
extern rwlock_t tasklist_lock;
/* Starts a kernel thread running fn(arg); its pid, or a negative error. */
pid_t kernel_thread(int (*fn)(void *), void *arg, unsigned long flags);
/* The same, returning the new task with a reference the caller drops. */
struct task_struct *kernel_thread_task(int (*fn)(void *), void *arg, unsigned long flags, const char *name);
/* Ends the current task; never returns. */
__noreturn void do_exit(long code);
/* Ends the current task's whole thread group with @exit_code; never returns. */
__noreturn void do_group_exit(int exit_code);
/* Whether the current process group has no member with a parent in another group of its session. */
int is_current_pgrp_orphaned(void);
__END_DECLS
