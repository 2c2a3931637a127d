/*
 * Terminal drivers: allocation, registration and release of the records
 * that describe a family of terminal lines.
 */
#include <vemro/tty.h>
#include <vemro/err.h>
#include <vemro/errno.h>
#include <vemro/kernel.h>
#include <vemro/mutex.h>
#include <vemro/slab.h>
#include <vemro/string.h>
#include <vemro/bug.h>

/* Guards the list of registered drivers and every terminal's creation and release. */
DEFINE_MUTEX(tty_mutex);
static struct list_head tty_drivers __guarded_by(tty_mutex) = LIST_HEAD_INIT(tty_drivers);

struct tty_driver *__tty_alloc_driver(unsigned int lines, struct module *owner, unsigned long flags)
{
	struct tty_driver *driver;
	unsigned int cdevs = 1;

	if (!lines || lines > TTY_MAX_LINES || ((flags & TTYDRV_UNNUMBERED_NODE) && lines > 1))
		return (struct tty_driver *)ERR_PTR(-EINVAL);

	driver = (struct tty_driver *)kzalloc(sizeof(*driver), GFP_KERNEL);
	if (!driver)
		return (struct tty_driver *)ERR_PTR(-ENOMEM);

	kref_init(&driver->kref);
	driver->magic = TTY_DRIVER_MAGIC;
	driver->num = lines;
	driver->owner = owner;
	driver->flags = flags;
	INIT_LIST_HEAD(&driver->tty_drivers);

	if (!(flags & TTYDRV_DEVPTS_MEM)) {
		driver->ttys = (struct tty_struct **)kcalloc(lines, sizeof(*driver->ttys), GFP_KERNEL);
		driver->termios = (struct ktermios **)kcalloc(lines, sizeof(*driver->termios), GFP_KERNEL);
		if (!driver->ttys || !driver->termios)
			goto err_free_all;
	}

	if (!(flags & TTYDRV_DYNAMIC_ALLOC)) {
		driver->ports = (struct tty_port **)kcalloc(lines, sizeof(*driver->ports), GFP_KERNEL);
		if (!driver->ports)
			goto err_free_all;
		cdevs = lines;
	}

	driver->cdevs = (struct cdev **)kcalloc(cdevs, sizeof(*driver->cdevs), GFP_KERNEL);
	if (!driver->cdevs)
		goto err_free_all;

	return driver;

err_free_all:
	kfree(driver->ports);
	kfree(driver->ttys);
	kfree(driver->termios);
	kfree(driver->cdevs);
	kfree(driver);
	return (struct tty_driver *)ERR_PTR(-ENOMEM);
}

static void destruct_tty_driver(struct kref *kref)
{
	struct tty_driver *driver = container_of(kref, struct tty_driver, kref);

	if (driver->flags & TTYDRV_INSTALLED) {
		if (driver->termios) {
			for (unsigned int i = 0; i < driver->num; i++) {
				kfree(driver->termios[i]);
				driver->termios[i] = nullptr;
			}
		}
	}
	kfree(driver->cdevs);
	kfree(driver->ports);
	kfree(driver->termios);
	kfree(driver->ttys);
	kfree(driver);
}

void tty_driver_kref_put(struct tty_driver *driver)
{
	kref_put(&driver->kref, destruct_tty_driver);
}

void tty_set_operations(struct tty_driver *driver, const struct tty_operations *op)
{
	driver->ops = op;
}

int tty_register_driver(struct tty_driver *driver)
{
	/* Device numbers and nodes come with the character devices. */
	mutex_guard guard(&tty_mutex);
	list_add(&driver->tty_drivers, &tty_drivers);
	driver->flags |= TTYDRV_INSTALLED;
	return 0;
}

int tty_unregister_driver(struct tty_driver *driver)
{
	mutex_guard guard(&tty_mutex);
	list_del(&driver->tty_drivers);
	return 0;
}
