/*
 * CPU hot-plug states: callbacks that run as a CPU comes up (start-up) or
 * after it went down (tear-down). Until CPUs can be taken down, tear-down
 * callbacks are only recorded.
 */
#pragma once

#include <vemro/types.h>

enum cpuhp_state {
	CPUHP_INVALID = -1,
	CPUHP_OFFLINE = 0,
	CPUHP_RADIX_DEAD,
	CPUHP_PERCPU_CNT_DEAD,
	CPUHP_AP_ONLINE_DYN,
	CPUHP_AP_ONLINE_DYN_END = CPUHP_AP_ONLINE_DYN + 30,
	CPUHP_ONLINE,
};

__BEGIN_DECLS
/*
 * Registers the callbacks of a state (either may be null). For
 * CPUHP_AP_ONLINE_DYN a free state number is chosen and returned; a fixed
 * state returns 0; a negative error number on failure. With @invoke the
 * start-up callback runs on every CPU already online. May sleep.
 */
int __cpuhp_setup_state(enum cpuhp_state state, const char *name, bool invoke,
			int (*startup)(unsigned int cpu), int (*teardown)(unsigned int cpu),
			bool multi_instance);
__END_DECLS

static inline int cpuhp_setup_state_nocalls(enum cpuhp_state state, const char *name,
					    int (*startup)(unsigned int cpu),
					    int (*teardown)(unsigned int cpu))
{
	return __cpuhp_setup_state(state, name, false, startup, teardown, false);
}
