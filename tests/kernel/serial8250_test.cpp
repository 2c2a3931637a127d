/*
 * The 8250 driver on the machine's own ports: the first legacy port is a
 * 16550A serving as the console at 115200 baud, the ports QEMU does not
 * provide stay unconfigured, and console output leaves the port as it was.
 */
#include <vtest.h>
#include <vemro/serial_8250.h>
#include <vemro/console.h>
#include <vemro/string.h>

namespace {

VTEST(serial8250, legacy_ports_and_the_console)
{
	struct uart_8250_port *up = serial8250_get_port(0);

	VASSERT_EQ((unsigned)PORT_16550A, up->port.type);
	VEXPECT_EQ(0x3f8ul, up->port.iobase);
	VEXPECT_EQ(4u, up->port.irq);
	VEXPECT_EQ(115200u * 16, up->port.uartclk);
	VEXPECT_EQ(16u, up->port.fifosize);
	VEXPECT_STREQ("ttyS0", up->port.name);
	for (int line = 1; line < 4; line++)
		VEXPECT_EQ((unsigned)PORT_UNKNOWN, serial8250_get_port(line)->port.type) << line;

	struct console *co = up->port.cons;
	VASSERT_TRUE(co != nullptr);
	VEXPECT_STREQ("ttyS", co->name);
	VEXPECT_EQ(0, co->index);
	VEXPECT_TRUE(co->flags & CON_ENABLED);
	VEXPECT_EQ((int)(B115200 | CS8 | CREAD | HUPCL | CLOCAL), co->cflag);
	VEXPECT_EQ(0x1002, co->cflag & CSPEEDMASK);

	int index = -1;
	struct tty_driver *drv = co->device(co, &index);
	VASSERT_TRUE(drv != nullptr);
	VEXPECT_EQ(0, index);
	VEXPECT_STREQ("ttyS", drv->name);
	VEXPECT_EQ(4, drv->major);
	VEXPECT_EQ(64, drv->minor_start);
}

VTEST(serial8250, console_output_restores_the_port)
{
	struct uart_8250_port *up = serial8250_get_port(0);
	unsigned int ier = serial_in(up, UART_IER);
	unsigned int lcr = serial_in(up, UART_LCR);
	static const char line[] = "serial8250: a console line\n";

	serial8250_console_write(up, line, sizeof(line) - 1);
	VEXPECT_EQ(ier, (unsigned)serial_in(up, UART_IER));
	VEXPECT_EQ(lcr, (unsigned)serial_in(up, UART_LCR));
	/* Everything written has left the transmitter. */
	VEXPECT_EQ(UART_LSR_BOTH_EMPTY, serial_in(up, UART_LSR) & UART_LSR_BOTH_EMPTY);
}

} // namespace
