/*
 * Line disciplines: the registry of numbered disciplines, the per-terminal
 * instance and the switch between disciplines. Users of the current
 * instance hold ldisc_sem for reading; changes hold it for writing, after
 * waking the users so that blocking reads and writes give it up.
 */
#include <vemro/tty.h>
#include <vemro/tty_ldisc.h>
#include <vemro/capability.h>
#include <vemro/kmod.h>
#include <vemro/sched.h>
#include <vemro/slab.h>
#include <vemro/bitops.h>
#include <vemro/printk.h>
#include <vemro/panic.h>
#include <vemro/bug.h>
#include <vemro/errno.h>
#include <vemro/err.h>
#include <vemro/jiffies.h>

/* How long a switch waits for the users of the old discipline: five seconds. */
#define LDISC_LOCK_TIMEOUT (5 * HZ)

static DEFINE_RAW_SPINLOCK(tty_ldiscs_lock);
static struct tty_ldisc_ops *tty_ldiscs[NR_LDISCS] __guarded_by(tty_ldiscs_lock);

int tty_ldisc_autoload = 1;

int tty_register_ldisc(int disc, struct tty_ldisc_ops *new_ldisc)
{
	if (disc < N_TTY || disc >= NR_LDISCS)
		return -EINVAL;

	raw_spin_irqsave_guard guard(&tty_ldiscs_lock);
	tty_ldiscs[disc] = new_ldisc;
	new_ldisc->num = disc;
	new_ldisc->refcount = 0;
	return 0;
}

int tty_unregister_ldisc(int disc)
{
	if (disc < N_TTY || disc >= NR_LDISCS)
		return -EINVAL;

	raw_spin_irqsave_guard guard(&tty_ldiscs_lock);
	if (tty_ldiscs[disc] && tty_ldiscs[disc]->refcount)
		return -EBUSY;
	tty_ldiscs[disc] = nullptr;
	return 0;
}

/*
 * The operations of discipline disc with one more instance counted. A
 * discipline built as a module would be pinned here; none is, since the
 * image links them all in.
 */
static struct tty_ldisc_ops *get_ldops(int disc)
{
	raw_spin_irqsave_guard guard(&tty_ldiscs_lock);
	struct tty_ldisc_ops *ldops = tty_ldiscs[disc];

	if (!ldops)
		return (struct tty_ldisc_ops *)ERR_PTR(-EINVAL);
	ldops->refcount++;
	return ldops;
}

static void put_ldops(struct tty_ldisc_ops *ldops)
{
	raw_spin_irqsave_guard guard(&tty_ldiscs_lock);

	ldops->refcount--;
}

/* A new instance of discipline disc for tty, not yet opened. May sleep. */
static struct tty_ldisc *tty_ldisc_get(struct tty_struct *tty, int disc)
{
	struct tty_ldisc *ld;
	struct tty_ldisc_ops *ldops;

	if (disc < N_TTY || disc >= NR_LDISCS)
		return (struct tty_ldisc *)ERR_PTR(-EINVAL);

	ldops = get_ldops(disc);
	if (IS_ERR(ldops)) {
		if (!capable(CAP_SYS_MODULE) && !tty_ldisc_autoload)
			return (struct tty_ldisc *)ERR_PTR(-EPERM);
		request_module("tty-ldisc-%d", disc);
		ldops = get_ldops(disc);
		if (IS_ERR(ldops))
			return (struct tty_ldisc *)ldops;
	}

	/* Small and needed to keep the terminal usable: wait for the memory rather than fail. */
	ld = (struct tty_ldisc *)kmalloc(sizeof(*ld), GFP_KERNEL | __GFP_NOFAIL);
	ld->ops = ldops;
	ld->tty = tty;
	return ld;
}

static void tty_ldisc_put(struct tty_ldisc *ld)
{
	if (WARN_ON_ONCE(!ld))
		return;
	put_ldops(ld->ops);
	kfree(ld);
}

struct tty_ldisc *tty_ldisc_ref_wait(struct tty_struct *tty) __no_thread_safety
{
	struct tty_ldisc *ld;

	ldsem_down_read(&tty->ldisc_sem, MAX_SCHEDULE_TIMEOUT);
	ld = tty->ldisc;
	if (!ld)
		ldsem_up_read(&tty->ldisc_sem);
	return ld;
}

struct tty_ldisc *tty_ldisc_ref(struct tty_struct *tty) __no_thread_safety
{
	struct tty_ldisc *ld = nullptr;

	if (ldsem_down_read_trylock(&tty->ldisc_sem)) {
		ld = tty->ldisc;
		if (!ld)
			ldsem_up_read(&tty->ldisc_sem);
	}
	return ld;
}

void tty_ldisc_deref(struct tty_ldisc *ld)
{
	ldsem_up_read(&ld->tty->ldisc_sem);
}

void tty_ldisc_ref_of(struct tty_struct *tty, struct tty_ldisc *ld) __no_thread_safety
{
	WARN_ON(ld->tty != tty);
}

int tty_ldisc_lock(struct tty_struct *tty, unsigned long timeout) __no_thread_safety
{
	int ret;

	/* Users sleeping in the discipline give it up when they see this. */
	set_bit(TTYF_LDISC_CHANGING, &tty->flags);
	wake_up_interruptible_all(&tty->read_wait);
	wake_up_interruptible_all(&tty->write_wait);

	ret = ldsem_down_write(&tty->ldisc_sem, (long)timeout);
	if (!ret) {
		clear_bit(TTYF_LDISC_CHANGING, &tty->flags);
		return -EBUSY;
	}
	set_bit(TTYF_LDISC_HALTED, &tty->flags);
	return 0;
}

void tty_ldisc_unlock(struct tty_struct *tty)
{
	clear_bit(TTYF_LDISC_HALTED, &tty->flags);
	clear_bit(TTYF_LDISC_CHANGING, &tty->flags);
	ldsem_up_write(&tty->ldisc_sem);
}

/* Both semaphores of a pair, the lower address first so two releases cannot deadlock. */
static void tty_ldisc_lock_pair(struct tty_struct *tty, struct tty_struct *tty2)
	__acquires(tty->ldisc_sem, tty2->ldisc_sem) __no_thread_safety
{
	if (tty2 && tty2 != tty && tty2 < tty) {
		ldsem_down_write(&tty2->ldisc_sem, MAX_SCHEDULE_TIMEOUT);
		ldsem_down_write(&tty->ldisc_sem, MAX_SCHEDULE_TIMEOUT);
	} else {
		ldsem_down_write(&tty->ldisc_sem, MAX_SCHEDULE_TIMEOUT);
		if (tty2 && tty2 != tty)
			ldsem_down_write(&tty2->ldisc_sem, MAX_SCHEDULE_TIMEOUT);
	}
	set_bit(TTYF_LDISC_HALTED, &tty->flags);
	if (tty2)
		set_bit(TTYF_LDISC_HALTED, &tty2->flags);
}

static void tty_ldisc_unlock_pair(struct tty_struct *tty, struct tty_struct *tty2)
	__releases(tty->ldisc_sem, tty2->ldisc_sem) __no_thread_safety
{
	ldsem_up_write(&tty->ldisc_sem);
	if (tty2 && tty2 != tty)
		ldsem_up_write(&tty2->ldisc_sem);
}

static void tty_set_termios_ldisc(struct tty_struct *tty, int disc)
{
	down_write(&tty->termios_rwsem);
	tty->termios.c_line = (cc_t)disc;
	up_write(&tty->termios_rwsem);

	tty->disc_data = nullptr;
	tty->receive_room = 0;
}

static int tty_ldisc_open(struct tty_struct *tty, struct tty_ldisc *ld)
{
	int ret = 0;

	WARN_ON(test_and_set_bit(TTYF_LDISC_OPEN, &tty->flags));
	if (ld->ops->open) {
		ret = ld->ops->open(tty);
		if (ret)
			clear_bit(TTYF_LDISC_OPEN, &tty->flags);
	}
	return ret;
}

static void tty_ldisc_close(struct tty_struct *tty, struct tty_ldisc *ld)
{
	WARN_ON(!test_bit(TTYF_LDISC_OPEN, &tty->flags));
	clear_bit(TTYF_LDISC_OPEN, &tty->flags);
	if (ld->ops->close)
		ld->ops->close(tty);
}

/* Makes a fresh instance of disc current and opens it; on failure the terminal has none. */
static int tty_ldisc_failto(struct tty_struct *tty, int disc)
{
	struct tty_ldisc *disc_ld = tty_ldisc_get(tty, disc);
	int r;

	if (IS_ERR(disc_ld))
		return PTR_ERR(disc_ld);
	tty->ldisc = disc_ld;
	tty_set_termios_ldisc(tty, disc);
	r = tty_ldisc_open(tty, disc_ld);
	if (r < 0) {
		tty_ldisc_put(disc_ld);
		tty->ldisc = nullptr;
	}
	return r;
}

/* The new discipline would not open: the old number, else n_tty, else N_NULL. */
static void tty_ldisc_restore(struct tty_struct *tty, struct tty_ldisc *old)
{
	if (tty_ldisc_failto(tty, old->ops->num) < 0) {
		printk(KERN_WARNING "Falling back ldisc for %s.\n", tty->name);
		if (tty_ldisc_failto(tty, N_TTY) < 0 && tty_ldisc_failto(tty, N_NULL) < 0)
			panic("Couldn't open N_NULL ldisc for %s.", tty->name);
	}
}

int tty_set_ldisc(struct tty_struct *tty, int disc)
{
	struct tty_ldisc *old_ldisc, *new_ldisc;
	int retval;

	new_ldisc = tty_ldisc_get(tty, disc);
	if (IS_ERR(new_ldisc))
		return PTR_ERR(new_ldisc);

	tty_lock(tty);
	retval = tty_ldisc_lock(tty, LDISC_LOCK_TIMEOUT);
	if (retval)
		goto err;

	if (!tty->ldisc) {
		retval = -EIO;
		goto out;
	}
	if (tty->ldisc->ops->num == disc)
		goto out;
	if (test_bit(TTYF_HUPPED, &tty->flags)) {
		/* A hangup came in while we waited for the lock. */
		retval = -EIO;
		goto out;
	}

	old_ldisc = tty->ldisc;
	tty_ldisc_close(tty, old_ldisc);
	tty->ldisc = new_ldisc;
	tty_set_termios_ldisc(tty, disc);
	retval = tty_ldisc_open(tty, new_ldisc);
	if (retval < 0) {
		tty_ldisc_put(new_ldisc);
		tty_ldisc_restore(tty, old_ldisc);
	}

	if (tty->ldisc && tty->ldisc->ops->num != old_ldisc->ops->num && tty->ops->set_ldisc) {
		down_read(&tty->termios_rwsem);
		tty->ops->set_ldisc(tty);
		up_read(&tty->termios_rwsem);
	}

	/* Drop the old instance below; the new one (or its replacement) stays. */
	new_ldisc = old_ldisc;
out:
	tty_ldisc_unlock(tty);
	/* Input held back while halted can go to the discipline now. */
	tty_buffer_restart_work(tty->port);
err:
	tty_ldisc_put(new_ldisc);
	tty_unlock(tty);
	return retval;
}

static void tty_ldisc_kill(struct tty_struct *tty)
{
	if (!tty->ldisc)
		return;
	tty_ldisc_close(tty, tty->ldisc);
	tty_ldisc_put(tty->ldisc);
	tty->ldisc = nullptr;
}

int tty_ldisc_reinit(struct tty_struct *tty, int disc)
{
	struct tty_ldisc *ld;
	int retval;

	if (disc < N_TTY || disc >= NR_LDISCS)
		return -EINVAL;

	ld = tty_ldisc_get(tty, disc);
	if (IS_ERR(ld)) {
		BUG_ON(disc == N_TTY);
		return PTR_ERR(ld);
	}

	tty_ldisc_kill(tty);
	tty->ldisc = ld;
	tty_set_termios_ldisc(tty, disc);
	retval = tty_ldisc_open(tty, tty->ldisc);
	if (retval) {
		tty_ldisc_put(tty->ldisc);
		tty->ldisc = nullptr;
	}
	return retval;
}

void tty_ldisc_hangup(struct tty_struct *tty, bool reinit)
{
	struct tty_ldisc *ld = tty_ldisc_ref(tty);

	if (ld) {
		if (ld->ops->flush_buffer)
			ld->ops->flush_buffer(tty);
		tty_driver_flush_buffer(tty);
		if (test_bit(TTYF_DO_WRITE_WAKEUP, &tty->flags) && ld->ops->write_wakeup)
			ld->ops->write_wakeup(tty);
		if (ld->ops->hangup)
			ld->ops->hangup(tty);
		tty_ldisc_ref_of(tty, ld);
		tty_ldisc_deref(ld);
	}

	wake_up_interruptible_all(&tty->write_wait);
	wake_up_interruptible_all(&tty->read_wait);

	/* Without a time-out the lock cannot fail. */
	if (tty_ldisc_lock(tty, MAX_SCHEDULE_TIMEOUT))
		return;

	if (tty->driver->flags & TTYDRV_RESET_TERMIOS) {
		down_write(&tty->termios_rwsem);
		tty->termios = tty->driver->init_termios;
		tty->termios.c_ispeed = tty_termios_input_baud_rate(&tty->termios);
		tty->termios.c_ospeed = tty_termios_baud_rate(&tty->termios);
		up_write(&tty->termios_rwsem);
	}

	if (tty->ldisc) {
		if (reinit) {
			int disc;

			{
				rwsem_read_guard guard(&tty->termios_rwsem);
				disc = tty->termios.c_line;
			}
			if (tty_ldisc_reinit(tty, disc) < 0 && tty_ldisc_reinit(tty, N_TTY) < 0)
				WARN_ON(tty_ldisc_reinit(tty, N_NULL) < 0);
		} else {
			tty_ldisc_kill(tty);
		}
	}
	tty_ldisc_unlock(tty);
}

int tty_ldisc_setup(struct tty_struct *tty, struct tty_struct *o_tty)
{
	int retval = tty_ldisc_open(tty, tty->ldisc);

	if (retval)
		return retval;
	if (o_tty) {
		retval = tty_ldisc_open(o_tty, o_tty->ldisc);
		if (retval) {
			tty_ldisc_close(tty, tty->ldisc);
			return retval;
		}
	}
	return 0;
}

void tty_ldisc_release(struct tty_struct *tty)
{
	struct tty_struct *o_tty = tty->link;

	tty_ldisc_lock_pair(tty, o_tty);
	tty_ldisc_kill(tty);
	if (o_tty)
		tty_ldisc_kill(o_tty);
	tty_ldisc_unlock_pair(tty, o_tty);
}

int tty_ldisc_init(struct tty_struct *tty)
{
	struct tty_ldisc *ld = tty_ldisc_get(tty, N_TTY);

	if (IS_ERR(ld))
		return PTR_ERR(ld);
	tty->ldisc = ld;
	return 0;
}

void tty_ldisc_deinit(struct tty_struct *tty)
{
	/* The terminal is being freed: nobody else can hold the semaphore. */
	if (tty->ldisc)
		tty_ldisc_put(tty->ldisc);
	tty->ldisc = nullptr;
}

void tty_ldisc_flush(struct tty_struct *tty)
{
	struct tty_ldisc *ld = tty_ldisc_ref(tty);

	tty_buffer_flush(tty, ld);
	if (ld) {
		tty_ldisc_ref_of(tty, ld);
		tty_ldisc_deref(ld);
	}
}

int tty_ldisc_receive_buf(struct tty_ldisc *ld, const unsigned char *p, const char *f, int count)
{
	if (ld->ops->receive_buf2)
		return ld->ops->receive_buf2(ld->tty, p, f, count);
	if (ld->tty->receive_room < (unsigned int)count)
		count = (int)ld->tty->receive_room;
	if (count > 0 && ld->ops->receive_buf)
		ld->ops->receive_buf(ld->tty, p, f, count);
	return count;
}
