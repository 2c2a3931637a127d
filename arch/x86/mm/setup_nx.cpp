/* Whether kernel page-table entries may carry the no-execute bit. */
#include <vemro/init.h>
#include <vemro/printk.h>
#include <vemro/errno.h>
#include <vemro/string.h>
#include <asm/pgtable_types.h>
#include <asm/processor.h>
#include <asm/proto.h>

static int disable_nx __initdata;

/* The CPU-feature words are not collected yet: ask the processor. */
static bool cpu_has_nx(void)
{
	if (cpuid_eax(0x80000000) < 0x80000001)
		return false;
	return (cpuid_edx(0x80000001) >> 20) & 1;
}

static int __init noexec_setup(char *str)
{
	if (!str)
		return -EINVAL;
	if (!strncmp(str, "on", 2))
		disable_nx = 0;
	else if (!strncmp(str, "off", 3))
		disable_nx = 1;
	x86_configure_nx();
	return 0;
}
early_param("noexec", noexec_setup);

void x86_configure_nx(void)
{
	if (cpu_has_nx() && !disable_nx)
		__supported_pte_mask |= _PAGE_NX;
	else
		__supported_pte_mask &= ~_PAGE_NX;
}

void __init x86_report_nx(void)
{
	if (!cpu_has_nx())
		pr_notice("Notice: NX (Execute Disable) protection missing in CPU!\n");
	else if (disable_nx)
		pr_info("NX (Execute Disable) protection: disabled by kernel command line option\n");
	else
		pr_info("NX (Execute Disable) protection: active\n");
}
