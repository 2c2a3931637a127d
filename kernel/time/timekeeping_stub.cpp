/* The wall clock, until timekeeping is built: time since boot stands in for it. */
#include <vemro/time64.h>
#include <vemro/hrtimer.h>
#include <vemro/ktime.h>

__stub void ktime_get_coarse_real_ts64(struct timespec64 *ts)
{
	ktime_t now = ktime_get();

	ts->tv_sec = now / NSEC_PER_SEC;
	ts->tv_nsec = now % NSEC_PER_SEC;
}
