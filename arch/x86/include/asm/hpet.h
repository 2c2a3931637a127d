/*
 * The HPET: a memory-mapped main counter with comparator channels, used
 * as a clock source, as the timer behind IRQ 0 (channel 0 in the legacy
 * replacement route) and as the CMOS clock's interrupt source (channel 1).
 */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>
#include <vemro/irqreturn.h>

#define HPET_MMAP_SIZE 1024

#define HPET_ID      0x000
#define HPET_PERIOD  0x004
#define HPET_CFG     0x010
#define HPET_STATUS  0x020
#define HPET_COUNTER 0x0f0

#define HPET_Tn_CFG(n)   (0x100 + 0x20 * (n))
#define HPET_Tn_CMP(n)   (0x108 + 0x20 * (n))
#define HPET_Tn_ROUTE(n) (0x110 + 0x20 * (n))

#define HPET_ID_NUMBER       0x00001f00
#define HPET_ID_NUMBER_SHIFT 8
#define HPET_ID_LEGSUP       0x00008000

#define HPET_CFG_ENABLE 0x001
#define HPET_CFG_LEGACY 0x002

#define HPET_TN_LEVEL        0x0002
#define HPET_TN_ENABLE       0x0004
#define HPET_TN_PERIODIC     0x0008
#define HPET_TN_PERIODIC_CAP 0x0010
#define HPET_TN_64BIT_CAP    0x0020
#define HPET_TN_SETVAL       0x0040
#define HPET_TN_32BIT        0x0100
#define HPET_TN_ROUTE        0x3e00
#define HPET_TN_ROUTE_SHIFT  9
#define HPET_TN_FSB          0x4000
#define HPET_TN_FSB_CAP      0x8000

/* The counter period, in femtoseconds, a sane block reports. */
#define HPET_MIN_PERIOD 100000UL
#define HPET_MAX_PERIOD 100000000UL
#define FSEC_PER_SEC    1000000000000000ULL

/* A comparator closer than this to the counter may already have been passed. */
#define HPET_MIN_CYCLES     128
#define HPET_MIN_PROG_DELTA (HPET_MIN_CYCLES + (HPET_MIN_CYCLES >> 1))

/* The CMOS clock's interrupt kinds, as its driver names them. */
#define RTC_PF   0x40
#define RTC_AF   0x20
#define RTC_UF   0x10
#define RTC_IRQF 0x80

enum hpet_mode {
	HPET_MODE_UNUSED,
	HPET_MODE_LEGACY,
	HPET_MODE_CLOCKEVT,
	HPET_MODE_DEVICE,
};

typedef irqreturn_t (*rtc_irq_handler)(int interrupt, void *cookie);

__BEGIN_DECLS
/* The block's physical address (firmware tables or a chipset quirk); 0 when unknown. */
extern u64 hpet_address;
extern u8 hpet_blockid;
extern unsigned long hpet_freq;
extern bool hpet_force_user;
extern bool hpet_msi_disable;

u32 hpet_readl(unsigned int a);
/* Maps the block, registers the clock source and, with the legacy route, the IRQ 0 device; 1 if the latter. */
int hpet_enable(void);
void hpet_disable(void);
bool is_hpet_enabled(void);

/* CMOS clock emulation on channel 1 (each answers 0 when the HPET is not the legacy timer). */
int hpet_register_irq_handler(rtc_irq_handler handler);
void hpet_unregister_irq_handler(rtc_irq_handler handler);
int hpet_rtc_timer_init(void);
int hpet_set_rtc_irq_bit(unsigned long bit_mask);
int hpet_mask_rtc_irq_bit(unsigned long bit_mask);
int hpet_set_alarm_time(unsigned char hrs, unsigned char min, unsigned char sec);
int hpet_set_periodic_freq(unsigned long freq);
int hpet_rtc_dropped_irq(void);
irqreturn_t hpet_rtc_interrupt(int irq, void *dev_id);
__END_DECLS
