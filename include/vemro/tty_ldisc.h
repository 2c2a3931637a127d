/* Line disciplines: their operations, the registry, and the semaphore that guards a terminal's current one. */
#pragma once

#include <vemro/types.h>
#include <vemro/atomic.h>
#include <vemro/list.h>
#include <vemro/spinlock.h>

struct tty_struct;
struct file;
struct module;
struct ktermios;
struct poll_table_struct;

/*
 * A read-write semaphore whose readers may sleep while holding it and
 * whose writers can give up after a time-out. A waiting writer makes new
 * readers queue; all waiting readers are granted at once. Sleeps are
 * uninterruptible: only acquisition or the time-out ends them.
 *
 * count: the low 32 bits count active holders, the high half is -1 for
 * every waiter and for the writer.
 */
struct __capability("ld_semaphore") ld_semaphore {
	atomic_long_t count;
	raw_spinlock_t wait_lock;
	unsigned int wait_readers __guarded_by(wait_lock);
	struct list_head read_wait __guarded_by(wait_lock);
	struct list_head write_wait __guarded_by(wait_lock);
};

#define LDSEM_UNLOCKED     0L
#define LDSEM_ACTIVE_BIAS  1L
#define LDSEM_WAIT_BIAS    (-(1L << 32))
#define LDSEM_ACTIVE_MASK  0xffffffffL
#define LDSEM_READ_BIAS    LDSEM_ACTIVE_BIAS
#define LDSEM_WRITE_BIAS   (LDSEM_WAIT_BIAS + LDSEM_ACTIVE_BIAS)

/* Numbers of the disciplines the registry knows. */
#define NR_LDISCS 30
#define N_TTY     0
#define N_NULL    27

#define TTY_LDISC_MAGIC 0x5403

/* One discipline: a statically filled table, registered under its number. */
struct tty_ldisc_ops {
	int magic;
	const char *name;
	int num;
	int flags;
	int (*open)(struct tty_struct *tty);
	void (*close)(struct tty_struct *tty);
	void (*flush_buffer)(struct tty_struct *tty);
	ssize_t (*read)(struct tty_struct *tty, struct file *file, unsigned char *buf, size_t nr);
	ssize_t (*write)(struct tty_struct *tty, struct file *file, const unsigned char *buf, size_t nr);
	int (*ioctl)(struct tty_struct *tty, struct file *file, unsigned int cmd, unsigned long arg);
	int (*compat_ioctl)(struct tty_struct *tty, struct file *file, unsigned int cmd, unsigned long arg);
	void (*set_termios)(struct tty_struct *tty, struct ktermios *old);
	unsigned int (*poll)(struct tty_struct *tty, struct file *file, struct poll_table_struct *wait);
	int (*hangup)(struct tty_struct *tty);
	void (*receive_buf)(struct tty_struct *tty, const unsigned char *cp, const char *fp, int count);
	void (*write_wakeup)(struct tty_struct *tty);
	void (*dcd_change)(struct tty_struct *tty, unsigned int status);
	int (*receive_buf2)(struct tty_struct *tty, const unsigned char *cp, const char *fp, int count);
	struct module *owner;
	int refcount;	/* live instances; guarded by the registry lock */
};

/* One terminal's instance of a discipline. */
struct tty_ldisc {
	struct tty_ldisc_ops *ops;
	struct tty_struct *tty;
};

__BEGIN_DECLS
void __init_ldsem(struct ld_semaphore *sem, const char *name);
#define init_ldsem(sem) __init_ldsem(sem, #sem)

/*
 * Take the semaphore, waiting at most timeout ticks (MAX_SCHEDULE_TIMEOUT:
 * no limit); 1 when taken, 0 on time-out. May sleep.
 */
int ldsem_down_read(struct ld_semaphore *sem, long timeout) __try_acquires_shared(1, sem);
int ldsem_down_read_trylock(struct ld_semaphore *sem) __try_acquires_shared(1, sem);
int ldsem_down_write(struct ld_semaphore *sem, long timeout) __try_acquires(1, sem);
int ldsem_down_write_trylock(struct ld_semaphore *sem) __try_acquires(1, sem);
void ldsem_up_read(struct ld_semaphore *sem) __releases_shared(sem);
void ldsem_up_write(struct ld_semaphore *sem) __releases(sem);

/* The registry: slots 0 to NR_LDISCS - 1; -EINVAL outside, -EBUSY while instances live. */
int tty_register_ldisc(int disc, struct tty_ldisc_ops *new_ldisc);
int tty_unregister_ldisc(int disc);
/* Whether a discipline missing from the registry may be loaded on demand (/proc/sys/dev/tty). */
extern int tty_ldisc_autoload;

/* References to a terminal's discipline and halting it: in <vemro/tty.h>, whose record they name. */
/* Switch to discipline disc, falling back to the old one, then n_tty, then N_NULL. May sleep. */
int tty_set_ldisc(struct tty_struct *tty, int disc);
/* Replace the discipline without fall-back; tty_ldisc_lock held. */
int tty_ldisc_reinit(struct tty_struct *tty, int disc);
void tty_ldisc_hangup(struct tty_struct *tty, bool reinit);
int tty_ldisc_setup(struct tty_struct *tty, struct tty_struct *o_tty);
void tty_ldisc_release(struct tty_struct *tty);
int tty_ldisc_init(struct tty_struct *tty);
void tty_ldisc_deinit(struct tty_struct *tty);
void tty_ldisc_flush(struct tty_struct *tty);
__END_DECLS
