/*
 * The early console. "earlyprintk=" picks one output that prints from the
 * first moments of the architecture set-up: a legacy 16550 serial port, a
 * 16550 function of a PCI device, the VGA text screen or the hypervisor's
 * boot console. Unless the option says "keep", it is a boot console that
 * goes away when the first real console registers.
 */
#include <vemro/types.h>
#include <vemro/init.h>
#include <vemro/kernel.h>
#include <vemro/string.h>
#include <vemro/printk.h>
#include <vemro/kstrtox.h>
#include <vemro/console.h>
#include <asm/io.h>
#include <asm/page_types.h>
#include <asm/setup.h>
#include <asm/special_insns.h>
#include <asm/early_ioremap.h>
#include <asm/pci-direct.h>
#include <asm/early_printk.h>


/* VGA text screen: 16-bit cells, character low, attribute high. */
#define VGABASE_PHYS 0xb8000UL
#define VGA_BLANK    0x0720

static int max_xpos = 80;
static int max_ypos = 25;
static int current_xpos = 0;
static int current_ypos = 25;

static volatile u16 *vga_cell(int x, int y)
{
	return (volatile u16 *)__va(VGABASE_PHYS) + (y * max_xpos + x);
}

static void early_vga_write(struct console *con, const char *str, unsigned n)
{
	/* A screen without rows or columns has no cell to write. */
	if (max_xpos <= 0 || max_ypos <= 0)
		return;

	for (; n > 0 && *str; n--, str++) {
		char c = *str;

		if (current_ypos >= max_ypos) {
			/* Scroll one line up and blank the last line. */
			for (int y = 1; y < max_ypos; y++)
				for (int x = 0; x < max_xpos; x++)
					*vga_cell(x, y - 1) = *vga_cell(x, y);
			for (int x = 0; x < max_xpos; x++)
				*vga_cell(x, max_ypos - 1) = VGA_BLANK;
			current_ypos = max_ypos - 1;
		}
		if (c == '\n') {
			current_xpos = 0;
			current_ypos++;
		} else if (c != '\r') {
			*vga_cell(current_xpos++, current_ypos) = (0x07 << 8) | (u8)c;
			if (current_xpos >= max_xpos) {
				current_xpos = 0;
				current_ypos++;
			}
		}
	}
}

/* 16550 registers. */
#define TXR 0 /* transmit holding */
#define IER 1 /* interrupt enable */
#define FCR 2 /* FIFO control */
#define LCR 3 /* line control */
#define MCR 4 /* modem control */
#define LSR 5 /* line status */
#define MSR 6 /* modem status */
#define SCR 7 /* scratch */
#define DLL 0 /* divisor latch, low byte */
#define DLH 1 /* divisor latch, high byte */

#define LCR_DLAB   0x80 /* divisor latch access */
#define MCR_LOOP   0x10 /* loopback */
#define LSR_XMTRDY 0x20 /* transmit holding register empty */

#define DEFAULT_BAUD 9600
#define BASE_BAUD    115200

static unsigned int io_serial_in(unsigned long addr, int offset)
{
	return inb(addr + offset);
}

static void io_serial_out(unsigned long addr, int offset, int value)
{
	outb(value, addr + offset);
}

static unsigned int mem32_serial_in(unsigned long addr, int offset)
{
	return readl((volatile u32 *)addr + offset);
}

static void mem32_serial_out(unsigned long addr, int offset, int value)
{
	writel(value, (volatile u32 *)addr + offset);
}

unsigned long early_serial_base = 0x3f8;
unsigned int (*serial_in)(unsigned long base, int reg) = io_serial_in;
void (*serial_out)(unsigned long base, int reg, int value) = io_serial_out;

/* Ports are chosen by pair, so both accessors always come from the same one. */
struct early_serial_accessors early_serial_io_accessors = {io_serial_in, io_serial_out};
struct early_serial_accessors early_serial_mem32_accessors = {mem32_serial_in, mem32_serial_out};

static void early_serial_use(const struct early_serial_accessors *ops)
{
	serial_in = ops->in;
	serial_out = ops->out;
}

int early_serial_putc(unsigned char ch)
{
	unsigned int timeout = 0xffff;

	while ((serial_in(early_serial_base, LSR) & LSR_XMTRDY) == 0 && --timeout)
		cpu_relax();
	serial_out(early_serial_base, TXR, ch);
	return timeout ? 0 : -1;
}

static void early_serial_write(struct console *con, const char *s, unsigned n)
{
	for (; n > 0 && *s; n--, s++) {
		if (*s == '\n')
			early_serial_putc('\r');
		early_serial_putc(*s);
	}
}

/*
 * Whether a UART answers at the base: nothing there reads all ones; a
 * register that is not a scratch register does not keep what was written;
 * and in loopback the modem status follows the modem control lines, which
 * plain memory behind a forced PCI function does not do. Without this,
 * every character would cost a full time-out of status polls.
 */
static bool __init early_serial_present(void)
{
	static const struct {
		unsigned int scratch, mcr, msr;
	} probes[] = {
		{0x5a, MCR_LOOP | 0x0a, 0x90}, /* RTS, OUT2: CTS, DCD */
		{0xa5, MCR_LOOP | 0x05, 0x60}, /* DTR, OUT1: DSR, RI */
	};
	unsigned int scratch, mcr;
	bool ok = true;

	if (serial_in(early_serial_base, LSR) == 0xff)
		return false;
	scratch = serial_in(early_serial_base, SCR);
	mcr = serial_in(early_serial_base, MCR);
	for (const auto &p : probes) {
		serial_out(early_serial_base, SCR, (int)p.scratch);
		serial_out(early_serial_base, MCR, (int)p.mcr);
		if (serial_in(early_serial_base, SCR) != p.scratch ||
		    (serial_in(early_serial_base, MSR) & 0xf0) != p.msr)
			ok = false;
	}
	serial_out(early_serial_base, MCR, (int)mcr);
	serial_out(early_serial_base, SCR, (int)scratch);
	return ok;
}

/* Whether the last port set up answered; the console is registered only then. */
static bool early_serial_ok __initdata;

static void __init early_serial_absent(void)
{
	pr_warn("earlyprintk: no serial port answers at %#lx, not used\n", early_serial_base);
}

void __init early_serial_hw_init(unsigned int divisor)
{
	unsigned int c;

	serial_out(early_serial_base, LCR, 0x3); /* 8 data bits, no parity, 1 stop bit */
	serial_out(early_serial_base, IER, 0);   /* no interrupts */
	serial_out(early_serial_base, FCR, 0);   /* no FIFOs */
	serial_out(early_serial_base, MCR, 0x3); /* DTR and RTS */
	c = serial_in(early_serial_base, LCR);
	serial_out(early_serial_base, LCR, c | LCR_DLAB);
	serial_out(early_serial_base, DLL, divisor & 0xff);
	serial_out(early_serial_base, DLH, (divisor >> 8) & 0xff);
	serial_out(early_serial_base, LCR, c & ~LCR_DLAB);
}

static const unsigned long legacy_serial_bases[] = {0x3f8, 0x2f8};

void __init early_serial_init(char *s)
{
	unsigned long long baud = DEFAULT_BAUD;
	char *e;

	if (*s == ',')
		++s;

	if (*s) {
		if (!strncmp(s, "0x", 2)) {
			early_serial_base = simple_strtoul(s, &e, 16);
		} else {
			unsigned long port;

			if (!strncmp(s, "ttyS", 4))
				s += 4;
			port = simple_strtoul(s, &e, 10);
			if (port >= ARRAY_SIZE(legacy_serial_bases) || s == e)
				port = 0;
			early_serial_base = legacy_serial_bases[port];
		}
		/* Past the base, up to and past the next comma. */
		while (*s && *s != ',')
			s++;
		if (*s == ',')
			s++;
	}

	if (*s) {
		baud = simple_strtoull(s, &e, 0);
		if (baud == 0 || s == e)
			baud = DEFAULT_BAUD;
	}

	early_serial_use(&early_serial_io_accessors);
	early_serial_ok = early_serial_present();
	if (!early_serial_ok) {
		early_serial_absent();
		return;
	}
	early_serial_hw_init(BASE_BAUD / baud);
}

#define PCI_COMMAND                    0x04
#define PCI_COMMAND_IO                 0x1
#define PCI_COMMAND_MEMORY             0x2
#define PCI_CLASS_REVISION             0x08
#define PCI_BASE_ADDRESS_0             0x10
#define PCI_CLASS_COMMUNICATION_SERIAL 0x0700
#define PCI_CLASS_COMMUNICATION_MODEM  0x0703
#define PCI_PROG_IF_16550              0x02
/* Registers 0 to 5 at a stride of 4 bytes. */
#define MEM32_SERIAL_MAP_SIZE 0x20

/*
 * "pciserial[,force],bus:slot.func[,nocfg|baud]": a 16550-compatible
 * function whose registers are at BAR 0, in I/O or 32-bit memory space.
 */
static void __init early_pci_serial_init(char *s)
{
	unsigned long baud = DEFAULT_BAUD;
	u8 bus, slot, func;
	u32 classcode, bar0;
	u16 cmdreg;
	bool force = false;
	char *e;

	if (*s == ',')
		++s;
	if (*s == 0)
		return;

	/* Use a device whose class does not say it is a 16550. */
	if (!strncmp(s, "force,", 6)) {
		force = true;
		s += 6;
	}

	bus = (u8)simple_strtoul(s, &e, 16);
	s = e;
	if (*s != ':')
		return;
	slot = (u8)simple_strtoul(++s, &e, 16);
	s = e;
	if (*s != '.')
		return;
	func = (u8)simple_strtoul(++s, &e, 16);
	s = e;
	if (*s == ',')
		s++;

	cmdreg = (u16)read_pci_config(bus, slot, func, PCI_COMMAND);
	classcode = read_pci_config(bus, slot, func, PCI_CLASS_REVISION);
	bar0 = read_pci_config(bus, slot, func, PCI_BASE_ADDRESS_0);

	if (((classcode >> 16) != PCI_CLASS_COMMUNICATION_MODEM &&
	     (classcode >> 16) != PCI_CLASS_COMMUNICATION_SERIAL) ||
	    ((classcode >> 8) & 0xff) != PCI_PROG_IF_16550) {
		if (!force)
			return;
	}

	void *regs = nullptr;

	if (bar0 & 0x1) {
		early_serial_use(&early_serial_io_accessors);
		early_serial_base = bar0 & 0xfffffffc;
		write_pci_config(bus, slot, func, PCI_COMMAND, (u16)(cmdreg | PCI_COMMAND_IO));
	} else {
		/* Only the low dword of the BAR is used: the registers must lie below 4 GiB. */
		regs = early_ioremap(bar0 & 0xfffffff0, MEM32_SERIAL_MAP_SIZE);

		if (!regs)
			return;
		early_serial_use(&early_serial_mem32_accessors);
		early_serial_base = (unsigned long)regs;
		write_pci_config(bus, slot, func, PCI_COMMAND, (u16)(cmdreg | PCI_COMMAND_MEMORY));
	}

	early_serial_ok = early_serial_present();
	if (!early_serial_ok) {
		pr_warn("earlyprintk: no serial port answers at PCI %02x:%02x.%x, not used\n", bus, slot,
			func);
		if (regs)
			early_iounmap(regs, MEM32_SERIAL_MAP_SIZE);
		early_serial_use(&early_serial_io_accessors);
		early_serial_base = legacy_serial_bases[0];
		return;
	}
	if (*s) {
		/* "nocfg": the firmware set the port up; leave it alone. */
		if (!strcmp(s, "nocfg"))
			return;
		if (kstrtoul(s, 0, &baud) < 0 || baud == 0)
			baud = DEFAULT_BAUD;
	}
	early_serial_hw_init(BASE_BAUD / baud);
}

/* The hypervisor's boot console writes nowhere when there is no hypervisor console. */
static void xenboot_write_console(struct console *con, const char *s, unsigned n)
{
}

struct console early_serial_console = {
	.name = "earlyser",
	.write = early_serial_write,
	.flags = CON_PRINTBUFFER,
	.index = -1,
};

struct console early_vga_console = {
	.name = "earlyvga",
	.write = early_vga_write,
	.flags = CON_PRINTBUFFER,
	.index = -1,
};

struct console xenboot_console = {
	.name = "xenboot",
	.write = xenboot_write_console,
	.flags = CON_PRINTBUFFER | CON_BOOT | CON_ANYTIME,
	.index = -1,
};

void __init early_console_register(struct console *con, int keep)
{
	if (con->index != -1) {
		printk(KERN_CRIT "ERROR: earlyprintk= %s already used\n", con->name);
		return;
	}
	early_console = con;
	if (keep)
		early_console->flags &= ~CON_BOOT;
	else
		early_console->flags |= CON_BOOT;
	register_console(early_console);
}

void __init early_printk_parse(char *buf, void (*reg)(struct console *con, int keep))
{
	int keep = strstr(buf, "keep") != nullptr;

	while (*buf != '\0') {
		if (!strncmp(buf, "serial", 6)) {
			buf += 6;
			early_serial_init(buf);
			if (early_serial_ok)
				reg(&early_serial_console, keep);
			if (!strncmp(buf, ",ttyS", 5))
				buf += 5;
		}
		if (!strncmp(buf, "ttyS", 4)) {
			early_serial_init(buf + 4);
			if (early_serial_ok)
				reg(&early_serial_console, keep);
		}
		if (!strncmp(buf, "pciserial", 9)) {
			early_serial_ok = true;
			early_pci_serial_init(buf + 9);
			/* A refused or malformed device leaves the port in use as it was: it must answer too. */
			if (early_serial_ok && !early_serial_present()) {
				early_serial_ok = false;
				early_serial_absent();
			}
			if (early_serial_ok)
				reg(&early_serial_console, keep);
			buf += 9;
		}
		if (!strncmp(buf, "vga", 3) && boot_params.screen_info.orig_video_isVGA == 1) {
			max_xpos = boot_params.screen_info.orig_video_cols;
			max_ypos = boot_params.screen_info.orig_video_lines;
			current_ypos = boot_params.screen_info.orig_y;
			reg(&early_vga_console, keep);
		}
		if (!strncmp(buf, "xen", 3))
			reg(&xenboot_console, keep);
		/* An advance above may have reached the end: never step over it. */
		if (*buf == '\0')
			break;
		buf++;
	}
}

/* Whether "earlyprintk" had its chance: the early option pass ran, or a stop before it. */
static bool early_printk_tried;

int __init setup_early_printk(char *buf)
{
	early_printk_tried = true;
	if (!buf)
		return 0;
	if (early_console)
		return 0;
	early_printk_parse(buf, early_console_register);
	return 0;
}
early_param("earlyprintk", setup_early_printk);

/*
 * A stop before the early option pass would be silent, the console not
 * being chosen yet: set up the one the command line names so that the
 * reason reaches it. After that pass (and so once the start-up code may
 * be gone) this does nothing.
 */
void early_printk_before_stop(void)
{
	static char opt[128];

	if (early_printk_tried || early_console)
		return;
	early_printk_tried = true;
	if (cmdline_find_option(boot_command_line, "earlyprintk", opt, sizeof(opt)) >= 0)
		setup_early_printk(opt);
}
