/* Kernel taint flags. */
#pragma once

#include <vemro/types.h>

/* User space asked for it, or a dangerous setting was used ("U"). */
#define TAINT_USER 6

/* Whether lock debugging can still be trusted after the taint. */
enum lockdep_ok {
	LOCKDEP_STILL_OK,
	LOCKDEP_NOW_UNRELIABLE,
};

__BEGIN_DECLS
void add_taint(unsigned flag, enum lockdep_ok lockdep_ok);
__END_DECLS
