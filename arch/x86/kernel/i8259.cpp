/*
 * The legacy 8259 pair: probe, initialisation with the legacy vectors,
 * masking, acknowledgement with spurious-interrupt detection, and the
 * edge/level registers across suspend. Used through legacy_pic, which
 * becomes the null controller on machines without one.
 */
#include <vemro/irqdesc.h>
#include <vemro/interrupt.h>
#include <vemro/printk.h>
#include <vemro/bitops.h>
#include <vemro/init.h>
#include <asm/i8259.h>
#include <asm/io.h>
#include <asm/hw_irq.h>
#include <asm/hardirq.h>
#include <asm/io_apic.h>

DEFINE_RAW_SPINLOCK(i8259A_lock);
unsigned int cached_irq_mask __guarded_by(i8259A_lock) = 0xffff;
static int i8259A_auto_eoi;
/* Interrupts already reported as spurious, reported once each. */
static unsigned int spurious_irq_mask __guarded_by(i8259A_lock);

static inline u8 cached_master_mask(void) __requires(i8259A_lock) { return (u8)cached_irq_mask; }
static inline u8 cached_slave_mask(void) __requires(i8259A_lock) { return (u8)(cached_irq_mask >> 8); }

/* About a microsecond per access of the delay port. */
static void pic_delay(unsigned int usecs)
{
	while (usecs--)
		native_io_delay();
}

static void mask_8259A_irq(unsigned int irq)
{
	unsigned int mask = 1U << irq;
	raw_spin_irqsave_guard g(&i8259A_lock);

	cached_irq_mask |= mask;
	if (irq & 8)
		outb(cached_slave_mask(), PIC_SLAVE_IMR);
	else
		outb(cached_master_mask(), PIC_MASTER_IMR);
}

static void unmask_8259A_irq(unsigned int irq)
{
	unsigned int mask = ~(1U << irq);
	raw_spin_irqsave_guard g(&i8259A_lock);

	cached_irq_mask &= mask;
	if (irq & 8)
		outb(cached_slave_mask(), PIC_SLAVE_IMR);
	else
		outb(cached_master_mask(), PIC_MASTER_IMR);
}

static void disable_8259A_irq(struct irq_data *data)
{
	mask_8259A_irq(data->irq);
}

static void enable_8259A_irq(struct irq_data *data)
{
	unmask_8259A_irq(data->irq);
}

static int i8259A_irq_pending(unsigned int irq)
{
	unsigned int mask = 1U << irq;
	raw_spin_irqsave_guard g(&i8259A_lock);

	if (irq < 8)
		return inb(PIC_MASTER_CMD) & mask;
	return inb(PIC_SLAVE_CMD) & (mask >> 8);
}

/* Whether irq really is in service; the caller holds the lock. */
static bool i8259A_irq_real(unsigned int irq) __requires(i8259A_lock)
{
	unsigned int irqmask = 1U << irq;
	bool value;

	if (irq < 8) {
		outb(0x0B, PIC_MASTER_CMD);
		value = inb(PIC_MASTER_CMD) & irqmask;
		outb(0x0A, PIC_MASTER_CMD);
		return value;
	}
	outb(0x0B, PIC_SLAVE_CMD);
	value = inb(PIC_SLAVE_CMD) & (irqmask >> 8);
	outb(0x0A, PIC_SLAVE_CMD);
	return value;
}

static void mask_and_ack_8259A(struct irq_data *data)
{
	unsigned int irq = data->irq;
	unsigned int irqmask = 1U << irq;
	raw_spin_irqsave_guard g(&i8259A_lock);

	/* Masked and not in service: it should not have arrived. */
	if ((cached_irq_mask & irqmask) && !i8259A_irq_real(irq)) {
		if (!(spurious_irq_mask & irqmask)) {
			printk(KERN_DEBUG "spurious 8259A interrupt: IRQ%d.\n", irq);
			spurious_irq_mask |= irqmask;
		}
		atomic_inc(&irq_err_count);
	}
	cached_irq_mask |= irqmask;
	if (irq & 8) {
		inb(PIC_SLAVE_IMR);
		outb(cached_slave_mask(), PIC_SLAVE_IMR);
		outb((u8)(0x60 + (irq & 7)), PIC_SLAVE_CMD);
		outb(0x60 + PIC_CASCADE_IR, PIC_MASTER_CMD);
	} else {
		inb(PIC_MASTER_IMR);
		outb(cached_master_mask(), PIC_MASTER_IMR);
		outb((u8)(0x60 + irq), PIC_MASTER_CMD);
	}
}

struct irq_chip i8259A_chip = {
	.name = "XT-PIC",
	.irq_disable = disable_8259A_irq,
	.irq_mask = disable_8259A_irq,
	.irq_mask_ack = mask_and_ack_8259A,
	.irq_unmask = enable_8259A_irq,
};

static void mask_8259A(void)
{
	raw_spin_irqsave_guard g(&i8259A_lock);

	outb(0xff, PIC_MASTER_IMR);
	outb(0xff, PIC_SLAVE_IMR);
}

static void unmask_8259A(void)
{
	raw_spin_irqsave_guard g(&i8259A_lock);

	outb(cached_master_mask(), PIC_MASTER_IMR);
	outb(cached_slave_mask(), PIC_SLAVE_IMR);
}

static int probe_8259A(void)
{
	unsigned char new_val, probe_val = ~(1 << PIC_CASCADE_IR);

	{
		raw_spin_irqsave_guard g(&i8259A_lock);
		outb(0xff, PIC_SLAVE_IMR);
		outb(probe_val, PIC_MASTER_IMR);
		new_val = inb(PIC_MASTER_IMR);
	}
	if (new_val != probe_val) {
		printk(KERN_INFO "Using NULL legacy PIC\n");
		legacy_pic = &null_legacy_pic;
	}
	return nr_legacy_irqs();
}

static void init_8259A(int auto_eoi)
{
	raw_spin_irqsave_guard g(&i8259A_lock);
	static const u8 icw[] = {0x11, 0x30, 0x04, 0x01, 0x11, 0x38, 0x02, 0x01};
	static const u16 port[] = {PIC_MASTER_CMD, PIC_MASTER_IMR, PIC_MASTER_IMR, PIC_MASTER_IMR,
				   PIC_SLAVE_CMD,  PIC_SLAVE_IMR,  PIC_SLAVE_IMR,  PIC_SLAVE_IMR};

	i8259A_auto_eoi = auto_eoi;
	outb(0xff, PIC_MASTER_IMR);
	for (unsigned int i = 0; i < sizeof(icw); i++) {
		u8 v = icw[i];
		/* The master's ICW4: automatic end of interrupt when asked; the slave never. */
		if (i == 3 && auto_eoi)
			v = 0x03;
		outb(v, port[i]);
		pic_delay(2);
	}
	i8259A_chip.irq_mask_ack = auto_eoi ? disable_8259A_irq : mask_and_ack_8259A;
	pic_delay(100);
	outb(cached_master_mask(), PIC_MASTER_IMR);
	outb(cached_slave_mask(), PIC_SLAVE_IMR);
}

/* Hands an interrupt back from the I/O APIC to the 8259. */
static void make_8259A_irq(unsigned int irq)
{
	disable_irq_nosync(irq);
	io_apic_irqs &= ~(1UL << irq);
	irq_set_chip_and_handler(irq, &i8259A_chip, handle_level_irq);
	enable_irq(irq);
	lapic_assign_legacy_vector(irq, true);
}

static void legacy_pic_noop(void) {}
static void legacy_pic_uint_noop(unsigned int) {}
static void legacy_pic_int_noop(int) {}
static int legacy_pic_irq_pending_noop(unsigned int) { return 0; }
static int legacy_pic_probe(void) { return 0; }

struct legacy_pic null_legacy_pic = {
	.nr_legacy_irqs = 0,
	.chip = &dummy_irq_chip,
	.mask = legacy_pic_uint_noop,
	.unmask = legacy_pic_uint_noop,
	.mask_all = legacy_pic_noop,
	.restore_mask = legacy_pic_noop,
	.init = legacy_pic_int_noop,
	.probe = legacy_pic_probe,
	.irq_pending = legacy_pic_irq_pending_noop,
	.make_irq = legacy_pic_uint_noop,
};

struct legacy_pic default_legacy_pic = {
	.nr_legacy_irqs = NR_IRQS_LEGACY,
	.chip = &i8259A_chip,
	.mask = mask_8259A_irq,
	.unmask = unmask_8259A_irq,
	.mask_all = mask_8259A,
	.restore_mask = unmask_8259A,
	.init = init_8259A,
	.probe = probe_8259A,
	.irq_pending = i8259A_irq_pending,
	.make_irq = make_8259A_irq,
};

struct legacy_pic *legacy_pic = &default_legacy_pic;

/* The configurable bits of the edge/level registers, saved across suspend. */
static unsigned char irq_trigger[2];

int i8259A_suspend(void)
{
	irq_trigger[0] = inb(PIC_ELCR1) & 0xF8;
	irq_trigger[1] = inb(PIC_ELCR2) & 0xDE;
	return 0;
}

void i8259A_resume(void)
{
	init_8259A(i8259A_auto_eoi);
	outb(irq_trigger[0], PIC_ELCR1);
	outb(irq_trigger[1], PIC_ELCR2);
}

void i8259A_shutdown(void)
{
	outb(0xff, PIC_MASTER_IMR);
	outb(0xff, PIC_SLAVE_IMR);
}
