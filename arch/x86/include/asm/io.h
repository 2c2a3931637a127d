/* I/O-port access. */
#pragma once

#include <vemro/types.h>
#include <asm/pgtable_types.h>

static __always_inline void outb(u8 v, u16 port) { asm volatile("outb %0, %1" : : "a"(v), "Nd"(port)); }
static __always_inline void outw(u16 v, u16 port) { asm volatile("outw %0, %1" : : "a"(v), "Nd"(port)); }
static __always_inline void outl(u32 v, u16 port) { asm volatile("outl %0, %1" : : "a"(v), "Nd"(port)); }
static __always_inline u8 inb(u16 port)
{
	u8 v;
	asm volatile("inb %1, %0" : "=a"(v) : "Nd"(port));
	return v;
}
static __always_inline u16 inw(u16 port)
{
	u16 v;
	asm volatile("inw %1, %0" : "=a"(v) : "Nd"(port));
	return v;
}
static __always_inline u32 inl(u16 port)
{
	u32 v;
	asm volatile("inl %1, %0" : "=a"(v) : "Nd"(port));
	return v;
}
/* A write to the unused port 0x80 gives slow devices time to settle. */
static __always_inline void native_io_delay(void) { asm volatile("outb %al, $0x80"); }

static __always_inline u32 readl(const volatile void *addr) { return *(const volatile u32 *)addr; }
static __always_inline void writel(u32 v, volatile void *addr) { *(volatile u32 *)addr = v; }
static __always_inline u8 readb(const volatile void *addr) { return *(const volatile u8 *)addr; }
static __always_inline void writeb(u8 v, volatile void *addr) { *(volatile u8 *)addr = v; }

__BEGIN_DECLS
/* Brings @size bytes (whole pages) of the direct map at @vaddr to the memory type @pcm. */
int ioremap_change_attr(unsigned long vaddr, unsigned long size, enum page_cache_mode pcm);
__END_DECLS
