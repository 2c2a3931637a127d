/*
 * Conversions between jiffies, clock ticks, nanoseconds and time records,
 * the calendar conversions, and the time counters drivers build on a
 * free-running device counter. Everything here is a pure function.
 */
#include <vemro/time64.h>
#include <vemro/jiffies.h>

#define MSEC_PER_JIFFY (MSEC_PER_SEC / HZ)
#define USEC_PER_JIFFY (USEC_PER_SEC / HZ)
#define MAX_SEC_IN_JIFFIES 2199023255UL

unsigned int jiffies_to_msecs(unsigned long j)
{
	return (unsigned int)(j * MSEC_PER_JIFFY);
}

unsigned int jiffies_to_usecs(unsigned long j)
{
	return (unsigned int)(j * USEC_PER_JIFFY);
}

u64 jiffies64_to_msecs(u64 j)
{
	return j * MSEC_PER_JIFFY;
}

u64 jiffies64_to_nsecs(u64 j)
{
	return j * TICK_NSEC;
}

unsigned long __msecs_to_jiffies(unsigned int m)
{
	if ((int)m < 0)
		return MAX_JIFFY_OFFSET;
	return ((unsigned long)m + MSEC_PER_JIFFY - 1) / MSEC_PER_JIFFY;
}

unsigned long __usecs_to_jiffies(unsigned int u)
{
	/* Above this the rounded-up sum would no longer fit the 32-bit argument. */
	if (u > 4294959296U)
		return MAX_JIFFY_OFFSET;
	return ((unsigned long)u + USEC_PER_JIFFY - 1) / USEC_PER_JIFFY;
}

u64 nsecs_to_jiffies64(u64 n)
{
	return n / TICK_NSEC;
}

unsigned long nsecs_to_jiffies(u64 n)
{
	return (unsigned long)nsecs_to_jiffies64(n);
}

/*
 * sec * HZ + nsec / TICK_NSEC rounded up, in fixed point: 4194304000 is
 * HZ << 24, 2251799814 is (2^53 / TICK_NSEC) rounded up.
 */
unsigned long timespec64_to_jiffies(const struct timespec64 *value)
{
	u64 sec = (u64)value->tv_sec;
	u64 nsec = (u64)value->tv_nsec;

	/* Beyond this the fixed-point product overflows: clamp to its seconds. */
	if (sec >= MAX_SEC_IN_JIFFIES)
		return MAX_SEC_IN_JIFFIES * HZ;
	nsec += TICK_NSEC - 1;
	return (unsigned long)(((sec * 4194304000ULL) + ((nsec * 2251799814ULL) >> 29)) >> 24);
}

void jiffies_to_timespec64(unsigned long j, struct timespec64 *value)
{
	u64 ns = (u64)j * TICK_NSEC;

	value->tv_sec = (time64_t)(ns / NSEC_PER_SEC);
	value->tv_nsec = (long)(ns % NSEC_PER_SEC);
}

unsigned long jiffies_to_clock_t(unsigned long x)
{
	return (unsigned long)((u64)x * TICK_NSEC / (NSEC_PER_SEC / USER_HZ));
}

u64 jiffies_64_to_clock_t(u64 x)
{
	return x * TICK_NSEC / (NSEC_PER_SEC / USER_HZ);
}

unsigned long clock_t_to_jiffies(unsigned long x)
{
	if (x >= ~0UL / HZ * USER_HZ)
		return ~0UL;
	return x * HZ / USER_HZ;
}

struct timespec64 ns_to_timespec64(s64 nsec)
{
	struct timespec64 ts = {0, 0};

	if (nsec > 0) {
		ts.tv_sec = nsec / NSEC_PER_SEC;
		ts.tv_nsec = (long)(nsec % NSEC_PER_SEC);
	} else if (nsec < 0) {
		/* Negate the magnitude less one, so that INT64_MIN does not overflow. */
		u64 m = (u64)(-(nsec + 1));

		ts.tv_sec = -(s64)(m / NSEC_PER_SEC) - 1;
		ts.tv_nsec = (long)(NSEC_PER_SEC - (long)(m % NSEC_PER_SEC) - 1);
	}
	return ts;
}

void set_normalized_timespec64(struct timespec64 *ts, time64_t sec, s64 nsec)
{
	while (nsec >= NSEC_PER_SEC) {
		nsec -= NSEC_PER_SEC;
		++sec;
	}
	while (nsec < 0) {
		nsec += NSEC_PER_SEC;
		--sec;
	}
	ts->tv_sec = sec;
	ts->tv_nsec = (long)nsec;
}

struct timespec64 timespec64_add_safe(struct timespec64 lhs, struct timespec64 rhs)
{
	struct timespec64 res;
	time64_t sum;

	/* Wrapping addition: the comparison below finds the overflow. */
	sum = (time64_t)((u64)lhs.tv_sec + (u64)rhs.tv_sec);
	set_normalized_timespec64(&res, sum, (s64)lhs.tv_nsec + rhs.tv_nsec);
	if (res.tv_sec < lhs.tv_sec || res.tv_sec < rhs.tv_sec) {
		res.tv_sec = TIME64_MAX;
		res.tv_nsec = 0;
	}
	return res;
}

struct timezone sys_tz;

const unsigned short __mon_yday[2][13] = {
	{0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
	{0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366},
};

/*
 * Gauss' day count with February moved to the end of the year, so the
 * leap day is the year's last. Seconds 60 and hour 24 roll over.
 */
time64_t mktime64(unsigned int year, unsigned int mon, unsigned int day, unsigned int hour,
		  unsigned int min, unsigned int sec)
{
	unsigned int days;

	if (0 >= (int)(mon -= 2)) {
		mon += 12;
		year -= 1;
	}
	days = year / 4 - year / 100 + year / 400 + 367 * mon / 12 + day + year * 365 - 719499;
	return (((time64_t)days * 24 + hour) * 60 + min) * 60 + sec;
}

static long math_div(long a, long b)
{
	return a / b - (a % b < 0);
}

static long leaps_between(long y1, long y2)
{
	long leaps1 = math_div(y1 - 1, 4) - math_div(y1 - 1, 100) + math_div(y1 - 1, 400);
	long leaps2 = math_div(y2 - 1, 4) - math_div(y2 - 1, 100) + math_div(y2 - 1, 400);

	return leaps2 - leaps1;
}

void time64_to_tm(time64_t totalsecs, int offset, struct tm *result)
{
	const int secs_per_day = 86400;
	long days, rem, y;
	const unsigned short *ip;
	int i;

	days = (long)(totalsecs / secs_per_day);
	rem = (long)(totalsecs % secs_per_day);
	rem += offset;
	while (rem < 0) {
		rem += secs_per_day;
		--days;
	}
	while (rem >= secs_per_day) {
		rem -= secs_per_day;
		++days;
	}
	result->tm_hour = (int)(rem / 3600);
	rem %= 3600;
	result->tm_min = (int)(rem / 60);
	result->tm_sec = (int)(rem % 60);

	/* 1 January 1970 was a Thursday. */
	result->tm_wday = (int)((4 + days) % 7);
	if (result->tm_wday < 0)
		result->tm_wday += 7;

	y = 1970;
	while (days < 0 || days >= (is_leap_year(y) ? 366 : 365)) {
		long yg = y + math_div(days, 365);

		days -= (yg - y) * 365 + leaps_between(y, yg);
		y = yg;
	}
	result->tm_year = y - 1900;
	result->tm_yday = (int)days;

	ip = __mon_yday[is_leap_year(y)];
	for (i = 11; days < ip[i]; i--)
		continue;
	days -= ip[i];
	result->tm_mon = i;
	result->tm_mday = (int)days + 1;
}

void timecounter_init(struct timecounter *tc, const struct cyclecounter *cc, u64 start_tstamp)
{
	tc->cc = cc;
	tc->cycle_last = cc->read(cc);
	tc->nsec = start_tstamp;
	tc->mask = (1ULL << cc->shift) - 1;
	tc->frac = 0;
}

u64 timecounter_read(struct timecounter *tc)
{
	u64 now = tc->cc->read(tc->cc);
	u64 delta = (now - tc->cycle_last) & tc->cc->mask;
	u64 v = delta * tc->cc->mult + tc->frac;

	tc->frac = v & tc->mask;
	tc->cycle_last = now;
	tc->nsec += v >> tc->cc->shift;
	return tc->nsec;
}

u64 timecounter_cyc2time(const struct timecounter *tc, u64 cycle_tstamp)
{
	const struct cyclecounter *cc = tc->cc;
	u64 delta = (cycle_tstamp - tc->cycle_last) & cc->mask;

	/* More than half the counter away: the stamp lies before the last read. */
	if (delta > cc->mask / 2) {
		delta = (tc->cycle_last - cycle_tstamp) & cc->mask;
		return tc->nsec - ((delta * cc->mult - tc->frac) >> cc->shift);
	}
	return tc->nsec + ((delta * cc->mult + tc->frac) >> cc->shift);
}
