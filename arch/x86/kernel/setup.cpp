/*
 * The architecture set-up: turns the boot parameters into the kernel's
 * view of the machine and hands the architecture's command line back.
 */
#include <vemro/init.h>
#include <vemro/kernel.h>
#include <vemro/printk.h>
#include <vemro/string.h>
#include <vemro/bug.h>
#include <asm/setup.h>
#include <asm/sections.h>
#include <asm/processor.h>
#include <asm/proto.h>
#include <asm/page_types.h>
#include <asm/early_ioremap.h>
#include <asm/e820/api.h>

struct cpuinfo_x86 boot_cpu_data;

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

void __init setup_arch(char **cmdline_p)
{
	pr_info("Command line: %s\n", boot_command_line);
	boot_cpu_data.x86_phys_bits = MAX_PHYSMEM_BITS;

	e820__memory_setup();
	parse_setup_data();

	strlcpy(command_line, boot_command_line, COMMAND_LINE_SIZE);
	*cmdline_p = command_line;

	x86_configure_nx();
	parse_early_param();
	x86_report_nx();
}
