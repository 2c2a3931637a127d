/*
 * Assertions and warnings. In the image each one is a two-byte invalid
 * instruction with a record in the "__bug_table" section; the trap handler
 * hands the trap to report_bug(), which prints the report and says whether
 * execution goes on (a warning) or the trap is an oops (a failed
 * assertion). The host build calls the reporting functions directly.
 */
#pragma once

#include <vemro/compiler.h>
#include <vemro/types.h>

struct pt_regs;

enum bug_trap_type {
	BUG_TRAP_TYPE_NONE = 0,
	BUG_TRAP_TYPE_WARN = 1,
	BUG_TRAP_TYPE_BUG = 2,
};

/* The record of one assertion: offsets relative to the record itself, so the table needs no relocation. */
struct bug_entry {
	int bug_addr_disp;
	int file_disp;
	unsigned short line;
	unsigned short flags;
};
static_assert(sizeof(struct bug_entry) == 12, "bug_entry is 12 bytes");

#define BUGFLAG_WARNING     (1 << 0)
#define BUGFLAG_ONCE        (1 << 1)
#define BUGFLAG_DONE        (1 << 2)
/* The warning printed its own message, and the cut-here line with it. */
#define BUGFLAG_NO_CUT_HERE (1 << 3)
#define BUGFLAG_TAINT(taint) ((taint) << 8)
#define BUG_GET_TAINT(bug)   ((bug)->flags >> 8)

/* The message of a warning that prints one from its report. */
struct warn_args {
	const char *fmt;
	va_list args;
};

__BEGIN_DECLS
/* Classifies a trap at @bug_addr: an assertion's (reported here) or not. Any context. */
enum bug_trap_type report_bug(unsigned long bug_addr, struct pt_regs *regs);
/* The image's record for the trap at @bugaddr, or null. */
struct bug_entry *find_bug(unsigned long bugaddr);
/* Re-arms every once-only warning. */
void generic_bug_clear_once(void);
extern struct bug_entry __start___bug_table[], __stop___bug_table[];
void __warn_printk(const char *fmt, ...) __printf(1, 2) __cold;
/* @regs is a struct pt_regs * (or null), @args a struct warn_args * (or null). */
void __warn(const char *file, int line, void *caller, unsigned taint, void *regs, void *args) __cold;
/* An assertion that cannot trap (code built outside the kernel's headers): reports and panics. */
__noreturn void __bug(const char *file, int line) __cold;
__END_DECLS

#define TAINT_WARN_BIT 9

#ifdef VEMRO_HOST

#define __WARN() __warn(__FILE__, __LINE__, __builtin_return_address(0), TAINT_WARN_BIT, nullptr, nullptr)
#define __WARN_printf(taint, ...)                                                \
	do {                                                                     \
		__warn_printk(__VA_ARGS__);                                      \
		__WARN();                                                        \
	} while (0)
#define WARN_ON_ONCE(condition) __ONCE_GUARD(condition, WARN_ON(true))
#define BUG() __bug(__FILE__, __LINE__)

#else /* the image */

#define ASM_UD2 ".byte 0x0f, 0x0b"
#define LEN_UD2 2

#define _BUG_FLAGS(ins, flags)                                                   \
	asm volatile("1:\t" ins "\n"                                             \
		     ".pushsection __bug_table,\"aw\"\n"                         \
		     "2:\t.long 1b - 2b\n"                                       \
		     "\t.long %c0 - 2b\n"                                        \
		     "\t.word %c1\n"                                             \
		     "\t.word %c2\n"                                             \
		     "\t.org 2b + %c3\n"                                         \
		     ".popsection"                                               \
		     :                                                           \
		     : "i"(__FILE__), "i"(__LINE__), "i"(flags), "i"(sizeof(struct bug_entry)))

#define BUG()                                                                    \
	do {                                                                     \
		_BUG_FLAGS(ASM_UD2, 0);                                          \
		__builtin_unreachable();                                         \
	} while (0)

#define __WARN_FLAGS(flags) _BUG_FLAGS(ASM_UD2, BUGFLAG_WARNING | (flags))
#define __WARN() __WARN_FLAGS(BUGFLAG_TAINT(TAINT_WARN_BIT))
#define __WARN_printf(taint, ...)                                                \
	do {                                                                     \
		__warn_printk(__VA_ARGS__);                                      \
		__WARN_FLAGS(BUGFLAG_NO_CUT_HERE | BUGFLAG_TAINT(taint));        \
	} while (0)
#define WARN_ON_ONCE(condition)                                                  \
	({                                                                       \
		bool __ret_warn_on = !!(condition);                              \
		if (unlikely(__ret_warn_on))                                     \
			__WARN_FLAGS(BUGFLAG_ONCE | BUGFLAG_TAINT(TAINT_WARN_BIT)); \
		unlikely(__ret_warn_on);                                         \
	})

#endif

#define WARN_ON(condition)                                                       \
	({                                                                       \
		bool __ret_warn_on = !!(condition);                              \
		if (unlikely(__ret_warn_on))                                     \
			__WARN();                                                \
		unlikely(__ret_warn_on);                                         \
	})

#define WARN(condition, ...)                                                     \
	({                                                                       \
		bool __ret_warn_on = !!(condition);                              \
		if (unlikely(__ret_warn_on))                                     \
			__WARN_printf(TAINT_WARN_BIT, __VA_ARGS__);              \
		unlikely(__ret_warn_on);                                         \
	})

/* Once-only warnings with a message keep their flag in the ".data.once" section. */
#define __ONCE_GUARD(cond, ...)                                                  \
	({                                                                       \
		static bool __section(".data.once") __warned;                    \
		bool __ret_once = !!(cond);                                      \
		if (unlikely(__ret_once) && !__warned) {                         \
			__warned = true;                                         \
			__VA_ARGS__;                                             \
		}                                                                \
		unlikely(__ret_once);                                            \
	})

#define WARN_ONCE(condition, ...) __ONCE_GUARD(condition, WARN(true, __VA_ARGS__))

#define BUG_ON(condition)                                                        \
	do {                                                                     \
		if (unlikely(condition))                                         \
			BUG();                                                   \
	} while (0)

#define BUILD_BUG_ON(cond) static_assert(!(cond), #cond)
