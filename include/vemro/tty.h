/* The terminal layer's interface to the rest of the kernel. */
#pragma once

#include <vemro/types.h>
#include <vemro/list.h>
#include <vemro/kref.h>
#include <vemro/mutex.h>
#include <vemro/atomic.h>
#include <vemro/llist.h>
#include <vemro/workqueue.h>
#include <vemro/rwsem.h>
#include <vemro/spinlock.h>
#include <vemro/wait.h>
#include <vemro/tty_ldisc.h>
#include <uapi/vemro/termios.h>

/* A terminal's modes: the user record termios2, with the speeds kept exact. */
struct ktermios {
	tcflag_t c_iflag;
	tcflag_t c_oflag;
	tcflag_t c_cflag;
	tcflag_t c_lflag;
	cc_t c_line;
	cc_t c_cc[NCCS];
	speed_t c_ispeed;
	speed_t c_ospeed;
};
static_assert(sizeof(struct ktermios) == sizeof(struct termios2), "ktermios mirrors termios2");

struct tty_struct;
struct tty_port;
struct tty_operations;
struct tty_port_operations;
struct file;
struct module;
struct cdev;
struct proc_dir_entry;

/*
 * One segment of received bytes. data holds size bytes and then size flag
 * bytes; a TTYBUF_NORMAL segment has no flags and uses both halves for data.
 */
struct tty_buffer {
	union {
		struct tty_buffer *next;
		struct llist_node free;
	};
	int used;
	int size;
	int commit;
	int read;
	int flags;
	unsigned long data[0];	/* the sentinel, embedded in its head, has none */
};

#define TTYBUF_NORMAL 1

/* Flag bytes a driver gives with each received byte. */
#define TTY_NORMAL  0
#define TTY_BREAK   1
#define TTY_FRAME   2
#define TTY_PARITY  3
#define TTY_OVERRUN 4

#define TTYB_SMALL_MIN   256
#define TTYB_DEFAULT_MEM_LIMIT 0xa0000
/* The largest step of one insert: half a page less the header, in 256s. */
#define TTY_BUFFER_PAGE 0x700

/*
 * A port's chain of segments: one producer (the driver) appends at tail,
 * one consumer (the delivery work) reads at head; lock serialises the
 * consumer with flushes and exclusive users.
 */
struct tty_bufhead {
	struct tty_buffer *head;
	struct work_struct work;
	struct mutex lock;
	atomic_t priority;
	struct tty_buffer sentinel;
	struct llist_head free;
	atomic_t mem_used;
	int mem_limit;
	struct tty_buffer *tail;
};

static inline unsigned char *char_buf_ptr(struct tty_buffer *b, int ofs)
{
	return ((unsigned char *)b->data) + ofs;
}

static inline char *flag_buf_ptr(struct tty_buffer *b, int ofs)
{
	return (char *)char_buf_ptr(b, ofs) + b->size;
}

struct tty_port;

/* Who receives a port's input: normally the attached terminal's discipline. */
struct tty_port_client_operations {
	/* Bytes taken; 0 stops delivery until the client restarts it. */
	int (*receive_buf)(struct tty_port *port, const unsigned char *data, const unsigned char *flags,
			   size_t count);
	void (*write_wakeup)(struct tty_port *port);
};

/*
 * The part of a line that outlives its open terminals: the flip buffers,
 * the line's mutex (held across open, close and configuration) and its
 * state bits.
 */
struct tty_port {
	struct tty_bufhead buf;
	struct tty_struct *tty;
	struct tty_struct *itty;
	const struct tty_port_operations *ops;
	const struct tty_port_client_operations *client_ops;
	int count;
	unsigned long flags;
	unsigned long iflags;
	unsigned char console : 1;
	unsigned char low_latency : 1;
	struct mutex mutex;
	unsigned int close_delay;
	unsigned int closing_wait;
	int drain_delay;
	void *client_data;
};

/* Port state bits (iflags). */
#define TPI_INITIALIZED 0
#define TPI_SUSPENDED   1
#define TPI_ACTIVE      2
#define TPI_KOPENED     5

/* A family of terminal lines: one major, num minors, one operations table. */
struct tty_driver {
	int magic;
	struct kref kref;
	struct cdev **cdevs;
	struct module *owner;
	const char *driver_name;
	const char *name;
	int name_base;
	int major;
	int minor_start;
	unsigned int num;
	short type;
	short subtype;
	struct ktermios init_termios;
	unsigned long flags;
	struct proc_dir_entry *proc_entry;
	struct tty_driver *other;
	struct tty_struct **ttys;
	struct tty_port **ports;
	struct ktermios **termios;
	void *driver_state;
	const struct tty_operations *ops;
	struct list_head tty_drivers;
};

#define TTY_DRIVER_MAGIC 0x5402

#define TTYDRV_INSTALLED       0x01
#define TTYDRV_RESET_TERMIOS   0x02
#define TTYDRV_REAL_RAW        0x04
#define TTYDRV_DYNAMIC_DEV     0x08
#define TTYDRV_DEVPTS_MEM      0x10
#define TTYDRV_HARDWARE_BREAK  0x20
#define TTYDRV_DYNAMIC_ALLOC   0x40
#define TTYDRV_UNNUMBERED_NODE 0x80

#define TTYDRV_TYPE_SYSTEM  1
#define TTYDRV_TYPE_CONSOLE 2
#define TTYDRV_TYPE_SERIAL  3
#define TTYDRV_TYPE_PTY     4
#define SERIAL_SUB_NORMAL   1
#define PTY_SUB_MASTER      1
#define PTY_SUB_SLAVE       2

/* Lines per driver that the device numbers allow. */
#define TTY_MAX_LINES 0x100000

struct seq_file;
struct serial_icounter_struct;
struct serial_struct;
struct fasync_struct;
struct pid;
struct device;

/* Room for a line name, its terminator included. */
#define TTY_NAME_LEN 64

/* What a terminal driver implements; every slot may be absent. */
struct tty_operations {
	struct tty_struct *(*lookup)(struct tty_driver *driver, struct file *filp, int idx);
	int (*install)(struct tty_driver *driver, struct tty_struct *tty);
	void (*remove)(struct tty_driver *driver, struct tty_struct *tty);
	int (*open)(struct tty_struct *tty, struct file *filp);
	void (*close)(struct tty_struct *tty, struct file *filp);
	void (*shutdown)(struct tty_struct *tty);
	void (*cleanup)(struct tty_struct *tty);
	int (*write)(struct tty_struct *tty, const unsigned char *buf, int count);
	int (*put_char)(struct tty_struct *tty, unsigned char ch);
	void (*flush_chars)(struct tty_struct *tty);
	int (*write_room)(struct tty_struct *tty);
	int (*chars_in_buffer)(struct tty_struct *tty);
	int (*ioctl)(struct tty_struct *tty, unsigned int cmd, unsigned long arg);
	long (*compat_ioctl)(struct tty_struct *tty, unsigned int cmd, unsigned long arg);
	void (*set_termios)(struct tty_struct *tty, struct ktermios *old);
	void (*throttle)(struct tty_struct *tty);
	void (*unthrottle)(struct tty_struct *tty);
	void (*stop)(struct tty_struct *tty);
	void (*start)(struct tty_struct *tty);
	void (*hangup)(struct tty_struct *tty);
	int (*break_ctl)(struct tty_struct *tty, int state);
	void (*flush_buffer)(struct tty_struct *tty);
	void (*set_ldisc)(struct tty_struct *tty);
	void (*wait_until_sent)(struct tty_struct *tty, int timeout);
	void (*send_xchar)(struct tty_struct *tty, char ch);
	int (*tiocmget)(struct tty_struct *tty);
	int (*tiocmset)(struct tty_struct *tty, unsigned int set, unsigned int clear);
	int (*resize)(struct tty_struct *tty, struct winsize *ws);
	int (*set_termiox)(struct tty_struct *tty, struct termiox *tnew);
	int (*get_icount)(struct tty_struct *tty, struct serial_icounter_struct *icount);
	int (*get_serial)(struct tty_struct *tty, struct serial_struct *p);
	int (*set_serial)(struct tty_struct *tty, struct serial_struct *p);
	void (*show_fdinfo)(struct tty_struct *tty, struct seq_file *m);
	int (*proc_show)(struct seq_file *m, void *data);
};

/* One open terminal line, from its first open until the last reference goes. */
struct tty_struct {
	int magic;
	struct kref kref;
	struct device *dev;
	struct tty_driver *driver;
	const struct tty_operations *ops;
	int index;
	struct ld_semaphore ldisc_sem;
	struct tty_ldisc *ldisc;
	struct mutex atomic_write_lock;
	struct mutex legacy_mutex;
	struct mutex throttle_mutex;
	struct rw_semaphore termios_rwsem;
	struct mutex winsize_mutex;
	spinlock_t ctrl_lock;
	spinlock_t flow_lock;
	struct ktermios termios __guarded_by(termios_rwsem);
	struct ktermios termios_locked __guarded_by(termios_rwsem);
	struct termiox *termiox;
	char name[TTY_NAME_LEN];
	struct pid *pgrp __guarded_by(ctrl_lock);
	struct pid *session __guarded_by(ctrl_lock);
	unsigned long flags;
	int count;
	struct winsize winsize __guarded_by(winsize_mutex);
	unsigned long stopped : 1 __guarded_by(flow_lock);
	unsigned long flow_stopped : 1 __guarded_by(flow_lock);
	int hw_stopped;
	unsigned char ctrl_status __guarded_by(ctrl_lock);
	unsigned int packet : 1 __guarded_by(ctrl_lock);
	unsigned int receive_room;
	int flow_change;
	struct tty_struct *link;
	struct fasync_struct *fasync;
	wait_queue_head_t write_wait;
	wait_queue_head_t read_wait;
	struct work_struct hangup_work;
	void *disc_data;
	void *driver_data;
	spinlock_t files_lock;
	struct list_head tty_files __guarded_by(files_lock);
	int closing;
	unsigned char *write_buf __guarded_by(atomic_write_lock);
	int write_cnt __guarded_by(atomic_write_lock);
	struct work_struct SAK_work;
	struct tty_port *port;
};

#define TTY_MAGIC 0x5401

/* flow_change: what the discipline asked the safe throttle forms to do. */
#define TTY_FLOW_NO_CHANGE     0
#define TTY_THROTTLE_SAFE      1
#define TTY_UNTHROTTLE_SAFE    2

/* The request is seen by the throttle forms before the discipline reads its buffer again. */
static inline void tty_set_flow_change(struct tty_struct *tty, int val)
{
	WRITE_ONCE(tty->flow_change, val);
	smp_mb();
}

/* Bits of tty_struct.flags, changed with atomic bit operations. */
#define TTYF_THROTTLED       0
#define TTYF_IO_ERROR        1
#define TTYF_OTHER_CLOSED    2
#define TTYF_EXCLUSIVE       3
#define TTYF_DO_WRITE_WAKEUP 5
#define TTYF_LDISC_OPEN      11
#define TTYF_PTY_LOCK        16
#define TTYF_NO_WRITE_SPLIT  17
#define TTYF_HUPPED          18
#define TTYF_HUPPING         19
#define TTYF_LDISC_CHANGING  20
#define TTYF_LDISC_HALTED    22

__BEGIN_DECLS
/* The modes a new line starts with: 38400 baud, canonical with echo and signals. */
extern const struct ktermios tty_std_termios;

/* Registers the default line discipline; start-up code. */
void n_tty_init(void);

/* Bits per second of the output (and input) speed a termios carries. */
speed_t tty_termios_baud_rate(const struct ktermios *termios);
speed_t tty_termios_input_baud_rate(const struct ktermios *termios);
/* Stores the speeds and the codes that express them (BARBITRARY where none does). */
void tty_termios_encode_baud_rate(struct ktermios *termios, speed_t ibaud, speed_t obaud);
/* Keeps old's hardware settings in new: for drivers that cannot change them. */
void tty_termios_copy_hw(struct ktermios *new_termios, const struct ktermios *old);
/* 1 when the two differ in speed or in the hardware part of the control flags. */
int tty_termios_hw_change(const struct ktermios *a, const struct ktermios *b);

/*
 * A driver record for lines lines with the given flags, one reference
 * held; ERR_PTR(-EINVAL) or ERR_PTR(-ENOMEM). May sleep.
 */
struct tty_driver *__tty_alloc_driver(unsigned int lines, struct module *owner, unsigned long flags);
#define tty_alloc_driver(lines, flags) __tty_alloc_driver(lines, nullptr, flags)
void tty_set_operations(struct tty_driver *driver, const struct tty_operations *op);
/* Makes the driver's lines known; 0 or a negative error. May sleep. */
int tty_register_driver(struct tty_driver *driver);
int tty_unregister_driver(struct tty_driver *driver);
void tty_driver_kref_put(struct tty_driver *driver);
static inline void put_tty_driver(struct tty_driver *d) { tty_driver_kref_put(d); }
void tty_port_init(struct tty_port *port);
extern const struct tty_port_client_operations tty_port_default_client_ops;

/* Flip buffers; the insert functions are for one producer at a time. */
void tty_buffer_init(struct tty_port *port);
void tty_buffer_free_all(struct tty_port *port);
int tty_buffer_request_room(struct tty_port *port, size_t size);
int tty_insert_flip_string_flags(struct tty_port *port, const unsigned char *chars, const char *flags,
				 size_t size);
int tty_insert_flip_string_fixed_flag(struct tty_port *port, const unsigned char *chars, char flag,
				      size_t size);
int __tty_insert_flip_char(struct tty_port *port, unsigned char ch, char flag);
int tty_prepare_flip_string(struct tty_port *port, unsigned char **chars, size_t size);
/* Publishes what was inserted and queues its delivery. Any context. */
void tty_flip_buffer_push(struct tty_port *port);
void tty_schedule_flip(struct tty_port *port);
int tty_buffer_space_avail(struct tty_port *port);
int tty_buffer_set_limit(struct tty_port *port, int limit);
/* Stops delivery and holds the consumer lock until unlocked. May sleep. */
void tty_buffer_lock_exclusive(struct tty_port *port) __acquires(port->buf.lock);
void tty_buffer_unlock_exclusive(struct tty_port *port) __releases(port->buf.lock);
bool tty_buffer_restart_work(struct tty_port *port);
bool tty_buffer_cancel_work(struct tty_port *port);
void tty_buffer_flush_work(struct tty_port *port);

static inline int tty_insert_flip_char(struct tty_port *port, unsigned char ch, char flag)
{
	return __tty_insert_flip_char(port, ch, flag);
}

static inline int tty_insert_flip_string(struct tty_port *port, const unsigned char *chars, size_t size)
{
	return tty_insert_flip_string_fixed_flag(port, chars, TTY_NORMAL, size);
}
void tty_port_destroy(struct tty_port *port);
/* Links port to line index of driver. */
void tty_port_link_device(struct tty_port *port, struct tty_driver *driver, unsigned index);

/* Discards input not yet delivered, and through ld's flush_buffer what it holds. May sleep. */
void tty_buffer_flush(struct tty_struct *tty, struct tty_ldisc *ld);
/* Hands bytes to a discipline; how many it took. */
int tty_ldisc_receive_buf(struct tty_ldisc *ld, const unsigned char *p, const char *f, int count);
/* A reference to tty's current discipline, holding ldisc_sem for reading; none without one. May sleep. */
struct tty_ldisc *tty_ldisc_ref_wait(struct tty_struct *tty) __try_acquires_shared(1, tty->ldisc_sem);
/* The same without waiting: none while a change holds the semaphore. */
struct tty_ldisc *tty_ldisc_ref(struct tty_struct *tty) __try_acquires_shared(1, tty->ldisc_sem);
void tty_ldisc_deref(struct tty_ldisc *ld) __releases_shared(ld->tty->ldisc_sem);

/*
 * A reference taken as tty's is dropped as ld's: the lock analysis cannot see
 * that ld->tty is tty, so a holder names the semaphore ld's way before
 * tty_ldisc_deref. Warns when ld is not tty's.
 */
void tty_ldisc_ref_of(struct tty_struct *tty, struct tty_ldisc *ld)
	__releases_shared(tty->ldisc_sem) __acquires_shared(ld->tty->ldisc_sem);

/* Halt the discipline for a change: 0, or -EBUSY when timeout ticks pass. May sleep. */
int tty_ldisc_lock(struct tty_struct *tty, unsigned long timeout) __try_acquires(0, tty->ldisc_sem);
void tty_ldisc_unlock(struct tty_struct *tty) __releases(tty->ldisc_sem);

/* Room the driver has for output (2048 when it does not say), and what it still holds. */
int tty_write_room(struct tty_struct *tty);
int tty_chars_in_buffer(struct tty_struct *tty);
/* One byte to the driver: its put_char, else a one-byte write. */
int tty_put_char(struct tty_struct *tty, unsigned char ch);
/* Output stopped and restarted by the user; the __ forms with flow_lock held. */
void __stop_tty(struct tty_struct *tty) __requires(tty->flow_lock);
void stop_tty(struct tty_struct *tty) __excludes(tty->flow_lock);
void __start_tty(struct tty_struct *tty) __requires(tty->flow_lock);
void start_tty(struct tty_struct *tty) __excludes(tty->flow_lock);
/* Stopped by the user and not by the discipline's own flow control. */
bool tty_stopped_by_user(struct tty_struct *tty) __excludes(tty->flow_lock);
/* The driver can take more: the discipline's write_wakeup when asked for, and the writers. */
void tty_wakeup(struct tty_struct *tty);
/* A counted reference to the foreground process group, or none. */
struct pid *tty_get_pgrp(struct tty_struct *tty);
/* A copy of the default discipline's operations, for disciplines built on it. */
void n_tty_inherit_ops(struct tty_ldisc_ops *ops);
/* Discards the driver's pending output. */
void tty_driver_flush_buffer(struct tty_struct *tty);
/*
 * Throttling the driver's input. The plain forms take termios_rwsem for
 * writing; the safe forms are for the discipline's receive path, which holds
 * it for reading: they take throttle_mutex and do nothing (returning 1) when
 * flow_change no longer asks for them. May sleep.
 */
void tty_throttle(struct tty_struct *tty);
void tty_unthrottle(struct tty_struct *tty);
int tty_throttle_safe(struct tty_struct *tty);
int tty_unthrottle_safe(struct tty_struct *tty);

/* Writes the line's name into p (TTY_NAME_LEN bytes); its length. */
int tty_line_name(struct tty_driver *driver, int index, char *p);
/* A new terminal for line idx with its initial discipline (not opened); none without memory. May sleep. */
struct tty_struct *alloc_tty_struct(struct tty_driver *driver, int idx);
void tty_init_termios(struct tty_struct *tty);
int tty_standard_install(struct tty_driver *driver, struct tty_struct *tty);
static inline struct tty_struct *tty_kref_get(struct tty_struct *tty)
{
	if (tty)
		kref_get(&tty->kref);
	return tty;
}
/* Drops a reference; the last frees the terminal from a work item. */
void tty_kref_put(struct tty_struct *tty);

/* The terminal lock; it keeps a reference while held. May sleep. */
void tty_lock(struct tty_struct *tty) __acquires(tty->legacy_mutex);
[[nodiscard]] int tty_lock_interruptible(struct tty_struct *tty) __try_acquires(0, tty->legacy_mutex);
void tty_unlock(struct tty_struct *tty) __releases(tty->legacy_mutex);
/* The other side of a pair: nothing when tty is none or its own link. */
void tty_lock_slave(struct tty_struct *tty) __acquires(tty->legacy_mutex);
void tty_unlock_slave(struct tty_struct *tty) __releases(tty->legacy_mutex);
void tty_set_lock_subclass(struct tty_struct *tty);
__END_DECLS
