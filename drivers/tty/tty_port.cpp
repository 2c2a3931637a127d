/* Terminal ports: the per-line state that outlives the terminals opened on it. */
#include <vemro/tty.h>
#include <vemro/string.h>
#include <vemro/bug.h>
#include <vemro/jiffies.h>

/* Without a terminal on the port there is no one to take its input. */
static int tty_port_default_receive_buf(struct tty_port *port, const unsigned char *p,
					const unsigned char *f, size_t count)
{
	(void)p;
	(void)f;
	(void)count;
	if (!port->itty)
		return 0;
	return 0;
}

static void tty_port_default_wakeup(struct tty_port *port)
{
	(void)port;
}

constinit const struct tty_port_client_operations tty_port_default_client_ops = {
	.receive_buf = tty_port_default_receive_buf,
	.write_wakeup = tty_port_default_wakeup,
};

void tty_port_init(struct tty_port *port)
{
	memset(port, 0, sizeof(*port));
	tty_buffer_init(port);
	mutex_init(&port->mutex);
	port->close_delay = (50 * HZ) / 100;
	port->closing_wait = (3000 * HZ) / 100;
	port->client_ops = &tty_port_default_client_ops;
}

void tty_port_destroy(struct tty_port *port)
{
	tty_buffer_cancel_work(port);
	tty_buffer_free_all(port);
}

void tty_port_link_device(struct tty_port *port, struct tty_driver *driver, unsigned index)
{
	if (WARN_ON(index >= driver->num))
		return;
	driver->ports[index] = port;
}
