/*
 * The C half of the 64-bit entry: page-table fix-ups for the load address,
 * the early page-fault handler that maps physical memory on demand, and the
 * 64-bit start routine.
 *
 * __startup_64 runs at the physical load address through an identity
 * mapping, before the kernel map is right: every global it touches goes
 * through fixup_pointer(), since taking an address yields the link address.
 */
#include <vemro/types.h>
#include <vemro/init.h>
#include <vemro/kernel.h>
#include <vemro/string.h>
#include <asm/page_types.h>
#include <asm/pgtable_types.h>
#include <asm/pgtable.h>
#include <asm/processor.h>
#include <asm/sections.h>
#include <asm/setup.h>
#include <asm/special_insns.h>
#include <asm/desc.h>
#include <asm/microcode.h>
#include <asm/tlbflush.h>

#define EARLY_DYNAMIC_PAGE_TABLES 64

/* The early tables hold raw entries: one walk fills every level of them. */
extern "C" {
extern pgdval_t early_top_pgt[2 * PTRS_PER_PGD];
extern pgdval_t early_dynamic_pgts[EARLY_DYNAMIC_PAGE_TABLES][PTRS_PER_PTE];
extern unsigned int next_early_pgt;
extern unsigned long early_pmd_flags;
}

/* Which page-table bits the CPU supports; NX is taken away when it lacks it. */
unsigned long __supported_pte_mask __section(".data") = ~0UL;

struct boot_params boot_params __page_aligned_bss;
char boot_command_line[COMMAND_LINE_SIZE] __initdata;

template <typename T> static T *fixup_pointer(T *ptr, unsigned long physaddr)
{
	return (T *)((unsigned long)ptr - (unsigned long)_text + physaddr);
}

extern "C" unsigned long __init __startup_64(unsigned long physaddr, struct boot_params *bp)
{
	unsigned long load_delta = physaddr - ((unsigned long)_text - __START_KERNEL_map);
	pgdval_t *pgd;
	pud_t *pud_k;
	pmd_t *pmd_k;
	unsigned long *pud, *pmd, pmd_entry;
	unsigned int *next_pgt_ptr;
	unsigned long i;

	/* Too high or not on a 2 MiB boundary: nothing can be printed yet, so stop. */
	if (physaddr >> MAX_PHYSMEM_BITS)
		for (;;)
			;
	if (load_delta & ~PMD_MASK)
		for (;;)
			;

	pgd = fixup_pointer(early_top_pgt, physaddr);
	pgd[pgd_index(__START_KERNEL_map)] =
		((unsigned long)level3_kernel_pgt - __START_KERNEL_map + load_delta) | _PAGE_TABLE;

	pud_k = fixup_pointer(level3_kernel_pgt, physaddr);
	pud_k[510].pud += load_delta;
	pud_k[511].pud += load_delta;

	pmd_k = fixup_pointer(level2_fixmap_pgt, physaddr);
	pmd_k[506].pmd += load_delta;
	pmd_k[507].pmd += load_delta;

	/* Identity mapping of the image for the switch to the virtual addresses. */
	next_pgt_ptr = fixup_pointer(&next_early_pgt, physaddr);
	pud = fixup_pointer(early_dynamic_pgts[(*next_pgt_ptr)++], physaddr);
	pmd = fixup_pointer(early_dynamic_pgts[(*next_pgt_ptr)++], physaddr);

	i = (physaddr >> PGDIR_SHIFT) % PTRS_PER_PGD;
	pgd[i + 0] = (unsigned long)pud + _KERNPG_TABLE;
	pgd[(i + 1) % PTRS_PER_PGD] = (unsigned long)pud + _KERNPG_TABLE;

	i = physaddr >> PUD_SHIFT;
	pud[(i + 0) % PTRS_PER_PUD] = (unsigned long)pmd + _KERNPG_TABLE;
	pud[(i + 1) % PTRS_PER_PUD] = (unsigned long)pmd + _KERNPG_TABLE;

	pmd_entry = __PAGE_KERNEL_LARGE_EXEC & ~_PAGE_GLOBAL;
	pmd_entry &= *fixup_pointer(&__supported_pte_mask, physaddr);
	pmd_entry += physaddr;
	unsigned long npages = DIV_ROUND_UP((unsigned long)_end - (unsigned long)_text, PMD_SIZE);
	for (i = 0; i < npages; i++) {
		unsigned long idx = i + (physaddr >> PMD_SHIFT);
		pmd[idx % PTRS_PER_PMD] = pmd_entry + i * PMD_SIZE;
	}

	/* The kernel map: only the image stays present, moved by the load offset. */
	pmd_k = fixup_pointer(level2_kernel_pgt, physaddr);
	for (i = 0; i < pmd_index((unsigned long)_text); i++)
		pmd_k[i].pmd &= ~_PAGE_PRESENT;
	for (; i <= pmd_index((unsigned long)_end); i++)
		if (pmd_k[i].pmd & _PAGE_PRESENT)
			pmd_k[i].pmd += load_delta;
	for (; i < PTRS_PER_PMD; i++)
		pmd_k[i].pmd &= ~_PAGE_PRESENT;

	*fixup_pointer(&phys_base, physaddr) += load_delta;
	return 0;
}

extern "C" unsigned long __startup_secondary_64(void)
{
	return 0;
}

static unsigned long early_top_pgt_pa(void)
{
	return (unsigned long)early_top_pgt - __START_KERNEL_map + phys_base;
}

/* Drop every early mapping except the kernel map and start the pool afresh. */
static void __init reset_early_page_tables(void)
{
	memset(early_top_pgt, 0, sizeof(pgdval_t) * (PTRS_PER_PGD - 1));
	next_early_pgt = 0;
	write_cr3(early_top_pgt_pa());
}

static pgdval_t *early_table_virt(pgdval_t entry)
{
	return (pgdval_t *)((entry & PTE_PFN_MASK) + __START_KERNEL_map - phys_base);
}

static pgdval_t *__init early_alloc_table(pgdval_t *slot)
{
	pgdval_t *table = early_dynamic_pgts[next_early_pgt++];
	memset(table, 0, PAGE_SIZE);
	*slot = (unsigned long)table - __START_KERNEL_map + phys_base + _KERNPG_TABLE;
	return table;
}

extern "C" int __init __early_make_pgtable(unsigned long address, unsigned long pmd)
{
	unsigned long physaddr = address - page_offset_base;
	pgdval_t *pgd_p, *pud_p, *pmd_p;

	if (physaddr >> MAX_PHYSMEM_BITS || (__read_cr3() & PTE_PFN_MASK) != early_top_pgt_pa())
		return -1;
again:
	pgd_p = &early_top_pgt[pgd_index(address)];
	if (*pgd_p) {
		pud_p = early_table_virt(*pgd_p);
	} else {
		if (next_early_pgt >= EARLY_DYNAMIC_PAGE_TABLES) {
			reset_early_page_tables();
			goto again;
		}
		pud_p = early_alloc_table(pgd_p);
	}
	pud_p += pud_index(address);
	if (*pud_p) {
		pmd_p = early_table_virt(*pud_p);
	} else {
		if (next_early_pgt >= EARLY_DYNAMIC_PAGE_TABLES) {
			reset_early_page_tables();
			goto again;
		}
		pmd_p = early_alloc_table(pud_p);
	}
	pmd_p[pmd_index(address)] = pmd;
	return 0;
}

/*
 * Called for every page fault by the early exception handler, which
 * outlives the start-up memory: once the kernel's own tables are loaded,
 * nothing of the start-up code is reached from here.
 */
extern "C" int early_make_pgtable(unsigned long address)
{
	unsigned long physaddr = address - page_offset_base;

	if ((__read_cr3() & PTE_PFN_MASK) != early_top_pgt_pa())
		return -1;
	return __early_make_pgtable(address, (physaddr & PMD_MASK) + early_pmd_flags);
}

static void __init clear_bss(void)
{
	memset(__bss_start, 0, (unsigned long)__bss_stop - (unsigned long)__bss_start);
}

static unsigned long get_cmd_line_ptr(void)
{
	return boot_params.hdr.cmd_line_ptr | ((u64)boot_params.ext_cmd_line_ptr << 32);
}

/*
 * A loader that did not clear the block before filling in the header leaves
 * a non-zero sentinel: keep only the fields such loaders are known to set.
 */
static void __init sanitize_boot_params(struct boot_params *bp)
{
	if (!bp->sentinel)
		return;
	static struct boot_params scratch __initdata;
	struct {
		size_t off, len;
	} keep[] = {
#define K(f) {__builtin_offsetof(struct boot_params, f), sizeof(bp->f)}
		K(screen_info), K(apm_bios_info), K(tboot_addr), K(ist_info), K(hd0_info),
		K(hd1_info), K(sys_desc_table), K(olpc_ofw_header), K(efi_info), K(alt_mem_k),
		K(scratch), K(e820_entries), K(eddbuf_entries), K(edd_mbr_sig_buf_entries),
		K(edd_mbr_sig_buffer), K(secure_boot), K(hdr), K(e820_table), K(eddbuf),
#undef K
	};
	memset(&scratch, 0, sizeof(scratch));
	for (auto &k : keep)
		memcpy((char *)&scratch + k.off, (char *)bp + k.off, k.len);
	memcpy(bp, &scratch, sizeof(*bp));
}

bool boot_command_line_truncated;

extern "C" void __init copy_bootdata(char *real_mode_data)
{
	memcpy(&boot_params, real_mode_data, sizeof(boot_params));
	sanitize_boot_params(&boot_params);
	unsigned long cmd_line_ptr = get_cmd_line_ptr();
	if (cmd_line_ptr) {
		const char *src = (const char *)__va(cmd_line_ptr);

		/* A loader may pass a longer line: what fits is kept, and always terminated. */
		memcpy(boot_command_line, src, COMMAND_LINE_SIZE - 1);
		boot_command_line[COMMAND_LINE_SIZE - 1] = '\0';
		boot_command_line_truncated = strnlen(src, COMMAND_LINE_SIZE) == COMMAND_LINE_SIZE;
	}
}

extern "C" __noreturn void __init x86_64_start_kernel(char *real_mode_data)
{
	cr4_init_shadow();
	reset_early_page_tables();
	clear_bss();
	memset(init_top_pgt, 0, PAGE_SIZE);
	idt_setup_early_handler();
	copy_bootdata((char *)__va(real_mode_data));
	load_ucode_bsp();
	init_top_pgt[511] = __pgd(early_top_pgt[511]);
	x86_64_start_reservations(real_mode_data);
}

extern "C" __noreturn void __init x86_64_start_reservations(char *real_mode_data)
{
	if (!boot_params.hdr.version)
		copy_bootdata((char *)__va(real_mode_data));
	x86_early_init_platform_quirks();
	start_kernel();
}
