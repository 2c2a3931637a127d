/* Kernel log: printk and its level markers. */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>

#define KERN_SOH       "\001"
#define KERN_SOH_ASCII '\001'
#define KERN_EMERG     KERN_SOH "0"
#define KERN_ALERT     KERN_SOH "1"
#define KERN_CRIT      KERN_SOH "2"
#define KERN_ERR       KERN_SOH "3"
#define KERN_WARNING   KERN_SOH "4"
#define KERN_NOTICE    KERN_SOH "5"
#define KERN_INFO      KERN_SOH "6"
#define KERN_DEBUG     KERN_SOH "7"
#define KERN_DEFAULT   ""
#define KERN_CONT      KERN_SOH "c"

#define LOGLEVEL_DEFAULT  (-1)
#define LOGLEVEL_SCHED    (-2)
#define LOGLEVEL_EMERG    0
#define LOGLEVEL_ALERT    1
#define LOGLEVEL_CRIT     2
#define LOGLEVEL_ERR      3
#define LOGLEVEL_WARNING  4
#define LOGLEVEL_NOTICE   5
#define LOGLEVEL_INFO     6
#define LOGLEVEL_DEBUG    7

#define CONSOLE_LOGLEVEL_DEFAULT 7
#define CONSOLE_LOGLEVEL_QUIET   4
#define CONSOLE_LOGLEVEL_DEBUG   10
#define MESSAGE_LOGLEVEL_DEFAULT 4
#define CONSOLE_LOGLEVEL_MIN     1
#define CONSOLE_LOGLEVEL_MOTORMOUTH 15	/* everything, on an oops or panic */

/* The level or continuation character of a leading marker, or 0 if there is none. */
static inline int printk_get_level(const char *buffer)
{
	if (buffer[0] == KERN_SOH_ASCII && buffer[1]) {
		switch (buffer[1]) {
		case '0' ... '7':
		case 'c':
			return buffer[1];
		}
	}
	return 0;
}

static inline const char *printk_skip_level(const char *buffer)
{
	return printk_get_level(buffer) ? buffer + 2 : buffer;
}

/* A format and its arguments, printed in place by "%pV". */
struct va_format {
	const char *fmt;
	va_list *va;
};

__BEGIN_DECLS

extern int console_printk[4];
#define console_loglevel         (console_printk[0])
#define default_message_loglevel (console_printk[1])
#define minimum_console_loglevel (console_printk[2])
#define default_console_loglevel (console_printk[3])

struct ratelimit_state;
struct irq_work;

/* While non-zero (set by panic after its last message) every printk is dropped. */
extern int suppress_printk;
/* Milliseconds to wait after each message (sysctl "printk_delay"). */
extern int printk_delay_msec;
/* Non-zero while an oops or panic is printed; consoles then only try their locks. */
extern int oops_in_progress;
/* The shared state of printk_ratelimit(). */
extern struct ratelimit_state printk_ratelimit_state;

/*
 * The printing calls return the number of text bytes stored in the log
 * (0 when nothing was stored). They never sleep; unless deferred they may
 * print on the consoles before returning.
 */
int printk(const char *fmt, ...) __printf(1, 2) __cold;
int vprintk(const char *fmt, va_list args) __printf(1, 0);
int vprintk_emit(int facility, int level, const char *dict, size_t dictlen,
		 const char *fmt, va_list args) __printf(5, 0);
int vprintk_default(const char *fmt, va_list args) __printf(1, 0);
/* Store only; the consoles are flushed later. Safe with scheduler locks held. */
int printk_deferred(const char *fmt, ...) __printf(1, 2);
int vprintk_deferred(const char *fmt, va_list args) __printf(1, 0);
/* Straight to the early console, if one is set; makes no log record. */
void early_printk(const char *fmt, ...) __printf(1, 2);

/* Asks for the consoles to be flushed from this CPU's deferred work. */
void defer_console_output(void);
/* Non-zero: an oops is being printed (nests); zero: it is over, the consoles are unblanked. */
void bust_spinlocks(int yes);
/* Wakes the tasks reading the log, from this CPU's deferred work. */
void wake_up_klogd(void);
/*
 * This CPU's deferred work: flushes the consoles and wakes the log readers
 * as asked. Until the interrupt-work layer exists nothing queues it; it
 * may be called directly from any context that may take the console lock.
 */
void wake_up_klogd_work_func(struct irq_work *work);

int __printk_ratelimit(const char *func);
#define printk_ratelimit() __printk_ratelimit(__func__)
/* True, and *caller_jiffies set to now, when interval_msecs have passed since it. */
bool printk_timed_ratelimit(unsigned long *caller_jiffies, unsigned int interval_msecs);

char *log_buf_addr_get(void);
u32 log_buf_len_get(void);
/* Moves the log into a larger boot-time buffer (early from the architecture set-up, late from the start routine). */
void setup_log_buf(int early);

/* Moves the messages stored in unsafe contexts into the log. Never with logbuf_lock held. */
void printk_safe_flush(void);
/* Called once by the start routine; messages stored before it are flushed by it. */
void printk_safe_init(void);

/* Prints the calling CPU, the current task and the return addresses of the current stack. */
void dump_stack(void);
/* The task line of stack dumps and register dumps, at level @log_lvl. */
void dump_stack_print_info(const char *log_lvl);
void show_regs_print_info(const char *log_lvl);
/* The hardware name of those lines; start-up only, at most 127 characters. */
void dump_stack_set_arch_desc(const char *fmt, ...) __printf(1, 2);

/* An oops or panic: everything goes to the consoles. */
static inline void console_verbose(void)
{
	if (console_loglevel)
		console_loglevel = CONSOLE_LOGLEVEL_MOTORMOUTH;
}

__END_DECLS

#ifndef pr_fmt
#define pr_fmt(fmt) fmt
#endif

#define pr_emerg(fmt, ...)   printk(KERN_EMERG pr_fmt(fmt), ##__VA_ARGS__)
#define pr_alert(fmt, ...)   printk(KERN_ALERT pr_fmt(fmt), ##__VA_ARGS__)
#define pr_crit(fmt, ...)    printk(KERN_CRIT pr_fmt(fmt), ##__VA_ARGS__)
#define pr_err(fmt, ...)     printk(KERN_ERR pr_fmt(fmt), ##__VA_ARGS__)
#define pr_warn(fmt, ...)    printk(KERN_WARNING pr_fmt(fmt), ##__VA_ARGS__)
#define pr_notice(fmt, ...)  printk(KERN_NOTICE pr_fmt(fmt), ##__VA_ARGS__)
#define pr_info(fmt, ...)    printk(KERN_INFO pr_fmt(fmt), ##__VA_ARGS__)
#define pr_cont(fmt, ...)    printk(KERN_CONT fmt, ##__VA_ARGS__)
#define pr_debug(fmt, ...)   printk(KERN_DEBUG pr_fmt(fmt), ##__VA_ARGS__)
/* Printed at the first call only; the flag lives with the once-only warnings. */
#define printk_once(fmt, ...)                                                    \
	({                                                                       \
		static bool __section(".data.once") __print_once;               \
		bool __ret_print_once = !__print_once;                          \
		if (__ret_print_once) {                                          \
			__print_once = true;                                     \
			printk(fmt, ##__VA_ARGS__);                              \
		}                                                                \
		__ret_print_once;                                                \
	})
#define pr_warn_once(fmt, ...) printk_once(KERN_WARNING pr_fmt(fmt), ##__VA_ARGS__)
