/*
 * Assertions and warnings. A warning prints the cut-here line and its
 * message; the "once" forms keep a flag of their own at each call site.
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

__BEGIN_DECLS
/* Classifies a trap at @bug_addr: an assertion's (reported here) or not. Any context. */
enum bug_trap_type report_bug(unsigned long bug_addr, struct pt_regs *regs);
void __warn_printk(const char *fmt, ...) __printf(1, 2) __cold;
void __warn(const char *file, int line, void *caller, unsigned taint, void *regs, void *args) __cold;
__noreturn void __bug(const char *file, int line) __cold;
__END_DECLS

#define __WARN()                                                                 \
	__warn(__FILE__, __LINE__, __builtin_return_address(0), 9, nullptr, nullptr)

#define WARN_ON(condition)                                                       \
	({                                                                       \
		bool __ret_warn_on = !!(condition);                              \
		if (unlikely(__ret_warn_on)) {                                   \
			__warn_printk("%s", "");                                 \
			__WARN();                                                \
		}                                                                \
		__ret_warn_on;                                                   \
	})

#define WARN(condition, ...)                                                     \
	({                                                                       \
		bool __ret_warn_on = !!(condition);                              \
		if (unlikely(__ret_warn_on)) {                                   \
			__warn_printk(__VA_ARGS__);                              \
			__WARN();                                                \
		}                                                                \
		__ret_warn_on;                                                   \
	})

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

#define WARN_ON_ONCE(condition) __ONCE_GUARD(condition, WARN_ON(true))
#define WARN_ONCE(condition, ...) __ONCE_GUARD(condition, WARN(true, __VA_ARGS__))

#define BUG() __bug(__FILE__, __LINE__)
#define BUG_ON(condition)                                                        \
	do {                                                                     \
		if (unlikely(condition))                                         \
			BUG();                                                   \
	} while (0)

#define BUILD_BUG_ON(cond) static_assert(!(cond), #cond)
