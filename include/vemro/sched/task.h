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

/* Clone flags of the namespaces and of what they must not be combined with. */
#define CLN_THREAD            0x00010000ULL
#define CLN_NEWMNT            0x00020000ULL
#define CLN_SYSVSEM           0x00040000ULL
#define CLN_NEWCGROUP         0x02000000ULL
#define CLN_NEWUTS            0x04000000ULL
#define CLN_NEWIPC            0x08000000ULL
#define CLN_NEWUSER           0x10000000ULL
#define CLN_NEWPID            0x20000000ULL
#define CLN_NEWNET            0x40000000ULL

/* Wait for children whatever their exit signal. */
#define WAIT_ALL      0x40000000

struct rusage;

__BEGIN_DECLS
/* The task list, the family links and the pid links: written with interrupts off. */
extern rwlock_t tasklist_lock;
/*
 * Waits for a child as wait4 does, from kernel code: @stat_addr and @ru
 * may be null. The child's id, 0 (WNOHANG), or a negative error.
 */
long kernel_wait4(pid_t upid, int *stat_addr, int options, struct rusage *ru);
/* Starts a kernel thread running fn(arg); its pid, or a negative error. */
pid_t kernel_thread(int (*fn)(void *), void *arg, unsigned long flags);
/* The same, returning the new task with a reference the caller drops. */
struct task_struct *kernel_thread_task(int (*fn)(void *), void *arg, unsigned long flags, const char *name);
/* The idle task of another CPU, not yet running: the task, or an ERR_PTR. */
struct task_struct *fork_idle(int cpu);
/* Ends the current task; never returns. */
__noreturn void do_exit(long code);
/* Ends the current task's whole thread group with @exit_code; never returns. */
__noreturn void do_group_exit(int exit_code);
/* Whether the current process group has no member with a parent in another group of its session. */
int is_current_pgrp_orphaned(void);
__END_DECLS
