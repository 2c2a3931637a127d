/*
 * Early ioremap: short-lived mappings of physical ranges through 8 slots
 * of 64 pages in the fixed map, for start-up code that reads firmware
 * tables before vmalloc exists. Boot CPU only, no locking; all state goes
 * with the start-up memory.
 */
#include <vemro/init.h>
#include <vemro/kernel.h>
#include <vemro/string.h>
#include <vemro/printk.h>
#include <vemro/bug.h>
#include <asm/fixmap.h>
#include <asm/early_ioremap.h>

static int early_ioremap_debug __initdata;
/* Set by early_ioremap_reset: fixmap entries then go through the normal setter. */
static int after_paging_init __initdata;

static void *prev_map[FIX_BTMAPS_SLOTS] __initdata;
static unsigned long prev_size[FIX_BTMAPS_SLOTS] __initdata;
static unsigned long slot_virt[FIX_BTMAPS_SLOTS] __initdata;

static int __init early_ioremap_debug_setup(char *str)
{
	early_ioremap_debug = 1;
	return 0;
}
early_param("early_ioremap_debug", early_ioremap_debug_setup);

void __init early_ioremap_shutdown(void)
{
}

void __init early_ioremap_reset(void)
{
	early_ioremap_shutdown();
	after_paging_init = 1;
}

void __init early_ioremap_setup(void)
{
	for (int i = 0; i < FIX_BTMAPS_SLOTS; i++)
		WARN_ON(prev_map[i]);
	for (int i = 0; i < FIX_BTMAPS_SLOTS; i++)
		slot_virt[i] = __fix_to_virt(FIX_BTMAP_BEGIN - NR_FIX_BTMAPS * i);
}

extern "C" int __init check_early_ioremap_leak(void)
{
	int count = 0;

	for (int i = 0; i < FIX_BTMAPS_SLOTS; i++)
		if (prev_map[i])
			count++;
	if (WARN(count, KERN_WARNING "Debug warning: early ioremap leak of %d areas detected.\n"
		 "please boot with early_ioremap_debug and report the dmesg.\n", count))
		return 1;
	return 0;
}
late_initcall(check_early_ioremap_leak);

static void *__init __early_ioremap(resource_size_t phys_addr, unsigned long size, pgprot_t prot)
{
	unsigned long offset;
	resource_size_t last_addr, phys_start;
	unsigned int nrpages;
	enum fixed_addresses idx;
	int i, slot;

	WARN_ON(system_state >= SYSTEM_RUNNING);

	slot = -1;
	for (i = 0; i < FIX_BTMAPS_SLOTS; i++) {
		if (!prev_map[i]) {
			slot = i;
			break;
		}
	}
	if (WARN(slot < 0, "%s(%08llx, %08lx) not found slot\n", __func__, (u64)phys_addr, size))
		return nullptr;

	last_addr = phys_addr + size - 1;
	if (WARN_ON(!size || last_addr < phys_addr))
		return nullptr;

	offset = phys_addr & ~PAGE_MASK;
	phys_start = phys_addr & PAGE_MASK;
	/* Page-rounded; computed without wrapping at the top of the address space. */
	nrpages = (unsigned int)(((last_addr >> PAGE_SHIFT) - (phys_start >> PAGE_SHIFT)) + 1);
	if (WARN_ON(nrpages > NR_FIX_BTMAPS))
		return nullptr;
	prev_size[slot] = size;
	size = (unsigned long)nrpages << PAGE_SHIFT;

	idx = (enum fixed_addresses)(FIX_BTMAP_BEGIN - NR_FIX_BTMAPS * slot);
	phys_addr = phys_start;
	while (nrpages > 0) {
		if (after_paging_init)
			__set_fixmap(idx, phys_addr, prot);
		else
			__early_set_fixmap(idx, phys_addr, prot);
		phys_addr += PAGE_SIZE;
		idx = (enum fixed_addresses)(idx - 1);
		--nrpages;
	}
	WARN(early_ioremap_debug, "%s(%08llx, %08lx) [%d] => %08lx + %08lx\n", __func__,
	     (u64)phys_start, size, slot, offset, slot_virt[slot]);

	prev_map[slot] = (void *)(offset + slot_virt[slot]);
	return prev_map[slot];
}

void __init early_iounmap(void *addr, unsigned long size)
{
	unsigned long virt_addr, offset;
	unsigned int nrpages;
	enum fixed_addresses idx;
	int i, slot;

	slot = -1;
	for (i = 0; i < FIX_BTMAPS_SLOTS; i++) {
		if (prev_map[i] == addr) {
			slot = i;
			break;
		}
	}
	if (WARN(slot < 0, "early_iounmap(%p, %08lx) not found slot\n", addr, size))
		return;
	if (WARN(prev_size[slot] != size, "early_iounmap(%p, %08lx) [%d] size not consistent %08lx\n",
		 addr, size, slot, prev_size[slot]))
		return;

	WARN(early_ioremap_debug, "early_iounmap(%p, %08lx) [%d]\n", addr, size, slot);

	virt_addr = (unsigned long)addr;
	if (WARN_ON(virt_addr < fix_to_virt(FIX_BTMAP_BEGIN)))
		return;

	offset = virt_addr & ~PAGE_MASK;
	nrpages = (unsigned int)(ALIGN(offset + size, PAGE_SIZE) >> PAGE_SHIFT);

	idx = (enum fixed_addresses)(FIX_BTMAP_BEGIN - NR_FIX_BTMAPS * slot);
	while (nrpages > 0) {
		if (after_paging_init)
			clear_fixmap(idx);
		else
			__early_set_fixmap(idx, 0, __pgprot(0));
		idx = (enum fixed_addresses)(idx - 1);
		--nrpages;
	}
	prev_map[slot] = nullptr;
}

void *__init early_ioremap(resource_size_t phys_addr, unsigned long size)
{
	return __early_ioremap(phys_addr, size, FIXMAP_PAGE_IO);
}

void *__init early_memremap(resource_size_t phys_addr, unsigned long size)
{
	pgprot_t prot = early_memremap_pgprot_adjust(phys_addr, size, FIXMAP_PAGE_NORMAL);

	return __early_ioremap(phys_addr, size, prot);
}

void *__init early_memremap_ro(resource_size_t phys_addr, unsigned long size)
{
	pgprot_t prot = early_memremap_pgprot_adjust(phys_addr, size, PAGE_KERNEL_RO);

	return __early_ioremap(phys_addr, size, prot);
}

void *__init early_memremap_prot(resource_size_t phys_addr, unsigned long size, unsigned long prot_val)
{
	return __early_ioremap(phys_addr, size, __pgprot(prot_val));
}

void __init early_memunmap(void *addr, unsigned long size)
{
	early_iounmap(addr, size);
}

#define MAX_MAP_CHUNK (NR_FIX_BTMAPS << PAGE_SHIFT)

/* One slot at a time: the caller must leave one free. */
void __init copy_from_early_mem(void *dest, phys_addr_t src, unsigned long size)
{
	while (size) {
		unsigned long slop = src & ~PAGE_MASK;
		unsigned long clen = min<unsigned long>(size, MAX_MAP_CHUNK - slop);
		char *p = (char *)early_memremap(src & PAGE_MASK, clen + slop);

		if (!p)
			return;
		memcpy(dest, p + slop, clen);
		early_memunmap(p, clen + slop);
		dest = (char *)dest + clen;
		src += clen;
		size -= clen;
	}
}
