/* Delivery of signals to user mode: the x86 signal frames. */
#pragma once

struct pt_regs;

__BEGIN_DECLS
/* Delivers the pending signals of the current task before it returns to user mode. */
void do_signal(struct pt_regs *regs);
__END_DECLS
