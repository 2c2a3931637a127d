/*
 * The architecture set-up: turns the boot parameters into the kernel's
 * view of the machine and hands the architecture's command line back.
 */
#include <asm/mpspec.h>
#include <asm/desc.h>
#include <vemro/init.h>
#include <vemro/kernel.h>
#include <vemro/printk.h>
#include <vemro/string.h>
#include <vemro/bug.h>
#include <asm/setup.h>
#include <asm/apic.h>
#include <asm/io_apic.h>
#include <asm/unwind.h>
#include <asm/sections.h>
#include <asm/processor.h>
#include <asm/proto.h>
#include <asm/page_types.h>
#include <asm/early_ioremap.h>
#include <asm/mtrr.h>
#include <asm/e820/api.h>
#include <asm/pgtable.h>
#include <asm/tlbflush.h>
#include <asm/x86_init.h>
#include <asm/numa.h>
#include <asm/text-patching.h>
#include <asm/vsyscall.h>
#include <vemro/jump_label.h>
#include <vemro/memblock.h>
#include <vemro/initrd.h>
#include <vemro/kstrtox.h>
#include <vemro/errno.h>


/* Until the direct map exists, what the early page tables map: the image's gigabyte. */
unsigned long max_pfn_mapped = KERNEL_IMAGE_SIZE >> PAGE_SHIFT;
unsigned long max_low_pfn_mapped;
void *high_memory;

#define ISA_END_ADDRESS 0x100000UL
#define BIOS_BEGIN      0x000a0000UL
#define BIOS_END        0x00100000UL

static char command_line[COMMAND_LINE_SIZE] __initdata;

/* The brk area: zeroed memory after the image, handed out until set-up closes it. */
unsigned long _brk_start = (unsigned long)__brk_base;
unsigned long _brk_end = (unsigned long)__brk_base;

void *__init extend_brk(size_t size, size_t align)
{
	size_t mask = align - 1;
	BUG_ON(_brk_start == 0);
	BUG_ON(align & mask);
	_brk_end = (_brk_end + mask) & ~mask;
	BUG_ON((char *)(_brk_end + size) > __brk_limit);
	void *ret = (void *)_brk_end;
	_brk_end += size;
	memset(ret, 0, size);
	return ret;
}

static void __init parse_setup_data(void)
{
	u64 pa_data = boot_params.hdr.setup_data;

	while (pa_data) {
		struct setup_data *data = (struct setup_data *)early_memremap(pa_data, sizeof(*data));
		u32 data_len = data->len + sizeof(struct setup_data);
		u32 data_type = data->type;
		u64 pa_next = data->next;
		early_memunmap(data, sizeof(*data));

		switch (data_type) {
		case SETUP_E820_EXT:
			e820__memory_setup_extended(pa_data, data_len);
			break;
		default:
			break;
		}
		pa_data = pa_next;
	}
}

/*
 * A boot-memory reservation that fails would silently let the range be
 * handed out: the tables are full before resizing is allowed, and nothing
 * can be trusted after that.
 */
static void __init memblock_reserve_or_die(phys_addr_t base, phys_addr_t size, const char *what)
{
	if (memblock_reserve(base, size))
		panic("cannot reserve %s [mem %#010llx-%#010llx] in boot memory\n", what,
		      (unsigned long long)base, (unsigned long long)(base + size - 1));
}

static u64 __init get_ramdisk_image(void)
{
	return boot_params.hdr.ramdisk_image | ((u64)boot_params.ext_ramdisk_image << 32);
}

static u64 __init get_ramdisk_size(void)
{
	return boot_params.hdr.ramdisk_size | ((u64)boot_params.ext_ramdisk_size << 32);
}

static bool __init has_ramdisk(void)
{
	return boot_params.hdr.type_of_loader && get_ramdisk_image() && get_ramdisk_size();
}

static void __init early_reserve_initrd(void)
{
	u64 ramdisk_image = get_ramdisk_image();
	u64 ramdisk_size = get_ramdisk_size();
	u64 ramdisk_end = ALIGN(ramdisk_image + ramdisk_size, PAGE_SIZE);
	u64 image_start = __pa_symbol(_text), image_end = __pa_symbol(__brk_limit);

	if (!has_ramdisk())
		return;
	/*
	 * A RAM disk placed over the uninitialised data and the brk area was
	 * cleared in part before any of this ran (and releasing it later would
	 * release the image): it is of no use.
	 */
	if (ramdisk_image < image_end && ramdisk_end > image_start) {
		pr_crit("initrd [mem %#010llx-%#010llx] overlaps the kernel image [mem %#010llx-%#010llx] - disabling it.\n",
			(unsigned long long)ramdisk_image, (unsigned long long)(ramdisk_end - 1),
			(unsigned long long)image_start, (unsigned long long)(image_end - 1));
		boot_params.hdr.ramdisk_image = boot_params.hdr.ramdisk_size = 0;
		boot_params.ext_ramdisk_image = boot_params.ext_ramdisk_size = 0;
		return;
	}
	memblock_reserve_or_die(ramdisk_image, ramdisk_end - ramdisk_image, "the initial RAM disk");
}

/* Moves the initial RAM disk into the mapped memory when it lies beyond it. */
static void __init relocate_initrd(void)
{
	u64 ramdisk_image = get_ramdisk_image();
	u64 ramdisk_size = get_ramdisk_size();
	u64 area_size = ALIGN(ramdisk_size, PAGE_SIZE);
	u64 relocated_ramdisk;

	relocated_ramdisk = memblock_find_in_range(0, PFN_PHYS(max_pfn_mapped), area_size, PAGE_SIZE);
	if (!relocated_ramdisk)
		panic("Cannot find place for new RAMDISK of size %lld\n", (long long)ramdisk_size);

	memblock_reserve_or_die(relocated_ramdisk, area_size, "the moved initial RAM disk");
	initrd_start = (unsigned long)__va(relocated_ramdisk);
	initrd_end = initrd_start + ramdisk_size;
	printk(KERN_INFO "Allocated new RAMDISK: [mem %#010llx-%#010llx]\n",
	       (unsigned long long)relocated_ramdisk,
	       (unsigned long long)(relocated_ramdisk + ramdisk_size - 1));

	copy_from_early_mem((void *)initrd_start, ramdisk_image, ramdisk_size);

	printk(KERN_INFO "Move RAMDISK from [mem %#010llx-%#010llx] to [mem %#010llx-%#010llx]\n",
	       (unsigned long long)ramdisk_image, (unsigned long long)(ramdisk_image + ramdisk_size - 1),
	       (unsigned long long)relocated_ramdisk,
	       (unsigned long long)(relocated_ramdisk + ramdisk_size - 1));
}

static void __init reserve_initrd(void)
{
	u64 ramdisk_image = get_ramdisk_image();
	u64 ramdisk_size = get_ramdisk_size();
	u64 ramdisk_end = ALIGN(ramdisk_image + ramdisk_size, PAGE_SIZE);
	u64 mapped_size;

	if (!has_ramdisk())
		return;

	initrd_start = 0;

	mapped_size = memblock_mem_size(max_pfn_mapped);
	if (ramdisk_size >= (mapped_size >> 1))
		panic("initrd too large to handle, disabling initrd (%lld needed, %lld available)\n",
		      (long long)ramdisk_size, (long long)(mapped_size >> 1));

	printk(KERN_INFO "RAMDISK: [mem %#010llx-%#010llx]\n", (unsigned long long)ramdisk_image,
	       (unsigned long long)(ramdisk_end - 1));

	if (pfn_range_is_mapped(PFN_DOWN(ramdisk_image), PFN_DOWN(ramdisk_end))) {
		initrd_start = (unsigned long)__va(ramdisk_image);
		initrd_end = initrd_start + ramdisk_size;
		return;
	}

	relocate_initrd();
	memblock_free(ramdisk_image, ramdisk_end - ramdisk_image);
}

/* The first page belongs to the firmware; the legacy ROM area is no RAM. */
/* Each setup_data record (and the block an indirect one describes) stays the loader's. */
static void __init memblock_x86_reserve_range_setup_data(void)
{
	u64 pa_data = boot_params.hdr.setup_data;

	while (pa_data) {
		struct setup_data *data = (struct setup_data *)early_memremap(pa_data, sizeof(*data));
		u32 len, type;
		u64 next;

		if (!data)
			panic("setup_data at %#llx cannot be mapped\n", (unsigned long long)pa_data);
		len = data->len;
		type = data->type;
		next = data->next;
		early_memunmap(data, sizeof(*data));

		memblock_reserve_or_die(pa_data, sizeof(*data) + len, "setup_data");
		if (type == SETUP_INDIRECT && len >= sizeof(struct setup_indirect)) {
			struct setup_indirect ind;

			copy_from_early_mem(&ind, pa_data + sizeof(struct setup_data), sizeof(ind));
			if (ind.type != SETUP_INDIRECT)
				memblock_reserve_or_die(ind.addr, ind.len, "setup_data");
		}
		pa_data = next;
	}
}

static void __init trim_bios_range(void)
{
	e820__range_update(0, PAGE_SIZE, E820_TYPE_RAM, E820_TYPE_RESERVED);
	e820__range_remove(BIOS_BEGIN, BIOS_END - BIOS_BEGIN, E820_TYPE_RAM, true);
	e820__update_table(e820_table);
}

/* Low memory kept away from the allocator ("reservelow"). */
static unsigned long reserve_low = 64 * 1024;

static int __init parse_reservelow(char *p)
{
	unsigned long long size;

	if (!p)
		return -EINVAL;
	size = memparse(p, &p);
	if (size < 4096)
		size = 4096;
	if (size > 640 * 1024)
		size = 640 * 1024;
	reserve_low = (unsigned long)size;
	return 0;
}
early_param("reservelow", parse_reservelow);

static void __init trim_low_memory_range(void)
{
	memblock_reserve_or_die(0, ALIGN(reserve_low, PAGE_SIZE), "low memory");
}

static void __init reserve_brk(void)
{
	if (_brk_end > _brk_start)
		memblock_reserve_or_die(__pa_symbol(_brk_start), _brk_end - _brk_start, "the brk area");
	/* Closed: nothing may be taken from it from now on. */
	_brk_start = 0;
}

/* The width the processor reports; the memory model reaches no further than its own. */
static u8 __init cpu_phys_bits(void)
{
	unsigned int bits = 36;

	if (cpuid_eax(0x80000000) >= 0x80000008)
		bits = cpuid_eax(0x80000008) & 0xff ?: bits;
	return (u8)min(bits, (unsigned int)MAX_PHYSMEM_BITS);
}

/*
 * The image runs where it was loaded, and its early page tables are in the
 * brk area: RAM that ends before the brk area does is too little to boot.
 */
static void __init check_image_in_ram(void)
{
	u64 start = __pa_symbol(_text), end = __pa_symbol(__brk_limit);

	if (!e820__mapped_all(start, end, E820_TYPE_RAM))
		panic("The kernel image [mem %#010llx-%#010llx] is not all in RAM: too little memory\n",
		      (unsigned long long)start, (unsigned long long)(end - 1));
}

void __init setup_arch(char **cmdline_p)
{
	/* The image up to the end of the brk area, the firmware's page 0, the initial RAM disk. */
	memblock_reserve_or_die(__pa_symbol(_text), (unsigned long)__brk_limit - (unsigned long)_text,
				"the kernel image");
	memblock_reserve_or_die(0, PAGE_SIZE, "page 0");
	early_reserve_initrd();

	pr_info("Command line: %s\n", boot_command_line);
	if (boot_command_line_truncated)
		pr_warn("Command line longer than %d characters: the rest is ignored\n",
			COMMAND_LINE_SIZE - 1);
	boot_cpu_data.x86_phys_bits = cpu_phys_bits();
	idt_setup_early_traps();

	early_cpu_init();
	arch_init_ideal_nops();
	jump_label_init();
	early_ioremap_init();

	e820__memory_setup();
	parse_setup_data();
	check_image_in_ram();

	strlcpy(command_line, boot_command_line, COMMAND_LINE_SIZE);
	*cmdline_p = command_line;

	x86_configure_nx();
	parse_early_param();
	if (movable_node_enabled)
		memblock_set_bottom_up(true);
	x86_report_nx();

	memblock_x86_reserve_range_setup_data();

	e820__reserve_setup_data();
	e820__finish_early_params();

	trim_bios_range();

	max_pfn = e820__end_of_ram_pfn();
	max_possible_pfn = max_pfn;

	mtrr_bp_init();
	init_cache_modes();
	kernel_randomize_memory();

	/* Below 4 GiB the 32-bit zones end; above it everything is Normal. */
	if (max_pfn > (1UL << (32 - PAGE_SHIFT)))
		max_low_pfn = e820__end_of_low_ram_pfn();
	else
		max_low_pfn = max_pfn;
	high_memory = (char *)__va(max_pfn * PAGE_SIZE - 1) + 1;

	early_alloc_pgt_buf();
	reserve_brk();

	cleanup_highmap();

	/* Only the ISA range is mapped for sure until the direct map exists. */
	memblock_set_current_limit(ISA_END_ADDRESS);
	e820__memblock_setup();

	trim_low_memory_range();

	init_mem_mapping();
	idt_setup_early_pf();

	mmu_cr4_features = __read_cr4() & ~X86_CR4_PCIDE;
	memblock_set_current_limit((phys_addr_t)max_pfn_mapped << PAGE_SHIFT);

	setup_log_buf(1);

	reserve_initrd();

	initmem_init();

	memblock_find_dma_reserve();
	x86_init.paging.pagetable_init();
	map_vsyscall();
	/* The final tables are in place: early mappings go through the fixmap setter from now on. */
	early_ioremap_reset();

	init_cpu_to_node();

	/* The processors and interrupt controllers the firmware describes. */
	check_x2apic();
	acpi_boot_table_init();
	early_acpi_boot_init();
	acpi_boot_init();
	init_apic_mappings();
	io_apic_init_mappings();

	unwind_init();
}
