/* Calendar times of the real-time clock. So far the fields "%ptR" reads. */
#pragma once

#include <vemro/compiler.h>

struct rtc_time {
	int tm_sec;
	int tm_min;
	int tm_hour;
	int tm_mday;
	int tm_mon;	/* 0-11 */
	int tm_year;	/* years since 1900 */
};
