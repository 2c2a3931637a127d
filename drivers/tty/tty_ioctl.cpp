/* Terminal settings and the driver requests behind them. */
#include <vemro/tty.h>

void tty_driver_flush_buffer(struct tty_struct *tty)
{
	if (tty->ops->flush_buffer)
		tty->ops->flush_buffer(tty);
}

/* Move the driver to the throttle state asked for; throttle_mutex makes one change at a time. */
static int tty_throttle_change(struct tty_struct *tty, bool throttle, int want)
	__requires(tty->throttle_mutex)
{
	if (test_bit(TTYF_THROTTLED, &tty->flags) == throttle)
		return 0;
	/* The discipline changed its mind since it asked. */
	if (READ_ONCE(tty->flow_change) != want)
		return 1;
	if (throttle) {
		set_bit(TTYF_THROTTLED, &tty->flags);
		if (tty->ops->throttle)
			tty->ops->throttle(tty);
	} else {
		clear_bit(TTYF_THROTTLED, &tty->flags);
		if (tty->ops->unthrottle)
			tty->ops->unthrottle(tty);
	}
	return 0;
}

int tty_throttle_safe(struct tty_struct *tty)
{
	mutex_guard guard(&tty->throttle_mutex);

	return tty_throttle_change(tty, true, TTY_THROTTLE_SAFE);
}

int tty_unthrottle_safe(struct tty_struct *tty)
{
	mutex_guard guard(&tty->throttle_mutex);

	return tty_throttle_change(tty, false, TTY_UNTHROTTLE_SAFE);
}

void tty_throttle(struct tty_struct *tty)
{
	rwsem_write_guard guard(&tty->termios_rwsem);

	if (!test_and_set_bit(TTYF_THROTTLED, &tty->flags) && tty->ops->throttle)
		tty->ops->throttle(tty);
	tty_set_flow_change(tty, TTY_FLOW_NO_CHANGE);
}

void tty_unthrottle(struct tty_struct *tty)
{
	rwsem_write_guard guard(&tty->termios_rwsem);

	if (test_and_clear_bit(TTYF_THROTTLED, &tty->flags) && tty->ops->unthrottle)
		tty->ops->unthrottle(tty);
	tty_set_flow_change(tty, TTY_FLOW_NO_CHANGE);
}

int tty_write_room(struct tty_struct *tty)
{
	if (tty->ops->write_room)
		return tty->ops->write_room(tty);
	return 2048;
}

int tty_chars_in_buffer(struct tty_struct *tty)
{
	if (tty->ops->chars_in_buffer)
		return tty->ops->chars_in_buffer(tty);
	return 0;
}
