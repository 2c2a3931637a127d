/*
 * Busy waits before the delay loop is calibrated: the PIT's channel 2
 * counts a known rate, polled through its output bit. The calibrated delay
 * loop of the timer code replaces this.
 */
#include <vemro/delay.h>
#include <vemro/compiler.h>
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

__stub void mdelay(unsigned long msecs)
{
	while (msecs) {
		unsigned long step = msecs > 50 ? 50 : msecs;

		pit_wait(step);
		msecs -= step;
	}
}
