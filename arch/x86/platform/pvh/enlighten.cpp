/*
 * The C half of the PVH entry: turns the loader's start information into
 * a boot-parameters block for the 64-bit entry. It runs before the
 * uninitialised data is cleared, so everything it keeps is initialised data.
 */
#include <vemro/kernel.h>
#include <vemro/string.h>
#include <vemro/bug.h>
#include <vemro/xen/pvh.h>
#include <asm/e820/types.h>
#include <asm/processor.h>
#include <asm/page_types.h>
#include <asm/setup.h>
#include <asm/x86_init.h>
#include <uapi/asm/bootparam.h>

#define PVHDATA __section(".init.data")

struct hvm_start_info pvh_start_info PVHDATA;
unsigned int pvh_start_info_sz PVHDATA = sizeof(pvh_start_info);
struct boot_params pvh_bootparams PVHDATA __aligned(4096);

bool xen_pvh __section(".data");
enum xen_domain_type xen_domain_type __section(".data") = XEN_NATIVE;
u32 xen_start_flags __section(".data");

#define ISA_START_ADDRESS 0xa0000
#define ISA_END_ADDRESS 0x100000

/* The first hypervisor leaf that reads "XenVMMXenVMM" and reaches leaf 2. */
u32 xen_cpuid_base(void)
{
	for (u32 base = 0x40000000; base < 0x40010000; base += 0x100) {
		unsigned int eax, ebx, ecx, edx;
		cpuid(base, &eax, &ebx, &ecx, &edx);
		if (ebx == 0x566e6558 && ecx == 0x65584d4d && edx == 0x4d4d566e && eax >= base + 2)
			return base;
	}
	return 0;
}

/*
 * The hypervisor's raw debug console. Without a hypervisor there is no such
 * console and the text goes nowhere.
 */
void xen_raw_printk(const char *fmt, ...)
{
	if (!xen_domain())
		return;
	char buf[512];
	va_list ap;
	va_start(ap, fmt);
	vscnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
}

u64 pvh_get_root_pointer(void)
{
	return pvh_start_info.rsdp_paddr;
}

/*
 * The hypervisor-specific part: registering the hypercall page and the
 * hypervisor's EFI set-up come with the hypervisor support.
 */
void __init xen_pvh_init(struct boot_params *boot_params)
{
	xen_pvh = true;
	xen_domain_type = XEN_HVM_DOMAIN;
	xen_start_flags = pvh_start_info.flags;
}

static void __init init_pvh_bootparams(bool xen_guest)
{
	struct boot_params *bp = &pvh_bootparams;

	if (pvh_start_info.version >= 1 && pvh_start_info.memmap_entries) {
		const struct hvm_memmap_table_entry *ep =
			(const struct hvm_memmap_table_entry *)__va(pvh_start_info.memmap_paddr);
		/* The block has room for 128 entries: a longer map is cut there. */
		u32 n = min<u32>(pvh_start_info.memmap_entries, E820_MAX_ENTRIES_ZEROPAGE);
		for (u32 i = 0; i < n; i++) {
			bp->e820_table[i].addr = ep[i].addr;
			bp->e820_table[i].size = ep[i].size;
			bp->e820_table[i].type = ep[i].type;
		}
		bp->e820_entries = (u8)n;
	} else {
		/* Reading the map from the hypervisor comes with the hypervisor support. */
		xen_raw_printk("Warning: Could not find memory map\n");
		BUG();
	}

	if (bp->e820_entries < E820_MAX_ENTRIES_ZEROPAGE - 1) {
		struct boot_e820_entry *e = &bp->e820_table[bp->e820_entries++];
		e->addr = ISA_START_ADDRESS;
		e->size = ISA_END_ADDRESS - ISA_START_ADDRESS;
		e->type = E820_TYPE_RESERVED;
	} else {
		xen_raw_printk("Warning: Can fit ISA range into e820\n");
	}

	/* Addresses above 4 GiB keep their high halves in the extended fields. */
	bp->hdr.cmd_line_ptr = (u32)pvh_start_info.cmdline_paddr;
	bp->ext_cmd_line_ptr = (u32)(pvh_start_info.cmdline_paddr >> 32);
	if (pvh_start_info.nr_modules) {
		const struct hvm_modlist_entry *mod =
			(const struct hvm_modlist_entry *)__va(pvh_start_info.modlist_paddr);
		bp->hdr.ramdisk_image = (u32)mod->paddr;
		bp->ext_ramdisk_image = (u32)(mod->paddr >> 32);
		bp->hdr.ramdisk_size = (u32)mod->size;
		bp->ext_ramdisk_size = (u32)(mod->size >> 32);
	}

	bp->hdr.version = 0x020c;
	bp->hdr.type_of_loader = xen_guest ? 0x90 : 0xb0;
	x86_init.acpi.get_root_pointer = pvh_get_root_pointer;
}

extern "C" void __init xen_prepare_pvh(void)
{
	bool xen_guest = xen_cpuid_base() != 0;

	if (pvh_start_info.magic != XEN_HVM_START_MAGIC_VALUE) {
		xen_raw_printk("Error: Unexpected magic value (0x%08x)\n", pvh_start_info.magic);
		BUG();
	}
	memset(&pvh_bootparams, 0, sizeof(pvh_bootparams));
	if (xen_guest)
		xen_pvh_init(&pvh_bootparams);
	init_pvh_bootparams(xen_guest);
}
