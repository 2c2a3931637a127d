/*
 * The serial core: UART driver and port registration, the common rate,
 * divisor and time-out rules, and the pieces serial consoles share.
 */
#include <vemro/serial_core.h>
#include <vemro/ctype.h>
#include <vemro/err.h>
#include <vemro/errno.h>
#include <vemro/kernel.h>
#include <vemro/printk.h>
#include <vemro/slab.h>
#include <vemro/string.h>
#include <vemro/bug.h>

/* Serialises adding and removing ports across every driver. */
static DEFINE_MUTEX(port_mutex);

/* ---- rates, divisors, time-outs ---- */

unsigned int uart_get_baud_rate(struct uart_port *port, struct ktermios *termios,
				const struct ktermios *old, unsigned int min, unsigned int max)
{
	unsigned int try_count;
	unsigned int baud;
	unsigned int altbaud;
	bool hung_up = false;
	u32 flags = port->flags & UPF_SPD_MASK;

	switch (flags) {
	case UPF_SPD_HI:
		altbaud = 57600;
		break;
	case UPF_SPD_VHI:
		altbaud = 115200;
		break;
	case UPF_SPD_SHI:
		altbaud = 230400;
		break;
	case UPF_SPD_WARP:
		altbaud = 460800;
		break;
	default:
		altbaud = 38400;
		break;
	}

	for (try_count = 0; try_count < 2; try_count++) {
		baud = tty_termios_baud_rate(termios);

		if (try_count == 0 && baud == 38400)
			baud = altbaud;

		/* Speed 0 asks for a hang-up; the hardware still needs a rate. */
		if (baud == 0) {
			hung_up = true;
			baud = 9600;
		}

		if (baud >= min && baud <= max)
			return baud;

		termios->c_cflag &= ~(tcflag_t)CSPEEDMASK;
		if (old) {
			baud = tty_termios_baud_rate(old);
			if (!hung_up)
				tty_termios_encode_baud_rate(termios, baud, baud);
			old = nullptr;
			continue;
		}

		/* Nothing to fall back to: the nearest end of the range. */
		if (!hung_up) {
			if (baud <= min)
				tty_termios_encode_baud_rate(termios, min + 1, min + 1);
			else
				tty_termios_encode_baud_rate(termios, max - 1, max - 1);
		}
	}
	WARN_ON(1);
	return 0;
}

unsigned int uart_get_divisor(struct uart_port *port, unsigned int baud)
{
	if (baud == 38400 && (port->flags & UPF_SPD_MASK) == UPF_SPD_CUST)
		return port->custom_divisor;
	if (baud == 0)
		return 0;
	return (port->uartclk + 8 * baud) / (16 * baud);
}

void uart_update_timeout(struct uart_port *port, unsigned int cflag, unsigned int baud)
{
	unsigned int bits;

	switch (cflag & CSIZE) {
	case CS5:
		bits = 7;
		break;
	case CS6:
		bits = 8;
		break;
	case CS7:
		bits = 9;
		break;
	default:
		bits = 10;
		break;
	}
	if (cflag & CSTOPB)
		bits++;
	if (cflag & PARENB)
		bits++;
	if (baud == 0)
		baud = 9600;
	/* The time to drain a full FIFO, plus 20 ms, in ticks. */
	port->timeout = bits * port->fifosize * 250 / baud + 5;
}

/* ---- serial consoles ---- */

void uart_parse_options(const char *options, int *baud, int *parity, int *bits, int *flow)
{
	const char *s = options;
	int rate = 0;

	/* Outside text: a long number saturates rather than wrapping. */
	while (*s >= '0' && *s <= '9') {
		if (rate <= (0x7fffffff - 9) / 10)
			rate = rate * 10 + (*s - '0');
		else
			rate = 0x7fffffff;
		s++;
	}
	*baud = rate;
	if (*s)
		*parity = *s++;
	if (*s)
		*bits = *s++ - '0';
	if (*s)
		*flow = *s;
}

int uart_set_options(struct uart_port *port, struct console *co, int baud, int parity, int bits, int flow)
{
	struct ktermios termios;
	static struct ktermios dummy;

	/* An enabled console already prints under this lock. */
	if (!uart_console_enabled(port))
		spin_lock_init(&port->lock);

	memset(&termios, 0, sizeof(termios));
	termios.c_cflag |= CREAD | HUPCL | CLOCAL;
	tty_termios_encode_baud_rate(&termios, baud, baud);

	if (bits == 7)
		termios.c_cflag |= CS7;
	else
		termios.c_cflag |= CS8;

	switch (parity) {
	case 'o':
	case 'O':
		termios.c_cflag |= PARODD;
		[[fallthrough]];
	case 'e':
	case 'E':
		termios.c_cflag |= PARENB;
		break;
	}

	if (flow == 'r')
		termios.c_cflag |= CHWFLOW;

	/* Peers that wait for DTR see it even without flow control. */
	port->mctrl |= TIOCM_DTR;

	port->ops->set_termios(port, &termios, &dummy);
	if (co)
		co->cflag = termios.c_cflag;
	return 0;
}

void uart_console_write(struct uart_port *port, const char *s, unsigned int count,
			void (*putchar)(struct uart_port *, unsigned char))
{
	for (unsigned int i = 0; i < count; i++, s++) {
		if (*s == '\n')
			putchar(port, '\r');
		putchar(port, *s);
	}
}

struct tty_driver *uart_console_device(struct console *co, int *index)
{
	struct uart_driver *p = (struct uart_driver *)co->data;

	*index = co->index;
	return p->tty_driver;
}

/* ---- drivers and ports ---- */

/* Access kinds addressed by mapbase. */
static bool uart_iotype_is_mem(unsigned char iotype)
{
	return iotype >= UPIO_MEM && iotype <= UPIO_MEM16;
}

int uart_match_port(const struct uart_port *port1, const struct uart_port *port2)
{
	if (port1->iotype != port2->iotype)
		return 0;

	switch (port1->iotype) {
	case UPIO_PORT:
		return port1->iobase == port2->iobase;
	case UPIO_HUB6:
		return port1->iobase == port2->iobase && port1->hub6 == port2->hub6;
	}
	return uart_iotype_is_mem(port1->iotype) && port1->mapbase == port2->mapbase;
}

int uart_register_driver(struct uart_driver *drv)
{
	struct tty_driver *normal;
	int retval;

	BUG_ON(drv->state);

	drv->state = (struct uart_state *)kcalloc(drv->nr, sizeof(struct uart_state), GFP_KERNEL);
	if (!drv->state)
		return -ENOMEM;

	normal = tty_alloc_driver(drv->nr, TTYDRV_REAL_RAW | TTYDRV_DYNAMIC_DEV);
	if (IS_ERR(normal)) {
		retval = PTR_ERR(normal);
		goto out_kfree;
	}

	drv->tty_driver = normal;
	normal->driver_name = drv->driver_name;
	normal->name = drv->dev_name;
	normal->major = drv->major;
	normal->minor_start = drv->minor;
	normal->type = TTYDRV_TYPE_SERIAL;
	normal->subtype = SERIAL_SUB_NORMAL;
	normal->init_termios = tty_std_termios;
	normal->init_termios.c_cflag = B9600 | CS8 | CREAD | HUPCL | CLOCAL;
	normal->init_termios.c_ispeed = normal->init_termios.c_ospeed = 9600;
	normal->driver_state = drv;

	for (int i = 0; i < drv->nr; i++) {
		struct uart_state *state = drv->state + i;

		tty_port_init(&state->port);
	}

	retval = tty_register_driver(normal);
	if (retval >= 0)
		return retval;

	for (int i = 0; i < drv->nr; i++)
		tty_port_destroy(&drv->state[i].port);
	put_tty_driver(normal);
	drv->tty_driver = nullptr;
out_kfree:
	kfree(drv->state);
	drv->state = nullptr;
	return retval;
}

void uart_unregister_driver(struct uart_driver *drv)
{
	struct tty_driver *p = drv->tty_driver;

	tty_unregister_driver(p);
	put_tty_driver(p);
	for (int i = 0; i < drv->nr; i++)
		tty_port_destroy(&drv->state[i].port);
	kfree(drv->state);
	drv->state = nullptr;
	drv->tty_driver = nullptr;
}

/* Moves the line to power state pm_state through the port's pm hook. */
static void uart_change_pm(struct uart_state *state, enum uart_pm_state pm_state)
{
	struct uart_port *port = state->uart_port;

	if (state->pm_state != pm_state) {
		if (port && port->ops->pm)
			port->ops->pm(port, pm_state, state->pm_state);
		state->pm_state = pm_state;
	}
}

static void uart_report_port(struct uart_driver *drv, struct uart_port *port)
{
	char address[64];
	const char *type = port->ops->type ? port->ops->type(port) : nullptr;

	(void)drv;
	if (port->iotype == UPIO_PORT)
		snprintf(address, sizeof(address), "I/O 0x%lx", port->iobase);
	else if (port->iotype == UPIO_HUB6)
		snprintf(address, sizeof(address), "I/O 0x%lx offset 0x%x", port->iobase, port->hub6);
	else if (uart_iotype_is_mem(port->iotype))
		snprintf(address, sizeof(address), "MMIO 0x%llx", (unsigned long long)port->mapbase);
	else
		strscpy(address, "*unknown*", sizeof(address));

	/* Ports are named without their parent until devices have names. */
	pr_info("%s at %s (irq = %d, base_baud = %d) is a %s\n", port->name, address, port->irq, port->uartclk / 16,
		type ? type : "unknown");
}

static void uart_configure_port(struct uart_driver *drv, struct uart_state *state, struct uart_port *port)
	__requires(port_mutex, &state->port.mutex)
{
	unsigned int flags;

	/* Nothing to look at: no registers. */
	if (!port->iobase && !port->mapbase && !port->membase)
		return;

	flags = 0;
	if (port->flags & UPF_AUTO_IRQ)
		flags |= UART_CONFIG_IRQ;
	if (port->flags & UPF_BOOT_AUTOCONF) {
		if (!(port->flags & UPF_FIXED_TYPE)) {
			port->type = 0;
			flags |= UART_CONFIG_TYPE;
		}
		port->ops->config_port(port, flags);
	}

	if (port->type != 0) {
		uart_report_port(drv, port);

		uart_change_pm(state, UART_PM_STATE_ON);

		{
			spin_irqsave_guard guard(&port->lock);
			port->ops->set_mctrl(port, port->mctrl & TIOCM_DTR);
		}

		if (port->cons && !(port->cons->flags & CON_ENABLED))
			register_console(port->cons);

		if (!uart_console(port))
			uart_change_pm(state, UART_PM_STATE_OFF);
	}
}

int uart_add_one_port(struct uart_driver *drv, struct uart_port *uport)
{
	struct uart_state *state;
	struct tty_port *port;
	char *name;
	int ret = 0;

	if (uport->line >= (unsigned int)drv->nr)
		return -EINVAL;

	state = drv->state + uport->line;
	port = &state->port;

	mutex_guard global(&port_mutex);
	mutex_guard line(&state->port.mutex);
	if (state->uart_port)
		return -EINVAL;

	atomic_set(&state->refcount, 1);
	init_waitqueue_head(&state->remove_wait);
	state->uart_port = uport;
	uport->state = state;

	state->pm_state = UART_PM_STATE_UNDEFINED;
	uport->cons = drv->cons;
	uport->minor = drv->tty_driver->minor_start + uport->line;
	name = kasprintf(GFP_KERNEL, "%s%d", drv->dev_name, drv->tty_driver->name_base + uport->line);
	if (!name)
		return -ENOMEM;
	uport->name = name;

	/* A console that is already enabled prints under this lock. */
	if (!uart_console_enabled(uport))
		spin_lock_init(&uport->lock);

	tty_port_link_device(port, drv->tty_driver, uport->line);
	uart_configure_port(drv, state, uport);

	port->console = uart_console(uport);

	/* The line's device node waits for the device model. */
	uport->flags &= ~UPF_DEAD;
	return ret;
}

int uart_remove_one_port(struct uart_driver *drv, struct uart_port *uport)
{
	struct uart_state *state = drv->state + uport->line;
	struct tty_port *port = &state->port;
	struct uart_port *uart_port;

	mutex_guard global(&port_mutex);
	{
		mutex_guard line(&port->mutex);
		uart_port = state->uart_port;
		if (uart_port != uport)
			pr_alert("Removing wrong port: %p != %p\n", uart_port, uport);
		if (!uart_port)
			return -EINVAL;
		uport->flags |= UPF_DEAD;
	}

	if (uart_console(uport))
		unregister_console(uport->cons);

	if (uport->type != 0 && uport->ops->release_port)
		uport->ops->release_port(uport);
	kfree(uport->tty_groups);
	uport->tty_groups = nullptr;
	kfree(uport->name);
	uport->name = nullptr;
	uport->type = 0;

	mutex_guard line(&port->mutex);
	WARN_ON(atomic_dec_return(&state->refcount) < 0);
	state->uart_port = nullptr;
	return 0;
}
