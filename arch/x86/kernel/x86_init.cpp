/*
 * The platform operation tables with their native defaults. Slots whose
 * default lives with a subsystem that is not part of the image yet stay
 * empty, and callers test them.
 */
#include <asm/x86_init.h>
#include <asm/hw_irq.h>
#include <asm/apic.h>
#include <asm/pgtable.h>
#include <asm/setup.h>
#include <asm/io.h>
#include <vemro/init.h>

void x86_init_noop(void) {}
void x86_init_uint_noop(unsigned int unused) {}
int iommu_init_noop(void) { return 0; }
bool bool_x86_init_noop(void) { return false; }

/* Legacy ISA ranges (the VGA hole and the BIOS) are never given a memory type. */
bool is_ISA_range(u64 start, u64 end)
{
	return start >= 0xa0000 && end <= 0x100000;
}

unsigned char default_get_nmi_reason(void)
{
	return inb(0x61);
}

u64 x86_default_get_root_pointer(void)
{
	return boot_params.acpi_rsdp_addr;
}

void x86_default_set_root_pointer(u64 addr)
{
	boot_params.acpi_rsdp_addr = addr;
}

struct x86_init_ops x86_init __initdata = {
	.resources = {
		.probe_roms = nullptr,
		.reserve_resources = nullptr,
		.memory_setup = e820__memory_setup_default,
	},
	.mpparse = {
		.mpc_record = x86_init_uint_noop,
		.setup_ioapic_ids = x86_init_noop,
	},
	.irqs = {
		.pre_vector_init = init_ISA_irqs,
		.intr_init = native_init_IRQ,
		.trap_init = x86_init_noop,
		.intr_mode_select = apic_intr_mode_select,
		.intr_mode_init = apic_intr_mode_init,
	},
	.oem = {
		.arch_setup = x86_init_noop,
	},
	.paging = {
		.pagetable_init = paging_init,
	},
	.timers = {
		.wallclock_init = x86_init_noop,
	},
	.iommu = {
		.iommu_init = iommu_init_noop,
	},
	.hyper = {
		.init_platform = x86_init_noop,
		.guest_late_init = x86_init_noop,
		.x2apic_available = bool_x86_init_noop,
		.init_mem_mapping = x86_init_noop,
		.init_after_bootmem = x86_init_noop,
	},
	.acpi = {
		.set_root_pointer = x86_default_set_root_pointer,
		.get_root_pointer = x86_default_get_root_pointer,
	},
};

static void iommu_shutdown_noop(void) {}
static void pin_vcpu_noop(int cpu) {}

struct x86_platform_ops x86_platform __ro_after_init = {
	.iommu_shutdown = iommu_shutdown_noop,
	.is_untracked_pat_range = is_ISA_range,
	.nmi_init = x86_init_noop,
	.get_nmi_reason = default_get_nmi_reason,
	.hyper = {
		.pin_vcpu = pin_vcpu_noop,
	},
};

struct x86_cpuinit_ops x86_cpuinit = {
	.early_percpu_clock_init = x86_init_noop,
};

/* Which legacy devices the platform has, by its sub-architecture. */
void __init x86_early_init_platform_quirks(void)
{
	x86_platform.legacy.i8042 = X86_LEGACY_I8042_EXPECTED_PRESENT;
	x86_platform.legacy.rtc = 1;
	x86_platform.legacy.warm_reset = 1;
	x86_platform.legacy.reserve_bios_regions = 0;
	x86_platform.legacy.devices.pnpbios = 1;

	switch (boot_params.hdr.hardware_subarch) {
	case X86_SUBARCH_PC:
		x86_platform.legacy.reserve_bios_regions = 1;
		break;
	case X86_SUBARCH_XEN:
		x86_platform.legacy.devices.pnpbios = 0;
		x86_platform.legacy.rtc = 0;
		break;
	case X86_SUBARCH_INTEL_MID:
	case X86_SUBARCH_CE4100:
		x86_platform.legacy.devices.pnpbios = 0;
		x86_platform.legacy.rtc = 0;
		x86_platform.legacy.i8042 = X86_LEGACY_I8042_PLATFORM_ABSENT;
		break;
	}
	if (x86_platform.set_legacy_features)
		x86_platform.set_legacy_features();
}
