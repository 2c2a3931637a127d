/*
 * Consoles: output drivers that receive the kernel log as text, the
 * console list, the console lock and the command-line selection.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>

struct tty_driver;

/* A console driver's record. The driver owns it; registration links it. */
struct console {
	char name[16];	/* without the index, e.g. "ttyS" */
	/* Called with interrupts off and the console lock held. */
	void (*write)(struct console *con, const char *text, unsigned int len);
	int (*read)(struct console *con, char *buf, unsigned int len);
	/* The terminal driver behind this console (and its index), or null. */
	struct tty_driver *(*device)(struct console *con, int *index);
	void (*unblank)(void);
	/* Prepares the device; non-zero means the console is not usable. */
	int (*setup)(struct console *con, char *options);
	/* Driver-specific matching of a command-line entry; 0 means matched and set up. */
	int (*match)(struct console *con, char *name, int idx, char *options);
	short flags;
	short index;	/* -1: take it from the command line */
	int cflag;
	void *data;
	struct console *next;
};

#define CON_PRINTBUFFER 1	/* replay the stored log on registration */
#define CON_CONSDEV     2	/* preferred device: its terminal is the console terminal */
#define CON_ENABLED     4
#define CON_BOOT        8	/* early console, replaced by a real one */
#define CON_ANYTIME     16	/* may print on a CPU that is not online */
#define CON_BRL         32	/* taken by a braille terminal */
#define CON_EXTENDED    64	/* receives the structured form of the records */

enum con_flush_mode {
	CONSOLE_FLUSH_PENDING,
	CONSOLE_REPLAY_ALL,
};

__BEGIN_DECLS

/* Registered consoles, the preferred one first; changed under the console lock. */
extern struct console *console_drivers;
/* Set by the early-console drivers; early_printk writes straight to it. */
extern struct console *early_console;
/* Non-zero once a "console=" option was parsed. */
extern int console_set_on_cmdline;
/* Whether consoles are suspended during system sleep. */
extern bool console_suspend_enabled;

void register_console(struct console *newcon);
/* 0 when unlinked, 1 when it was not registered. */
int unregister_console(struct console *console);
/* Names a console as preferred; -E2BIG when the table is full. */
int add_preferred_console(char *name, int idx, char *options);

/* May sleep. */
void console_lock(void);
/* 1 when taken, 0 when busy or the consoles are suspended. */
int console_trylock(void);
/* Prints pending records on the consoles, then releases the lock. */
void console_unlock(void);
int is_console_locked(void);
void console_conditional_schedule(void);
void console_stop(struct console *console);
void console_start(struct console *console);
void console_unblank(void);
/* The terminal driver of the first console that has one, or null. */
struct tty_driver *console_device(int *index);
/* Prints whether or not the lock could be taken. */
void console_flush_on_panic(enum con_flush_mode mode);
void suspend_console(void);
void resume_console(void);
/* Runs the console start-up table; called once by the start routine. */
void console_init(void);

/* Tells user space that the console list changed (the terminal layer's "active" attribute). */
void console_sysfs_notify(void);
__END_DECLS
