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
static __always_inline u16 readw(const volatile void *addr) { return *(const volatile u16 *)addr; }
static __always_inline void writew(u16 v, volatile void *addr) { *(volatile u16 *)addr = v; }

__BEGIN_DECLS
/*
 * Copies between memory and device memory: the device side sees naturally
 * aligned accesses, 32-bit ones for the bulk.
 */
void memcpy_fromio(void *to, const volatile void *from, size_t n);
void memcpy_toio(volatile void *to, const void *from, size_t n);
void memset_io(volatile void *addr, int val, size_t n);
/* Exactly @count 32-bit writes to @to, in order. */
void __iowrite32_copy(void *to, const void *from, size_t count);
__END_DECLS

__BEGIN_DECLS
/*
 * Maps @size bytes of device memory at @phys_addr (the offset within the
 * first page is kept) with the memory type of each variant, or the one an
 * earlier reservation of the range imposes where that is compatible; null
 * on failure. RAM in use is refused. Task context, may sleep.
 */
void *ioremap(resource_size_t phys_addr, unsigned long size);	/* uncached-minus */
void *ioremap_uc(resource_size_t phys_addr, unsigned long size);
void *ioremap_wc(resource_size_t phys_addr, unsigned long size);
void *ioremap_wt(resource_size_t phys_addr, unsigned long size);
void *ioremap_cache(resource_size_t phys_addr, unsigned long size);
void *ioremap_encrypted(resource_size_t phys_addr, unsigned long size);
/* The type of the caching bits of @prot_val. */
void *ioremap_prot(resource_size_t phys_addr, unsigned long size, unsigned long prot_val);
/* Undoes an ioremap; direct-map addresses are ignored. */
void iounmap(volatile void *addr);

/* The memory device's view of a physical page: mapped write-back. */
void *xlate_dev_mem_ptr(phys_addr_t phys);
void unxlate_dev_mem_ptr(phys_addr_t phys, void *addr);
bool arch_memremap_can_ram_remap(resource_size_t phys, unsigned long size, unsigned long flags);
bool phys_mem_access_encrypted(unsigned long phys_addr, unsigned long size);

/* Brings @size bytes (whole pages) of the direct map at @vaddr to the memory type @pcm. */
int ioremap_change_attr(unsigned long vaddr, unsigned long size, enum page_cache_mode pcm);
__END_DECLS
