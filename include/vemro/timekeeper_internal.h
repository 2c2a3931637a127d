/*
 * The timekeeper record. Its layout is an interface: paravirtual clock
 * notifiers and the vDSO update read its fields.
 */
#pragma once

#include <vemro/time64.h>

struct clocksource;

/* What a reader needs to turn a counter value into time. */
struct tk_read_base {
	struct clocksource *clock;
	u64 mask;
	u64 cycle_last;
	u32 mult;
	u32 shift;
	u64 xtime_nsec;
	ktime_t base;
	u64 base_real;
};

struct timekeeper {
	struct tk_read_base tkr_mono;
	struct tk_read_base tkr_raw;
	u64 xtime_sec;
	unsigned long ktime_sec;
	struct timespec64 wall_to_monotonic;
	ktime_t offs_real;
	ktime_t offs_boot;
	ktime_t offs_tai;
	s32 tai_offset;
	unsigned int clock_was_set_seq;
	u8 cs_was_changed_seq;
	ktime_t next_leap_ktime;
	u64 raw_sec;
	struct timespec64 monotonic_to_boot;
	u64 cycle_interval;
	u64 xtime_interval;
	s64 xtime_remainder;
	u64 raw_interval;
	u64 ntp_tick;
	s64 ntp_error;
	u32 ntp_error_shift;
	u32 ntp_err_mult;
	u32 skip_second_overflow;
};

/* Update actions collected by the writers. */
#define TK_CLEAR_NTP		(1 << 0)
#define TK_MIRROR		(1 << 1)
#define TK_CLOCK_WAS_SET	(1 << 2)

__BEGIN_DECLS
/*
 * The arithmetic on one record, shared by the live timekeeper and the
 * tests. None of them locks: the caller holds the timekeeper lock or owns
 * the record.
 */
void tk_setup_internals(struct timekeeper *tk, struct clocksource *clock);
void tk_set_wall_to_mono(struct timekeeper *tk, struct timespec64 wtm);
void tk_set_tai_offset(struct timekeeper *tk, s32 tai_offset);
void tk_xtime_add(struct timekeeper *tk, const struct timespec64 *ts);
void tk_set_xtime(struct timekeeper *tk, const struct timespec64 *ts);
struct timespec64 tk_xtime(const struct timekeeper *tk);
/* Accumulates what the counter ran since the last update. */
void timekeeping_forward_now(struct timekeeper *tk);
/* The accumulation of the periodic update: returns the clock-was-set actions it collected. */
unsigned int timekeeping_accumulate(struct timekeeper *tk, u64 offset);
/* The derived fields (bases, coarse seconds) after a change. */
void tk_update_derived(struct timekeeper *tk);
u64 timekeeping_delta_to_ns(const struct tk_read_base *tkr, u64 delta);
u64 timekeeping_get_ns(const struct tk_read_base *tkr);
u64 clocksource_delta(u64 now, u64 last, u64 mask);
__END_DECLS
