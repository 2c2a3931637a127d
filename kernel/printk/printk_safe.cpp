/*
 * Printing from unsafe contexts. A printk issued inside a printk-safe
 * section (for instance while logbuf_lock is held, or from a console
 * driver) must not take the log's locks again: it is formatted lock-free
 * into this CPU's safe buffer and moved into the log afterwards.
 */
#include <vemro/printk.h>
#include <vemro/kernel.h>
#include <vemro/string.h>
#include <vemro/smp.h>
#include "internal.h"
#ifdef VEMRO_HOST
#include "printk_host.h"
#endif

/* 8 KiB per buffer, less the counters and the work item. */
#define SAFE_LOG_BUF_LEN 8160

struct printk_safe_seq_buf {
	int len;		/* bytes stored; the terminating NUL is not counted */
	int message_lost;	/* messages dropped because the buffer was full */
	int flush_queued;	/* stands for the buffer's interrupt work */
	char buffer[SAFE_LOG_BUF_LEN];
};

/*
 * Per-CPU state. Until per-CPU areas exist only the boot CPU runs, so there
 * is one of each; they become per-CPU variables with the other CPUs.
 */
static struct printk_safe_seq_buf safe_print_seq;
static int printk_context;

static struct printk_safe_seq_buf *this_cpu_safe_seq(void)
{
	return &safe_print_seq;
}

/* 0 until printk_safe_init: stores queue no flush before that. */
static int printk_safe_irq_ready;

/* One flusher at a time, so lines of different buffers do not interleave. */
static DEFINE_RAW_SPINLOCK(safe_read_lock);

static void queue_flush_work(struct printk_safe_seq_buf *s)
{
	if (READ_ONCE(printk_safe_irq_ready))
		__atomic_store_n(&s->flush_queued, 1, __ATOMIC_RELEASE);
}

/* Into the log only: no console driver is called from the flush. */
static void printk_safe_flush_line(const char *text, int len)
{
	printk_deferred("%.*s", len, text);
}

/*
 * Emits the bytes line by line. A level marker inside a line starts a new
 * one; a final partial line is closed as a continuation.
 */
static void printk_safe_flush_buffer(const char *start, size_t len)
{
	const char *c = start, *end = start + len;
	bool header = true;

	while (c < end) {
		if (*c == '\n') {
			printk_safe_flush_line(start, c - start + 1);
			start = ++c;
			header = true;
			continue;
		}
		if (c + 1 < end && printk_get_level(c)) {
			if (header) {
				c = printk_skip_level(c);
				continue;
			}
			printk_safe_flush_line(start, c - start);
			start = c++;
			header = true;
			continue;
		}
		header = false;
		c++;
	}

	if (start < end && !header) {
		static const char newline[] = KERN_CONT "\n";
		printk_safe_flush_line(start, end - start);
		printk_safe_flush_line(newline, sizeof(newline) - 1);
	}
}

static void report_message_lost(struct printk_safe_seq_buf *s)
{
	int lost = __atomic_exchange_n(&s->message_lost, 0, __ATOMIC_SEQ_CST);

	if (lost)
		printk_deferred("Lost %d message(s)!\n", lost);
}

static void __printk_safe_flush(struct printk_safe_seq_buf *s)
{
	unsigned long flags;
	int len, i = 0;

	raw_spin_lock_irqsave(&safe_read_lock, flags);
	for (;;) {
		len = __atomic_load_n(&s->len, __ATOMIC_ACQUIRE);
		if ((i && i >= len) || len > SAFE_LOG_BUF_LEN || len < 0) {
			static const char msg[] = "printk_safe_flush: internal error\n";
			printk_safe_flush_line(msg, sizeof(msg) - 1);
			/* Reset it: stores and flushes would otherwise stay stuck on the bad length. */
			__atomic_compare_exchange_n(&s->len, &len, 0, false, __ATOMIC_SEQ_CST,
						    __ATOMIC_SEQ_CST);
			break;
		}
		if (!len)
			break;

		printk_safe_flush_buffer(s->buffer + i, len - i);
		i = len;

		/* Empty it unless more was stored meanwhile; then flush the addition. */
		int expected = len;
		if (__atomic_compare_exchange_n(&s->len, &expected, 0, false, __ATOMIC_SEQ_CST,
						__ATOMIC_SEQ_CST))
			break;
	}
	report_message_lost(s);
	raw_spin_unlock_irqrestore(&safe_read_lock, flags);
}

/*
 * Lock-free store with one writer per buffer. If a flusher emptied the
 * buffer between reading and publishing the length, the text is formatted
 * again at the new position.
 */
static __printf(2, 0) int printk_safe_log_store(struct printk_safe_seq_buf *s, const char *fmt,
						 va_list args)
{
	for (;;) {
		int len = __atomic_load_n(&s->len, __ATOMIC_ACQUIRE);

		if (len >= SAFE_LOG_BUF_LEN - 1) {
			__atomic_add_fetch(&s->message_lost, 1, __ATOMIC_SEQ_CST);
			queue_flush_work(s);
			return 0;
		}

		va_list ap;
		va_copy(ap, args);
		int add = vscnprintf(s->buffer + len, SAFE_LOG_BUF_LEN - len, fmt, ap);
		va_end(ap);
		if (!add)
			return 0;

		int expected = len;
		if (__atomic_compare_exchange_n(&s->len, &expected, len + add, false, __ATOMIC_SEQ_CST,
						__ATOMIC_SEQ_CST)) {
			queue_flush_work(s);
			return add;
		}
	}
}

void __printk_safe_enter(void)
{
	printk_context++;
}

void __printk_safe_exit(void)
{
	printk_context--;
}

int vprintk_func(const char *fmt, va_list args)
{
	/* Inside a printk-safe section the log's locks may be held by this very CPU. */
	if (READ_ONCE(printk_context) & PRINTK_SAFE_CONTEXT_MASK)
		return printk_safe_log_store(this_cpu_safe_seq(), fmt, args);
	return vprintk_default(fmt, args);
}

bool printk_safe_run_queued_flush(void)
{
	struct printk_safe_seq_buf *s = this_cpu_safe_seq();

	if (!__atomic_load_n(&s->flush_queued, __ATOMIC_ACQUIRE))
		return false;
	/* Inside a section, or nested in a flush: the outer context runs it. */
	if ((READ_ONCE(printk_context) & PRINTK_SAFE_CONTEXT_MASK) || raw_spin_is_locked(&safe_read_lock))
		return false;
	if (!__atomic_exchange_n(&s->flush_queued, 0, __ATOMIC_ACQ_REL))
		return false;
	__printk_safe_flush(s);
	return true;
}

void printk_safe_flush(void)
{
	struct printk_safe_seq_buf *s = this_cpu_safe_seq();

	__atomic_store_n(&s->flush_queued, 0, __ATOMIC_RELEASE);
	__printk_safe_flush(s);
}

void __init printk_safe_init(void)
{
	barrier();
	WRITE_ONCE(printk_safe_irq_ready, 1);
	/* What was stored before had no flush queued. */
	printk_safe_flush();
}

#ifdef VEMRO_HOST
void printk_safe_host_reset(void)
{
	memset(&safe_print_seq, 0, sizeof(safe_print_seq));
	printk_context = 0;
	printk_safe_irq_ready = 1;
	raw_spin_lock_init(&safe_read_lock);
}

int printk_safe_host_len(void)
{
	return __atomic_load_n(&safe_print_seq.len, __ATOMIC_ACQUIRE);
}

void printk_safe_host_set_len(int len)
{
	__atomic_store_n(&safe_print_seq.len, len, __ATOMIC_RELEASE);
}

void printk_safe_host_set_ready(int ready)
{
	printk_safe_irq_ready = ready;
}
#endif
