/*
 * The 8250 driver against a register model of the UART families it tells
 * apart: identification, the divisor and line control it programs, the
 * rate it reports back, and console output with its line endings.
 */
#include <deque>
#include <string>
#include <vtest.h>
#include <vemro/serial_8250.h>
#include <asm/io.h>

namespace {

enum class chip { none, i8250, i16450, i16550, i16550a, i16750, i16c950 };

/* Registers of one UART at a port base, as the chip families answer. */
struct uart_model : host_io_model {
	chip kind;
	unsigned int fifo = 16;
	bool loopback_works = true;
	u8 id3 = 0x54, rev = 0;
	u16 base = 0x3f8;

	u8 ier = 0, lcr = 0, mcr = 0, dll = 0, dlm = 0, scr = 0, fcr = 0, efr = 0, acr = 0;
	bool fifo64 = false;
	std::deque<u8> rx;
	std::string tx;
	std::string writes;	/* "reg=value " of every write, for the ones a test follows */

	explicit uart_model(chip k) : host_io_model{model_in, model_out}, kind(k) {}

	bool has_fifo() const { return kind == chip::i16550a || kind == chip::i16750 || kind == chip::i16c950; }
	bool has_efr() const { return kind == chip::i16c950; }
	unsigned int capacity() const { return (fcr & 1) && has_fifo() ? (fifo64 ? 64 : fifo) : 1; }

	u8 iir() const
	{
		u8 v = UART_IIR_NO_INT;

		if (fcr & 1) {
			if (kind == chip::i16550)
				v |= 0x80;
			else if (has_fifo())
				v |= 0xc0;
		}
		if (fifo64)
			v |= 0x20;
		return v;
	}

	u8 msr() const
	{
		if (!(mcr & UART_MCR_LOOP) || !loopback_works)
			return 0;
		u8 v = 0;
		if (mcr & UART_MCR_RTS)
			v |= UART_MSR_CTS;
		if (mcr & UART_MCR_DTR)
			v |= UART_MSR_DSR;
		if (mcr & UART_MCR_OUT1)
			v |= UART_MSR_RI;
		if (mcr & UART_MCR_OUT2)
			v |= UART_MSR_DCD;
		return v;
	}

	u8 read(int reg)
	{
		bool dlab = lcr & UART_LCR_DLAB;

		switch (reg) {
		case 0:
			if (dlab)
				return dll;
			if (rx.empty())
				return 0;
			{
				u8 c = rx.front();
				rx.pop_front();
				return c;
			}
		case 1:
			return dlab ? dlm : ier;
		case 2:
			if (lcr == UART_LCR_CONF_MODE_B && has_efr())
				return efr;
			return iir();
		case 3:
			return lcr;
		case 4:
			return mcr;
		case 5:
			if (kind == chip::i16c950 && (acr & UART_ACR_ICRRD)) {
				switch (scr) {
				case UART_ID1: return 0x16;
				case UART_ID2: return 0xc9;
				case UART_ID3: return id3;
				case UART_REV: return rev;
				}
			}
			return UART_LSR_BOTH_EMPTY | (rx.empty() ? 0 : UART_LSR_DR);
		case 6:
			return msr();
		case 7:
			return kind == chip::i8250 ? 0xff : scr;
		}
		return 0xff;
	}

	void write(int reg, u8 v)
	{
		bool dlab = lcr & UART_LCR_DLAB;

		writes += std::to_string(reg) + "=" + std::to_string(v) + " ";
		switch (reg) {
		case 0:
			if (dlab) {
				dll = v;
			} else if (mcr & UART_MCR_LOOP) {
				if (rx.size() < capacity())
					rx.push_back(v);
			} else {
				tx += (char)v;
			}
			break;
		case 1:
			if (dlab)
				dlm = v;
			else
				ier = v & 0x0f;
			break;
		case 2:
			if (lcr == UART_LCR_CONF_MODE_B && has_efr()) {
				efr = v;
				break;
			}
			if (!has_fifo() && kind != chip::i16550)
				break;
			fcr = v;
			if (v & (UART_FCR_CLEAR_RCVR))
				rx.clear();
			/* The 16750 takes its FIFO size only while the divisor latch is selected. */
			if (kind == chip::i16750 && dlab)
				fifo64 = v & UART_FCR7_64BYTE;
			break;
		case 3:
			lcr = v;
			break;
		case 4:
			mcr = v & 0x1f;
			break;
		case 5:
			if (kind == chip::i16c950 && scr == UART_ACR)
				acr = v;
			break;
		case 7:
			scr = v;
			break;
		}
	}

	static u32 model_in(host_io_model *m, u16 port, int)
	{
		auto *u = static_cast<uart_model *>(m);
		if (u->kind == chip::none || port < u->base || port >= u->base + 8)
			return 0xff;
		return u->read(port - u->base);
	}

	static void model_out(host_io_model *m, u16 port, u32 v, int)
	{
		auto *u = static_cast<uart_model *>(m);
		if (u->kind != chip::none && port >= u->base && port < u->base + 8)
			u->write(port - u->base, (u8)v);
	}
};

/* A legacy-style port at the model's base, installed for the test's lifetime. */
struct model_port {
	uart_model model;
	struct uart_8250_port up = {};

	explicit model_port(chip k, u32 flags = UPF_BOOT_AUTOCONF | UPF_SKIP_TEST) : model(k)
	{
		host_io = &model;
		serial8250_init_port(&up);
		up.port.iobase = model.base;
		up.port.iotype = UPIO_PORT;
		up.port.uartclk = 115200 * 16;
		up.port.flags = flags;
		up.mcr_mask = 0xff;
		serial8250_set_defaults(&up);
	}
	~model_port() { host_io = nullptr; }

	void configure()
	{
		up.port.type = PORT_UNKNOWN;
		up.port.ops->config_port(&up.port, UART_CONFIG_TYPE);
	}
};

VTEST(serial8250, autoconfig_tells_the_families_apart)
{
	static const struct {
		const char *what;
		chip kind;
		unsigned int fifo;
		u8 id3, rev;
		unsigned int type;
		unsigned int fifosize;
		bool quot_bug;
	} cases[] = {
		{"nothing answers", chip::none, 16, 0, 0, PORT_UNKNOWN, 0, false},
		{"8250: no FIFO, no scratch register", chip::i8250, 1, 0, 0, PORT_8250, 1, false},
		{"16450: a scratch register", chip::i16450, 1, 0, 0, PORT_16450, 1, false},
		{"16550: FIFO status code 2", chip::i16550, 1, 0, 0, PORT_16550, 1, false},
		{"16550A", chip::i16550a, 16, 0, 0, PORT_16550A, 16, false},
		{"16550A with 64 bytes of FIFO", chip::i16550a, 64, 0, 0, PORT_U6_16550A, 64, false},
		{"16750", chip::i16750, 16, 0, 0, PORT_16750, 64, false},
		{"16C954", chip::i16c950, 128, 0x54, 0x00, PORT_16C950, 128, false},
		{"16C952 revision B", chip::i16c950, 128, 0x52, 0x01, PORT_16C950, 128, true},
		{"16C952 revision A", chip::i16c950, 128, 0x52, 0x00, PORT_16C950, 128, false},
	};

	for (const auto &t : cases) {
		model_port p(t.kind);

		p.model.fifo = t.fifo;
		p.model.id3 = t.id3;
		p.model.rev = t.rev;
		p.configure();
		VEXPECT_EQ(t.type, p.up.port.type) << t.what;
		if (t.type != PORT_UNKNOWN) {
			VEXPECT_EQ(t.fifosize, p.up.port.fifosize) << t.what;
			VEXPECT_EQ(uart_config[t.type].fcr, p.up.fcr) << t.what;
			VEXPECT_EQ(uart_config[t.type].flags, p.up.capabilities) << t.what;
			VEXPECT_EQ(t.quot_bug, (p.up.bugs & UART_BUG_QUOT) != 0) << t.what;
			/* Identification leaves the chip out of loopback, interrupts off. */
			VEXPECT_EQ(0, p.model.mcr & UART_MCR_LOOP) << t.what;
			VEXPECT_EQ(0, p.model.ier) << t.what;
		}
	}
}

VTEST(serial8250, the_loopback_test_finds_chips_that_ignore_loopback)
{
	/* Without the skip flag a chip whose loopback does nothing is not a UART. */
	{
		model_port p(chip::i16550a, UPF_BOOT_AUTOCONF);
		p.model.loopback_works = false;
		p.configure();
		VEXPECT_EQ(PORT_UNKNOWN, p.up.port.type);
	}
	{
		model_port p(chip::i16550a, UPF_BOOT_AUTOCONF | UPF_SKIP_TEST);
		p.model.loopback_works = false;
		p.configure();
		VEXPECT_EQ(PORT_16550A, p.up.port.type);
	}
	{
		model_port p(chip::i16550a, UPF_BOOT_AUTOCONF);
		p.configure();
		VEXPECT_EQ(PORT_16550A, p.up.port.type);
	}
	VEXPECT_STREQ("unknown", uart_config[PORT_UNKNOWN].name);
}

/* Programs the port for rate and cflag; returns the termios it reports back. */
struct ktermios program(model_port &p, speed_t rate, tcflag_t cflag)
{
	struct ktermios t = {};

	t.c_cflag = cflag | CREAD;
	tty_termios_encode_baud_rate(&t, rate, rate);
	p.up.port.ops->set_termios(&p.up.port, &t, nullptr);
	return t;
}

VTEST(serial8250, set_termios_programs_divisor_and_reports_the_rate_really_set)
{
	static const struct {
		speed_t asked;
		u32 port_flags;
		u16 bugs;
		unsigned int divisor;
		speed_t reported;
	} cases[] = {
		{9600, 0, 0, 12, 9600},
		{115200, 0, 0, 1, 115200},
		{38400, 0, 0, 3, 38400},
		{50, 0, 0, 2304, 50},
		/* Above what divisor 1 gives: capped at 115200, and said so. */
		{230400, 0, 0, 1, 115200},
		{921600, 0, 0, 1, 115200},
		/* The magic multiplier reaches 4 and 8 times the base rate. */
		{460800, UPF_MAGIC_MULTIPLIER, 0, 0x8001, 460800},
		{230400, UPF_MAGIC_MULTIPLIER, 0, 0x8002, 230400},
		/* 450 baud is divisor 256: its low byte of 0 trips the divisor bug. */
		{450, 0, UART_BUG_QUOT, 257, 448},
	};

	for (const auto &t : cases) {
		model_port p(chip::i16550a);

		p.configure();
		p.up.port.flags |= t.port_flags;
		p.up.bugs |= t.bugs;
		struct ktermios got = program(p, t.asked, CS8);

		VEXPECT_EQ(t.divisor, (unsigned int)(p.model.dll | p.model.dlm << 8)) << t.asked;
		VEXPECT_EQ(t.reported, tty_termios_baud_rate(&got)) << t.asked;
		VEXPECT_EQ(0, p.model.lcr & UART_LCR_DLAB) << t.asked;
	}
}

VTEST(serial8250, set_termios_line_control_fifo_and_status_masks)
{
	static const struct {
		tcflag_t cflag;
		u8 lcr;
	} formats[] = {
		{CS8, 0x13},
		{CS7 | PARENB, 0x1a},
		{CS7 | PARENB | PARODD, 0x0a},
		{CS5 | CSTOPB, 0x14},
		{CS8 | PARENB | CSTICKPARITY, 0x3b},
	};

	for (const auto &f : formats) {
		model_port p(chip::i16550a);

		p.configure();
		program(p, 9600, f.cflag);
		VEXPECT_EQ(f.lcr, p.model.lcr) << f.cflag;
		VEXPECT_EQ(0x81, p.model.fcr) << f.cflag;
	}

	/* Slow rates trigger the receive FIFO at one byte. */
	model_port slow(chip::i16550a);
	slow.configure();
	program(slow, 1200, CS8);
	VEXPECT_EQ(0x01, slow.model.fcr);

	/* Without CREAD every received character is ignored. */
	model_port noread(chip::i16550a);
	noread.configure();
	struct ktermios t = {};
	t.c_cflag = CS8;
	t.c_iflag = IGNBRK | IGNPAR;
	tty_termios_encode_baud_rate(&t, 9600, 9600);
	noread.up.port.ops->set_termios(&noread.up.port, &t, nullptr);
	VEXPECT_EQ((unsigned)(UART_LSR_DR | UART_LSR_BI | UART_LSR_OE | UART_LSR_PE | UART_LSR_FE),
		   noread.up.port.ignore_status_mask);
	/* A CLOCAL line without flow control needs no modem-status interrupts. */
	VEXPECT_NE(0, noread.model.ier & UART_IER_MSI);
	program(noread, 9600, CS8 | CLOCAL);
	VEXPECT_EQ(0, noread.model.ier & UART_IER_MSI);
}

VTEST(serial8250, console_setup_and_output)
{
	model_port p(chip::i16550a);
	struct console co = {};

	p.configure();
	p.up.port.cons = &co;
	char options[] = "115200n8";
	VASSERT_EQ(0, serial8250_console_setup(&p.up.port, options, false));
	VEXPECT_EQ((int)(B115200 | CS8 | CREAD | HUPCL | CLOCAL), co.cflag);
	VEXPECT_EQ(1, p.model.dll | p.model.dlm << 8);
	VEXPECT_NE(0, p.model.mcr & UART_MCR_DTR);

	p.model.ier = 0x05;
	p.up.ier = 0x05;
	serial8250_console_write(&p.up, "ok\nnext\n", 8);
	VEXPECT_EQ("ok\r\nnext\r\n", p.model.tx);
	/* The interrupts the console turned off for the write are back. */
	VEXPECT_EQ(0x05, p.model.ier);

	/* Probing without options: the rate the divisor left, 9600 when it is 0. */
	model_port q(chip::i16550a);
	struct console co2 = {};
	q.configure();
	q.up.port.cons = &co2;
	q.model.dll = 0;
	q.model.dlm = 0;
	VASSERT_EQ(0, serial8250_console_setup(&q.up.port, nullptr, true));
	VEXPECT_EQ((int)(B9600 | CS8 | CREAD | HUPCL | CLOCAL), co2.cflag);
	q.model.dll = 3;
	VASSERT_EQ(0, serial8250_console_setup(&q.up.port, nullptr, true));
	VEXPECT_EQ((int)(B38400 | CS8 | CREAD | HUPCL | CLOCAL), co2.cflag);
}

VTEST(serial8250, register_access_by_io_type)
{
	/* 32-bit memory with register shift 2: LSR at byte 20 of the window. */
	u32 window[16] = {};
	struct uart_8250_port up = {};

	serial8250_init_port(&up);
	up.port.iotype = UPIO_MEM32;
	up.port.regshift = 2;
	up.port.membase = (unsigned char *)window;
	serial8250_set_defaults(&up);
	window[5] = 0x60;
	VEXPECT_EQ(0x60u, up.port.serial_in(&up.port, UART_LSR));
	up.port.serial_out(&up.port, UART_SCR, 0x5a);
	VEXPECT_EQ(0x5au, window[7]);

	/* Big-endian 32-bit access swaps. */
	up.port.iotype = UPIO_MEM32BE;
	serial8250_set_defaults(&up);
	up.port.serial_out(&up.port, UART_SCR, 0x5a);
	VEXPECT_EQ(0x5a000000u, window[7]);

	/* Unknown kinds fall back to port I/O; with no device, reads are all ones. */
	up.port.iotype = 5;
	up.port.iobase = 0x2e8;
	serial8250_set_defaults(&up);
	VEXPECT_EQ(0xffu, up.port.serial_in(&up.port, UART_LSR));
	VEXPECT_EQ(5, up.cur_iotype);
}

} // namespace
