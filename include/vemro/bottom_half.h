/*
 * Softirq masking on the local CPU: a depth in the preemption word's
 * softirq field, so in_softirq() is true while it is held. Re-enabling
 * runs the softirqs raised meanwhile (see <vemro/interrupt.h>).
 */
#pragma once

#include <vemro/preempt.h>
#include <vemro/compiler.h>

#define SOFTIRQ_OFFSET (1UL << SOFTIRQ_SHIFT)
#define SOFTIRQ_DISABLE_OFFSET (2 * SOFTIRQ_OFFSET)

__BEGIN_DECLS
/*
 * Drops cnt from the preemption word; when that enables bottom halves
 * outside interrupt context, runs the pending softirqs first.
 */
void __local_bh_enable_ip(unsigned long ip, unsigned int cnt);
/* Enables bottom halves again without running what is pending. */
void _local_bh_enable(void);
__END_DECLS

static inline void local_bh_disable(void)
{
	__preempt_count_add(SOFTIRQ_DISABLE_OFFSET);
	barrier();
}

static inline void local_bh_enable(void)
{
	__local_bh_enable_ip((unsigned long)__builtin_return_address(0), SOFTIRQ_DISABLE_OFFSET);
}
