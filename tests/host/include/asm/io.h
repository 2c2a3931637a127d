/*
 * Host stand-in for port and memory-mapped I/O: memory accesses touch
 * memory, port accesses go to a device model a test installs (none: reads
 * give all ones, as from an empty bus, and writes vanish).
 */
#pragma once

#include <vemro/types.h>

struct host_io_model {
	u32 (*in)(struct host_io_model *m, u16 port, int size);
	void (*out)(struct host_io_model *m, u16 port, u32 value, int size);
};

extern "C" {
/* The model port accesses reach; null for none. Tests set and clear it. */
extern struct host_io_model *host_io;
u8 inb(u16 port);
u16 inw(u16 port);
u32 inl(u16 port);
void outb(u8 v, u16 port);
void outw(u16 v, u16 port);
void outl(u32 v, u16 port);
}

static inline void native_io_delay(void) {}

static inline u32 readl(const volatile void *addr) { return *(const volatile u32 *)addr; }
static inline void writel(u32 v, volatile void *addr) { *(volatile u32 *)addr = v; }
static inline u8 readb(const volatile void *addr) { return *(const volatile u8 *)addr; }
static inline void writeb(u8 v, volatile void *addr) { *(volatile u8 *)addr = v; }
static inline u16 readw(const volatile void *addr) { return *(const volatile u16 *)addr; }
static inline void writew(u16 v, volatile void *addr) { *(volatile u16 *)addr = v; }
