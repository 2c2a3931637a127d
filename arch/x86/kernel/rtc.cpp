/*
 * The CMOS real-time clock as the persistent clock: read at boot for the
 * wall time, written by NTP synchronisation. Every index/data pair on
 * ports 0x70/0x71 is taken under rtc_lock with interrupts off.
 */
#include <vemro/timekeeping.h>
#include <vemro/time64.h>
#include <vemro/spinlock.h>
#include <vemro/bcd.h>
#include <vemro/printk.h>
#include <vemro/errno.h>
#include <vemro/bug.h>
#include <asm/io.h>
#include <asm/x86_init.h>
#include <asm/time.h>
#include <asm/processor.h>

DEFINE_SPINLOCK(rtc_lock);
/* The century register's index from the firmware tables; 0 when they name none. */
unsigned int rtc_century_register;

#define RTC_SECONDS		0x00
#define RTC_MINUTES		0x02
#define RTC_HOURS		0x04
#define RTC_DAY_OF_MONTH	0x07
#define RTC_MONTH		0x08
#define RTC_YEAR		0x09
#define RTC_FREQ_SELECT		0x0a
#define RTC_UIP			0x80
#define RTC_CONTROL		0x0b
#define RTC_SET			0x80
#define RTC_DM_BINARY		0x04

unsigned char rtc_cmos_read(unsigned char addr) __requires(rtc_lock)
{
	outb(addr, 0x70);
	return inb(0x71);
}

void rtc_cmos_write(unsigned char val, unsigned char addr) __requires(rtc_lock)
{
	outb(addr, 0x70);
	outb(val, 0x71);
}

void mach_get_cmos_time(struct timespec64 *now)
{
	unsigned int status, year, mon, day, hour, min, sec, century = 0;

	{
		spin_irqsave_guard guard(&rtc_lock);

		/* An update in progress: wait for it to end (at most about 2 ms). */
		while (rtc_cmos_read(RTC_FREQ_SELECT) & RTC_UIP)
			cpu_relax();
		sec = rtc_cmos_read(RTC_SECONDS);
		min = rtc_cmos_read(RTC_MINUTES);
		hour = rtc_cmos_read(RTC_HOURS);
		day = rtc_cmos_read(RTC_DAY_OF_MONTH);
		mon = rtc_cmos_read(RTC_MONTH);
		year = rtc_cmos_read(RTC_YEAR);
		if (rtc_century_register)
			century = rtc_cmos_read((unsigned char)rtc_century_register);
		status = rtc_cmos_read(RTC_CONTROL);
	}
	WARN_ONCE(status & RTC_DM_BINARY, "the CMOS clock runs in binary mode\n");

	sec = bcd2bin(sec);
	min = bcd2bin(min);
	hour = bcd2bin(hour);
	day = bcd2bin(day);
	mon = bcd2bin(mon);
	year = bcd2bin(year);
	if (century)
		year += bcd2bin(century) * 100;
	else
		year += 2000;

	now->tv_sec = mktime64(year, mon, day, hour, min, sec);
	now->tv_nsec = 0;
}

static unsigned char bin2bcd_byte(unsigned int v)
{
	return (unsigned char)(((v / 10) << 4) | (v % 10));
}

int mach_set_rtc_mmss(const struct timespec64 *now)
{
	struct tm tm;

	time64_to_tm(now->tv_sec, 0, &tm);
	if (tm.tm_year < 70 || tm.tm_year > 199 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_hour > 23 ||
	    tm.tm_min > 59 || tm.tm_sec > 59) {
		pr_err("%s: Invalid RTC value: write of %llx to RTC failed\n", "mach_set_rtc_mmss",
		       (unsigned long long)now->tv_sec);
		return -EINVAL;
	}

	spin_irqsave_guard guard(&rtc_lock);
	unsigned char ctrl = rtc_cmos_read(RTC_CONTROL);

	/* Stop the updates while the fields change, so no carry lands between them. */
	rtc_cmos_write(ctrl | RTC_SET, RTC_CONTROL);
	rtc_cmos_write(bin2bcd_byte((unsigned int)tm.tm_sec), RTC_SECONDS);
	rtc_cmos_write(bin2bcd_byte((unsigned int)tm.tm_min), RTC_MINUTES);
	rtc_cmos_write(bin2bcd_byte((unsigned int)tm.tm_hour), RTC_HOURS);
	rtc_cmos_write(bin2bcd_byte((unsigned int)tm.tm_mday), RTC_DAY_OF_MONTH);
	rtc_cmos_write(bin2bcd_byte((unsigned int)tm.tm_mon + 1), RTC_MONTH);
	rtc_cmos_write(bin2bcd_byte((unsigned int)(tm.tm_year % 100)), RTC_YEAR);
	if (rtc_century_register)
		rtc_cmos_write(bin2bcd_byte((unsigned int)((tm.tm_year + 1900) / 100)),
			       (unsigned char)rtc_century_register);
	rtc_cmos_write(ctrl & ~RTC_SET, RTC_CONTROL);
	return 0;
}

void read_persistent_clock64(struct timespec64 *ts)
{
	if (x86_platform.get_wallclock) {
		x86_platform.get_wallclock(ts);
		return;
	}
	mach_get_cmos_time(ts);
}

int update_persistent_clock64(struct timespec64 now)
{
	if (x86_platform.set_wallclock)
		return x86_platform.set_wallclock(&now);
	return mach_set_rtc_mmss(&now);
}
