/*
 * The NTP kernel clock model: the adjtimex record, its mode and status
 * bits, and the state machine that turns offsets into a tick length.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>
#include <vemro/time64.h>

#define ADJ_OFFSET		0x0001
#define ADJ_FREQUENCY		0x0002
#define ADJ_MAXERROR		0x0004
#define ADJ_ESTERROR		0x0008
#define ADJ_STATUS		0x0010
#define ADJ_TIMECONST		0x0020
#define ADJ_TAI			0x0080
#define ADJ_SETOFFSET		0x0100
#define ADJ_MICRO		0x1000
#define ADJ_NANO		0x2000
#define ADJ_TICK		0x4000
#define ADJ_ADJTIME		0x8000
#define ADJ_OFFSET_SINGLESHOT	0x8001
/* Shares its bit with ADJ_NANO: it means read-only only together with ADJ_ADJTIME. */
#define ADJ_OFFSET_READONLY	0x2000
#define ADJ_OFFSET_SS_READ	0xa001

#define STA_PLL		0x0001
#define STA_PPSFREQ	0x0002
#define STA_PPSTIME	0x0004
#define STA_FLL		0x0008
#define STA_INS		0x0010
#define STA_DEL		0x0020
#define STA_UNSYNC	0x0040
#define STA_FREQHOLD	0x0080
#define STA_PPSSIGNAL	0x0100
#define STA_PPSJITTER	0x0200
#define STA_PPSWANDER	0x0400
#define STA_PPSERROR	0x0800
#define STA_CLOCKERR	0x1000
#define STA_NANO	0x2000
#define STA_MODE	0x4000
#define STA_CLK		0x8000
#define STA_RONLY	0xff00

#define TIME_OK		0
#define TIME_INS	1
#define TIME_DEL	2
#define TIME_OOP	3
#define TIME_WAIT	4
#define TIME_ERROR	5

#define NTP_SCALE_SHIFT	32
#define NTP_INTERVAL_FREQ HZ
#define MAXPHASE	500000000L
#define MAXFREQ		500000
#define MAXFREQ_SCALED	((s64)MAXFREQ << NTP_SCALE_SHIFT)
#define MINSEC		256
#define MAXSEC		2048
#define MAXTC		10
#define SHIFT_PLL	2
#define SHIFT_FLL	2
#define PPM_SCALE	((s64)65536000)
#define PPM_SCALE_INV_SHIFT 19
#define PPM_SCALE_INV	34359739LL
#define NTP_PHASE_LIMIT	16000000L
#define MAX_TAI_OFFSET	100000
#define MAXTIME_ADJUST_US 500

/* The adjtimex request and reply, 208 bytes. */
struct __kernel_timex_timeval {
	s64 tv_sec;
	s64 tv_usec;
};

struct __kernel_timex {
	unsigned int modes;
	int :32;
	s64 offset;
	s64 freq;
	s64 maxerror;
	s64 esterror;
	int status;
	int :32;
	s64 constant;
	s64 precision;
	s64 tolerance;
	struct __kernel_timex_timeval time;
	s64 tick;
	s64 ppsfreq;
	s64 jitter;
	int shift;
	int :32;
	s64 stabil;
	s64 jitcnt;
	s64 calcnt;
	s64 errcnt;
	s64 stbcnt;
	int tai;
	int :32; int :32; int :32; int :32;
	int :32; int :32; int :32; int :32;
	int :32; int :32; int :32;
};
static_assert(sizeof(struct __kernel_timex) == 208);

/* Old and new values of what a request changed, for the audit log. */
enum {
	AUDIT_NTP_OFFSET,
	AUDIT_NTP_FREQ,
	AUDIT_NTP_STATUS,
	AUDIT_NTP_TAI,
	AUDIT_NTP_TICK,
	AUDIT_NTP_ADJUST,
	AUDIT_NTP_NVALS,
};

struct audit_ntp_val {
	long long oldval, newval;
};

struct audit_ntp_data {
	struct audit_ntp_val vals[AUDIT_NTP_NVALS];
};

__BEGIN_DECLS
extern unsigned long tick_usec;
extern unsigned long tick_nsec;

/* Everything below runs under the timekeeper lock. */
void ntp_init(void);
void ntp_clear(void);
u64 ntp_tick_length(void);
ktime_t ntp_get_next_leap(void);
/* For each new wall-time second: -1 inserts a leap second, +1 deletes one, else 0. */
int second_overflow(time64_t secs);
/* Applies a request that passed timex_validate; the clock state. */
int __do_adjtimex(struct __kernel_timex *txc, const struct timespec64 *ts, s32 *time_tai,
		  struct audit_ntp_data *ad);
/* 0, -EINVAL or -EPERM: the checks a request passes before anything changes. */
[[nodiscard]] int timex_validate(const struct __kernel_timex *txc);
/* Queues the hardware-clock update at once if the clock is synchronised. */
void ntp_notify_cmos_timer(void);
__END_DECLS
