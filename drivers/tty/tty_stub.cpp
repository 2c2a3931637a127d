/* The terminal layer's entry points, until the terminal layer is built. */
#include <vemro/console.h>
#include <vemro/tty.h>
#include <vemro/compiler.h>

/* No console terminal attributes exist, so nobody is told. */
__stub void console_sysfs_notify(void)
{
}

/* There are no line disciplines to register. */
__stub void n_tty_init(void)
{
}
