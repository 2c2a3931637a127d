/*
 * CPU hot-plug states: a subsystem registers a start-up callback run as a
 * CPU comes up and a teardown callback run as it goes, at a fixed state.
 *
 * Least form (kernel/cpuhp.cpp): the callbacks are recorded; no CPU is
 * brought up or taken down through the states yet, so none is called.
 */
#pragma once

#include <vemro/types.h>

enum cpuhp_state {
	CPUHP_INVALID = -1,
	CPUHP_OFFLINE = 0,
	CPUHP_SLUB_DEAD = 11,
	CPUHP_ONLINE = 200,
};

__BEGIN_DECLS
/*
 * Records the callbacks of a fixed state without calling them for the
 * CPUs already up: 0, or -EINVAL for a state out of range, -EBUSY when
 * the state is taken.
 */
int cpuhp_setup_state_nocalls(enum cpuhp_state state, const char *name,
			      int (*startup)(unsigned int cpu), int (*teardown)(unsigned int cpu));
/* The teardown callback recorded for a state, or null (for tests). */
int (*cpuhp_state_teardown(enum cpuhp_state state))(unsigned int cpu);
__END_DECLS
