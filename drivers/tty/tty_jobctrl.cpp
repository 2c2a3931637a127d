/* Controlling terminals and job control: the terminal's foreground process group. */
#include <vemro/tty.h>
#include <vemro/pid.h>

struct pid *tty_get_pgrp(struct tty_struct *tty)
{
	spin_irqsave_guard guard(&tty->ctrl_lock);

	return get_pid(tty->pgrp);
}
