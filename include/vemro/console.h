/* Console drivers: the record a driver registers to receive the kernel log. */
#pragma once

#include <vemro/types.h>

struct tty_driver;

struct console {
	char name[16];
	void (*write)(struct console *con, const char *text, unsigned len);
	int (*read)(struct console *con, char *buf, unsigned len);
	struct tty_driver *(*device)(struct console *con, int *index);
	void (*unblank)(void);
	int (*setup)(struct console *con, char *options);
	int (*match)(struct console *con, char *name, int idx, char *options);
	short flags;
	short index;
	int cflag;
	void *data;
	struct console *next;
};

#define CON_PRINTBUFFER 1
#define CON_CONSDEV     2
#define CON_ENABLED     4
#define CON_BOOT        8
#define CON_ANYTIME     16
#define CON_BRL         32
#define CON_EXTENDED    64

__BEGIN_DECLS
void register_console(struct console *con);
int unregister_console(struct console *con);
extern struct console *early_console;
__END_DECLS
