/*
 * The early console: a legacy or PCI 16550 serial port, the VGA text
 * screen or the hypervisor's boot console, chosen by "earlyprintk=".
 * Everything here runs on the boot CPU during start-up.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/console.h>

/* A register accessor pair of the serial port: byte ports or 32-bit memory. */
struct early_serial_accessors {
	unsigned int (*in)(unsigned long base, int reg);
	void (*out)(unsigned long base, int reg, int value);
};

__BEGIN_DECLS

extern struct console early_serial_console; /* "earlyser" */
extern struct console early_vga_console;    /* "earlyvga" */
extern struct console xenboot_console;      /* "xenboot" */

/* I/O port number or mapped register address of the serial port. */
extern unsigned long early_serial_base;
/* The accessors in use, copied from one of the two pairs below. */
extern unsigned int (*serial_in)(unsigned long base, int reg);
extern void (*serial_out)(unsigned long base, int reg, int value);
extern struct early_serial_accessors early_serial_io_accessors;
extern struct early_serial_accessors early_serial_mem32_accessors;

/* Handler of the early option "earlyprintk"; always 0. */
int setup_early_printk(char *buf);
/*
 * Scans an "earlyprintk" value, sets up each console it names and hands it
 * to reg (early_console_register for the option).
 */
void early_printk_parse(char *buf, void (*reg)(struct console *con, int keep));
/*
 * Called by a stop: before the early option pass, sets up the early console
 * the command line names, so the stop's report is seen. Then a no-op.
 */
void early_printk_before_stop(void);
/* Makes con the early console and registers it; keep makes it stay after boot. */
void early_console_register(struct console *con, int keep);

/* Legacy port from the text after "serial" or "ttyS": base, then baud. */
void early_serial_init(char *s);
void early_serial_hw_init(unsigned int divisor);
/* 0, or -1 when the transmitter never became ready (the character is sent anyway). */
int early_serial_putc(unsigned char ch);

__END_DECLS
