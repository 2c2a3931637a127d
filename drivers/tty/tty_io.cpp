/*
 * Terminal drivers and terminals: allocation, registration and release of
 * the records that describe a family of lines, and of the record of one
 * open line.
 */
#include <vemro/tty.h>
#include <vemro/err.h>
#include <vemro/errno.h>
#include <vemro/kernel.h>
#include <vemro/mutex.h>
#include <vemro/slab.h>
#include <vemro/string.h>
#include <vemro/bug.h>
#include <vemro/printk.h>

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

int tty_line_name(struct tty_driver *driver, int index, char *p)
{
	/* A long driver name is cut rather than overrunning the caller's buffer. */
	if (driver->flags & TTYDRV_UNNUMBERED_NODE)
		return snprintf(p, TTY_NAME_LEN, "%s", driver->name);
	return snprintf(p, TTY_NAME_LEN, "%s%d", driver->name, index + driver->name_base);
}

struct tty_struct *alloc_tty_struct(struct tty_driver *driver, int idx)
{
	struct tty_struct *tty = (struct tty_struct *)kzalloc(sizeof(*tty), GFP_KERNEL);

	if (!tty)
		return nullptr;

	kref_init(&tty->kref);
	tty->magic = TTY_MAGIC;
	if (tty_ldisc_init(tty)) {
		kfree(tty);
		return nullptr;
	}
	/* session, pgrp and write_buf start as none: the record is zeroed. */
	mutex_init(&tty->legacy_mutex);
	mutex_init(&tty->throttle_mutex);
	init_rwsem(&tty->termios_rwsem);
	mutex_init(&tty->winsize_mutex);
	init_ldsem(&tty->ldisc_sem);
	init_waitqueue_head(&tty->write_wait);
	init_waitqueue_head(&tty->read_wait);
	mutex_init(&tty->atomic_write_lock);
	spin_lock_init(&tty->ctrl_lock);
	spin_lock_init(&tty->flow_lock);
	spin_lock_init(&tty->files_lock);
	INIT_LIST_HEAD(&tty->tty_files);
	tty->driver = driver;
	tty->ops = driver->ops;
	tty->index = idx;
	tty_line_name(driver, idx, tty->name);
	return tty;
}

void tty_init_termios(struct tty_struct *tty)
{
	struct ktermios *tp;
	int idx = tty->index;
	rwsem_write_guard guard(&tty->termios_rwsem);

	if (tty->driver->flags & TTYDRV_RESET_TERMIOS) {
		tty->termios = tty->driver->init_termios;
	} else {
		tp = tty->driver->termios[idx];
		if (tp) {
			tty->termios = *tp;
			tty->termios.c_line = tty->driver->init_termios.c_line;
		} else {
			tty->termios = tty->driver->init_termios;
		}
	}
	tty->termios.c_ispeed = tty_termios_input_baud_rate(&tty->termios);
	tty->termios.c_ospeed = tty_termios_baud_rate(&tty->termios);
}

int tty_standard_install(struct tty_driver *driver, struct tty_struct *tty)
{
	tty_init_termios(tty);
	kref_get(&driver->kref);
	tty->count++;
	driver->ttys[tty->index] = tty;
	return 0;
}

/* The last reference went: free in a work item, since the dropper may hold locks the driver takes. */
static void release_one_tty(struct work_struct *work)
{
	struct tty_struct *tty = container_of(work, struct tty_struct, hangup_work);

	if (tty->ops && tty->ops->cleanup)
		tty->ops->cleanup(tty);

	tty->magic = 0;
	tty_driver_kref_put(tty->driver);

	{
		spin_guard guard(&tty->files_lock);
		list_del_init(&tty->tty_files);
	}

	/* Terminals take no process-group or session references until job control exists. */
	{
		spin_irqsave_guard guard(&tty->ctrl_lock);
		WARN_ON(tty->pgrp || tty->session);
	}

	tty_ldisc_deinit(tty);
	{
		mutex_guard guard(&tty->atomic_write_lock);
		kfree(tty->write_buf);
		tty->write_buf = nullptr;
	}
	tty->magic = 0xdeaddead;
	kfree(tty);
}

static void queue_release_one_tty(struct kref *kref)
{
	struct tty_struct *tty = container_of(kref, struct tty_struct, kref);

	INIT_WORK(&tty->hangup_work, release_one_tty);
	schedule_work(&tty->hangup_work);
}

void tty_kref_put(struct tty_struct *tty)
{
	if (tty)
		kref_put(&tty->kref, queue_release_one_tty);
}

void __stop_tty(struct tty_struct *tty)
{
	if (tty->stopped)
		return;
	tty->stopped = 1;
	if (tty->ops->stop)
		tty->ops->stop(tty);
}

void stop_tty(struct tty_struct *tty)
{
	spin_irqsave_guard guard(&tty->flow_lock);

	__stop_tty(tty);
}

void __start_tty(struct tty_struct *tty)
{
	if (!tty->stopped || tty->flow_stopped)
		return;
	tty->stopped = 0;
	if (tty->ops->start)
		tty->ops->start(tty);
	tty_wakeup(tty);
}

void start_tty(struct tty_struct *tty)
{
	spin_irqsave_guard guard(&tty->flow_lock);

	__start_tty(tty);
}

bool tty_stopped_by_user(struct tty_struct *tty)
{
	spin_irqsave_guard guard(&tty->flow_lock);

	return tty->stopped && !tty->flow_stopped;
}

void tty_wakeup(struct tty_struct *tty)
{
	if (test_bit(TTYF_DO_WRITE_WAKEUP, &tty->flags)) {
		struct tty_ldisc *ld = tty_ldisc_ref(tty);

		if (ld) {
			if (ld->ops->write_wakeup)
				ld->ops->write_wakeup(tty);
			tty_ldisc_ref_of(tty, ld);
			tty_ldisc_deref(ld);
		}
	}
	wake_up_interruptible(&tty->write_wait);
}

int tty_put_char(struct tty_struct *tty, unsigned char ch)
{
	if (tty->ops->put_char)
		return tty->ops->put_char(tty, ch);
	return tty->ops->write(tty, &ch, 1);
}
