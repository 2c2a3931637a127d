/*
 * The early console's option scan and serial port, against accessors that
 * record register accesses instead of touching ports, and a registration
 * step that records the consoles instead of registering them. The console
 * state is saved before and put back after each run, and the checks come
 * after that, so that a failure report reaches the real console.
 */
#include <vtest.h>
#include <vemro/types.h>
#include <vemro/kernel.h>
#include <vemro/string.h>
#include <vemro/irqflags.h>
#include <asm/setup.h>
#include <asm/early_printk.h>

namespace {

constexpr int TXR = 0, IER = 1, FCR = 2, LCR = 3, MCR = 4, LSR = 5, MSR = 6, SCR = 7;

struct access {
	bool write, mem;
	unsigned long base;
	int reg, value;

	bool operator==(const access &o) const
	{
		return write == o.write && mem == o.mem && base == o.base && reg == o.reg &&
		       value == o.value;
	}
};

struct registration {
	const struct console *con;
	int keep;
};

/* What one run did. Line-status reads are only counted. */
struct record {
	access ops[48];
	unsigned nops;
	bool overflow;
	unsigned lsr_reads;
	registration regs[4];
	unsigned nregs;
	unsigned long base;
	bool io_selected, mem_selected;
	struct console *early;
};

record rec;
bool transmitter_ready;
int line_control;

/* What answers at the port: a UART, nothing (all ones), or plain memory. */
enum class device { uart, absent, memory };
device dev;
int scratch, modem_control, memory[8];
/* The presence probe's loopback, ended by the write that puts the modem control back. */
bool in_loopback;

void log_access(bool write, bool mem, unsigned long base, int reg, int value)
{
	if (rec.nops == ARRAY_SIZE(rec.ops)) {
		rec.overflow = true;
		return;
	}
	rec.ops[rec.nops++] = {write, mem, base, reg, value};
}

/*
 * Line-status reads are only counted; the probe's scratch, modem-status and
 * modem-control traffic is modelled but not logged, so the logs hold the
 * port programming and the output.
 */
unsigned int fake_in(bool mem, unsigned long base, int reg)
{
	if (dev == device::absent)
		return 0xff;
	if (dev == device::memory)
		return (unsigned)memory[reg & 7];
	if (reg == LSR) {
		rec.lsr_reads++;
		return transmitter_ready ? 0x20 : 0;
	}
	if (reg == SCR)
		return (unsigned)scratch;
	if (reg == MCR)
		return (unsigned)modem_control;
	if (reg == MSR) {
		/* Loopback: RTS to CTS, DTR to DSR, OUT1 to RI, OUT2 to DCD. */
		int m = modem_control;
		return (modem_control & 0x10) ? (unsigned)(((m & 2) << 3) | ((m & 1) << 5) |
							  ((m & 4) << 4) | ((m & 8) << 4))
					      : 0;
	}
	log_access(false, mem, base, reg, 0);
	return reg == LCR ? line_control : 0;
}

void fake_out(bool mem, unsigned long base, int reg, int value)
{
	if (dev == device::memory)
		memory[reg & 7] = value;
	if (reg == SCR) {
		scratch = value;
		return;
	}
	if (reg == MCR) {
		bool probe = (value & 0x10) || in_loopback;

		in_loopback = value & 0x10;
		modem_control = value;
		if (probe)
			return;
	}
	if (reg == LCR)
		line_control = value;
	log_access(true, mem, base, reg, value);
}

unsigned int fake_io_in(unsigned long base, int reg) { return fake_in(false, base, reg); }
void fake_io_out(unsigned long base, int reg, int value) { fake_out(false, base, reg, value); }
unsigned int fake_mem_in(unsigned long base, int reg) { return fake_in(true, base, reg); }
void fake_mem_out(unsigned long base, int reg, int value) { fake_out(true, base, reg, value); }

void fake_register(struct console *con, int keep)
{
	if (rec.nregs < ARRAY_SIZE(rec.regs))
		rec.regs[rec.nregs++] = {con, keep};
}

struct screen_info saved_screen;

/* Installs the fakes and puts every piece of console state back afterwards. */
class fake_console_hw {
public:
	/* With port_in_use, the fake byte accessors are the ones in use from the start. */
	explicit fake_console_hw(bool port_in_use = false)
		: base_(early_serial_base), in_(serial_in), out_(serial_out),
		  io_(early_serial_io_accessors), mem_(early_serial_mem32_accessors),
		  early_(early_console)
	{
		memcpy(&saved_screen, &boot_params.screen_info, sizeof(saved_screen));
		memset(&rec, 0, sizeof(rec));
		transmitter_ready = true;
		line_control = 0;
		dev = device::uart;
		scratch = modem_control = 0;
		memset(memory, 0, sizeof(memory));
		in_loopback = false;
		early_serial_io_accessors = {fake_io_in, fake_io_out};
		early_serial_mem32_accessors = {fake_mem_in, fake_mem_out};
		early_serial_base = 0x3f8;
		early_console = nullptr;
		if (port_in_use) {
			serial_in = fake_io_in;
			serial_out = fake_io_out;
		}
	}
	~fake_console_hw()
	{
		rec.base = early_serial_base;
		rec.io_selected = serial_in == fake_io_in && serial_out == fake_io_out;
		rec.mem_selected = serial_in == fake_mem_in && serial_out == fake_mem_out;
		rec.early = early_console;
		early_serial_base = base_;
		serial_in = in_;
		serial_out = out_;
		early_serial_io_accessors = io_;
		early_serial_mem32_accessors = mem_;
		early_console = early_;
		memcpy(&boot_params.screen_info, &saved_screen, sizeof(saved_screen));
	}

private:
	unsigned long base_;
	unsigned int (*in_)(unsigned long, int);
	void (*out_)(unsigned long, int, int);
	struct early_serial_accessors io_, mem_;
	struct console *early_;
};

void set_vga(bool is_vga)
{
	boot_params.screen_info.orig_video_isVGA = is_vga ? 1 : 0;
	/* The early VGA console's initial geometry, so a run leaves it as it was. */
	boot_params.screen_info.orig_video_cols = 80;
	boot_params.screen_info.orig_video_lines = 25;
	boot_params.screen_info.orig_y = 25;
}

/* Scans text (which may hold a NUL before its end) with the fakes in place. */
void scan(const char *text, size_t len, bool is_vga = false, device d = device::uart)
{
	char buf[64];

	memset(buf, 0, sizeof(buf));
	memcpy(buf, text, min(len, sizeof(buf) - 1));
	/* A refused PCI function leaves the port in use: that is the fake too. */
	fake_console_hw hw(true);
	set_vga(is_vga);
	dev = d;
	early_printk_parse(buf, fake_register);
}

void scan(const char *text, bool is_vga = false, device d = device::uart)
{
	scan(text, strlen(text), is_vga, d);
}

/* The port programming sequence for a base and divisor, after the run. */
void expect_programmed(unsigned long base, unsigned divisor, const char *what)
{
	const access want[] = {
		{true, false, base, LCR, 3},    {true, false, base, IER, 0},
		{true, false, base, FCR, 0},    {true, false, base, MCR, 3},
		{false, false, base, LCR, 0},   {true, false, base, LCR, 0x83},
		{true, false, base, 0, (int)(divisor & 0xff)},
		{true, false, base, 1, (int)((divisor >> 8) & 0xff)},
		{true, false, base, LCR, 3},
	};

	VEXPECT_FALSE(rec.overflow) << what;
	VASSERT_EQ(rec.nops, (unsigned)ARRAY_SIZE(want)) << what;
	for (unsigned i = 0; i < ARRAY_SIZE(want); i++)
		VEXPECT_TRUE(rec.ops[i] == want[i])
			<< what << ": access " << i << " reg " << rec.ops[i].reg << " value "
			<< rec.ops[i].value << " base " << rec.ops[i].base;
	VEXPECT_TRUE(rec.io_selected) << what;
}

void expect_registered(const struct console *con, int keep, const char *what)
{
	VASSERT_EQ(rec.nregs, 1u) << what;
	VEXPECT_TRUE(rec.regs[0].con == con) << what << ": " << rec.regs[0].con->name;
	VEXPECT_EQ(rec.regs[0].keep, keep) << what;
}

} // namespace

VTEST(early_printk, legacy_port_and_divisor)
{
	static const struct {
		const char *opt;
		unsigned long base;
		unsigned divisor;
		int keep;
	} cases[] = {
		{"ttyS1,115200", 0x2f8, 1, 0},
		{"ttyS7", 0x3f8, 12, 0},
		{"serial,0x3e8,57600", 0x3e8, 2, 0},
		{"serial,ttyS1,230400", 0x2f8, 0, 0},
		{"serial,ttyS1,0", 0x2f8, 12, 0},
		{"ttyS1,fast", 0x2f8, 12, 0},
		{"ttyS0,0x4b00", 0x3f8, 6, 0},
		{"ttyS1,0600", 0x2f8, 300, 0},
		{"ttyS1,9600n8", 0x2f8, 12, 0},
		{"serial,ttyS,38400", 0x3f8, 3, 0},
		{"serial,ttyS1,115200,keep", 0x2f8, 1, 1},
		{"serial", 0x3f8, 12, 0},
	};

	for (const auto &c : cases) {
		scan(c.opt);
		VEXPECT_EQ(rec.base, c.base) << c.opt;
		expect_programmed(c.base, c.divisor, c.opt);
		expect_registered(&early_serial_console, c.keep, c.opt);
	}
}

VTEST(early_printk, pci_serial_port)
{
	/* No device answers at ff:1f.7: every configuration read gives all ones. */
	static const struct {
		const char *opt;
		unsigned long base;
		bool programmed;
		unsigned divisor;
	} cases[] = {
		{"pciserial,ff:1f.7,115200", 0x3f8, false, 0},
		{"pciserial,force,ff:1f.7,nocfg", 0xfffffffc, false, 0},
		{"pciserial,force,ff:1f.7,115200", 0xfffffffc, true, 1},
		{"pciserial,force,ff:1f.7,+57600", 0xfffffffc, true, 2},
		{"pciserial,force,ff:1f.7,fast", 0xfffffffc, true, 12},
		{"pciserial,force,ff:1f.7", 0xfffffffc, true, 12},
		{"pciserial,force,ff1f.7", 0x3f8, false, 0},
		{"pciserial,force,ff:1f", 0x3f8, false, 0},
		{"pciserial", 0x3f8, false, 0},
	};

	for (const auto &c : cases) {
		scan(c.opt);
		VEXPECT_EQ(rec.base, c.base) << c.opt;
		if (c.programmed) {
			expect_programmed(c.base, c.divisor, c.opt);
		} else {
			VEXPECT_EQ(rec.nops, 0u) << c.opt;
		}
		/* An I/O BAR selects the byte accessors. */
		if (c.base != 0x3f8) {
			VEXPECT_TRUE(rec.io_selected) << c.opt;
		}
		/* Registered whatever the set-up did. */
		expect_registered(&early_serial_console, 0, c.opt);
	}
}

VTEST(early_printk, port_that_does_not_answer_is_not_used)
{
	/* Nothing at the port, or memory behind a forced PCI function: no programming, no console. */
	static const struct {
		const char *opt;
		device dev;
	} cases[] = {
		{"serial,0x0", device::absent},
		{"ttyS1,115200", device::absent},
		{"serial,0x3e8", device::memory},
		{"pciserial,force,ff:1f.7,115200", device::absent},
		{"pciserial,force,ff:1f.7,nocfg", device::memory},
		{"pciserial,ff:1f.7", device::absent},
	};

	for (const auto &c : cases) {
		scan(c.opt, false, c.dev);
		for (unsigned i = 0; i < rec.nops; i++)
			VEXPECT_FALSE(rec.ops[i].write && rec.ops[i].reg == LCR) << c.opt << ": programmed";
		VEXPECT_EQ(rec.nregs, 0u) << c.opt;
		VEXPECT_EQ(rec.lsr_reads, 0u) << c.opt << ": polled";
	}
}

VTEST(early_printk, vga_and_hypervisor_consoles)
{
	scan("vga");
	VEXPECT_EQ(rec.nregs, 0u) << "vga without VGA";

	scan("vga,keep", true);
	expect_registered(&early_vga_console, 1, "vga,keep");

	scan("xen");
	expect_registered(&xenboot_console, 0, "xen");

	/* One option may name several consoles: each is handed on in order. */
	scan("vga,serial,ttyS1", true);
	VASSERT_EQ(rec.nregs, 2u);
	VEXPECT_TRUE(rec.regs[0].con == &early_vga_console);
	VEXPECT_TRUE(rec.regs[1].con == &early_serial_console);
	VEXPECT_EQ(rec.base, 0x2f8ul);
}

VTEST(early_printk, scan_stops_at_the_end_of_the_option)
{
	/* What follows the option's NUL is the rest of the command line, not the option. */
	static const struct {
		const char *text;
		size_t len;
	} cases[] = {
		{"serial\0vga", 10},
		{"serial,ttyS\0vga", 15},
		{"pciserial\0xen", 13},
	};

	for (const auto &c : cases) {
		scan(c.text, c.len, true);
		expect_registered(&early_serial_console, 0, c.text);
	}
}

VTEST(early_printk, second_option_and_second_registration_ignored)
{
	static struct console other = {"other"};
	char opt[] = "ttyS1,115200";
	int ret;

	{
		fake_console_hw hw;
		early_console = &other;
		ret = setup_early_printk(opt);
	}
	VEXPECT_EQ(ret, 0);
	VEXPECT_EQ(rec.nops, 0u);
	VEXPECT_EQ(rec.base, 0x3f8ul);
	VEXPECT_TRUE(rec.early == &other);

	{
		fake_console_hw hw;
		ret = setup_early_printk(nullptr);
	}
	VEXPECT_EQ(ret, 0);
	VEXPECT_TRUE(rec.early == nullptr);

	/* A console already registered once is not made the early console again. */
	other.index = 0;
	other.flags = 0;
	{
		fake_console_hw hw;
		early_console_register(&other, 0);
	}
	VEXPECT_TRUE(rec.early == nullptr);
	VEXPECT_EQ(other.flags, 0);
}

/* Nothing else may print through the fake port while it stands in: no tick, no other task. */
struct irqs_off {
	unsigned long flags;
	irqs_off() { local_irq_save(flags); }
	~irqs_off() { local_irq_restore(flags); }
};

VTEST(early_printk, serial_write_and_transmit_timeout)
{
	static const char text[] = "a\nb\0c";
	static const int sent[] = {'a', '\r', '\n', 'b'};
	int ret;

	{
		irqs_off quiet;
		fake_console_hw hw(true);
		early_serial_console.write(&early_serial_console, text, sizeof(text) - 1);
	}
	VASSERT_EQ(rec.nops, (unsigned)ARRAY_SIZE(sent));
	for (unsigned i = 0; i < ARRAY_SIZE(sent); i++) {
		VEXPECT_EQ(rec.ops[i].reg, TXR) << "char " << i;
		VEXPECT_EQ(rec.ops[i].value, sent[i]) << "char " << i;
		VEXPECT_EQ(rec.ops[i].base, 0x3f8ul) << "char " << i;
	}
	VEXPECT_EQ(rec.lsr_reads, 4u);

	{
		irqs_off quiet;
		fake_console_hw hw(true);
		early_serial_console.write(&early_serial_console, "abc", 2);
	}
	VEXPECT_EQ(rec.nops, 2u) << "count limits the output";

	/* A transmitter that never gets ready: bounded polling, the character still goes. */
	{
		irqs_off quiet;
		fake_console_hw hw(true);
		transmitter_ready = false;
		ret = early_serial_putc('x');
	}
	VEXPECT_EQ(ret, -1);
	VEXPECT_EQ(rec.lsr_reads, 0xffffu);
	VASSERT_EQ(rec.nops, 1u);
	VEXPECT_EQ(rec.ops[0].value, 'x');
}
