/* The switch of the lock debugging checks: the first problem found turns them off. */
#pragma once

#include <vemro/types.h>

__BEGIN_DECLS
extern int debug_locks;		/* 1 while the checks run */
extern int debug_locks_silent;	/* set by self-tests that expect failures */
/*
 * Turns the checks off. Returns 1 to the one caller that did so (when not
 * silent), which should then report; the console then shows everything.
 */
int debug_locks_off(void);
__END_DECLS
