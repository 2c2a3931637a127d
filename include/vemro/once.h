/*
 * Running a call once per call site: DO_ONCE(func, args...) calls func the
 * first time the site is reached and never again; it returns whether this
 * call ran it. First runs of all sites are serialised by one spin lock with
 * interrupts off, so func must not sleep.
 */
#pragma once

#include <vemro/types.h>

__BEGIN_DECLS
/* True, with the lock held and interrupts off, when this caller is to run the call. */
bool __do_once_start(bool *done, unsigned long *flags);
/* Marks the site done, turns its key off and drops the lock. */
void __do_once_done(bool *done, bool *once_key, unsigned long *flags);
__END_DECLS

/* The site's key is a boolean until static keys exist: once off, the site costs one test. */
#define DO_ONCE(func, ...)                                                        \
	({                                                                        \
		bool ___ret = false;                                              \
		static bool ___done = false;                                      \
		static bool ___once_key = true;                                   \
		if (unlikely(__atomic_load_n(&___once_key, __ATOMIC_RELAXED))) {  \
			unsigned long ___flags;                                   \
			___ret = __do_once_start(&___done, &___flags);            \
			if (unlikely(___ret)) {                                   \
				func(__VA_ARGS__);                                \
				__do_once_done(&___done, &___once_key, &___flags); \
			}                                                         \
		}                                                                 \
		___ret;                                                           \
	})
