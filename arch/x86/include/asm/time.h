/* The x86 clock hardware's start-up and the CMOS clock. */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>
#include <vemro/spinlock.h>

struct timespec64;
struct clock_event_device;

__BEGIN_DECLS
void hpet_time_init(void);
/* The device behind IRQ 0. */
extern struct clock_event_device *global_clock_event;
void time_init(void);
/* Run by the generic start-up once memory mapping works. */
extern void (*late_time_init)(void);
void mach_get_cmos_time(struct timespec64 *now);
int mach_set_rtc_mmss(const struct timespec64 *now);
/* Every CMOS index/data pair: held with interrupts off. */
extern spinlock_t rtc_lock;
unsigned char rtc_cmos_read(unsigned char addr) __requires(rtc_lock);
void rtc_cmos_write(unsigned char val, unsigned char addr) __requires(rtc_lock);
__END_DECLS
