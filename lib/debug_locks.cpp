/* The lock-debugging switch, turned off once by the first report. */
#include <vemro/debug_locks.h>
#include <vemro/printk.h>

int debug_locks __read_mostly = 1;
int debug_locks_silent __read_mostly;

/* Every message reaches the console once a report is under way. */
#define CONSOLE_LOGLEVEL_MOTORMOUTH 15

int debug_locks_off(void)
{
	/* the exchange lets exactly one caller report */
	if (debug_locks && __atomic_exchange_n(&debug_locks, 0, __ATOMIC_SEQ_CST)) {
		if (!debug_locks_silent) {
			if (console_loglevel)
				console_loglevel = CONSOLE_LOGLEVEL_MOTORMOUTH;
			return 1;
		}
	}
	return 0;
}
