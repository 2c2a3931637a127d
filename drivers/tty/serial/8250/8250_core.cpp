/*
 * The 8250 core: the table of ports behind the "ttyS" lines, the four
 * legacy PC ports, registration of ports by front ends, and the console.
 */
#define MODULE_PARAM_PREFIX "8250."
#include <vemro/serial_8250.h>
#include <vemro/console.h>
#include <vemro/errno.h>
#include <vemro/init.h>
#include <vemro/kernel.h>
#include <vemro/moduleparam.h>
#include <vemro/mutex.h>
#include <vemro/printk.h>
#include <vemro/string.h>

#define UART_NR 32
#define SERIAL8250_LEGACY_PORTS 4

static unsigned int share_irqs = 1;
static unsigned int nr_uarts = SERIAL8250_LEGACY_PORTS;
static unsigned int skip_txen_test;
module_param(share_irqs, uint, 0644);
module_param(nr_uarts, uint, 0644);
module_param(skip_txen_test, uint, 0644);

/* The legacy ports of a PC; the first three skip the loopback test. */
struct old_serial_port {
	unsigned int uart;
	unsigned int baud_base;
	unsigned int port;
	unsigned int irq;
	u32 flags;
	unsigned char io_type;
	unsigned char *iomem_base;
	unsigned short iomem_reg_shift;
};

static constexpr u32 STD_COM_FLAGS = UPF_BOOT_AUTOCONF | UPF_SKIP_TEST;
static constexpr struct old_serial_port old_serial_port[SERIAL8250_LEGACY_PORTS] = {
	{0, 115200, 0x3f8, 4, STD_COM_FLAGS, UPIO_PORT, nullptr, 0},
	{0, 115200, 0x2f8, 3, STD_COM_FLAGS, UPIO_PORT, nullptr, 0},
	{0, 115200, 0x3e8, 4, STD_COM_FLAGS, UPIO_PORT, nullptr, 0},
	{0, 115200, 0x2e8, 3, UPF_BOOT_AUTOCONF, UPIO_PORT, nullptr, 0},
};

static struct uart_8250_port serial8250_ports[UART_NR];
/* Serialises registration and unregistration in the port table. */
static DEFINE_MUTEX(serial_mutex);

static struct uart_ops univ8250_port_ops;

static int univ8250_setup_irq(struct uart_8250_port *up)
{
	/* Interrupt chains and the polling timer come with the interrupt layer. */
	(void)up;
	return 0;
}

static void univ8250_release_irq(struct uart_8250_port *up)
{
	(void)up;
}

static const struct uart_8250_ops univ8250_driver_ops = {
	.setup_irq = univ8250_setup_irq,
	.release_irq = univ8250_release_irq,
};

extern struct console univ8250_console;

static struct uart_driver serial8250_reg = {
	.owner = nullptr,
	.driver_name = "serial",
	.dev_name = "ttyS",
	.major = 4,
	.minor = 64,
	.nr = UART_NR,
	.cons = &univ8250_console,
	.state = nullptr,
	.tty_driver = nullptr,
};

static void serial8250_isa_init_ports(void)
{
	static bool first = true;
	struct uart_8250_port *up;
	unsigned int i;

	if (!first)
		return;
	first = false;

	if (nr_uarts > UART_NR)
		nr_uarts = UART_NR;

	for (i = 0; i < nr_uarts; i++) {
		up = &serial8250_ports[i];
		up->port.line = i;
		serial8250_init_port(up);
		if (i == 0)
			univ8250_port_ops = *up->port.ops;
		up->port.ops = &univ8250_port_ops;
		INIT_LIST_HEAD(&up->list);
		up->ops = &univ8250_driver_ops;
		up->mcr_mask = 0xff;
		up->mcr_force = 0;
	}

	for (i = 0, up = serial8250_ports; i < ARRAY_SIZE(old_serial_port) && i < nr_uarts; i++, up++) {
		struct uart_port *port = &up->port;

		port->iobase = old_serial_port[i].port;
		port->irq = old_serial_port[i].irq == 2 ? 9 : old_serial_port[i].irq;
		port->irqflags = 0;
		port->uartclk = old_serial_port[i].baud_base * 16;
		port->flags = old_serial_port[i].flags;
		port->hub6 = 0;
		port->membase = old_serial_port[i].iomem_base;
		port->iotype = old_serial_port[i].io_type;
		port->regshift = (unsigned char)old_serial_port[i].iomem_reg_shift;
		serial8250_set_defaults(up);
		if (share_irqs)
			port->irqflags |= IRQF_SHARED;
	}
}

/* ---- console ---- */

static void univ8250_console_write(struct console *co, const char *s, unsigned int count)
{
	serial8250_console_write(&serial8250_ports[co->index], s, count);
}

static int univ8250_console_setup(struct console *co, char *options)
{
	struct uart_port *port;
	int retval;

	if (co->index < 0 || (unsigned int)co->index >= nr_uarts)
		co->index = 0;
	port = &serial8250_ports[co->index].port;
	/* The console is linked to the port before set-up, so the lock stays in use. */
	port->cons = co;

	retval = serial8250_console_setup(port, options, false);
	if (retval != 0)
		port->cons = nullptr;
	return retval;
}

/* "console=uart[8250],io|mmio...,<addr>[,options]": the port at that address. */
static int univ8250_console_match(struct console *co, char *name, int idx, char *options)
{
	(void)idx;
	if (strncmp(name, "uart", 4) != 0)
		return -ENODEV;
	(void)co;
	(void)options;
	/* Address matching takes the early-console parser, which comes with the early consoles. */
	return -ENODEV;
}

struct console univ8250_console = {
	.name = "ttyS",
	.write = univ8250_console_write,
	.read = nullptr,
	.device = uart_console_device,
	.unblank = nullptr,
	.setup = univ8250_console_setup,
	.match = univ8250_console_match,
	.flags = CON_PRINTBUFFER | CON_ANYTIME,
	.index = -1,
	.cflag = 0,
	.data = &serial8250_reg,
	.next = nullptr,
};

extern "C" int __init univ8250_console_init(void)
{
	if (nr_uarts == 0)
		return -ENODEV;
	serial8250_isa_init_ports();
	register_console(&univ8250_console);
	return 0;
}
console_initcall(univ8250_console_init);

/* ---- port table ---- */

struct uart_8250_port *serial8250_get_port(int line)
{
	return &serial8250_ports[line];
}

static struct uart_8250_port *serial8250_find_match_or_unused(const struct uart_port *port)
	__requires(serial_mutex)
{
	unsigned int i;

	for (i = 0; i < nr_uarts; i++)
		if (uart_match_port(&serial8250_ports[i].port, port))
			return &serial8250_ports[i];

	i = port->line;
	if (i < nr_uarts && serial8250_ports[i].port.type == PORT_UNKNOWN && serial8250_ports[i].port.iobase == 0)
		return &serial8250_ports[i];

	for (i = 0; i < nr_uarts; i++)
		if (serial8250_ports[i].port.type == PORT_UNKNOWN && serial8250_ports[i].port.iobase == 0)
			return &serial8250_ports[i];

	for (i = 0; i < nr_uarts; i++)
		if (serial8250_ports[i].port.type == PORT_UNKNOWN)
			return &serial8250_ports[i];

	return nullptr;
}

int serial8250_register_8250_port(struct uart_8250_port *up)
{
	struct uart_8250_port *uart;
	int ret = -ENOSPC;

	if (up->port.uartclk == 0)
		return -EINVAL;

	mutex_guard guard(&serial_mutex);

	uart = serial8250_find_match_or_unused(&up->port);
	if (!uart || uart->port.type == PORT_8250_CIR)
		return -ENOSPC;

	if (uart->port.dev)
		uart_remove_one_port(&serial8250_reg, &uart->port);

	uart->port.iobase = up->port.iobase;
	uart->port.membase = up->port.membase;
	uart->port.irq = up->port.irq;
	uart->port.irqflags = up->port.irqflags;
	uart->port.uartclk = up->port.uartclk;
	uart->port.fifosize = up->port.fifosize;
	uart->port.regshift = up->port.regshift;
	uart->port.iotype = up->port.iotype;
	uart->port.flags = up->port.flags | UPF_BOOT_AUTOCONF;
	uart->bugs = up->bugs;
	uart->port.mapbase = up->port.mapbase;
	uart->port.mapsize = up->port.mapsize;
	uart->port.private_data = up->port.private_data;
	uart->tx_loadsz = up->tx_loadsz;
	uart->capabilities = up->capabilities;
	uart->port.throttle = up->port.throttle;
	uart->port.unthrottle = up->port.unthrottle;
	uart->port.rs485_config = up->port.rs485_config;
	uart->port.rs485 = up->port.rs485;
	uart->dma = up->dma;

	if (uart->tx_loadsz == 0 && uart->port.fifosize != 0)
		uart->tx_loadsz = uart->port.fifosize;
	if (up->port.dev)
		uart->port.dev = up->port.dev;
	if (up->port.flags & UPF_FIXED_TYPE)
		uart->port.type = up->port.type;

	serial8250_set_defaults(uart);

	if (up->port.serial_in)
		uart->port.serial_in = up->port.serial_in;
	if (up->port.serial_out)
		uart->port.serial_out = up->port.serial_out;
	if (up->port.handle_irq)
		uart->port.handle_irq = up->port.handle_irq;
	if (up->port.set_termios)
		uart->port.set_termios = up->port.set_termios;
	if (up->port.set_ldisc)
		uart->port.set_ldisc = up->port.set_ldisc;
	if (up->port.get_mctrl)
		uart->port.get_mctrl = up->port.get_mctrl;
	if (up->port.set_mctrl)
		uart->port.set_mctrl = up->port.set_mctrl;
	if (up->port.get_divisor)
		uart->port.get_divisor = up->port.get_divisor;
	if (up->port.set_divisor)
		uart->port.set_divisor = up->port.set_divisor;
	if (up->port.startup)
		uart->port.startup = up->port.startup;
	if (up->port.shutdown)
		uart->port.shutdown = up->port.shutdown;
	if (up->port.pm)
		uart->port.pm = up->port.pm;
	if (up->port.handle_break)
		uart->port.handle_break = up->port.handle_break;
	if (up->dl_read)
		uart->dl_read = up->dl_read;
	if (up->dl_write)
		uart->dl_write = up->dl_write;

	if (uart->port.type != PORT_8250_CIR) {
		if (skip_txen_test)
			uart->port.quirks |= UPQ_NO_TXEN_TEST;
		ret = uart_add_one_port(&serial8250_reg, &uart->port);
		if (ret == 0)
			ret = (int)uart->port.line;
	} else {
		pr_info("skipping CIR port at 0x%lx / 0x%llx, IRQ %d\n", uart->port.iobase,
			(unsigned long long)uart->port.mapbase, uart->port.irq);
		ret = 0;
	}
	uart->overrun_backoff_time_ms = up->overrun_backoff_time_ms;
	return ret;
}

void serial8250_unregister_port(int line)
{
	struct uart_8250_port *uart = &serial8250_ports[line];

	mutex_guard guard(&serial_mutex);
	uart_remove_one_port(&serial8250_reg, &uart->port);
	uart->port.dev = nullptr;
}

int __init early_serial_setup(struct uart_port *port)
{
	struct uart_port *p;

	if (port->line >= ARRAY_SIZE(serial8250_ports) || nr_uarts == 0)
		return -ENODEV;

	serial8250_isa_init_ports();
	p = &serial8250_ports[port->line].port;
	p->iobase = port->iobase;
	p->membase = port->membase;
	p->irq = port->irq;
	p->irqflags = port->irqflags;
	p->uartclk = port->uartclk;
	p->fifosize = port->fifosize;
	p->regshift = port->regshift;
	p->iotype = port->iotype;
	p->flags = port->flags;
	p->mapbase = port->mapbase;
	p->mapsize = port->mapsize;
	p->private_data = port->private_data;
	p->type = port->type;
	p->line = port->line;

	serial8250_set_defaults(up_to_u8250p(p));

	if (port->serial_in)
		p->serial_in = port->serial_in;
	if (port->serial_out)
		p->serial_out = port->serial_out;
	if (port->handle_irq)
		p->handle_irq = port->handle_irq;
	return 0;
}

/* The legacy ports; they have no platform device until the device model exists. */
static void serial8250_register_ports(struct uart_driver *drv)
{
	for (unsigned int i = 0; i < nr_uarts; i++) {
		struct uart_8250_port *up = &serial8250_ports[i];

		if (up->port.type == PORT_8250_CIR)
			continue;
		if (skip_txen_test)
			up->port.quirks |= UPQ_NO_TXEN_TEST;
		uart_add_one_port(drv, &up->port);
	}
}

extern "C" int __init serial8250_init(void)
{
	int ret;

	if (nr_uarts == 0)
		return -ENODEV;

	serial8250_isa_init_ports();

	pr_info("Serial: 8250/16550 driver, %d ports, IRQ sharing %sabled\n", nr_uarts,
		share_irqs ? "en" : "dis");

	serial8250_reg.nr = UART_NR;
	ret = uart_register_driver(&serial8250_reg);
	if (ret)
		return ret;

	serial8250_register_ports(&serial8250_reg);
	return 0;
}
device_initcall(serial8250_init);
