/*
 * The HPET on the running machine, when the boot enabled it: the main
 * counter against the monotonic clock, and the CMOS clock emulation on
 * channel 1 driven by calling its interrupt handler, with rates below,
 * at and above the 64 Hz base, the single handler slot, and interrupts
 * that came too late.
 */
#include <vtest.h>
#include <vemro/delay.h>
#include <vemro/errno.h>
#include <vemro/timekeeping.h>
#include <vemro/time64.h>
#include <asm/hpet.h>

namespace {

int rtc_calls;
int rtc_last_flags;

irqreturn_t count_rtc(int flags, void *cookie)
{
	rtc_calls++;
	rtc_last_flags = flags;
	return IRQ_HANDLED;
}

irqreturn_t other_rtc(int flags, void *cookie)
{
	return IRQ_HANDLED;
}

/* The handler's calls over n interrupts in a row. */
int calls_over(int n)
{
	rtc_calls = 0;
	for (int i = 0; i < n; i++)
		hpet_rtc_interrupt(8, nullptr);
	return rtc_calls;
}

} // namespace

VTEST(hpet, the_counter_runs_at_its_frequency)
{
	if (!is_hpet_enabled())
		VSKIP("no HPET in the legacy route");

	u32 c0 = hpet_readl(HPET_COUNTER);
	ktime_t t0 = ktime_get();
	msleep(200);
	u32 c1 = hpet_readl(HPET_COUNTER);
	ktime_t t1 = ktime_get();

	u64 want = (u64)(t1 - t0) * hpet_freq / NSEC_PER_SEC;
	u64 got = (u32)(c1 - c0);
	/* Both follow the same emulated time; the bounds allow for reads far apart. */
	VEXPECT_GT(got, want * 3 / 4);
	VEXPECT_LT(got, want * 5 / 4);
}

VTEST(hpet, cmos_clock_emulation_rates_handler_slot_and_lost_interrupts)
{
	if (!is_hpet_enabled())
		VSKIP("no HPET in the legacy route");

	VASSERT_EQ(hpet_register_irq_handler(count_rtc), 0);
	VEXPECT_EQ(hpet_register_irq_handler(other_rtc), -EBUSY);

	/* 32 Hz: every second base interrupt is a periodic one. */
	VEXPECT_EQ(hpet_set_periodic_freq(32), 1);
	VEXPECT_EQ(hpet_set_rtc_irq_bit(RTC_PF), 1);
	VEXPECT_EQ(calls_over(6), 3);
	VEXPECT_EQ(rtc_last_flags, RTC_PF | RTC_IRQF | 0x100);

	/* 1024 Hz: channel 1 runs at the rate itself, so every interrupt counts. */
	VEXPECT_EQ(hpet_set_periodic_freq(1024), 1);
	VEXPECT_EQ(calls_over(5), 5);

	/*
	 * 16 Hz: one report in four. Then a pause far longer than the
	 * comparator ran ahead of the counter: it is stepped past the counter
	 * and the missed interrupts count toward the rate, so the first one
	 * after the pause already reports.
	 */
	VEXPECT_EQ(hpet_set_periodic_freq(16), 1);
	VEXPECT_EQ(calls_over(4), 1);
	mdelay(500);
	VEXPECT_EQ(calls_over(1), 1);

	VEXPECT_EQ(hpet_mask_rtc_irq_bit(RTC_PF), 1);
	/* Nothing enabled: no report. */
	VEXPECT_EQ(calls_over(4), 0);

	hpet_unregister_irq_handler(count_rtc);
	VEXPECT_EQ(hpet_register_irq_handler(other_rtc), 0);
	hpet_unregister_irq_handler(other_rtc);
}
