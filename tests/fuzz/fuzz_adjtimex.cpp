/*
 * The NTP discipline on arbitrary adjtimex requests, each followed by a
 * few seconds of the clock: a refused request changes nothing, the state
 * word and leap verdicts stay in their sets, and whatever is accepted
 * keeps the tick length within what the tick, frequency, phase and slew
 * limits allow and the frequency, time constant, tick and offset read
 * back within their ranges.
 */
#include <cstdint>
#include <cstring>
#include "fuzz_check.h"
#include "host_names.h"
#include "host_hooks.h"
#undef STA_RONLY
#define tm vemro_tm
#define timezone vemro_timezone
#include <vemro/timex.h>
#include <vemro/time64.h>
#include <vemro/errno.h>
#include <vemro/jiffies.h>
#include <vemro/string.h>

namespace {

constexpr time64_t START = 1700000000;

/* Back to a synchronised-free, unadjusted clock, as far as requests can take it. */
void reset_clock(s32 *tai)
{
	struct __kernel_timex t = {};
	struct timespec64 ts = { START, 0 };

	vemro_host_set_capable(1);
	t.modes = ADJ_TICK | ADJ_FREQUENCY | ADJ_STATUS | ADJ_TIMECONST | ADJ_MAXERROR | ADJ_ESTERROR;
	t.tick = USEC_PER_SEC / USER_HZ;
	t.status = STA_UNSYNC;
	t.constant = 2;
	CHECK(timex_validate(&t) == 0);
	__do_adjtimex(&t, &ts, tai, nullptr);
	ntp_clear();
}

/* One tick's length, in nanoseconds scaled by 2^32, as the unadjusted clock has it. */
u64 nominal_tick(void)
{
	return ((u64)NSEC_PER_SEC << NTP_SCALE_SHIFT) / NTP_INTERVAL_FREQ;
}

/*
 * The tick may deviate by the tick setting (10 %), the frequency (500 ppm),
 * the phase correction of one second (an eighth of the 0.5 s phase limit
 * at the tightest loop) and the adjtime slew: a third either way is far
 * outside all of them together, and a wrong sign or scale lands there.
 */
void check_tick_length(void)
{
	u64 len = ntp_tick_length(), nom = nominal_tick();

	CHECK(len > nom / 3 * 2);
	CHECK(len < nom / 3 * 4);
}

void check_reply(const struct __kernel_timex &t, int state)
{
	CHECK(state >= TIME_OK && state <= TIME_ERROR);
	CHECK(t.freq >= -(s64)MAXFREQ * 65536 / 1000 && t.freq <= (s64)MAXFREQ * 65536 / 1000);
	CHECK(t.constant >= 0 && t.constant <= MAXTC);
	CHECK(t.tick >= 900000 / USER_HZ && t.tick <= 1100000 / USER_HZ);
	/* The offset reads back in the unit the status asks for, within the phase limit. */
	long long lim = (t.status & STA_NANO) ? MAXPHASE : MAXPHASE / 1000;
	CHECK(t.offset >= -lim && t.offset <= lim);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	/* Each request: the record, then one byte of flags and seconds to run. */
	constexpr size_t REC = sizeof(struct __kernel_timex) + 1;
	static s32 tai;
	time64_t now = START;

	reset_clock(&tai);
	check_tick_length();

	for (size_t off = 0; off + REC <= size; off += REC) {
		struct __kernel_timex t;
		uint8_t ctl = data[off + sizeof(t)];

		memcpy(&t, data + off, sizeof(t));
		vemro_host_set_capable(ctl & 1);

		u64 before = ntp_tick_length();
		struct timespec64 ts = { now, 0 };
		int r = timex_validate(&t);

		CHECK(r == 0 || r == -EINVAL || r == -EPERM);
		if (r) {
			CHECK(ntp_tick_length() == before);
			continue;
		}
		/* Stepping the clock is the timekeeper's work, not the discipline's. */
		t.modes &= ~ADJ_SETOFFSET;
		int state = __do_adjtimex(&t, &ts, &tai, nullptr);

		CHECK(tai >= -MAX_TAI_OFFSET && tai <= MAX_TAI_OFFSET);
		check_tick_length();

		for (int s = 0; s < (ctl >> 1) % 32; s++) {
			int leap = second_overflow(++now);

			CHECK(leap >= -1 && leap <= 1);
			check_tick_length();
		}

		struct __kernel_timex rd = {};
		struct timespec64 ts2 = { now, 0 };

		state = __do_adjtimex(&rd, &ts2, &tai, nullptr);
		check_reply(rd, state);
	}
	vemro_host_set_capable(1);
	return 0;
}
