/*
 * Interrupt set-up, until the interrupt layer is built: no device
 * interrupt has a handler yet, so the legacy 8259 pair is moved off the
 * exception vectors (the firmware leaves its timer line at vector 8, the
 * double fault's) and every line is masked. The local APIC delivers
 * nothing the firmware did not start.
 */
#include <asm/irq.h>
#include <asm/io.h>
#include <vemro/compiler.h>

#define PIC_MASTER_CMD  0x20
#define PIC_MASTER_IMR  0x21
#define PIC_SLAVE_CMD   0xa0
#define PIC_SLAVE_IMR   0xa1

__stub void init_IRQ(void)
{
	/* ICW1-ICW4: edge triggered, cascaded, vectors 0x30 and 0x38, 8086 mode. */
	outb(0x11, PIC_MASTER_CMD);
	outb(0x30, PIC_MASTER_IMR);
	outb(0x04, PIC_MASTER_IMR);
	outb(0x01, PIC_MASTER_IMR);
	outb(0x11, PIC_SLAVE_CMD);
	outb(0x38, PIC_SLAVE_IMR);
	outb(0x02, PIC_SLAVE_IMR);
	outb(0x01, PIC_SLAVE_IMR);
	outb(0xff, PIC_SLAVE_IMR);
	outb(0xff, PIC_MASTER_IMR);
}
