/* Entering and leaving hard-interrupt context. */
#pragma once

#include <vemro/compiler.h>

__BEGIN_DECLS
/* Counts a hard-interrupt level in the preemption word. */
void irq_enter(void);
/* Drops it; softirqs raised meanwhile run when no other interrupt context is left. */
void irq_exit(void);
__END_DECLS
