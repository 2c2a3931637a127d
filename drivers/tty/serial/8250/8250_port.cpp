/*
 * The 8250/16550 port: register access, identification of the chip by
 * register experiments, line settings, modem control and console output.
 */
#include <vemro/serial_8250.h>
#include <vemro/console.h>
#include <vemro/delay.h>
#include <vemro/errno.h>
#include <vemro/kernel.h>
#include <vemro/printk.h>
#include <vemro/string.h>
#include <vemro/irqflags.h>
#include <asm/io.h>
#include <asm/processor.h>

/* Indexed by port type; the driver assigns no type whose entry is empty. */
constexpr struct serial8250_config uart_config[PORT_MAX_8250 + 1] = {
	/* PORT_UNKNOWN */ {"unknown", 1, 1, 0x00, {}, 0},
	/* PORT_8250 */ {"8250", 1, 1, 0x00, {}, 0},
	/* PORT_16450 */ {"16450", 1, 1, 0x00, {}, 0},
	/* PORT_16550 */ {"16550", 1, 1, 0x00, {}, 0},
	/* PORT_16550A */ {"16550A", 16, 16, 0x81, {1, 4, 8, 14}, UART_CAP_FIFO},
	/* PORT_CIRRUS */ {"Cirrus", 1, 1, 0x00, {}, 0},
	/* PORT_16650 */ {"ST16650", 1, 1, 0x00, {}, UART_CAP_FIFO | UART_CAP_EFR | UART_CAP_SLEEP},
	/* PORT_16650V2 */ {"ST16650V2", 32, 16, 0x41, {8, 16, 24, 28}, UART_CAP_FIFO | UART_CAP_EFR | UART_CAP_SLEEP},
	/* PORT_16750 */ {"TI16750", 64, 64, 0xa1, {1, 16, 32, 56}, UART_CAP_FIFO | UART_CAP_SLEEP | UART_CAP_AFE},
	/* PORT_STARTECH */ {"Startech", 1, 1, 0x00, {}, 0},
	/* PORT_16C950 */ {"16C950/954", 128, 128, 0x81, {}, UART_CAP_FIFO | UART_CAP_SLEEP},
	/* PORT_16654 */ {"ST16654", 64, 32, 0x61, {8, 16, 56, 60}, UART_CAP_FIFO | UART_CAP_EFR | UART_CAP_SLEEP},
	/* PORT_16850 */ {"XR16850", 128, 128, 0x81, {}, UART_CAP_FIFO | UART_CAP_EFR | UART_CAP_SLEEP},
	/* PORT_RSA */ {"RSA", 2048, 2048, 0xc1, {}, UART_CAP_FIFO},
	/* PORT_NS16550A */ {"NS16550A", 16, 16, 0x81, {}, UART_CAP_FIFO | UART_NATSEMI},
	/* PORT_XSCALE */ {"XScale", 32, 32, 0x81, {}, UART_CAP_FIFO | UART_CAP_RTOIE},
	/* 16: unused */
	{},
	/* PORT_OCTEON */ {"OCTEON", 64, 64, 0x81, {}, UART_CAP_FIFO},
	/* PORT_AR7 */ {"AR7", 16, 16, 0x01, {}, UART_CAP_FIFO},
	/* PORT_U6_16550A */ {"U6_16550A", 64, 64, 0x81, {}, UART_CAP_FIFO | UART_CAP_AFE},
	/* PORT_TEGRA */ {"Tegra", 32, 8, 0x51, {1, 4, 8, 14}, UART_CAP_FIFO | UART_CAP_RTOIE},
	/* PORT_XR17D15X */ {"XR17D15X", 64, 64, 0x81, {}, UART_CAP_FIFO | UART_CAP_AFE | UART_CAP_EFR | UART_CAP_SLEEP},
	/* PORT_LPC3220 */ {"LPC3220", 64, 32, 0x09, {}, UART_CAP_FIFO},
	/* PORT_8250_CIR */ {"CIR port", 0, 0, 0x00, {}, 0},
	/* PORT_XR17V35X */ {"XR17V35X", 256, 256, 0xf1, {}, UART_CAP_FIFO | UART_CAP_AFE | UART_CAP_EFR | UART_CAP_SLEEP},
	/* PORT_BRCM_TRUMANAGE */ {"TruManage", 1, 1024, 0x00, {}, UART_CAP_HFIFO},
	/* PORT_ALTR_16550_F32 */ {"Altera 16550 FIFO32", 32, 32, 0x81, {1, 8, 16, 30}, UART_CAP_FIFO | UART_CAP_AFE},
	/* PORT_ALTR_16550_F64 */ {"Altera 16550 FIFO64", 64, 64, 0x81, {1, 16, 32, 62}, UART_CAP_FIFO | UART_CAP_AFE},
	/* PORT_ALTR_16550_F128 */ {"Altera 16550 FIFO128", 128, 128, 0x81, {1, 32, 64, 126}, UART_CAP_FIFO | UART_CAP_AFE},
	/* PORT_RT2880 */ {"Palmchip BK-3103", 16, 16, 0x81, {1, 4, 8, 14}, UART_CAP_FIFO},
	/* PORT_16550A_FSL64 */ {"16550A_FSL64", 64, 63, 0xa1, {}, UART_CAP_FIFO},
	/* 31..39: unused */
	{}, {}, {}, {}, {}, {}, {}, {}, {},
	/* PORT_NPCM */ {"Nuvoton 16550", 16, 16, 0x87, {1, 4, 8, 14}, UART_CAP_FIFO},
	/* 41..94: unused */
	{}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {},
	/* PORT_DA830 */ {"TI DA8xx/66AK2x", 16, 16, 0x89, {1, 4, 8, 14}, UART_CAP_FIFO | UART_CAP_AFE},
	/* 96..116: unused */
	{}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {},
	/* PORT_MTK_BTIF */ {"MediaTek BTIF", 16, 16, 0x07, {}, UART_CAP_FIFO},
	/* 118..120: unused */
	{}, {}, {},
	/* PORT_SUNIX */ {"Sunix", 128, 128, 0x81, {1, 32, 64, 112}, UART_CAP_FIFO | UART_CAP_SLEEP},
};
static_assert(uart_config[PORT_NPCM].fcr == 0x87 && uart_config[PORT_DA830].fcr == 0x89 &&
	      uart_config[PORT_MTK_BTIF].fcr == 0x07 && uart_config[PORT_SUNIX].fifo_size == 128 &&
	      uart_config[16].name == nullptr, "port types index the table");

/* About a microsecond per step: the register reads between them take most of it. */
static void serial_delay_us(unsigned int usecs)
{
	if (usecs >= 1000) {
		mdelay(usecs / 1000);
		return;
	}
	while (usecs--)
		cpu_relax();
}

/* ---- register access ---- */

static unsigned int hub6_serial_in(struct uart_port *p, int offset)
{
	offset = offset << p->regshift;
	outb((u8)(p->hub6 - 1 + offset), (u16)p->iobase);
	return inb((u16)(p->iobase + 1));
}

static void hub6_serial_out(struct uart_port *p, int offset, int value)
{
	offset = offset << p->regshift;
	outb((u8)(p->hub6 - 1 + offset), (u16)p->iobase);
	outb((u8)value, (u16)(p->iobase + 1));
}

static unsigned int mem_serial_in(struct uart_port *p, int offset)
{
	return readb(p->membase + (offset << p->regshift));
}

static void mem_serial_out(struct uart_port *p, int offset, int value)
{
	writeb((u8)value, p->membase + (offset << p->regshift));
}

static unsigned int mem16_serial_in(struct uart_port *p, int offset)
{
	return readw(p->membase + (offset << p->regshift));
}

static void mem16_serial_out(struct uart_port *p, int offset, int value)
{
	writew((u16)value, p->membase + (offset << p->regshift));
}

static unsigned int mem32_serial_in(struct uart_port *p, int offset)
{
	return readl(p->membase + (offset << p->regshift));
}

static void mem32_serial_out(struct uart_port *p, int offset, int value)
{
	writel((u32)value, p->membase + (offset << p->regshift));
}

static unsigned int mem32be_serial_in(struct uart_port *p, int offset)
{
	return __builtin_bswap32(readl(p->membase + (offset << p->regshift)));
}

static void mem32be_serial_out(struct uart_port *p, int offset, int value)
{
	writel(__builtin_bswap32((u32)value), p->membase + (offset << p->regshift));
}

static unsigned int io_serial_in(struct uart_port *p, int offset)
{
	return inb((u16)(p->iobase + (offset << p->regshift)));
}

static void io_serial_out(struct uart_port *p, int offset, int value)
{
	outb((u8)value, (u16)(p->iobase + (offset << p->regshift)));
}

/* The divisor latch; the caller has set LCR's latch bit. */
static int default_serial_dl_read(struct uart_8250_port *up)
{
	return serial_in(up, UART_DLL) | serial_in(up, UART_DLM) << 8;
}

static void default_serial_dl_write(struct uart_8250_port *up, int value)
{
	serial_out(up, UART_DLL, value & 0xff);
	serial_out(up, UART_DLM, value >> 8 & 0xff);
}

static int serial8250_default_handle_irq(struct uart_port *port);

void set_io_from_upio(struct uart_port *p)
{
	struct uart_8250_port *up = up_to_u8250p(p);

	up->dl_read = default_serial_dl_read;
	up->dl_write = default_serial_dl_write;

	switch (p->iotype) {
	case UPIO_HUB6:
		p->serial_in = hub6_serial_in;
		p->serial_out = hub6_serial_out;
		break;
	case UPIO_MEM:
		p->serial_in = mem_serial_in;
		p->serial_out = mem_serial_out;
		break;
	case UPIO_MEM16:
		p->serial_in = mem16_serial_in;
		p->serial_out = mem16_serial_out;
		break;
	case UPIO_MEM32:
		p->serial_in = mem32_serial_in;
		p->serial_out = mem32_serial_out;
		break;
	case UPIO_MEM32BE:
		p->serial_in = mem32be_serial_in;
		p->serial_out = mem32be_serial_out;
		break;
	default:
		p->serial_in = io_serial_in;
		p->serial_out = io_serial_out;
		break;
	}
	up->cur_iotype = p->iotype;
	p->handle_irq = serial8250_default_handle_irq;
}

static int serial_dl_read(struct uart_8250_port *up)
{
	return up->dl_read(up);
}

static void serial_dl_write(struct uart_8250_port *up, int value)
{
	up->dl_write(up, value);
}

/* Every MCR write goes through here (GPIO mirrors join it later). */
static void serial8250_out_MCR(struct uart_8250_port *up, int value)
{
	serial_out(up, UART_MCR, value);
}

static unsigned char serial8250_in_MCR(struct uart_8250_port *up)
{
	return (unsigned char)serial_in(up, UART_MCR);
}

/* ---- FIFOs, modem status ---- */

static void serial8250_clear_fifos(struct uart_8250_port *p)
{
	if (p->capabilities & UART_CAP_FIFO) {
		serial_out(p, UART_FCR, UART_FCR_ENABLE_FIFO);
		serial_out(p, UART_FCR, UART_FCR_ENABLE_FIFO | UART_FCR_CLEAR_RCVR | UART_FCR_CLEAR_XMIT);
		serial_out(p, UART_FCR, 0);
	}
}

void serial8250_clear_and_reinit_fifos(struct uart_8250_port *p)
{
	serial8250_clear_fifos(p);
	serial_out(p, UART_FCR, p->fcr);
}

unsigned int serial8250_modem_status(struct uart_8250_port *up)
{
	struct uart_port *port = &up->port;
	unsigned int status = serial_in(up, UART_MSR);

	status |= up->msr_saved_flags;
	up->msr_saved_flags = 0;
	if (status & UART_MSR_ANY_DELTA && up->ier & UART_IER_MSI) {
		if (status & UART_MSR_TERI)
			port->icount.rng++;
		if (status & UART_MSR_DDSR)
			port->icount.dsr++;
		if (status & UART_MSR_DDCD)
			port->icount.dcd++;
		if (status & UART_MSR_DCTS)
			port->icount.cts++;
	}
	return status;
}

/* Waits for the LSR bits, about 10 ms at most; then, with console flow control, for CTS. */
static void wait_for_xmitr(struct uart_8250_port *up, int bits)
{
	unsigned int status, tmout = 10000;

	for (;;) {
		status = serial_in(up, UART_LSR);
		up->lsr_saved_flags |= status & UART_LSR_BRK_ERROR_BITS;
		if ((status & bits) == (unsigned int)bits)
			break;
		if (--tmout == 0)
			break;
		serial_delay_us(1);
	}

	if (up->port.flags & UPF_CONS_FLOW) {
		for (tmout = 1000000; tmout; tmout--) {
			unsigned int msr = serial_in(up, UART_MSR);

			up->msr_saved_flags |= msr & UART_MSR_ANY_DELTA;
			if (msr & UART_MSR_CTS)
				break;
			serial_delay_us(1);
		}
	}
}

/* ---- identification ---- */

static unsigned int serial_icr_read(struct uart_8250_port *up, int offset)
{
	unsigned int value;

	serial_out(up, UART_SCR, UART_ACR);
	serial_out(up, UART_ICR, up->acr | UART_ACR_ICRRD);
	serial_out(up, UART_SCR, offset);
	value = serial_in(up, UART_ICR);
	serial_out(up, UART_SCR, UART_ACR);
	serial_out(up, UART_ICR, up->acr);
	return value;
}

static unsigned int autoconfig_read_divisor_id(struct uart_8250_port *p)
{
	unsigned char old_lcr;
	unsigned int id, old_dl;

	old_lcr = (unsigned char)serial_in(p, UART_LCR);
	serial_out(p, UART_LCR, UART_LCR_CONF_MODE_A);
	old_dl = serial_dl_read(p);
	serial_dl_write(p, 0);
	id = serial_dl_read(p);
	serial_dl_write(p, old_dl);
	serial_out(p, UART_LCR, old_lcr);
	return id;
}

/* Counts what the receive FIFO holds after a loopback burst of 256 bytes. */
static int size_fifo(struct uart_8250_port *up)
{
	unsigned char old_fcr, old_mcr, old_lcr;
	unsigned short old_dl;
	int count;

	old_lcr = (unsigned char)serial_in(up, UART_LCR);
	serial_out(up, UART_LCR, 0);
	old_fcr = (unsigned char)serial_in(up, UART_FCR);
	old_mcr = serial8250_in_MCR(up);
	serial_out(up, UART_FCR, UART_FCR_ENABLE_FIFO | UART_FCR_CLEAR_RCVR | UART_FCR_CLEAR_XMIT);
	serial8250_out_MCR(up, UART_MCR_LOOP);
	serial_out(up, UART_LCR, UART_LCR_CONF_MODE_A);
	old_dl = (unsigned short)serial_dl_read(up);
	serial_dl_write(up, 0x0001);
	serial_out(up, UART_LCR, 0x03);
	for (count = 0; count < 256; count++)
		serial_out(up, UART_TX, count);
	mdelay(20);
	for (count = 0; (serial_in(up, UART_LSR) & UART_LSR_DR) && (count < 256); count++)
		serial_in(up, UART_RX);
	serial_out(up, UART_FCR, old_fcr);
	serial8250_out_MCR(up, old_mcr);
	serial_out(up, UART_LCR, UART_LCR_CONF_MODE_A);
	serial_dl_write(up, old_dl);
	serial_out(up, UART_LCR, old_lcr);
	return count;
}

static void autoconfig_has_efr(struct uart_8250_port *up)
{
	unsigned int id1, id2, id3, rev;

	up->capabilities |= UART_CAP_EFR | UART_CAP_SLEEP;

	/* The 16C950 family answers in its indexed registers. */
	up->acr = 0;
	serial_out(up, UART_LCR, UART_LCR_CONF_MODE_B);
	serial_out(up, UART_EFR, UART_EFR_ECB);
	serial_out(up, UART_LCR, 0x00);
	id1 = serial_icr_read(up, UART_ID1);
	id2 = serial_icr_read(up, UART_ID2);
	id3 = serial_icr_read(up, UART_ID3);
	rev = serial_icr_read(up, UART_REV);

	if (id1 == 0x16 && id2 == 0xc9 && (id3 == 0x50 || id3 == 0x52 || id3 == 0x54)) {
		up->port.type = PORT_16C950;
		/* Revision B of the 952 mishandles divisors with a low byte of 0. */
		if (id3 == 0x52 && rev == 0x01)
			up->bugs |= UART_BUG_QUOT;
		return;
	}

	id1 = autoconfig_read_divisor_id(up);
	id2 = id1 >> 8;
	if (id2 == 0x10 || id2 == 0x12 || id2 == 0x14) {
		up->port.type = PORT_16850;
		return;
	}

	if (size_fifo(up) == 64)
		up->port.type = PORT_16654;
	else
		up->port.type = PORT_16650V2;
}

/* Exar parts that answer 0x0201 with a 16-byte FIFO have no working EFR. */
static int broken_efr(struct uart_8250_port *up)
{
	return autoconfig_read_divisor_id(up) == 0x0201 && size_fifo(up) == 16;
}

static void autoconfig_16550a(struct uart_8250_port *up)
{
	unsigned char status1, status2;
	unsigned int iersave;

	up->port.type = PORT_16550A;
	up->capabilities |= UART_CAP_FIFO;

	/* EFR visible under LCR 0x80: the ST16650 family. */
	serial_out(up, UART_LCR, UART_LCR_CONF_MODE_A);
	if (serial_in(up, UART_EFR) == 0) {
		serial_out(up, UART_EFR, 0xa8);
		if (serial_in(up, UART_EFR) != 0) {
			up->port.type = PORT_16650;
			up->capabilities |= UART_CAP_EFR | UART_CAP_SLEEP;
		} else {
			serial_out(up, UART_LCR, 0);
			serial_out(up, UART_FCR, UART_FCR_ENABLE_FIFO | UART_FCR7_64BYTE);
			status1 = (unsigned char)(serial_in(up, UART_IIR) >> 5);
			serial_out(up, UART_FCR, 0);
			serial_out(up, UART_LCR, 0);
			if (status1 == 7)
				up->port.type = PORT_16550A_FSL64;
		}
		serial_out(up, UART_EFR, 0);
		return;
	}

	serial_out(up, UART_LCR, UART_LCR_CONF_MODE_B);
	if (serial_in(up, UART_EFR) == 0 && !broken_efr(up)) {
		autoconfig_has_efr(up);
		return;
	}

	/* NatSemi: a bank of its own under LCR 0xe0, where bit 4 follows MCR. */
	serial_out(up, UART_LCR, 0);
	status1 = serial8250_in_MCR(up);
	serial_out(up, UART_LCR, 0xe0);
	status2 = (unsigned char)serial_in(up, 0x02);

	if (!((status2 ^ status1) & UART_MCR_LOOP)) {
		serial_out(up, UART_LCR, 0);
		serial8250_out_MCR(up, status1 ^ UART_MCR_LOOP);
		serial_out(up, UART_LCR, 0xe0);
		unsigned char status3 = (unsigned char)serial_in(up, 0x02);
		serial_out(up, UART_LCR, 0);
		serial8250_out_MCR(up, status1);

		if ((status3 ^ status2) & UART_MCR_LOOP) {
			unsigned short quot;

			serial_out(up, UART_LCR, 0xe0);
			quot = (unsigned short)serial_dl_read(up);
			quot = (unsigned short)(quot << 3);

			status1 = (unsigned char)serial_in(up, 0x04);
			if ((status1 & 0x30) != 0x10) {
				/* Prescaler for a 921600 base rate. */
				status1 = (unsigned char)((status1 & 0x4f) | 0x10);
				serial_out(up, 0x04, status1);
				serial_dl_write(up, quot);
			}
			serial_out(up, UART_LCR, 0);

			up->port.uartclk = 921600 * 16;
			up->port.type = PORT_NS16550A;
			up->capabilities |= UART_NATSEMI;
			return;
		}
	}

	/* The 16750 shows its 64-byte FIFO only while the divisor latch is selected. */
	serial_out(up, UART_LCR, 0);
	serial_out(up, UART_FCR, UART_FCR_ENABLE_FIFO | UART_FCR7_64BYTE);
	status1 = (unsigned char)(serial_in(up, UART_IIR) >> 5);
	serial_out(up, UART_FCR, UART_FCR_ENABLE_FIFO);
	serial_out(up, UART_LCR, UART_LCR_CONF_MODE_A);
	serial_out(up, UART_FCR, UART_FCR_ENABLE_FIFO | UART_FCR7_64BYTE);
	status2 = (unsigned char)(serial_in(up, UART_IIR) >> 5);
	serial_out(up, UART_FCR, UART_FCR_ENABLE_FIFO);
	serial_out(up, UART_LCR, 0);

	if (status1 == 6 && status2 == 7) {
		up->port.type = PORT_16750;
		up->capabilities |= UART_CAP_AFE | UART_CAP_SLEEP;
		return;
	}

	/* XScale: IER bit 6 is a unit enable that sticks. */
	iersave = serial_in(up, UART_IER);
	serial_out(up, UART_IER, iersave & ~UART_IER_UUE);
	if (!(serial_in(up, UART_IER) & UART_IER_UUE)) {
		serial_out(up, UART_IER, iersave | UART_IER_UUE);
		if (serial_in(up, UART_IER) & UART_IER_UUE) {
			up->port.type = PORT_XSCALE;
			up->capabilities |= UART_CAP_UUE | UART_CAP_RTOIE;
			return;
		}
	}
	serial_out(up, UART_IER, iersave);

	if (up->port.type == PORT_16550A && size_fifo(up) == 64) {
		up->port.type = PORT_U6_16550A;
		up->capabilities |= UART_CAP_AFE;
	}
}

static void autoconfig(struct uart_8250_port *up)
{
	unsigned char status1, scratch, scratch2, scratch3;
	unsigned char save_lcr, save_mcr;
	struct uart_port *port = &up->port;
	unsigned int old_capabilities;

	if (!port->iobase && !port->mapbase && !port->membase)
		return;

	{
		spin_irqsave_guard guard(&port->lock);

		up->capabilities = 0;
		up->bugs = 0;

		if (!(port->flags & UPF_BUGGY_UART)) {
			/* Registers that do not hold what was written: no UART here. */
			scratch = (unsigned char)serial_in(up, UART_IER);
			serial_out(up, UART_IER, 0);
			scratch2 = (unsigned char)(serial_in(up, UART_IER) & 0x0f);
			serial_out(up, UART_IER, 0x0f);
			scratch3 = (unsigned char)(serial_in(up, UART_IER) & 0x0f);
			serial_out(up, UART_IER, scratch);
			if (scratch2 != 0 || scratch3 != 0x0f)
				return;
		}

		save_mcr = serial8250_in_MCR(up);
		save_lcr = (unsigned char)serial_in(up, UART_LCR);

		if (!(port->flags & UPF_SKIP_TEST)) {
			/* In loopback, RTS drives CTS and OUT2 drives DCD. */
			serial8250_out_MCR(up, UART_MCR_LOOP | 0x0a);
			status1 = (unsigned char)(serial_in(up, UART_MSR) & 0xf0);
			serial8250_out_MCR(up, save_mcr);
			if (status1 != 0x90)
				return;
		}

		serial_out(up, UART_LCR, UART_LCR_CONF_MODE_B);
		serial_out(up, UART_EFR, 0);
		serial_out(up, UART_LCR, 0);

		serial_out(up, UART_FCR, UART_FCR_ENABLE_FIFO);
		scratch = (unsigned char)(serial_in(up, UART_IIR) >> 6);

		switch (scratch) {
		case 0: {
			/* An 8250 or a 16450: the latter has a scratch register. */
			port->type = PORT_8250;
			unsigned char save = (unsigned char)serial_in(up, UART_SCR);

			serial_out(up, UART_SCR, 0xa5);
			status1 = (unsigned char)serial_in(up, UART_SCR);
			serial_out(up, UART_SCR, 0x5a);
			unsigned char status2 = (unsigned char)serial_in(up, UART_SCR);
			serial_out(up, UART_SCR, save);
			if (status1 == 0xa5 && status2 == 0x5a)
				port->type = PORT_16450;
			break;
		}
		case 1:
			port->type = PORT_UNKNOWN;
			break;
		case 2:
			port->type = PORT_16550;
			break;
		case 3:
			autoconfig_16550a(up);
			break;
		}

		serial_out(up, UART_LCR, save_lcr);

		port->fifosize = uart_config[up->port.type].fifo_size;
		old_capabilities = up->capabilities;
		up->capabilities = uart_config[port->type].flags;
		up->tx_loadsz = uart_config[port->type].tx_loadsz;

		if (port->type == PORT_UNKNOWN)
			return;

		if (port->type == PORT_RSA)
			serial_out(up, UART_RSA_FRR, 0);
		serial8250_out_MCR(up, save_mcr);
		serial8250_clear_fifos(up);
		serial_in(up, UART_RX);
		if (up->capabilities & UART_CAP_UUE)
			serial_out(up, UART_IER, UART_IER_UUE);
		else
			serial_out(up, UART_IER, 0);
	}

	if (up->capabilities != old_capabilities)
		pr_warn("%s: detected caps %08x should be %08x\n", port->name ? port->name : "serial",
			old_capabilities, up->capabilities);
}

/* ---- resources and configuration ---- */

/* Claiming the register window waits for the resource tree's region calls. */
static int serial8250_request_std_resource(struct uart_8250_port *up)
{
	(void)up;
	return 0;
}

static void serial8250_release_std_resource(struct uart_8250_port *up)
{
	(void)up;
}

static void serial8250_release_port(struct uart_port *port)
{
	serial8250_release_std_resource(up_to_u8250p(port));
}

static int serial8250_request_port(struct uart_port *port)
{
	return serial8250_request_std_resource(up_to_u8250p(port));
}

static void serial8250_config_port(struct uart_port *port, int flags)
{
	struct uart_8250_port *up = up_to_u8250p(port);

	if (serial8250_request_std_resource(up) < 0)
		return;

	if (port->iotype != up->cur_iotype)
		set_io_from_upio(port);

	if (flags & UART_CONFIG_TYPE)
		autoconfig(up);

	if (port->type == PORT_16550A && port->iotype == UPIO_AU)
		up->bugs |= UART_BUG_NOMSR;
	if (port->type == PORT_TEGRA)
		up->bugs |= UART_BUG_NOMSR;

	/* Finding the interrupt by provoking one waits for the interrupt probe. */

	if (port->type == PORT_UNKNOWN)
		serial8250_release_std_resource(up);

	up->fcr = uart_config[up->port.type].fcr;
}

static int serial8250_verify_port(struct uart_port *port, struct serial_struct *ser)
{
	(void)port;
	(void)ser;
	/* The port-information record arrives with the serial ioctls. */
	return -EINVAL;
}

static const char *serial8250_type(struct uart_port *port)
{
	if (port->type > PORT_MAX_8250)
		return "unknown";
	return uart_config[port->type].name;
}

/* ---- modem control, break ---- */

void serial8250_do_set_mctrl(struct uart_port *port, unsigned int mctrl)
{
	struct uart_8250_port *up = up_to_u8250p(port);
	unsigned char mcr = 0;

	if (mctrl & TIOCM_RTS)
		mcr |= UART_MCR_RTS;
	if (mctrl & TIOCM_DTR)
		mcr |= UART_MCR_DTR;
	if (mctrl & TIOCM_OUT1)
		mcr |= UART_MCR_OUT1;
	if (mctrl & TIOCM_OUT2)
		mcr |= UART_MCR_OUT2;
	if (mctrl & TIOCM_LOOP)
		mcr |= UART_MCR_LOOP;

	mcr = (unsigned char)((mcr & up->mcr_mask) | up->mcr_force | up->mcr);
	serial8250_out_MCR(up, mcr);
}

/* Callers hold the port lock: the modem-control outputs are register state. */
static void serial8250_set_mctrl(struct uart_port *port, unsigned int mctrl) __requires(&port->lock)
{
	if (port->set_mctrl)
		port->set_mctrl(port, mctrl);
	else
		serial8250_do_set_mctrl(port, mctrl);
}

unsigned int serial8250_do_get_mctrl(struct uart_port *port)
{
	struct uart_8250_port *up = up_to_u8250p(port);
	unsigned int status = serial8250_modem_status(up);
	unsigned int val = 0;

	if (status & UART_MSR_DCD)
		val |= TIOCM_CAR;
	if (status & UART_MSR_RI)
		val |= TIOCM_RNG;
	if (status & UART_MSR_DSR)
		val |= TIOCM_DSR;
	if (status & UART_MSR_CTS)
		val |= TIOCM_CTS;
	return val;
}

static unsigned int serial8250_get_mctrl(struct uart_port *port)
{
	if (port->get_mctrl)
		return port->get_mctrl(port);
	return serial8250_do_get_mctrl(port);
}

static void serial8250_break_ctl(struct uart_port *port, int break_state)
{
	struct uart_8250_port *up = up_to_u8250p(port);
	spin_irqsave_guard guard(&port->lock);

	if (break_state == -1)
		up->lcr |= UART_LCR_SBC;
	else
		up->lcr &= ~UART_LCR_SBC;
	serial_out(up, UART_LCR, up->lcr);
}

static unsigned int serial8250_tx_empty(struct uart_port *port)
{
	struct uart_8250_port *up = up_to_u8250p(port);
	unsigned int lsr;

	{
		spin_irqsave_guard guard(&port->lock);
		lsr = serial_in(up, UART_LSR);
		up->lsr_saved_flags |= lsr & UART_LSR_BRK_ERROR_BITS;
	}
	return (lsr & UART_LSR_BOTH_EMPTY) == UART_LSR_BOTH_EMPTY ? 1 : 0;
}

static void serial8250_stop_tx(struct uart_port *port)
{
	struct uart_8250_port *up = up_to_u8250p(port);

	if (up->ier & UART_IER_THRI) {
		up->ier &= ~UART_IER_THRI;
		serial_out(up, UART_IER, up->ier);
	}
}

static void serial8250_start_tx(struct uart_port *port)
{
	struct uart_8250_port *up = up_to_u8250p(port);

	if (!(up->ier & UART_IER_THRI)) {
		up->ier |= UART_IER_THRI;
		serial_out(up, UART_IER, up->ier);
	}
}

static void serial8250_stop_rx(struct uart_port *port)
{
	struct uart_8250_port *up = up_to_u8250p(port);

	up->ier &= ~(UART_IER_RLSI | UART_IER_RDI);
	up->port.read_status_mask &= ~UART_LSR_DR;
	serial_out(up, UART_IER, up->ier);
}

static void serial8250_enable_ms(struct uart_port *port)
{
	struct uart_8250_port *up = up_to_u8250p(port);

	if (up->bugs & UART_BUG_NOMSR)
		return;
	up->ier |= UART_IER_MSI;
	serial_out(up, UART_IER, up->ier);
}

/* ---- line settings ---- */

static unsigned int npcm_get_divisor(struct uart_8250_port *up, unsigned int baud)
{
	struct uart_port *port = &up->port;
	unsigned int d = 16 * baud + 2;

	return (port->uartclk + d / 2) / d - 2;
}

static unsigned int serial8250_do_get_divisor(struct uart_port *port, unsigned int baud, unsigned int *frac)
{
	struct uart_8250_port *up = up_to_u8250p(port);
	unsigned int quot;

	(void)frac;
	if ((port->flags & UPF_MAGIC_MULTIPLIER) && baud == port->uartclk / 4)
		quot = 0x8001;
	else if ((port->flags & UPF_MAGIC_MULTIPLIER) && baud == port->uartclk / 8)
		quot = 0x8002;
	else if (up->port.type == PORT_NPCM)
		quot = npcm_get_divisor(up, baud);
	else
		quot = uart_get_divisor(port, baud);

	if ((up->bugs & UART_BUG_QUOT) && (quot & 0xff) == 0)
		quot++;
	return quot;
}

static unsigned int serial8250_get_divisor(struct uart_port *port, unsigned int baud, unsigned int *frac)
{
	if (port->get_divisor)
		return port->get_divisor(port, baud, frac);
	return serial8250_do_get_divisor(port, baud, frac);
}

void serial8250_do_set_divisor(struct uart_port *port, unsigned int baud, unsigned int quot,
			       unsigned int quot_frac)
{
	struct uart_8250_port *up = up_to_u8250p(port);

	(void)baud;
	(void)quot_frac;
	if (up->capabilities & UART_NATSEMI)
		serial_out(up, UART_LCR, 0xe0);
	else
		serial_out(up, UART_LCR, up->lcr | UART_LCR_DLAB);
	serial_dl_write(up, (int)quot);
}

static void serial8250_set_divisor(struct uart_port *port, unsigned int baud, unsigned int quot,
				   unsigned int quot_frac)
{
	if (port->set_divisor)
		port->set_divisor(port, baud, quot, quot_frac);
	else
		serial8250_do_set_divisor(port, baud, quot, quot_frac);
}

/*
 * The highest rate the divisor can really give: uartclk / 16 at divisor 1,
 * or uartclk / 4 with the magic multiplier. A rate above it would get a
 * divisor of 0 and a different speed than the one reported.
 */
static unsigned int serial8250_max_baud(struct uart_port *port)
{
	if (port->flags & UPF_MAGIC_MULTIPLIER)
		return port->uartclk / 4;
	return port->uartclk / 16;
}

/* The rate a divisor really gives. */
static unsigned int serial8250_quot_baud(struct uart_port *port, unsigned int baud, unsigned int quot)
{
	if (quot == 0x8001 || quot == 0x8002 || quot == 0)
		return baud;
	if (up_to_u8250p(port)->port.type == PORT_NPCM || port->get_divisor)
		return baud;
	return port->uartclk / (16 * quot);
}

static unsigned char serial8250_compute_lcr(struct uart_8250_port *up, tcflag_t c_cflag)
{
	unsigned char cval;

	switch (c_cflag & CSIZE) {
	case CS5:
		cval = UART_LCR_WLEN5;
		break;
	case CS6:
		cval = UART_LCR_WLEN6;
		break;
	case CS7:
		cval = UART_LCR_WLEN7;
		break;
	default:
		cval = UART_LCR_WLEN8;
		break;
	}
	if (c_cflag & CSTOPB)
		cval |= UART_LCR_STOP;
	if (c_cflag & PARENB) {
		cval |= UART_LCR_PARITY;
		if (up->bugs & UART_BUG_PARITY)
			up->fifo_bug = true;
	}
	if (!(c_cflag & PARODD))
		cval |= UART_LCR_EPAR;
	if (c_cflag & CSTICKPARITY)
		cval |= UART_LCR_SPAR;
	return cval;
}

void serial8250_do_set_termios(struct uart_port *port, struct ktermios *termios, struct ktermios *old)
{
	struct uart_8250_port *up = up_to_u8250p(port);
	unsigned char cval;
	unsigned int baud, quot, frac = 0;
	speed_t requested;

	if (up->capabilities & UART_CAP_MINI) {
		termios->c_cflag &= ~(tcflag_t)(CSTOPB | PARENB | PARODD | CSTICKPARITY);
		if ((termios->c_cflag & CSIZE) == CS5 || (termios->c_cflag & CSIZE) == CS6)
			termios->c_cflag = (termios->c_cflag & ~(tcflag_t)CSIZE) | CS7;
	}
	cval = serial8250_compute_lcr(up, termios->c_cflag);

	requested = tty_termios_baud_rate(termios);
	baud = uart_get_baud_rate(port, termios, old, port->uartclk / 16 / 0xffff,
				  serial8250_max_baud(port));
	quot = serial8250_get_divisor(port, baud, &frac);

	{
		spin_irqsave_guard guard(&port->lock);

		up->lcr = cval;

		if ((up->capabilities & UART_CAP_FIFO) && up->port.fifosize > 1) {
			if ((baud < 2400 && !up->dma) || up->fifo_bug)
				up->fcr &= ~UART_FCR_TRIGGER_MASK;
		}

		if (up->capabilities & UART_CAP_AFE) {
			up->mcr &= ~UART_MCR_AFE;
			if (termios->c_cflag & CHWFLOW)
				up->mcr |= UART_MCR_AFE;
		}

		uart_update_timeout(port, termios->c_cflag, baud);

		port->read_status_mask = UART_LSR_OE | UART_LSR_THRE | UART_LSR_DR;
		if (termios->c_iflag & INPCK)
			port->read_status_mask |= UART_LSR_FE | UART_LSR_PE;
		if (termios->c_iflag & (IGNBRK | BRKINT | PARMRK))
			port->read_status_mask |= UART_LSR_BI;

		port->ignore_status_mask = 0;
		if (termios->c_iflag & IGNPAR)
			port->ignore_status_mask |= UART_LSR_PE | UART_LSR_FE;
		if (termios->c_iflag & IGNBRK) {
			port->ignore_status_mask |= UART_LSR_BI;
			if (termios->c_iflag & IGNPAR)
				port->ignore_status_mask |= UART_LSR_OE;
		}
		if ((termios->c_cflag & CREAD) == 0)
			port->ignore_status_mask |= UART_LSR_DR;

		up->ier &= ~UART_IER_MSI;
		if (!(up->bugs & UART_BUG_NOMSR) &&
		    ((port->flags & UPF_HARDPPS_CD) || (termios->c_cflag & CHWFLOW) ||
		     !(termios->c_cflag & CLOCAL)))
			up->ier |= UART_IER_MSI;
		if (up->capabilities & UART_CAP_UUE)
			up->ier |= UART_IER_UUE;
		if (up->capabilities & UART_CAP_RTOIE)
			up->ier |= UART_IER_RTOIE;
		serial_out(up, UART_IER, up->ier);

		if (up->capabilities & UART_CAP_EFR) {
			unsigned char efr = 0;

			if (termios->c_cflag & CHWFLOW)
				efr |= UART_EFR_CTS;
			serial_out(up, UART_LCR, UART_LCR_CONF_MODE_B);
			if (port->flags & UPF_EXAR_EFR)
				serial_out(up, UART_XR_EFR, efr);
			else
				serial_out(up, UART_EFR, efr);
		}

		serial8250_set_divisor(port, baud, quot, frac);

		/* The 16750 takes its FIFO settings while the latch is selected. */
		if (port->type == PORT_16750)
			serial_out(up, UART_FCR, up->fcr);
		serial_out(up, UART_LCR, up->lcr);
		if (port->type != PORT_16750) {
			if (up->fcr & UART_FCR_ENABLE_FIFO)
				serial_out(up, UART_FCR, UART_FCR_ENABLE_FIFO);
			serial_out(up, UART_FCR, up->fcr);
		}
		serial8250_set_mctrl(port, port->mctrl);
	}

	/* Report the rate the divisor gives, not the one asked for. */
	if (requested) {
		unsigned int real = serial8250_quot_baud(port, baud, quot);

		tty_termios_encode_baud_rate(termios, real, real);
	}
}

static void serial8250_set_termios(struct uart_port *port, struct ktermios *termios, struct ktermios *old)
{
	if (port->set_termios)
		port->set_termios(port, termios, old);
	else
		serial8250_do_set_termios(port, termios, old);
}

static void serial8250_set_sleep(struct uart_8250_port *p, int sleep)
{
	unsigned char lcr = 0, efr = 0;

	if (!(p->capabilities & UART_CAP_SLEEP))
		return;
	if (p->capabilities & UART_CAP_EFR) {
		lcr = (unsigned char)serial_in(p, UART_LCR);
		efr = (unsigned char)serial_in(p, UART_EFR);
		serial_out(p, UART_LCR, UART_LCR_CONF_MODE_B);
		serial_out(p, UART_EFR, UART_EFR_ECB);
		serial_out(p, UART_LCR, 0);
	}
	serial_out(p, UART_IER, sleep ? UART_IER_SLEEP : 0);
	if (p->capabilities & UART_CAP_EFR) {
		serial_out(p, UART_LCR, UART_LCR_CONF_MODE_B);
		serial_out(p, UART_EFR, efr);
		serial_out(p, UART_LCR, lcr);
	}
}

static void serial8250_pm(struct uart_port *port, unsigned int state, unsigned int oldstate)
{
	if (port->pm) {
		port->pm(port, state, oldstate);
		return;
	}
	serial8250_set_sleep(up_to_u8250p(port), state != 0);
}

/* ---- start-up and shutdown ---- */

static int serial8250_do_startup(struct uart_port *port)
{
	struct uart_8250_port *up = up_to_u8250p(port);
	int retval;

	if (!port->fifosize)
		port->fifosize = uart_config[port->type].fifo_size;
	if (!up->tx_loadsz)
		up->tx_loadsz = uart_config[port->type].tx_loadsz;
	if (!up->capabilities)
		up->capabilities = uart_config[port->type].flags;
	up->mcr = 0;

	if (port->iotype != up->cur_iotype)
		set_io_from_upio(port);

	serial8250_clear_fifos(up);
	serial_in(up, UART_LSR);
	serial_in(up, UART_RX);
	serial_in(up, UART_IIR);
	serial_in(up, UART_MSR);

	if (!(port->flags & UPF_BUGGY_UART) && serial_in(up, UART_LSR) == 0xff) {
		pr_info("%s: LSR safety check engaged!\n", port->name);
		return -ENODEV;
	}

	if (up->ops && up->ops->setup_irq) {
		retval = up->ops->setup_irq(up);
		if (retval)
			return retval;
	}

	serial_out(up, UART_LCR, UART_LCR_WLEN8);
	{
		spin_irqsave_guard guard(&port->lock);

		if (port->flags & UPF_FOURPORT) {
			if (!port->irq)
				port->mctrl |= TIOCM_OUT1;
		} else if (port->irq) {
			port->mctrl |= TIOCM_OUT2;
		}
		serial8250_set_mctrl(port, port->mctrl);
	}

	serial_in(up, UART_LSR);
	serial_in(up, UART_RX);
	serial_in(up, UART_IIR);
	serial_in(up, UART_MSR);
	up->lsr_saved_flags = 0;
	up->msr_saved_flags = 0;

	up->ier = UART_IER_RLSI | UART_IER_RDI;
	return 0;
}

static int serial8250_startup(struct uart_port *port)
{
	if (port->startup)
		return port->startup(port);
	return serial8250_do_startup(port);
}

static void serial8250_do_shutdown(struct uart_port *port)
{
	struct uart_8250_port *up = up_to_u8250p(port);

	{
		spin_irqsave_guard guard(&port->lock);
		up->ier = 0;
		serial_out(up, UART_IER, 0);
	}
	{
		spin_irqsave_guard guard(&port->lock);
		if (port->flags & UPF_FOURPORT)
			port->mctrl |= TIOCM_OUT1;
		else
			port->mctrl &= ~TIOCM_OUT2;
		serial8250_set_mctrl(port, port->mctrl);
	}
	serial_out(up, UART_LCR, serial_in(up, UART_LCR) & ~UART_LCR_SBC);
	serial8250_clear_fifos(up);
	serial_in(up, UART_RX);
	if (up->ops && up->ops->release_irq)
		up->ops->release_irq(up);
}

static void serial8250_shutdown(struct uart_port *port)
{
	if (port->shutdown)
		port->shutdown(port);
	else
		serial8250_do_shutdown(port);
}

/* Receive and transmit run from the interrupt path, which comes with the interrupt chains. */
static int serial8250_default_handle_irq(struct uart_port *port)
{
	(void)port;
	return 0;
}

static const struct uart_ops serial8250_pops = {
	.tx_empty = serial8250_tx_empty,
	.set_mctrl = serial8250_set_mctrl,
	.get_mctrl = serial8250_get_mctrl,
	.stop_tx = serial8250_stop_tx,
	.start_tx = serial8250_start_tx,
	.throttle = nullptr,
	.unthrottle = nullptr,
	.send_xchar = nullptr,
	.stop_rx = serial8250_stop_rx,
	.enable_ms = serial8250_enable_ms,
	.break_ctl = serial8250_break_ctl,
	.startup = serial8250_startup,
	.shutdown = serial8250_shutdown,
	.flush_buffer = nullptr,
	.set_termios = serial8250_set_termios,
	.set_ldisc = nullptr,
	.pm = serial8250_pm,
	.type = serial8250_type,
	.release_port = serial8250_release_port,
	.request_port = serial8250_request_port,
	.config_port = serial8250_config_port,
	.verify_port = serial8250_verify_port,
	.ioctl = nullptr,
};

void serial8250_init_port(struct uart_8250_port *up)
{
	struct uart_port *port = &up->port;

	spin_lock_init(&port->lock);
	port->ops = &serial8250_pops;
	up->cur_iotype = 0xff;
}

void serial8250_set_defaults(struct uart_8250_port *up)
{
	struct uart_port *port = &up->port;

	if (up->port.flags & UPF_FIXED_TYPE) {
		unsigned int type = up->port.type;

		if (!up->port.fifosize)
			up->port.fifosize = uart_config[type].fifo_size;
		if (!up->tx_loadsz)
			up->tx_loadsz = uart_config[type].tx_loadsz;
		if (!up->capabilities)
			up->capabilities = uart_config[type].flags;
	}
	set_io_from_upio(port);
}

/* ---- console ---- */

static void serial8250_console_putchar(struct uart_port *port, unsigned char ch)
{
	struct uart_8250_port *up = up_to_u8250p(port);

	wait_for_xmitr(up, UART_LSR_THRE);
	serial_out(up, UART_TX, ch);
}

/* After a power loss in sleep: the console's own settings, written straight to the port. */
static void serial8250_console_restore(struct uart_8250_port *up)
{
	struct uart_port *port = &up->port;
	struct ktermios termios;
	unsigned int baud, quot, frac = 0;

	memset(&termios, 0, sizeof(termios));
	termios.c_cflag = port->cons ? port->cons->cflag : 0;
	baud = uart_get_baud_rate(port, &termios, nullptr, port->uartclk / 16 / 0xffff,
				  serial8250_max_baud(port));
	quot = serial8250_get_divisor(port, baud, &frac);
	serial8250_set_divisor(port, baud, quot, frac);
	serial_out(up, UART_LCR, up->lcr);
	serial8250_out_MCR(up, UART_MCR_DTR | UART_MCR_RTS);
}

static void __serial8250_console_write(struct uart_8250_port *up, const char *s, unsigned int count)
{
	struct uart_port *port = &up->port;
	unsigned int ier;

	ier = serial_in(up, UART_IER);
	serial_out(up, UART_IER, (up->capabilities & UART_CAP_UUE) ? UART_IER_UUE : 0);

	if (up->canary && up->canary != serial_in(up, UART_SCR)) {
		serial8250_console_restore(up);
		up->canary = 0;
	}

	uart_console_write(port, s, count, serial8250_console_putchar);

	/* The last byte is out before the interrupts come back. */
	wait_for_xmitr(up, UART_LSR_BOTH_EMPTY);
	serial_out(up, UART_IER, ier);

	if (up->msr_saved_flags)
		serial8250_modem_status(up);
}

void serial8250_console_write(struct uart_8250_port *up, const char *s, unsigned int count)
{
	struct uart_port *port = &up->port;
	unsigned long flags;

	if (!oops_in_progress) {
		spin_irqsave_guard guard(&port->lock);
		__serial8250_console_write(up, s, count);
		return;
	}

	/* The oops may have stopped a holder of the lock: write without it then. */
	local_irq_save(flags);
	if (spin_trylock(&port->lock)) {
		__serial8250_console_write(up, s, count);
		spin_unlock(&port->lock);
	} else {
		__serial8250_console_write(up, s, count);
	}
	local_irq_restore(flags);
}

int serial8250_console_setup(struct uart_port *port, char *options, bool probe)
{
	int baud = 9600;
	int bits = 8;
	int parity = 'n';
	int flow = 'n';

	if (!port->iobase && !port->membase)
		return -ENODEV;

	if (options) {
		uart_parse_options(options, &baud, &parity, &bits, &flow);
	} else if (probe) {
		/* The rate the firmware left; a divisor of 0 says nothing, keep 9600. */
		struct uart_8250_port *up = up_to_u8250p(port);
		unsigned int lcr = serial_in(up, UART_LCR);
		unsigned int quot;

		serial_out(up, UART_LCR, lcr | UART_LCR_DLAB);
		quot = serial_in(up, UART_DLL) | serial_in(up, UART_DLM) << 8;
		serial_out(up, UART_LCR, lcr);
		if (quot)
			baud = (int)(port->uartclk / 16 / quot);
	}
	return uart_set_options(port, port->cons, baud, parity, bits, flow);
}
