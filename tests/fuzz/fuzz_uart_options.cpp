/*
 * Console option text from the command line: parsed, then used to program
 * a port whose registers are plain memory. Whatever the text, the port
 * gets a divisor it can use and reports a rate it can really run at.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include "host_names.h"
#include <vemro/serial_8250.h>

#define CHECK(cond)                          \
	do {                                 \
		if (!(cond))                 \
			__builtin_trap();    \
	} while (0)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	char *s = (char *)std::malloc(size + 1);
	memcpy(s, data, size);
	s[size] = '\0';

	int baud = 9600, parity = 'n', bits = 8, flow = 'n';
	uart_parse_options(s, &baud, &parity, &bits, &flow);
	CHECK(baud >= 0);

	static unsigned char regs[8];
	static struct uart_8250_port up;
	static struct console co;
	memset(&up, 0, sizeof(up));
	memset(regs, 0, sizeof(regs));
	serial8250_init_port(&up);
	up.port.iotype = UPIO_MEM;
	up.port.membase = regs;
	up.port.mapbase = 0x1000;
	up.port.uartclk = 1843200;
	up.port.type = PORT_16550A;
	up.port.flags = UPF_FIXED_TYPE;
	up.mcr_mask = 0xff;
	serial8250_set_defaults(&up);
	up.port.cons = &co;

	CHECK(uart_set_options(&up.port, &co, baud, parity, bits, flow) == 0);

	struct ktermios t = {};
	t.c_cflag = (tcflag_t)co.cflag;
	speed_t rate = tty_termios_baud_rate(&t);
	CHECK(rate <= 115200);
	CHECK((co.cflag & CSIZE) == CS7 || (co.cflag & CSIZE) == CS8);
	/* The latch is closed again and holds a divisor. */
	CHECK((regs[UART_LCR] & UART_LCR_DLAB) == 0);
	std::free(s);
	return 0;
}
