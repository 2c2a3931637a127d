/*
 * The serial core: UART drivers describe themselves and their ports here,
 * and the core turns each driver into one terminal driver.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/spinlock.h>
#include <vemro/mutex.h>
#include <vemro/atomic.h>
#include <vemro/wait.h>
#include <vemro/tty.h>
#include <vemro/console.h>

struct uart_port;
struct uart_state;
struct device;
struct attribute_group;
struct serial_struct;

/* Hardware operations of a port; the port lock is held where it says so. */
struct uart_ops {
	unsigned int (*tx_empty)(struct uart_port *);
	void (*set_mctrl)(struct uart_port *, unsigned int mctrl);	/* port lock held */
	unsigned int (*get_mctrl)(struct uart_port *);			/* port lock held */
	void (*stop_tx)(struct uart_port *);				/* port lock held */
	void (*start_tx)(struct uart_port *);				/* port lock held */
	void (*throttle)(struct uart_port *);
	void (*unthrottle)(struct uart_port *);
	void (*send_xchar)(struct uart_port *, char ch);
	void (*stop_rx)(struct uart_port *);				/* port lock held */
	void (*enable_ms)(struct uart_port *);
	void (*break_ctl)(struct uart_port *, int ctl);
	int (*startup)(struct uart_port *);
	void (*shutdown)(struct uart_port *);
	void (*flush_buffer)(struct uart_port *);
	void (*set_termios)(struct uart_port *, struct ktermios *new_termios, struct ktermios *old);
	void (*set_ldisc)(struct uart_port *, struct ktermios *);
	void (*pm)(struct uart_port *, unsigned int state, unsigned int oldstate);
	const char *(*type)(struct uart_port *);
	void (*release_port)(struct uart_port *);
	int (*request_port)(struct uart_port *);
	void (*config_port)(struct uart_port *, int flags);
	int (*verify_port)(struct uart_port *, struct serial_struct *);
	int (*ioctl)(struct uart_port *, unsigned int cmd, unsigned long arg);
};

struct uart_icount {
	u32 cts;
	u32 dsr;
	u32 rng;
	u32 dcd;
	u32 rx;
	u32 tx;
	u32 frame;
	u32 overrun;
	u32 parity;
	u32 brk;
	u32 buf_overrun;
};

struct serial_rs485 {
	u32 flags;
	u32 delay_rts_before_send;
	u32 delay_rts_after_send;
	u32 padding[5];
};

struct serial_iso7816 {
	u32 flags;
	u32 tg;
	u32 sc_fi;
	u32 sc_di;
	u32 clk;
	u32 reserved[5];
};

/* Access kinds of a port's registers. */
#define UPIO_PORT   0
#define UPIO_HUB6   1
#define UPIO_MEM    2
#define UPIO_MEM32  3
#define UPIO_AU     4
#define UPIO_TSI    5
#define UPIO_MEM32BE 6
#define UPIO_MEM16  7

/* Port flags. */
#define UPF_FOURPORT      0x00000002u
#define UPF_SAK           0x00000004u
#define UPF_SPD_HI        0x00000010u
#define UPF_SPD_VHI       0x00000020u
#define UPF_SPD_CUST      0x00000030u
#define UPF_SPD_SHI       0x00001000u
#define UPF_SPD_WARP      0x00001010u
#define UPF_SPD_MASK      0x00001030u
#define UPF_SKIP_TEST     0x00000040u
#define UPF_AUTO_IRQ      0x00000080u
#define UPF_HARDPPS_CD    0x00000800u
#define UPF_LOW_LATENCY   0x00002000u
#define UPF_BUGGY_UART    0x00004000u
#define UPF_MAGIC_MULTIPLIER 0x00010000u
#define UPF_NO_THRE_TEST  0x00080000u
#define UPF_SOFT_FLOW     0x00400000u
#define UPF_CONS_FLOW     0x00800000u
#define UPF_SHARE_IRQ     0x01000000u
#define UPF_EXAR_EFR      0x02000000u
#define UPF_BUG_THRE      0x04000000u
#define UPF_FIXED_TYPE    0x08000000u
#define UPF_BOOT_AUTOCONF 0x10000000u
#define UPF_FIXED_PORT    0x20000000u
#define UPF_DEAD          0x40000000u
#define UPF_IOREMAP       0x80000000u

/* Status bits. */
#define UPSTAT_CTS_ENABLE   0x01u
#define UPSTAT_DCD_ENABLE   0x02u
#define UPSTAT_AUTORTS      0x04u
#define UPSTAT_AUTOCTS      0x08u
#define UPSTAT_AUTOXOFF     0x10u
#define UPSTAT_SYNC_FIFO    0x20u

/* Configuration flags of config_port. */
#define UART_CONFIG_TYPE 0x1
#define UART_CONFIG_IRQ  0x2

/* The shared-interrupt request flag. */
#define IRQF_SHARED 0x80

/* Quirks. */
#define UPQ_NO_TXEN_TEST 0x01

/* One hardware port, owned by its driver. */
struct uart_port {
	spinlock_t lock;
	unsigned long iobase;
	unsigned char *membase;
	unsigned int (*serial_in)(struct uart_port *, int);
	void (*serial_out)(struct uart_port *, int, int);
	void (*set_termios)(struct uart_port *, struct ktermios *new_termios, struct ktermios *old);
	void (*set_ldisc)(struct uart_port *, struct ktermios *);
	unsigned int (*get_mctrl)(struct uart_port *);
	void (*set_mctrl)(struct uart_port *, unsigned int);
	unsigned int (*get_divisor)(struct uart_port *, unsigned int baud, unsigned int *frac);
	void (*set_divisor)(struct uart_port *, unsigned int baud, unsigned int quot, unsigned int quot_frac);
	int (*startup)(struct uart_port *port);
	void (*shutdown)(struct uart_port *port);
	void (*throttle)(struct uart_port *port);
	void (*unthrottle)(struct uart_port *port);
	int (*handle_irq)(struct uart_port *);
	void (*pm)(struct uart_port *, unsigned int state, unsigned int old);
	void (*handle_break)(struct uart_port *);
	int (*rs485_config)(struct uart_port *, struct serial_rs485 *rs485);
	int (*iso7816_config)(struct uart_port *, struct serial_iso7816 *iso7816);
	unsigned int irq;
	unsigned long irqflags;
	unsigned int uartclk;
	unsigned int fifosize;
	unsigned char x_char;
	unsigned char regshift;
	unsigned char iotype;
	unsigned char quirks;
	unsigned int read_status_mask;
	unsigned int ignore_status_mask;
	struct uart_state *state;
	struct uart_icount icount;
	struct console *cons;
	unsigned long sysrq;
	unsigned int sysrq_ch;
	u32 flags;
	u32 status;
	int hw_stopped;
	unsigned int mctrl;
	unsigned int timeout;
	unsigned int type;
	const struct uart_ops *ops;
	unsigned int custom_divisor;
	unsigned int line;
	unsigned int minor;
	resource_size_t mapbase;
	resource_size_t mapsize;
	struct device *dev;
	unsigned char hub6;
	unsigned char suspended;
	const char *name;
	const struct attribute_group *attr_group;
	const struct attribute_group **tty_groups;
	struct serial_rs485 rs485;
	struct serial_iso7816 iso7816;
	void *private_data;
};

/* The transmit ring: one page, indices wrap with UART_XMIT_SIZE - 1. */
#define UART_XMIT_SIZE 4096
struct circ_buf {
	char *buf;
	int head;
	int tail;
};

enum uart_pm_state {
	UART_PM_STATE_ON = 0,
	UART_PM_STATE_OFF = 3,
	UART_PM_STATE_UNDEFINED = 4,
};

/* One line of a serial driver. */
struct uart_state {
	struct tty_port port;
	enum uart_pm_state pm_state;
	struct circ_buf xmit;
	atomic_t refcount;
	wait_queue_head_t remove_wait;
	struct uart_port *uart_port;
};

/* One hardware driver. */
struct uart_driver {
	struct module *owner;
	const char *driver_name;
	const char *dev_name;
	int major;
	int minor;
	int nr;
	struct console *cons;
	struct uart_state *state;
	struct tty_driver *tty_driver;
};

__BEGIN_DECLS
/* Reads "<baud><parity><bits><flow>"; only the parts present are stored. */
void uart_parse_options(const char *options, int *baud, int *parity, int *bits, int *flow);
/* Programs port (console co, or null) from the parsed options; 0. */
int uart_set_options(struct uart_port *port, struct console *co, int baud, int parity, int bits, int flow);
/* Sends count bytes through putchar, each '\n' as "\r\n". Console path: never sleeps. */
void uart_console_write(struct uart_port *port, const char *s, unsigned int count,
			void (*putchar)(struct uart_port *, unsigned char));
/* The console's device operation: the terminal driver behind the console's uart_driver. */
struct tty_driver *uart_console_device(struct console *co, int *index);

/* The rate to program for termios, within [min, max]; 0 when nothing fits. */
unsigned int uart_get_baud_rate(struct uart_port *port, struct ktermios *termios,
				const struct ktermios *old, unsigned int min, unsigned int max);
/* The divisor of uartclk / 16 nearest to baud. */
unsigned int uart_get_divisor(struct uart_port *port, unsigned int baud);
/* Sets the port's character time-out for the format and rate. */
void uart_update_timeout(struct uart_port *port, unsigned int cflag, unsigned int baud);

int uart_register_driver(struct uart_driver *uart);
void uart_unregister_driver(struct uart_driver *uart);
/* Attaches, configures and reports a port; may sleep. */
int uart_add_one_port(struct uart_driver *drv, struct uart_port *port);
int uart_remove_one_port(struct uart_driver *drv, struct uart_port *port);
/* 1 when both describe the same registers. */
int uart_match_port(const struct uart_port *port1, const struct uart_port *port2);

static inline int uart_console(const struct uart_port *port)
{
	return port->cons && port->cons->index == (int)port->line;
}

static inline int uart_console_enabled(const struct uart_port *port)
{
	return uart_console(port) && (port->cons->flags & CON_ENABLED);
}
__END_DECLS
