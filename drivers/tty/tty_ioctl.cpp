/* Terminal settings and the driver requests behind them. */
#include <vemro/tty.h>

void tty_driver_flush_buffer(struct tty_struct *tty)
{
	if (tty->ops->flush_buffer)
		tty->ops->flush_buffer(tty);
}
