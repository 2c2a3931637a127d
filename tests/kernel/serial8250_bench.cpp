/*
 * Cost of one kernel-log line through the 8250 console: the port lock,
 * the interrupt-enable save and restore, a transmitter-ready poll per
 * byte and the final wait for the shift register to drain.
 */
#include <vemro/kbench.h>
#include <vemro/console.h>
#include <vemro/serial_8250.h>

KBENCH(serial8250_console)
{
	const u64 ops = 200;
	static const char line[] = "serial8250: one line of a console benchmark, 64 bytes long...\n";
	struct uart_8250_port *up = serial8250_get_port(0);
	struct console *co = up->port.cons;

	if (!co || !(co->flags & CON_ENABLED))
		return;
	u64 t0 = kbench_clock();
	for (u64 i = 0; i < ops; i++)
		co->write(co, line, sizeof(line) - 1);
	kbench_report("8250 console line (64 bytes)", kbench_clock() - t0, ops);
}
