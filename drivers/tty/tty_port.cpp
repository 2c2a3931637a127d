/* Terminal ports: the per-line state that outlives the terminals opened on it. */
#include <vemro/tty.h>
#include <vemro/string.h>
#include <vemro/bug.h>
#include <vemro/jiffies.h>

/* Input goes to the attached terminal's discipline, unless a change holds it. */
static int tty_port_default_receive_buf(struct tty_port *port, const unsigned char *p,
					const unsigned char *f, size_t count)
{
	struct tty_struct *tty = READ_ONCE(port->itty);
	struct tty_ldisc *disc;
	int ret;

	if (!tty)
		return 0;
	disc = tty_ldisc_ref(tty);
	if (!disc)
		return 0;
	ret = tty_ldisc_receive_buf(disc, p, (const char *)f, count > INT_MAX ? INT_MAX : (int)count);
	tty_ldisc_ref_of(tty, disc);
	tty_ldisc_deref(disc);
	return ret;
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
