/* Signals: numbers now; sets, queues and delivery come with the tasks. */
#pragma once

#include <uapi/asm-generic/signal.h>
#include <vemro/compiler.h>
#include <vemro/uaccess.h>

struct task_struct;

__BEGIN_DECLS
/* Send the current task a signal it cannot block or ignore (a fault's). */
void force_sig(int sig);
void force_sig_fault(int sig, int code, void __user *addr);
/* Sets every signal handler of the task to ignore. */
void ignore_signals(struct task_struct *t);
__END_DECLS
