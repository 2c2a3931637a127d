/*
 * CPU hot-plug states: callbacks that run, in state order, as a CPU comes
 * up (start-up callbacks) and in reverse order as it goes down (tear-down
 * callbacks). States below CPUHP_BRINGUP_CPU run on a control CPU before
 * the CPU starts or after it is dead; the states above it run once the
 * CPU is online.
 *
 * Until CPUs can be started and stopped, cpu_up and cpu_down only walk a
 * CPU's states and set its online and active bits, on the calling CPU:
 * the CPU itself runs nothing. The start-up code and the tests use them
 * to let CPUs come and go.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>

enum cpuhp_state {
	CPUHP_INVALID = -1,
	CPUHP_OFFLINE = 0,
	CPUHP_SLUB_DEAD = 11,
	/* Above the slab's: a dead CPU's reserve of tree nodes goes back before its caches are flushed. */
	CPUHP_RADIX_DEAD = 12,
	CPUHP_IRQ_POLL_DEAD = 19,
	CPUHP_PERCPU_CNT_DEAD = 27,
	CPUHP_BRINGUP_CPU = 86,
	CPUHP_AP_ONLINE_DYN = 174,
	CPUHP_AP_ONLINE_DYN_END = 204,
	CPUHP_AP_ACTIVE = 207,
	CPUHP_ONLINE = 208,
};

__BEGIN_DECLS
/*
 * Installs the callbacks of a state (either may be null). For
 * CPUHP_AP_ONLINE_DYN a free state of the dynamic range is taken and its
 * number returned; a fixed state returns 0. With invoke the start-up
 * callback runs at once for every online CPU; if one fails, the CPUs done
 * so far are torn down again and the error is returned. -EINVAL for a
 * state outside 1 to 207 or a null name, -EBUSY for a fixed state already
 * installed, -ENOSPC when the dynamic range is full. May sleep.
 */
int __cpuhp_setup_state(enum cpuhp_state state, const char *name, bool invoke,
			int (*startup)(unsigned int cpu), int (*teardown)(unsigned int cpu),
			bool multi_instance);
/* Brings a possible CPU online through all states: 0 or the failing start-up's error. */
int cpu_up(unsigned int cpu);
/* Takes an online CPU, not the last one, down through all states: 0 or -EBUSY/-EINVAL. */
int cpu_down(unsigned int cpu);
/* The tear-down callback installed for a state, or null (for tests). */
int (*cpuhp_state_teardown(enum cpuhp_state state))(unsigned int cpu);
__END_DECLS

static inline int cpuhp_setup_state(enum cpuhp_state state, const char *name,
				    int (*startup)(unsigned int cpu), int (*teardown)(unsigned int cpu))
{
	return __cpuhp_setup_state(state, name, true, startup, teardown, false);
}

static inline int cpuhp_setup_state_nocalls(enum cpuhp_state state, const char *name,
					    int (*startup)(unsigned int cpu),
					    int (*teardown)(unsigned int cpu))
{
	return __cpuhp_setup_state(state, name, false, startup, teardown, false);
}
