/*
 * Softirq masking on the local CPU: a depth in the preemption word's
 * softirq field, so in_softirq() is true while it is held.
 */
#pragma once

#include <vemro/preempt.h>
#include <vemro/compiler.h>

#define SOFTIRQ_OFFSET (1UL << SOFTIRQ_SHIFT)
#define SOFTIRQ_DISABLE_OFFSET (2 * SOFTIRQ_OFFSET)

static inline void local_bh_disable(void)
{
	__preempt_count += SOFTIRQ_DISABLE_OFFSET;
	barrier();
}

static inline void local_bh_enable(void)
{
	barrier();
	__preempt_count -= SOFTIRQ_DISABLE_OFFSET;
}
