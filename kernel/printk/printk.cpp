/*
 * The kernel log: every printk becomes one record in a single ring in
 * memory, and the consoles print the records as text.
 */
#define pr_fmt(fmt) "printk: " fmt

#include <vemro/printk.h>
#include <vemro/console.h>
#include <vemro/kernel.h>
#include <vemro/string.h>
#include <vemro/init.h>
#include <vemro/errno.h>
#include <vemro/bug.h>
#include <vemro/spinlock.h>
#include <vemro/semaphore.h>
#include <vemro/smp.h>
#include <vemro/cpumask.h>
#include <vemro/preempt.h>
#include <vemro/memblock.h>
#include <vemro/ratelimit.h>
#include <vemro/jiffies.h>
#include <vemro/delay.h>
#include <vemro/kstrtox.h>
#include <vemro/nmi.h>
#include <vemro/sched.h>
#include <vemro/sched/clock.h>
#include <vemro/tty.h>
#include "internal.h"
#ifdef VEMRO_HOST
#include "printk_host.h"
#endif

/* Record time stamps: this CPU's scheduler clock. */
static inline u64 printk_clock_ns(void)
{
	return sched_clock_cpu(raw_smp_processor_id());
}

int console_printk[4] = {
	CONSOLE_LOGLEVEL_DEFAULT,	/* console level */
	MESSAGE_LOGLEVEL_DEFAULT,	/* default message level */
	CONSOLE_LOGLEVEL_MIN,		/* minimum console level */
	CONSOLE_LOGLEVEL_DEFAULT,	/* default console level */
};

int suppress_printk;
int printk_delay_msec;

DEFINE_RATELIMIT_STATE(printk_ratelimit_state, 5 * HZ, 10);

/* ---- records ---- */

enum log_flags {
	LOG_NEWLINE = 2,	/* the text ended with a newline (or came with a dictionary) */
	LOG_CONT = 8,		/* a continuation fragment */
};

/*
 * One record: this header, the text, the dictionary, zero padding to 4
 * bytes. Crash-dump tools read this layout, so it is fixed.
 */
struct printk_log {
	u64 ts_nsec;
	u16 len;	/* the whole record; 0 marks the wrap marker */
	u16 text_len;
	u16 dict_len;
	u8 facility;
	u8 flags : 5;
	u8 level : 3;
} __attribute__((packed, aligned(4)));

#define LOG_ALIGN 4
static_assert(sizeof(struct printk_log) == 16);
static_assert(alignof(struct printk_log) == LOG_ALIGN);
static_assert(__builtin_offsetof(struct printk_log, ts_nsec) == 0);
static_assert(__builtin_offsetof(struct printk_log, len) == 8);
static_assert(__builtin_offsetof(struct printk_log, text_len) == 10);
static_assert(__builtin_offsetof(struct printk_log, dict_len) == 12);
static_assert(__builtin_offsetof(struct printk_log, facility) == 14);

/* clang cannot yet bit_cast bit-fields in constant expressions; g++ checks this. */
#ifndef __clang__
namespace {
struct printk_log_bytes {
	u8 b[16];
};
/* The flags take the low 5 bits of the last byte, the level the high 3. */
constexpr bool log_flag_bits_low()
{
	printk_log m{};
	m.flags = 0x1f;
	m.level = 1;
	return __builtin_bit_cast(printk_log_bytes, m).b[15] == 0x3f;
}
static_assert(log_flag_bits_low());
} // namespace
#endif

#define PREFIX_MAX   32
#define LOG_LINE_MAX (1024 - PREFIX_MAX)
#define CONSOLE_EXT_LOG_MAX 8192
#define __LOG_BUF_LEN (1 << 17)
#define LOG_BUF_LEN_MAX ((u32)1 << 31)
/* A message that cannot get room is cut to this part of the ring. */
#define MAX_LOG_TAKE_PART 4

static const char trunc_msg[] = "<truncated>";

DEFINE_RAW_SPINLOCK(logbuf_lock);

#define logbuf_lock_irqsave(flags)                   \
	do {                                         \
		printk_safe_enter_irqsave(flags);    \
		raw_spin_lock(&logbuf_lock);         \
	} while (0)

#define logbuf_unlock_irqrestore(flags)              \
	do {                                         \
		raw_spin_unlock(&logbuf_lock);       \
		printk_safe_exit_irqrestore(flags);  \
	} while (0)

/* The ring starts in this static buffer; setup_log_buf may move it once. */
static char __log_buf[__LOG_BUF_LEN] __aligned(LOG_ALIGN);
static char *log_buf = __log_buf;
static u32 log_buf_len = __LOG_BUF_LEN;
static unsigned long new_log_buf_len;

static u64 log_first_seq __guarded_by(logbuf_lock);
static u32 log_first_idx __guarded_by(logbuf_lock);
static u64 log_next_seq __guarded_by(logbuf_lock);
static u32 log_next_idx __guarded_by(logbuf_lock);
/* First record after the last clear of the syslog reader; never before the oldest. */
static u64 clear_seq __guarded_by(logbuf_lock);
static u32 clear_idx __guarded_by(logbuf_lock);
/* The syslog reader's position; registration replays the log from it. */
static u64 syslog_seq __guarded_by(logbuf_lock);
static u32 syslog_idx __guarded_by(logbuf_lock);

/* The next record the consoles print. */
static u64 console_seq __guarded_by(logbuf_lock);
static u32 console_idx __guarded_by(logbuf_lock);
/* A new console that alone replays the log up to the stop sequence. */
static struct console *exclusive_console;
static u64 exclusive_console_stop_seq __guarded_by(logbuf_lock);

static bool printk_time = true;
static bool ignore_loglevel;

static char *log_text(const struct printk_log *msg)
{
	return (char *)msg + sizeof(struct printk_log);
}

static char *log_dict(const struct printk_log *msg)
{
	return (char *)msg + sizeof(struct printk_log) + msg->text_len;
}

/* The record at an offset; a wrap marker there means the one at offset 0. */
static struct printk_log *log_from_idx(u32 idx)
{
	struct printk_log *msg = (struct printk_log *)(log_buf + idx);

	if (!msg->len)
		return (struct printk_log *)log_buf;
	return msg;
}

static u32 log_next(u32 idx)
{
	struct printk_log *msg = (struct printk_log *)(log_buf + idx);

	if (!msg->len) {
		msg = (struct printk_log *)log_buf;
		return msg->len;
	}
	return idx + msg->len;
}

/* One header is always kept free for a wrap marker. */
static bool logbuf_has_space(u32 msg_size, bool empty) __requires(logbuf_lock)
{
	u32 free;

	if (log_next_idx > log_first_idx || empty)
		free = max(log_buf_len - log_next_idx, log_first_idx);
	else
		free = log_first_idx - log_next_idx;
	return free >= msg_size + sizeof(struct printk_log);
}

/* Drops the oldest records until msg_size fits. */
static int log_make_free_space(u32 msg_size) __requires(logbuf_lock)
{
	while (log_first_seq < log_next_seq && !logbuf_has_space(msg_size, false)) {
		log_first_idx = log_next(log_first_idx);
		log_first_seq++;
	}

	if (clear_seq < log_first_seq) {
		clear_seq = log_first_seq;
		clear_idx = log_first_idx;
	}

	if (logbuf_has_space(msg_size, log_first_seq == log_next_seq))
		return 0;
	return -ENOMEM;
}

static size_t msg_used_size(size_t text_len, size_t dict_len, u32 *pad_len)
{
	size_t size = sizeof(struct printk_log) + text_len + dict_len;

	*pad_len = (-size) & (LOG_ALIGN - 1);
	return size + *pad_len;
}

/* The largest record its 16-bit length field can describe. */
#define LOG_RECORD_MAX (U16_MAX & ~(LOG_ALIGN - 1))

/* Cuts the text to a quarter of the ring and drops the dictionary. */
static u32 truncate_msg(size_t *text_len, size_t *trunc_msg_len, size_t *dict_len, u32 *pad_len)
{
	u32 max_text_len = log_buf_len / MAX_LOG_TAKE_PART;

	if (*text_len > max_text_len)
		*text_len = max_text_len;
	*trunc_msg_len = sizeof(trunc_msg) - 1;
	*dict_len = 0;
	return msg_used_size(*text_len + *trunc_msg_len, 0, pad_len);
}

/* Appends one record; the result is its text length, 0 when nothing fitted. */
static int log_store(int facility, int level, unsigned int lflags, u64 ts_nsec, const char *dict,
		     size_t dict_len, const char *text, size_t text_len) __requires(logbuf_lock)
{
	struct printk_log *msg;
	size_t trunc_msg_len = 0;
	u32 pad_len;
	size_t size = msg_used_size(text_len, dict_len, &pad_len);

	/* A record its length field cannot hold is treated as one that does not fit. */
	if (size > LOG_RECORD_MAX || log_make_free_space(size)) {
		size = truncate_msg(&text_len, &trunc_msg_len, &dict_len, &pad_len);
		if (size > LOG_RECORD_MAX || log_make_free_space(size))
			return 0;
	}

	if (log_next_idx + size + sizeof(struct printk_log) > log_buf_len) {
		/* No room before the end: a zero header sends readers to offset 0. */
		memset(log_buf + log_next_idx, 0, sizeof(struct printk_log));
		log_next_idx = 0;
	}

	msg = (struct printk_log *)(log_buf + log_next_idx);
	memcpy(log_text(msg), text, text_len);
	msg->text_len = text_len;
	if (trunc_msg_len) {
		memcpy(log_text(msg) + text_len, trunc_msg, trunc_msg_len);
		msg->text_len += trunc_msg_len;
	}
	if (dict_len)
		memcpy(log_dict(msg), dict, dict_len);
	msg->dict_len = dict_len;
	msg->facility = facility;
	msg->level = level & 7;
	msg->flags = lflags & 0x1f;
	msg->ts_nsec = ts_nsec ? ts_nsec : printk_clock_ns();
	memset(log_dict(msg) + dict_len, 0, pad_len);
	msg->len = size;

	log_next_idx += msg->len;
	log_next_seq++;
	return msg->text_len;
}

/* Records of this level stay off the consoles. */
static bool suppress_message_printing(int level)
{
	return level >= console_loglevel && !ignore_loglevel;
}

/* ---- text forms ---- */

static size_t print_prefix(const struct printk_log *msg, bool syslog, bool time, char *buf)
{
	size_t len = 0;

	if (syslog)
		len = scnprintf(buf, PREFIX_MAX, "<%u>", (unsigned int)((msg->facility << 3) | msg->level));
	if (time) {
		u64 ts = msg->ts_nsec;
		unsigned long rem_nsec = ts % 1000000000;

		len += scnprintf(buf + len, PREFIX_MAX - len, "[%5lu.%06lu]",
				 (unsigned long)(ts / 1000000000), rem_nsec / 1000);
		buf[len++] = ' ';
		buf[len] = '\0';
	}
	return len;
}

/*
 * The syslog text form: one line per newline-separated piece of the text,
 * each with the prefix. With a buffer, the first line that does not fit
 * ends the output; without one, only the length is counted.
 */
static size_t msg_print_text(const struct printk_log *msg, bool syslog, bool time, char *buf,
			     size_t size)
{
	const char *text = log_text(msg);
	size_t text_size = msg->text_len;
	size_t len = 0;
	char prefix[PREFIX_MAX];
	const size_t prefix_len = print_prefix(msg, syslog, time, prefix);

	do {
		const char *next = (const char *)memchr(text, '\n', text_size);
		size_t text_len;

		if (next) {
			text_len = next - text;
			next++;
			text_size -= next - text;
		} else {
			text_len = text_size;
		}

		if (buf) {
			if (prefix_len + text_len + 1 >= size - len)
				break;
			memcpy(buf + len, prefix, prefix_len);
			len += prefix_len;
			memcpy(buf + len, text, text_len);
			len += text_len;
			buf[len++] = '\n';
		} else {
			len += prefix_len + text_len + 1;
		}
		text = next;
	} while (text);

	return len;
}

static size_t msg_print_ext_header(char *buf, size_t size, const struct printk_log *msg, u64 seq)
{
	u64 ts_usec = msg->ts_nsec / 1000;

	/* The caller field stays empty. */
	return scnprintf(buf, size, "%u,%llu,%llu,%c%s;", (unsigned int)((msg->facility << 3) | msg->level),
			 seq, ts_usec, (msg->flags & LOG_CONT) ? 'c' : '-', "");
}

static void append_char(char **pp, char *e, char c)
{
	if (*pp < e)
		*(*pp)++ = c;
}

static void append_escaped(char **pp, char *e, unsigned char c)
{
	if (c < ' ' || c >= 127 || c == '\\')
		*pp += scnprintf(*pp, e - *pp, "\\x%02x", c);
	else
		append_char(pp, e, c);
}

/* The text with unprintable bytes escaped, then one " KEY=value" line per dictionary entry. */
static size_t msg_print_ext_body(char *buf, size_t size, const char *dict, size_t dict_len,
				 const char *text, size_t text_len)
{
	char *p = buf, *e = buf + size;
	size_t i;

	for (i = 0; i < text_len; i++)
		append_escaped(&p, e, text[i]);
	append_char(&p, e, '\n');

	if (dict_len) {
		bool line = true;

		for (i = 0; i < dict_len; i++) {
			unsigned char c = dict[i];

			if (line) {
				append_char(&p, e, ' ');
				line = false;
			}
			if (c == '\0') {
				append_char(&p, e, '\n');
				line = true;
				continue;
			}
			append_escaped(&p, e, c);
		}
		append_char(&p, e, '\n');
	}
	return p - buf;
}

/* ---- storing ---- */

/*
 * Whose message it is, so that fragments of different contexts are never
 * joined: the task (0 for every task until tasks have process IDs), or
 * the CPU with the top bit set in interrupt context.
 */
static u32 printk_caller_id(void)
{
	return in_task() ? 0 : 0x80000000 + raw_smp_processor_id();
}

/* The start of a line that has not ended with a newline yet. */
static struct cont {
	char buf[LOG_LINE_MAX];
	size_t len;		/* 0: empty */
	u32 caller_id;
	u64 ts_nsec;		/* when the first fragment came */
	u8 level;
	u8 facility;
	unsigned int flags;
} cont __guarded_by(logbuf_lock);

static void cont_flush(void) __requires(logbuf_lock)
{
	if (cont.len == 0)
		return;
	log_store(cont.facility, cont.level, cont.flags, cont.ts_nsec, nullptr, 0, cont.buf, cont.len);
	cont.len = 0;
}

static bool cont_add(u32 caller_id, int facility, int level, unsigned int flags, const char *text,
		     size_t len) __requires(logbuf_lock)
{
	if (cont.len + len > sizeof(cont.buf)) {
		cont_flush();
		return false;
	}

	if (!cont.len) {
		cont.facility = facility;
		cont.level = level;
		cont.caller_id = caller_id;
		cont.ts_nsec = printk_clock_ns();
		cont.flags = flags;
	}

	memcpy(cont.buf + cont.len, text, len);
	cont.len += len;

	/* A later fragment may end the line. */
	if (flags & LOG_NEWLINE) {
		cont.flags |= LOG_NEWLINE;
		cont_flush();
	}
	return true;
}

static size_t log_output(int facility, int level, unsigned int lflags, const char *dict,
			 size_t dictlen, const char *text, size_t text_len) __requires(logbuf_lock)
{
	const u32 caller_id = printk_caller_id();

	if (cont.len) {
		if (cont.caller_id == caller_id && (lflags & LOG_CONT)) {
			if (cont_add(caller_id, facility, level, lflags, text, text_len))
				return text_len;
		}
		cont_flush();
	}

	/* An empty continuation only flushes. */
	if (!text_len && (lflags & LOG_CONT))
		return 0;

	if (!(lflags & LOG_NEWLINE)) {
		if (cont_add(caller_id, facility, level, lflags, text, text_len))
			return text_len;
	}

	return log_store(facility, level, lflags, 0, dict, dictlen, text, text_len);
}

int vprintk_store(int facility, int level, const char *dict, size_t dictlen, const char *fmt,
		  va_list args)
{
	static char textbuf[LOG_LINE_MAX];
	char *text = textbuf;
	size_t text_len;
	unsigned int lflags = 0;

	text_len = vscnprintf(text, sizeof(textbuf), fmt, args);

	if (text_len && text[text_len - 1] == '\n') {
		text_len--;
		lflags |= LOG_NEWLINE;
	}

	/* Kernel messages carry their level and continuation markers in the text. */
	if (facility == 0) {
		int kern_level;

		while ((kern_level = printk_get_level(text)) != 0) {
			switch (kern_level) {
			case '0' ... '7':
				if (level == LOGLEVEL_DEFAULT)
					level = kern_level - '0';
				break;
			case 'c':
				lflags |= LOG_CONT;
				break;
			}
			text_len -= 2;
			text += 2;
		}
	}

	if (level == LOGLEVEL_DEFAULT)
		level = default_message_loglevel;

	if (dict)
		lflags |= LOG_NEWLINE;

	return log_output(facility, level, lflags, dict, dictlen, text, text_len);
}

/* ---- delays ---- */

static int boot_delay;			/* milliseconds after each console message during boot */
static unsigned long long loops_per_msec;

static int __init boot_delay_setup(char *str)
{
	unsigned long lpj = preset_lpj ? preset_lpj : 1000000;	/* a guess */

	loops_per_msec = (unsigned long long)lpj / 1000 * HZ;
	if (str)
		get_option(&str, &boot_delay);
	/* Out of range (a negative value would spin for ever): no delay. */
	if (boot_delay < 0 || boot_delay > 10 * 1000) {
		int bad = boot_delay;

		/* Cleared first: the warning itself is delayed by it. */
		boot_delay = 0;
		pr_warn("boot_delay=%d is outside 0 to 10000 milliseconds, ignored\n", bad);
	}

	pr_debug("boot_delay: %u, preset_lpj: %ld, lpj: %lu, HZ: %d, loops_per_msec: %llu\n",
		 (unsigned int)boot_delay, (long)preset_lpj, lpj, HZ, loops_per_msec);
	return 0;
}
early_param("boot_delay", boot_delay_setup);

static void boot_delay_msec(int level)
{
	unsigned long long k;
	unsigned long timeout;

	if (boot_delay == 0 || system_state >= SYSTEM_RUNNING || suppress_message_printing(level))
		return;

	k = loops_per_msec * boot_delay;
	timeout = jiffies + __msecs_to_jiffies(boot_delay);
	while (k) {
		k--;
		cpu_relax();
		if ((long)(jiffies - timeout) > 0)
			break;
		touch_nmi_watchdog();
	}
}

static void printk_delay(void)
{
	if (unlikely(printk_delay_msec)) {
		int m = printk_delay_msec;

		while (m--) {
			mdelay(1);
			touch_nmi_watchdog();
		}
	}
}

/* ---- consoles: state ---- */

struct console *console_drivers;
struct console *early_console;
int console_set_on_cmdline;
bool console_suspend_enabled = true;

#define MAX_CMDLINECONSOLES 8

/* A console named by "console=" or add_preferred_console. */
struct console_cmdline {
	char name[16];	/* an empty name ends the table */
	int index;
	char *options;
};

static struct console_cmdline console_cmdline[MAX_CMDLINECONSOLES];
static int preferred_console = -1;
/* Whether a preferred console was already chosen (kept across registrations). */
static bool has_preferred;

/* The console lock. A semaphore: the holder that releases it need not be the one that took it. */
static DEFINE_SEMAPHORE(console_sem);
static int console_locked;
static int console_suspended;
static int console_may_schedule;

#define MSG_FORMAT_DEFAULT 0
#define MSG_FORMAT_SYSLOG  1
static int console_msg_format = MSG_FORMAT_DEFAULT;

static int nr_ext_console_drivers;
static int keep_bootcon;

/* Hand-off of the console lock from a printing CPU to a spinning one. */
static DEFINE_RAW_SPINLOCK(console_owner_lock);
static const void *console_owner __guarded_by(console_owner_lock);
static bool console_waiter;

#define for_each_console(con) for (con = console_drivers; con != nullptr; con = con->next)

/* Semaphore attempts are made inside the printk-safe section, so a report from its own lock cannot recurse. */
static int __down_trylock_console_sem(void)
{
	unsigned long flags;
	int lock_failed;

	printk_safe_enter_irqsave(flags);
	lock_failed = down_trylock(&console_sem);
	printk_safe_exit_irqrestore(flags);
	return lock_failed;
}

static void __up_console_sem(void)
{
	unsigned long flags;

	printk_safe_enter_irqsave(flags);
	up(&console_sem);
	printk_safe_exit_irqrestore(flags);
}

static void down_console_sem(void)
{
	down(&console_sem);
}

/* ---- storing and emitting ---- */

static int console_trylock_spinning(void);

int vprintk_emit(int facility, int level, const char *dict, size_t dictlen, const char *fmt,
		 va_list args)
{
	int printed_len;
	bool in_sched = false, pending_output;
	unsigned long flags;
	u64 curr_log_seq;

	if (unlikely(suppress_printk))
		return 0;

	if (level == LOGLEVEL_SCHED) {
		level = LOGLEVEL_DEFAULT;
		in_sched = true;
	}

	boot_delay_msec(level);
	printk_delay();

	/* Messages stored in the safe buffer came before this one. */
	bool flushed = printk_safe_run_queued_flush();

	logbuf_lock_irqsave(flags);
	curr_log_seq = log_next_seq;
	printed_len = vprintk_store(facility, level, dict, dictlen, fmt, args);
	pending_output = curr_log_seq != log_next_seq;
	logbuf_unlock_irqrestore(flags);

	/* A printk raised while storing (say, by the formatting) went to the safe buffer. */
	flushed |= printk_safe_run_queued_flush();
	pending_output |= flushed;

	/* Deferred callers may hold scheduler locks: no console lock for them. */
	if (!in_sched && pending_output) {
		preempt_disable();
		if (console_trylock_spinning())
			console_unlock();
		preempt_enable();
	}

	if (pending_output)
		wake_up_klogd();
	return printed_len;
}

int vprintk_default(const char *fmt, va_list args)
{
	return vprintk_emit(0, LOGLEVEL_DEFAULT, nullptr, 0, fmt, args);
}

int vprintk(const char *fmt, va_list args)
{
	return vprintk_func(fmt, args);
}

int printk(const char *fmt, ...)
{
	va_list args;
	int r;

	va_start(args, fmt);
	r = vprintk_func(fmt, args);
	va_end(args);
	return r;
}

/* ---- deferred output ---- */

#define PRINTK_PENDING_WAKEUP 0x01
#define PRINTK_PENDING_OUTPUT 0x02

/* This CPU's pending deferred work (one CPU until per-CPU areas exist). */
static int printk_pending;

void wake_up_klogd_work_func(struct irq_work *work)
{
	int pending = __atomic_exchange_n(&printk_pending, 0, __ATOMIC_SEQ_CST);

	if (pending & PRINTK_PENDING_OUTPUT) {
		/* If the lock is busy, its holder prints. */
		if (console_trylock())
			console_unlock();
	}
	/* PRINTK_PENDING_WAKEUP: no task can wait on the log yet. */
}

/*
 * The log readers' wait queue does not exist yet, so no task can be
 * waiting and there is nobody to wake.
 */
void wake_up_klogd(void)
{
}

void defer_console_output(void)
{
	preempt_disable();
	__atomic_or_fetch(&printk_pending, PRINTK_PENDING_OUTPUT, __ATOMIC_SEQ_CST);
	preempt_enable();
}

int vprintk_deferred(const char *fmt, va_list args)
{
	int r = vprintk_emit(0, LOGLEVEL_SCHED, nullptr, 0, fmt, args);

	defer_console_output();
	return r;
}

int printk_deferred(const char *fmt, ...)
{
	va_list args;
	int r;

	va_start(args, fmt);
	r = vprintk_deferred(fmt, args);
	va_end(args);
	return r;
}

/* ---- rate limits ---- */

int __printk_ratelimit(const char *func)
{
	return ___ratelimit(&printk_ratelimit_state, func);
}

bool printk_timed_ratelimit(unsigned long *caller_jiffies, unsigned int interval_msecs)
{
	unsigned long now = jiffies;
	unsigned long elapsed = now - *caller_jiffies;

	if (*caller_jiffies && elapsed <= __msecs_to_jiffies(interval_msecs))
		return false;
	*caller_jiffies = now;
	return true;
}

/* ---- the ring's size ---- */

char *log_buf_addr_get(void)
{
	return log_buf;
}

u32 log_buf_len_get(void)
{
	return log_buf_len;
}

static void __init log_buf_len_update(u64 size)
{
	if (size > (u64)LOG_BUF_LEN_MAX) {
		size = LOG_BUF_LEN_MAX;
		pr_err("log_buf over 2G is not supported.\n");
	}
	if (size) {
		u64 p = 1;

		while (p < size)
			p <<= 1;
		size = p;
	}
	if (size > log_buf_len)
		new_log_buf_len = (unsigned long)size;
}

static int __init log_buf_len_setup(char *str)
{
	if (!str)
		return -EINVAL;
	log_buf_len_update(memparse(str, &str));
	return 0;
}
early_param("log_buf_len", log_buf_len_setup);

static unsigned int num_possible_cpus(void)
{
	unsigned int n = 0;

	for (unsigned long w : cpu_possible_mask->bits)
		for (; w; w &= w - 1)
			n++;
	return n;
}

#define __LOG_CPU_MAX_BUF_LEN (1 << 12)

/* Large machines get 4 KiB more for each CPU beyond the first. */
static void __init log_buf_add_cpu(void)
{
	unsigned int cpu_extra;

	if (num_possible_cpus() == 1)
		return;

	cpu_extra = (num_possible_cpus() - 1) * __LOG_CPU_MAX_BUF_LEN;

	/* Below half the default size, the default is enough. */
	if (cpu_extra <= __LOG_BUF_LEN / 2)
		return;

	pr_info("log_buf_len individual max cpu contribution: %d bytes\n", __LOG_CPU_MAX_BUF_LEN);
	pr_info("log_buf_len total cpu_extra contributions: %d bytes\n", cpu_extra);
	pr_info("log_buf_len min size: %d bytes\n", __LOG_BUF_LEN);

	log_buf_len_update(cpu_extra + __LOG_BUF_LEN);
}

void __init setup_log_buf(int early)
{
	unsigned long flags;
	char *new_log_buf;
	unsigned int free;

	if (log_buf != __log_buf)
		return;

	if (!early && !new_log_buf_len)
		log_buf_add_cpu();

	if (!new_log_buf_len)
		return;

	new_log_buf = (char *)memblock_alloc(new_log_buf_len, LOG_ALIGN);
	if (unlikely(!new_log_buf)) {
		pr_err("log_buf_len: %lu bytes not available\n", new_log_buf_len);
		return;
	}

	logbuf_lock_irqsave(flags);
	log_buf_len = new_log_buf_len;
	log_buf = new_log_buf;
	new_log_buf_len = 0;
	/* Offsets and sequence numbers stay valid in the copy. */
	free = __LOG_BUF_LEN - log_next_idx;
	memcpy(log_buf, __log_buf, __LOG_BUF_LEN);
	logbuf_unlock_irqrestore(flags);

	pr_info("log_buf_len: %u bytes\n", log_buf_len);
	pr_info("early log buf free: %u(%u%%)\n", free, (free * 100) / __LOG_BUF_LEN);
}

static int __init ignore_loglevel_setup(char *str)
{
	ignore_loglevel = true;
	pr_info("debug: ignoring loglevel setting.\n");
	return 0;
}
early_param("ignore_loglevel", ignore_loglevel_setup);

/* ---- consoles: selection ---- */

static int __add_preferred_console(char *name, int idx, char *options)
{
	struct console_cmdline *c;
	int i;

	/* The last console named wins as preferred. */
	for (i = 0, c = console_cmdline; i < MAX_CMDLINECONSOLES && c->name[0]; i++, c++) {
		if (strcmp(c->name, name) == 0 && c->index == idx) {
			preferred_console = i;
			return 0;
		}
	}
	if (i == MAX_CMDLINECONSOLES)
		return -E2BIG;
	preferred_console = i;
	strlcpy(c->name, name, sizeof(c->name));
	c->options = options;
	c->index = idx;
	return 0;
}

int add_preferred_console(char *name, int idx, char *options)
{
	return __add_preferred_console(name, idx, options);
}

/* "console=" NAME[INDEX][,OPTIONS]; a bare number names a serial port. */
static int __init console_setup(char *str)
{
	char buf[sizeof(console_cmdline[0].name) + 4];	/* room for "ttyS" */
	char *s, *options;
	int idx;

	if (str[0] >= '0' && str[0] <= '9') {
		memcpy(buf, "ttyS", 4);
		strlcpy(buf + 4, str, sizeof(buf) - 4);
	} else {
		strlcpy(buf, str, sizeof(buf));
	}

	options = strchr(str, ',');
	if (options)
		*(options++) = 0;

	for (s = buf; *s; s++)
		if ((*s >= '0' && *s <= '9') || *s == ',')
			break;
	idx = simple_strtoul(s, nullptr, 10);
	*s = 0;

	__add_preferred_console(buf, idx, options);
	console_set_on_cmdline = 1;
	return 1;
}
__setup("console=", console_setup);

static int __init console_msg_format_setup(char *str)
{
	if (!strcmp(str, "syslog"))
		console_msg_format = MSG_FORMAT_SYSLOG;
	if (!strcmp(str, "default"))
		console_msg_format = MSG_FORMAT_DEFAULT;
	return 1;
}
__setup("console_msg_format=", console_msg_format_setup);

static int __init console_suspend_disable(char *str)
{
	console_suspend_enabled = false;
	return 1;
}
__setup("no_console_suspend", console_suspend_disable);

static int __init keep_bootcon_setup(char *str)
{
	keep_bootcon = 1;
	pr_info("debug: skip boot console de-registration.\n");
	return 0;
}
early_param("keep_bootcon", keep_bootcon_setup);

/* ---- consoles: the lock ---- */

void console_lock(void)
{
	down_console_sem();
	if (console_suspended)
		return;
	console_locked = 1;
	console_may_schedule = 1;
}

int console_trylock(void)
{
	if (__down_trylock_console_sem())
		return 0;
	if (console_suspended) {
		__up_console_sem();
		return 0;
	}
	console_locked = 1;
	console_may_schedule = 0;
	return 1;
}

int is_console_locked(void)
{
	return console_locked;
}

void console_conditional_schedule(void)
{
	if (console_may_schedule)
		cond_resched();
}

/* Announces this task as the one printing, so a printk elsewhere may wait for a hand-off. */
static void console_lock_spinning_enable(void)
{
	raw_spin_lock(&console_owner_lock);
	console_owner = printk_current_task();
	raw_spin_unlock(&console_owner_lock);
}

/* 1 when a waiter took the lock over: the caller must not release the semaphore. */
static int console_lock_spinning_disable_and_check(void)
{
	bool waiter;

	raw_spin_lock(&console_owner_lock);
	waiter = READ_ONCE(console_waiter);
	console_owner = nullptr;
	raw_spin_unlock(&console_owner_lock);

	if (!waiter)
		return 0;
	WRITE_ONCE(console_waiter, false);
	return 1;
}

/*
 * Takes the console lock for printk: if it is busy and its holder is
 * printing, spin until the holder hands it over, so no CPU prints
 * everybody's records alone.
 */
static int console_trylock_spinning(void)
{
	const void *owner;
	bool waiter, spin = false;
	unsigned long flags;

	if (console_trylock())
		return 1;

	printk_safe_enter_irqsave(flags);

	raw_spin_lock(&console_owner_lock);
	owner = console_owner;
	waiter = READ_ONCE(console_waiter);
	if (!waiter && owner && owner != printk_current_task()) {
		WRITE_ONCE(console_waiter, true);
		spin = true;
	}
	raw_spin_unlock(&console_owner_lock);

	/* Without a printing owner (or with another waiter) the holder prints our record. */
	if (!spin) {
		printk_safe_exit_irqrestore(flags);
		return 0;
	}

	while (READ_ONCE(console_waiter))
		cpu_relax();
	printk_safe_exit_irqrestore(flags);
	/* The lock was handed over without passing through the semaphore. */
	return 1;
}

static void call_console_drivers(const char *ext_text, size_t ext_len, const char *text, size_t len)
{
	struct console *con;

	for_each_console(con) {
		if (exclusive_console && con != exclusive_console)
			continue;
		if (!(con->flags & CON_ENABLED))
			continue;
		if (!con->write)
			continue;
		if (!cpu_online(smp_processor_id()) && !(con->flags & CON_ANYTIME))
			continue;
		if (con->flags & CON_EXTENDED)
			con->write(con, ext_text, ext_len);
		else
			con->write(con, text, len);
	}
}

static bool have_callable_console(void)
{
	struct console *con;

	for_each_console(con)
		if ((con->flags & CON_ENABLED) && (con->flags & CON_ANYTIME))
			return true;
	return false;
}

/* A CPU that is not online prints only on consoles marked for any time. */
static bool can_use_console(void)
{
	return cpu_online(raw_smp_processor_id()) || have_callable_console();
}

void console_unlock(void)
{
	static char ext_text[CONSOLE_EXT_LOG_MAX];
	static char text[LOG_LINE_MAX + PREFIX_MAX];
	unsigned long flags;
	bool do_cond_resched, retry;

	if (console_suspended) {
		__up_console_sem();
		return;
	}

	do_cond_resched = console_may_schedule;
	console_may_schedule = 0;

again:
	if (!can_use_console()) {
		console_locked = 0;
		__up_console_sem();
		return;
	}

	for (;;) {
		struct printk_log *msg;
		size_t ext_len = 0;
		size_t len;

		printk_safe_enter_irqsave(flags);
		raw_spin_lock(&logbuf_lock);
		if (console_seq < log_first_seq) {
			len = scnprintf(text, sizeof(text), "** %llu printk messages dropped **\n",
					log_first_seq - console_seq);
			console_seq = log_first_seq;
			console_idx = log_first_idx;
		} else {
			len = 0;
		}
skip:
		if (console_seq == log_next_seq)
			break;

		msg = log_from_idx(console_idx);
		if (suppress_message_printing(msg->level)) {
			console_idx = log_next(console_idx);
			console_seq++;
			goto skip;
		}

		/* The replay is over once the new console caught up with the others. */
		if (unlikely(exclusive_console && console_seq >= exclusive_console_stop_seq))
			exclusive_console = nullptr;

		len += msg_print_text(msg, console_msg_format & MSG_FORMAT_SYSLOG, printk_time, text + len,
				      sizeof(text) - len);
		if (nr_ext_console_drivers) {
			ext_len = msg_print_ext_header(ext_text, sizeof(ext_text), msg, console_seq);
			ext_len += msg_print_ext_body(ext_text + ext_len, sizeof(ext_text) - ext_len,
						      log_dict(msg), msg->dict_len, log_text(msg),
						      msg->text_len);
		}
		console_idx = log_next(console_idx);
		console_seq++;
		raw_spin_unlock(&logbuf_lock);

		console_lock_spinning_enable();
		call_console_drivers(ext_text, ext_len, text, len);

		/* A spinning printk took the lock over: it prints the rest. */
		if (console_lock_spinning_disable_and_check()) {
			printk_safe_exit_irqrestore(flags);
			return;
		}

		printk_safe_exit_irqrestore(flags);

		if (do_cond_resched)
			cond_resched();
	}

	console_locked = 0;
	raw_spin_unlock(&logbuf_lock);
	up(&console_sem);

	/* Records may have come after the last look; if the lock is busy, its new holder prints them. */
	raw_spin_lock(&logbuf_lock);
	retry = console_seq != log_next_seq;
	raw_spin_unlock(&logbuf_lock);
	printk_safe_exit_irqrestore(flags);

	if (retry && console_trylock())
		goto again;
}

void console_unblank(void)
{
	struct console *c;

	/* During an oops the lock holder may be the CPU that crashed. */
	if (oops_in_progress) {
		if (__down_trylock_console_sem() != 0)
			return;
	} else {
		console_lock();
	}

	console_locked = 1;
	console_may_schedule = 0;
	for_each_console(c)
		if ((c->flags & CON_ENABLED) && c->unblank)
			c->unblank();
	console_unlock();
}

void console_flush_on_panic(enum con_flush_mode mode)
{
	/* The holder may have died with the lock: print regardless. */
	console_trylock();
	console_may_schedule = 0;

	if (mode == CONSOLE_REPLAY_ALL) {
		unsigned long flags;

		logbuf_lock_irqsave(flags);
		console_seq = log_first_seq;
		console_idx = log_first_idx;
		logbuf_unlock_irqrestore(flags);
	}
	console_unlock();
}

struct tty_driver *console_device(int *index)
{
	struct console *c;
	struct tty_driver *driver = nullptr;

	console_lock();
	for_each_console(c) {
		if (!c->device)
			continue;
		driver = c->device(c, index);
		if (driver)
			break;
	}
	console_unlock();
	return driver;
}

void console_stop(struct console *console)
{
	console_lock();
	console->flags &= ~CON_ENABLED;
	console_unlock();
}

void console_start(struct console *console)
{
	console_lock();
	console->flags |= CON_ENABLED;
	console_unlock();
}

/* For system sleep: the lock can still be taken, but nothing prints until resume. */
void suspend_console(void)
{
	if (!console_suspend_enabled)
		return;
	pr_info("Suspending console(s) (use no_console_suspend to debug)\n");
	console_lock();
	console_suspended = 1;
	__up_console_sem();
}

void resume_console(void)
{
	if (!console_suspend_enabled)
		return;
	down_console_sem();
	console_suspended = 0;
	console_unlock();
}

/* ---- consoles: registration ---- */

void register_console(struct console *newcon)
{
	struct console *bcon = nullptr;
	struct console_cmdline *c;
	unsigned long flags;
	int i;

	for_each_console(bcon)
		if (WARN(bcon == newcon, "console '%s%d' already registered\n", bcon->name, bcon->index))
			return;

	/* Boot consoles only until a real one exists. */
	if (console_drivers && (newcon->flags & CON_BOOT)) {
		for_each_console(bcon) {
			if (!(bcon->flags & CON_BOOT)) {
				pr_info("Too late to register bootconsole %s%d\n", newcon->name, newcon->index);
				return;
			}
		}
	}

	bcon = nullptr;
	if (console_drivers && (console_drivers->flags & CON_BOOT))
		bcon = console_drivers;

	if (!has_preferred || bcon || !console_drivers)
		has_preferred = preferred_console >= 0;

	/* Nothing chosen: the first usable console takes the place. */
	if (!has_preferred) {
		if (newcon->index < 0)
			newcon->index = 0;
		if (newcon->setup == nullptr || newcon->setup(newcon, nullptr) == 0) {
			newcon->flags |= CON_ENABLED;
			if (newcon->device) {
				newcon->flags |= CON_CONSDEV;
				has_preferred = true;
			}
		}
	}

	/* The first command-line entry that names this console. */
	for (i = 0, c = console_cmdline; i < MAX_CMDLINECONSOLES && c->name[0]; i++, c++) {
		if (!newcon->match || newcon->match(newcon, c->name, c->index, c->options) != 0) {
			if (strcmp(c->name, newcon->name) != 0)
				continue;
			if (newcon->index >= 0 && newcon->index != c->index)
				continue;
			if (newcon->index < 0)
				newcon->index = c->index;
			if (newcon->setup && newcon->setup(newcon, c->options) != 0)
				break;
		}
		newcon->flags |= CON_ENABLED;
		if (i == preferred_console) {
			newcon->flags |= CON_CONSDEV;
			has_preferred = true;
		}
		break;
	}

	if (!(newcon->flags & CON_ENABLED))
		return;

	/* The boot console it replaces has shown the log already. */
	if (bcon && ((newcon->flags & (CON_CONSDEV | CON_BOOT)) == CON_CONSDEV))
		newcon->flags &= ~CON_PRINTBUFFER;

	console_lock();
	if ((newcon->flags & CON_CONSDEV) || console_drivers == nullptr) {
		newcon->next = console_drivers;
		console_drivers = newcon;
		if (newcon->next)
			newcon->next->flags &= ~CON_CONSDEV;
	} else {
		newcon->next = console_drivers->next;
		console_drivers->next = newcon;
	}

	if (newcon->flags & CON_EXTENDED)
		nr_ext_console_drivers++;

	if (newcon->flags & CON_PRINTBUFFER) {
		/* Only the new console replays, up to where the others are. */
		logbuf_lock_irqsave(flags);
		exclusive_console = newcon;
		exclusive_console_stop_seq = console_seq;
		console_seq = syslog_seq;
		console_idx = syslog_idx;
		logbuf_unlock_irqrestore(flags);
	}
	console_unlock();
	console_sysfs_notify();

	pr_info("%sconsole [%s%d] enabled\n", (newcon->flags & CON_BOOT) ? "boot" : "", newcon->name,
		newcon->index);

	if (bcon && ((newcon->flags & (CON_CONSDEV | CON_BOOT)) == CON_CONSDEV) && !keep_bootcon) {
		struct console *next;

		for (bcon = console_drivers; bcon; bcon = next) {
			next = bcon->next;
			if (bcon->flags & CON_BOOT)
				unregister_console(bcon);
		}
	}
}

int unregister_console(struct console *console)
{
	struct console *con;
	int res;

	pr_info("%sconsole [%s%d] disabled\n", (console->flags & CON_BOOT) ? "boot" : "", console->name,
		console->index);

	res = 1;
	console_lock();
	if (console_drivers == console) {
		console_drivers = console->next;
		res = 0;
	} else {
		for_each_console(con) {
			if (con->next == console) {
				con->next = console->next;
				res = 0;
				break;
			}
		}
	}

	if (!res && (console->flags & CON_EXTENDED))
		nr_ext_console_drivers--;

	/* The preferred flag stays with the head of the list. */
	if (console_drivers != nullptr && (console->flags & CON_CONSDEV))
		console_drivers->flags |= CON_CONSDEV;

	console->flags &= ~CON_ENABLED;
	console_unlock();
	console_sysfs_notify();
	return res;
}

/* ---- start-up ---- */

void __init console_init(void)
{
	n_tty_init();

	for (initcall_entry_t *ce = __con_initcall_start; ce < __con_initcall_end; ce++)
		initcall_from_entry(ce)();
}

/* Start-up memory, freed once the boot is over (bounds from the linker script). */
extern "C" char __init_begin[], __init_end[];

static bool in_init_memory(const void *p, size_t size)
{
	unsigned long a = (unsigned long)p, b = (unsigned long)__init_begin, e = (unsigned long)__init_end;

	return a < e && a + size > b;
}

static bool uses_init_memory(const struct console *con)
{
	return in_init_memory(con, sizeof(*con)) || in_init_memory((const void *)con->write, 1) ||
	       in_init_memory((const void *)con->read, 1) || in_init_memory((const void *)con->device, 1) ||
	       in_init_memory((const void *)con->unblank, 1) || in_init_memory(con->data, 1);
}

int __init printk_late_init(void)
{
	struct console *con, *next;

	for (con = console_drivers; con; con = next) {
		next = con->next;
		if (!(con->flags & CON_BOOT))
			continue;
		if (uses_init_memory(con)) {
			pr_warn("bootconsole [%s%d] uses init memory and must be disabled even before the real one is ready\n",
				con->name, con->index);
			unregister_console(con);
		}
	}
	return 0;
}
late_initcall(printk_late_init);

void early_printk(const char *fmt, ...)
{
	va_list ap;
	char buf[512];
	int n;

	if (!early_console)
		return;

	va_start(ap, fmt);
	n = vscnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);

	early_console->write(early_console, buf, n);
}

#ifdef VEMRO_HOST
/* ---- host test hooks ---- */

void printk_host_reset(void) __no_thread_safety
{
	memset(__log_buf, 0, sizeof(__log_buf));
	log_buf = __log_buf;
	log_buf_len = __LOG_BUF_LEN;
	new_log_buf_len = 0;
	log_first_seq = log_next_seq = clear_seq = syslog_seq = console_seq = 0;
	log_first_idx = log_next_idx = clear_idx = syslog_idx = console_idx = 0;
	exclusive_console = nullptr;
	exclusive_console_stop_seq = 0;
	cont.len = 0;
	raw_spin_lock_init(&logbuf_lock);

	console_drivers = nullptr;
	early_console = nullptr;
	memset(console_cmdline, 0, sizeof(console_cmdline));
	preferred_console = -1;
	has_preferred = false;
	console_set_on_cmdline = 0;
	sema_init(&console_sem, 1);
	console_locked = console_suspended = console_may_schedule = 0;
	console_msg_format = MSG_FORMAT_DEFAULT;
	nr_ext_console_drivers = 0;
	keep_bootcon = 0;
	console_suspend_enabled = true;
	raw_spin_lock_init(&console_owner_lock);
	console_owner = nullptr;
	console_waiter = false;

	console_printk[0] = CONSOLE_LOGLEVEL_DEFAULT;
	console_printk[1] = MESSAGE_LOGLEVEL_DEFAULT;
	console_printk[2] = CONSOLE_LOGLEVEL_MIN;
	console_printk[3] = CONSOLE_LOGLEVEL_DEFAULT;
	printk_time = true;
	ignore_loglevel = false;
	suppress_printk = 0;
	printk_delay_msec = 0;
	boot_delay = 0;
	loops_per_msec = 0;
	printk_pending = 0;
	printk_ratelimit_state.printed = printk_ratelimit_state.missed = 0;
	printk_ratelimit_state.begin = 0;

	printk_safe_host_reset();
}

void printk_host_use_ring(char *buf, u32 len) __no_thread_safety
{
	memset(buf, 0, len);
	log_buf = buf;
	log_buf_len = len;
}

void printk_host_set_time(bool on)
{
	printk_time = on;
}

void printk_host_get_state(struct printk_host_state *st) __no_thread_safety
{
	st->first_seq = log_first_seq;
	st->next_seq = log_next_seq;
	st->clear_seq = clear_seq;
	st->console_seq = console_seq;
	st->first_idx = log_first_idx;
	st->next_idx = log_next_idx;
	st->clear_idx = clear_idx;
	st->buf_len = log_buf_len;
	st->new_buf_len = new_log_buf_len;
	st->buf = log_buf;
	st->cont_len = cont.len;
}

/* The record with sequence number seq, found by walking from the oldest. */
static const struct printk_log *host_find(u64 seq, u32 *idx_out) __no_thread_safety
{
	if (seq < log_first_seq || seq >= log_next_seq)
		return nullptr;
	u32 idx = log_first_idx;
	for (u64 s = log_first_seq; s < seq; s++)
		idx = log_next(idx);
	const struct printk_log *msg = log_from_idx(idx);
	*idx_out = (u32)((const char *)msg - log_buf);
	return msg;
}

bool printk_host_get_record(u64 seq, struct printk_host_record *r)
{
	u32 idx;
	const struct printk_log *msg = host_find(seq, &idx);

	if (!msg)
		return false;
	r->seq = seq;
	r->idx = idx;
	r->ts_nsec = msg->ts_nsec;
	r->len = msg->len;
	r->text_len = msg->text_len;
	r->dict_len = msg->dict_len;
	r->facility = msg->facility;
	r->flags = msg->flags;
	r->level = msg->level;
	r->text = log_text(msg);
	r->dict = log_dict(msg);
	return true;
}

size_t printk_host_print_text(u64 seq, bool syslog, bool time, char *buf, size_t size)
{
	u32 idx;
	const struct printk_log *msg = host_find(seq, &idx);

	return msg ? msg_print_text(msg, syslog, time, buf, size) : 0;
}

size_t printk_host_print_ext(u64 seq, char *buf, size_t size)
{
	u32 idx;
	const struct printk_log *msg = host_find(seq, &idx);

	if (!msg)
		return 0;
	size_t len = msg_print_ext_header(buf, size, msg, seq);
	return len + msg_print_ext_body(buf + len, size - len, log_dict(msg), msg->dict_len,
					log_text(msg), msg->text_len);
}

void printk_host_under_logbuf_lock(void (*fn)(void *), void *arg)
{
	unsigned long flags;

	logbuf_lock_irqsave(flags);
	fn(arg);
	logbuf_unlock_irqrestore(flags);
}

void printk_host_cont_flush(void)
{
	unsigned long flags;

	logbuf_lock_irqsave(flags);
	cont_flush();
	logbuf_unlock_irqrestore(flags);
}

/* This file's boot options, through their own records. */
static const struct obs_kernel_param *const host_params[] = {
	&__setup_boot_delay_setup,  &__setup_log_buf_len_setup,	    &__setup_ignore_loglevel_setup,
	&__setup_console_setup,	    &__setup_console_msg_format_setup, &__setup_console_suspend_disable,
	&__setup_keep_bootcon_setup,
};

int printk_host_param(const char *name, char *value)
{
	for (const struct obs_kernel_param *p : host_params)
		if (!strcmp(p->str, name))
			return p->setup_func(value);
	return -ENOENT;
}
#endif
