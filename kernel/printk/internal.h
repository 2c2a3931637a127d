/* Interfaces shared by the log, the consoles and the printk-safe buffers. */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>
#include <vemro/irqflags.h>
#include <vemro/spinlock.h>

/* The printk-safe nesting count in this CPU's printk context word. */
#define PRINTK_SAFE_CONTEXT_MASK 0x3fffffff

__BEGIN_DECLS

/* Guards the ring, its positions and the continuation buffer. */
extern raw_spinlock_t logbuf_lock;

/* Formats and stores one message; the caller holds logbuf_lock. */
int vprintk_store(int facility, int level, const char *dict, size_t dictlen,
		  const char *fmt, va_list args) __printf(5, 0) __requires(logbuf_lock);

/* Where printk goes: the log, or this CPU's safe buffer inside a printk-safe section. */
int vprintk_func(const char *fmt, va_list args) __printf(1, 0);

/* Callers keep interrupts off between the two. */
void __printk_safe_enter(void);
void __printk_safe_exit(void);

/*
 * Runs the flush that a store into this CPU's safe buffer queued, standing
 * in for the buffer's interrupt work until that layer exists. Does nothing
 * inside a printk-safe section or while a flush is running. True when it
 * flushed.
 */
bool printk_safe_run_queued_flush(void);

int printk_late_init(void);

__END_DECLS

#define printk_safe_enter_irqsave(flags)   \
	do {                               \
		local_irq_save(flags);     \
		__printk_safe_enter();     \
	} while (0)

#define printk_safe_exit_irqrestore(flags) \
	do {                               \
		__printk_safe_exit();      \
		local_irq_restore(flags);  \
	} while (0)
