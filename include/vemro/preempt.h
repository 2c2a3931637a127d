/*
 * The preemption word, one per CPU: softirq, hard-interrupt and NMI
 * depths, and in its top bit the inverted reschedule hint, so that a word
 * of 0 means "no count held and a reschedule pending". Kernel code is not
 * preempted involuntarily: preempt_disable() counts nothing, and a count
 * held at a switch means sleeping from interrupt or bottom-half context.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>

#define PREEMPT_BITS  8
#define SOFTIRQ_BITS  8
#define HARDIRQ_BITS  4
#define NMI_BITS      4
#define PREEMPT_SHIFT 0
#define SOFTIRQ_SHIFT (PREEMPT_SHIFT + PREEMPT_BITS)
#define HARDIRQ_SHIFT (SOFTIRQ_SHIFT + SOFTIRQ_BITS)
#define NMI_SHIFT     (HARDIRQ_SHIFT + HARDIRQ_BITS)
#define __IRQ_MASK(x) ((1UL << (x)) - 1)
#define PREEMPT_MASK  (__IRQ_MASK(PREEMPT_BITS) << PREEMPT_SHIFT)
#define SOFTIRQ_MASK  (__IRQ_MASK(SOFTIRQ_BITS) << SOFTIRQ_SHIFT)
#define HARDIRQ_MASK  (__IRQ_MASK(HARDIRQ_BITS) << HARDIRQ_SHIFT)
#define NMI_MASK      (__IRQ_MASK(NMI_BITS) << NMI_SHIFT)
#define PREEMPT_OFFSET (1UL << PREEMPT_SHIFT)
#define HARDIRQ_OFFSET (1UL << HARDIRQ_SHIFT)
#define NMI_OFFSET     (1UL << NMI_SHIFT)

/* The inverted hint: set while no reschedule is pending. */
#define PREEMPT_NEED_RESCHED 0x80000000u
/* A CPU's word when it holds no count and nothing is pending. */
#define PREEMPT_ENABLED PREEMPT_NEED_RESCHED

__BEGIN_DECLS
#ifdef VEMRO_HOST
/* Host tests: each thread is a CPU with its own word. */
extern __thread unsigned int __preempt_count;
#else
extern unsigned int __preempt_count __section(".data..percpu");
#endif
__END_DECLS

#ifdef VEMRO_HOST
static inline unsigned int preempt_count_raw(void) { return __preempt_count; }
static inline void preempt_count_raw_set(unsigned int v) { __preempt_count = v; }
static inline void __preempt_count_add(unsigned int v) { __preempt_count += v; }
static inline void __preempt_count_sub(unsigned int v) { __preempt_count -= v; }
static inline void set_preempt_need_resched(void) { __preempt_count &= ~PREEMPT_NEED_RESCHED; }
static inline void clear_preempt_need_resched(void) { __preempt_count |= PREEMPT_NEED_RESCHED; }
#else
/* Through the per-CPU segment, one instruction each, so an interrupt cannot split them. */
static __always_inline unsigned int preempt_count_raw(void)
{
	unsigned int v;
	asm volatile("movl %%gs:(%1), %0" : "=r"(v) : "r"(&__preempt_count) : "memory");
	return v;
}
static __always_inline void preempt_count_raw_set(unsigned int v)
{
	asm volatile("movl %0, %%gs:(%1)" : : "r"(v), "r"(&__preempt_count) : "memory");
}
static __always_inline void __preempt_count_add(unsigned int v)
{
	asm volatile("addl %0, %%gs:(%1)" : : "ir"(v), "r"(&__preempt_count) : "memory", "cc");
}
static __always_inline void __preempt_count_sub(unsigned int v)
{
	asm volatile("subl %0, %%gs:(%1)" : : "ir"(v), "r"(&__preempt_count) : "memory", "cc");
}
static __always_inline void set_preempt_need_resched(void)
{
	asm volatile("andl %0, %%gs:(%1)" : : "ir"(~PREEMPT_NEED_RESCHED), "r"(&__preempt_count) : "memory", "cc");
}
static __always_inline void clear_preempt_need_resched(void)
{
	asm volatile("orl %0, %%gs:(%1)" : : "ir"(PREEMPT_NEED_RESCHED), "r"(&__preempt_count) : "memory", "cc");
}
#endif

static inline int preempt_count(void) { return (int)(preempt_count_raw() & ~PREEMPT_NEED_RESCHED); }
/* Sets the counts, keeping the reschedule hint. */
static inline void preempt_count_set(int count)
{
	preempt_count_raw_set((preempt_count_raw() & PREEMPT_NEED_RESCHED) | (unsigned int)count);
}
static inline bool test_preempt_need_resched(void) { return !(preempt_count_raw() & PREEMPT_NEED_RESCHED); }
/* True when the word reads exactly offset: that count held and a reschedule pending. */
static inline bool should_resched(unsigned int offset) { return preempt_count_raw() == offset; }

#define in_irq() (preempt_count() & HARDIRQ_MASK)
#define in_softirq() (preempt_count() & SOFTIRQ_MASK)
#define in_nmi() (preempt_count() & NMI_MASK)
#define in_interrupt() (preempt_count() & (NMI_MASK | HARDIRQ_MASK | SOFTIRQ_MASK))
#define in_task() (!in_interrupt())
#define in_atomic() (preempt_count() != 0)
#define preempt_disable() barrier()
#define preempt_enable() barrier()
#define preempt_enable_no_resched() barrier()
#define preempt_disable_notrace() barrier()
#define preempt_enable_notrace() barrier()
