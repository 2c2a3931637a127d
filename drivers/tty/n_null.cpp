/* A discipline that makes a terminal inert: input is dropped, reads and writes are refused. */
#include <vemro/tty.h>
#include <vemro/tty_ldisc.h>
#include <vemro/init.h>
#include <vemro/bug.h>
#include <vemro/errno.h>

static int n_null_open(struct tty_struct *tty)
{
	return 0;
}

static void n_null_close(struct tty_struct *tty)
{
}

static ssize_t n_null_read(struct tty_struct *tty, struct file *file, unsigned char *buf, size_t nr)
{
	return -EOPNOTSUPP;
}

static ssize_t n_null_write(struct tty_struct *tty, struct file *file, const unsigned char *buf, size_t nr)
{
	return -EOPNOTSUPP;
}

static void n_null_receivebuf(struct tty_struct *tty, const unsigned char *cp, const char *fp, int cnt)
{
}

static struct tty_ldisc_ops null_ldisc = {
	.magic = TTY_LDISC_MAGIC,
	.name = "n_null",
	.open = n_null_open,
	.close = n_null_close,
	.read = n_null_read,
	.write = n_null_write,
	.receive_buf = n_null_receivebuf,
};

extern "C" int __init n_null_init(void)
{
	BUG_ON(tty_register_ldisc(N_NULL, &null_ldisc));
	return 0;
}
device_initcall(n_null_init);

extern "C" void n_null_exit(void)
{
	tty_unregister_ldisc(N_NULL);
}
