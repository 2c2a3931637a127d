/* The 8250/16550 UART driver family: the port record and what front ends call. */
#pragma once

#include <vemro/serial_core.h>
#include <vemro/list.h>

struct uart_8250_port;
struct uart_8250_dma;
struct uart_8250_em485;
struct mctrl_gpios;

/* Interrupt hook-up of a port (the 8250 core provides the default). */
struct uart_8250_ops {
	int (*setup_irq)(struct uart_8250_port *);
	void (*release_irq)(struct uart_8250_port *);
};

struct uart_8250_port {
	struct uart_port port;	/* first: a uart_port pointer converts to its uart_8250_port */
	struct list_head list;	/* ports sharing one interrupt line */
	u32 capabilities;
	u16 bugs;
	bool fifo_bug;
	unsigned int tx_loadsz;
	unsigned char acr;
	unsigned char fcr;
	unsigned char ier;
	unsigned char lcr;
	unsigned char mcr;
	unsigned char mcr_mask;
	unsigned char mcr_force;
	unsigned char cur_iotype;
	unsigned int rpm_tx_active;
	unsigned char canary;
	unsigned char probe;
	struct mctrl_gpios *gpios;
	unsigned char lsr_saved_flags;
	unsigned char msr_saved_flags;
	struct uart_8250_dma *dma;
	const struct uart_8250_ops *ops;
	int (*dl_read)(struct uart_8250_port *);
	void (*dl_write)(struct uart_8250_port *, int);
	struct uart_8250_em485 *em485;
	u32 overrun_backoff_time_ms;
};

static inline struct uart_8250_port *up_to_u8250p(struct uart_port *up)
{
	return container_of(up, struct uart_8250_port, port);
}

/* One entry of the port-type table. */
struct serial8250_config {
	const char *name;
	unsigned short fifo_size;
	unsigned short tx_loadsz;
	unsigned char fcr;
	unsigned char rxtrig_bytes[4];
	unsigned int flags;
};

/* Port types. */
#define PORT_UNKNOWN  0
#define PORT_8250     1
#define PORT_16450    2
#define PORT_16550    3
#define PORT_16550A   4
#define PORT_CIRRUS   5
#define PORT_16650    6
#define PORT_16650V2  7
#define PORT_16750    8
#define PORT_STARTECH 9
#define PORT_16C950   10
#define PORT_16654    11
#define PORT_16850    12
#define PORT_RSA      13
#define PORT_NS16550A 14
#define PORT_XSCALE   15
#define PORT_OCTEON   17
#define PORT_AR7      18
#define PORT_U6_16550A 19
#define PORT_TEGRA    20
#define PORT_XR17D15X 21
#define PORT_LPC3220  22
#define PORT_8250_CIR 23
#define PORT_XR17V35X 24
#define PORT_BRCM_TRUMANAGE 25
#define PORT_ALTR_16550_F32 26
#define PORT_ALTR_16550_F64 27
#define PORT_ALTR_16550_F128 28
#define PORT_RT2880   29
#define PORT_16550A_FSL64 30
#define PORT_NPCM     40
#define PORT_DA830    95
#define PORT_MTK_BTIF 117
#define PORT_SUNIX    121
#define PORT_MAX_8250 121

/* Capability bits. */
#define UART_NATSEMI     0x00000008u
#define UART_CAP_FIFO    0x00000100u
#define UART_CAP_EFR     0x00000200u
#define UART_CAP_SLEEP   0x00000400u
#define UART_CAP_AFE     0x00000800u
#define UART_CAP_UUE     0x00001000u
#define UART_CAP_RTOIE   0x00002000u
#define UART_CAP_HFIFO   0x00004000u
#define UART_CAP_RPM     0x00008000u
#define UART_CAP_IRDA    0x00010000u
#define UART_CAP_MINI    0x00020000u

/* Bug bits. */
#define UART_BUG_QUOT   0x01
#define UART_BUG_TXEN   0x02
#define UART_BUG_NOMSR  0x04
#define UART_BUG_THRE   0x08
#define UART_BUG_PARITY 0x10

/* Probe option bits. */
#define UART_PROBE_RSA 0x01

/* Registers (offsets before regshift). */
#define UART_RX  0
#define UART_TX  0
#define UART_DLL 0
#define UART_IER 1
#define UART_DLM 1
#define UART_IIR 2
#define UART_FCR 2
#define UART_EFR 2
#define UART_LCR 3
#define UART_MCR 4
#define UART_LSR 5
#define UART_MSR 6
#define UART_SCR 7
#define UART_ICR 5	/* 16C950 indexed control data */
#define UART_XR_EFR 9
#define UART_RSA_MSR (-8)
#define UART_RSA_FRR (-6)

#define UART_IER_RDI   0x01
#define UART_IER_THRI  0x02
#define UART_IER_RLSI  0x04
#define UART_IER_MSI   0x08
#define UART_IER_SLEEP 0x10
#define UART_IER_RTOIE 0x10
#define UART_IER_UUE   0x40

#define UART_IIR_NO_INT 0x01
#define UART_IIR_ID     0x0e

#define UART_FCR_ENABLE_FIFO 0x01
#define UART_FCR_CLEAR_RCVR  0x02
#define UART_FCR_CLEAR_XMIT  0x04
#define UART_FCR_TRIGGER_MASK 0xc0
#define UART_FCR7_64BYTE     0x20

#define UART_LCR_WLEN5  0x00
#define UART_LCR_WLEN6  0x01
#define UART_LCR_WLEN7  0x02
#define UART_LCR_WLEN8  0x03
#define UART_LCR_STOP   0x04
#define UART_LCR_PARITY 0x08
#define UART_LCR_EPAR   0x10
#define UART_LCR_SPAR   0x20
#define UART_LCR_SBC    0x40
#define UART_LCR_DLAB   0x80
#define UART_LCR_CONF_MODE_A 0x80
#define UART_LCR_CONF_MODE_B 0xbf

#define UART_EFR_ECB   0x10
#define UART_EFR_CTS   0x80

#define UART_MCR_DTR  0x01
#define UART_MCR_RTS  0x02
#define UART_MCR_OUT1 0x04
#define UART_MCR_OUT2 0x08
#define UART_MCR_LOOP 0x10
#define UART_MCR_AFE  0x20

#define UART_LSR_DR   0x01
#define UART_LSR_OE   0x02
#define UART_LSR_PE   0x04
#define UART_LSR_FE   0x08
#define UART_LSR_BI   0x10
#define UART_LSR_THRE 0x20
#define UART_LSR_TEMT 0x40
#define UART_LSR_BOTH_EMPTY (UART_LSR_THRE | UART_LSR_TEMT)
#define UART_LSR_BRK_ERROR_BITS 0x1e

#define UART_MSR_DCTS 0x01
#define UART_MSR_DDSR 0x02
#define UART_MSR_TERI 0x04
#define UART_MSR_DDCD 0x08
#define UART_MSR_ANY_DELTA 0x0f
#define UART_MSR_CTS  0x10
#define UART_MSR_DSR  0x20
#define UART_MSR_RI   0x40
#define UART_MSR_DCD  0x80

/* 16C950 indexed registers. */
#define UART_ACR    0x00
#define UART_ACR_ICRRD 0x40
#define UART_ID1    0x08
#define UART_ID2    0x09
#define UART_ID3    0x0a
#define UART_REV    0x0b
#define UART_CSR    0x0c

/* Legacy platform data: an array ends with an entry whose flags are 0. */
struct plat_serial8250_port {
	unsigned long iobase;
	void *membase;
	resource_size_t mapbase;
	unsigned int irq;
	unsigned long irqflags;
	unsigned int uartclk;
	void *private_data;
	unsigned char regshift;
	unsigned char iotype;
	unsigned char hub6;
	u32 flags;
	unsigned int type;
	unsigned int (*serial_in)(struct uart_port *, int);
	void (*serial_out)(struct uart_port *, int, int);
	void (*set_termios)(struct uart_port *, struct ktermios *new_termios, struct ktermios *old);
	void (*set_ldisc)(struct uart_port *, struct ktermios *);
	unsigned int (*get_mctrl)(struct uart_port *);
	int (*handle_irq)(struct uart_port *);
	void (*pm)(struct uart_port *, unsigned int state, unsigned old);
	void (*handle_break)(struct uart_port *);
};

/* Register access through the port's accessors (C++ names: the early console owns the plain ones). */
static inline int serial_in(struct uart_8250_port *up, int offset)
{
	return up->port.serial_in(&up->port, offset);
}

static inline void serial_out(struct uart_8250_port *up, int offset, int value)
{
	up->port.serial_out(&up->port, offset, value);
}

__BEGIN_DECLS
extern const struct serial8250_config uart_config[PORT_MAX_8250 + 1];

void serial8250_init_port(struct uart_8250_port *up);
void serial8250_set_defaults(struct uart_8250_port *up);
/* Picks the register accessors of the port's iotype. */
void set_io_from_upio(struct uart_port *p);

void serial8250_do_set_termios(struct uart_port *port, struct ktermios *termios, struct ktermios *old);
void serial8250_do_set_mctrl(struct uart_port *port, unsigned int mctrl);
unsigned int serial8250_do_get_mctrl(struct uart_port *port);
void serial8250_do_set_divisor(struct uart_port *port, unsigned int baud, unsigned int quot,
			       unsigned int quot_frac);
void serial8250_clear_and_reinit_fifos(struct uart_8250_port *p);
unsigned int serial8250_modem_status(struct uart_8250_port *up);

/* Console output of the port; any context, never sleeps. */
void serial8250_console_write(struct uart_8250_port *up, const char *s, unsigned int count);
int serial8250_console_setup(struct uart_port *port, char *options, bool probe);

int serial8250_register_8250_port(struct uart_8250_port *up);
void serial8250_unregister_port(int line);
struct uart_8250_port *serial8250_get_port(int line);
int early_serial_setup(struct uart_port *port);
__END_DECLS
