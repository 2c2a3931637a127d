/*
 * Busy waits before the delay loop is calibrated: the PIT's channel 2
 * counts a known rate, polled through its output bit. The calibrated delay
 * loop of the timer code replaces this. The host build has no PIT and
 * returns at once.
 */
#include <vemro/delay.h>
#include <vemro/compiler.h>

#ifndef VEMRO_HOST
#include <asm/io.h>

#define PIT_TICK_RATE 1193182UL

/* At most 50 ms per call: the counter is 16 bits wide. */
static void pit_wait(unsigned long ms)
{
	unsigned long count = PIT_TICK_RATE * ms / 1000;
	u8 gate = inb(0x61);

	/* Gate on, speaker off; channel 2, mode 0 (interrupt on terminal count), binary. */
	outb((u8)((gate & ~0x02) | 0x01), 0x61);
	outb(0xb0, 0x43);
	outb((u8)count, 0x42);
	outb((u8)(count >> 8), 0x42);
	while (!(inb(0x61) & 0x20))
		;
	outb(gate, 0x61);
}
#endif

__stub void mdelay(unsigned long ms)
{
#ifndef VEMRO_HOST
	while (ms) {
		unsigned long step = ms > 50 ? 50 : ms;

		pit_wait(step);
		ms -= step;
	}
#endif
}
