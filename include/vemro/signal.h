/* Signals: numbers now; sets, queues and delivery come with the tasks. */
#pragma once

#include <uapi/asm-generic/signal.h>
#include <vemro/compiler.h>
#include <vemro/uaccess.h>
#include <vemro/sched.h>

struct task_struct;
struct kernel_siginfo;
struct sigpending;

__BEGIN_DECLS
/* Send the current task a signal it cannot block or ignore (a fault's). */
void force_sig(int sig);
void force_sig_fault(int sig, int code, void __user *addr);
/*
 * Tells the parent that @tsk died, with @sig; whether nobody waits for it
 * (the caller then releases it at once). The caller holds tasklist_lock.
 */
bool do_notify_parent(struct task_struct *tsk, int sig);
/* Marks the task exiting and hands its group's pending signals on. */
void exit_signals(struct task_struct *tsk);
/* Resets the handlers: all to default with @force_default, else all but ignored ones. */
void flush_signal_handlers(struct task_struct *t, int force_default);
/* A new thread takes part in a group stop under way; the caller holds the siglock. */
void task_join_group_stop(struct task_struct *task);
/* SIGKILL to every other thread of the caller's group; their count. The siglock is held. */
int zap_other_threads(struct task_struct *p);
int __group_send_sig_info(int sig, struct kernel_siginfo *info, struct task_struct *p);
/* Frees the queued entries of a pending set. */
void flush_sigqueue(struct sigpending *queue);
/* Sends @sig to @p in the role @type (a thread group for PIDTYPE_TGID), if permitted. */
int group_send_sig_info(int sig, struct kernel_siginfo *info, struct task_struct *p, enum pid_type type);
/* Sets every signal handler of the task to ignore. */
void ignore_signals(struct task_struct *t);
__END_DECLS
