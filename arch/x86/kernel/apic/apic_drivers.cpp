/*
 * The local APIC drivers: the register primitives (memory-mapped and
 * x2APIC), the flat, physical flat, x2APIC and no-op driver records, the
 * per-CPU APIC identifiers, and the two walks that choose the driver.
 */
#include <vemro/printk.h>
#include <vemro/bug.h>
#include <vemro/smp.h>
#include <vemro/string.h>
#include <vemro/init.h>
#include <vemro/irqflags.h>
#include <vemro/delay.h>
#include <vemro/bitops.h>
#include <asm/apic.h>
#include <asm/fixmap.h>
#include <asm/msr.h>
#include <asm/hardirq.h>
#include <asm/cpufeature.h>
#include <asm/processor.h>
#include <asm/msr-index.h>
#include <asm/x86_init.h>

int apic_verbosity;
int x2apic_mode;
int x2apic_phys;
physid_mask_t phys_cpu_present_map;
DEFINE_PER_CPU(u16, x86_cpu_to_apicid) = BAD_APICID;
DEFINE_PER_CPU(u16, x86_bios_cpu_apicid) = BAD_APICID;
DEFINE_PER_CPU(u32, x86_cpu_to_logical_apicid);

static int __init apic_set_verbosity(char *arg)
{
	if (!arg)
		return -EINVAL;
	if (!strcmp(arg, "debug"))
		apic_verbosity = 2;
	else if (!strcmp(arg, "verbose"))
		apic_verbosity = 1;
	return 0;
}
early_param("apic", apic_set_verbosity);

static int __init setup_x2apic_phys(char *arg)
{
	x2apic_phys = 1;
	return 0;
}
early_param("x2apic_phys", setup_x2apic_phys);

/* Memory-mapped registers, at the fixed slot the APIC set-up maps uncached. */
u32 native_apic_mem_read(u32 reg)
{
	return *(volatile u32 *)(fix_to_virt(FIX_APIC_BASE) + reg);
}

void native_apic_mem_write(u32 reg, u32 v)
{
	*(volatile u32 *)(fix_to_virt(FIX_APIC_BASE) + reg) = v;
}

void native_apic_wait_icr_idle(void)
{
	while (apic_read(APIC_ICR) & APIC_ICR_BUSY)
		cpu_relax();
}

u32 native_safe_apic_wait_icr_idle(void)
{
	u32 send_status;
	int timeout = 0;

	do {
		send_status = apic_read(APIC_ICR) & APIC_ICR_BUSY;
		if (!send_status)
			break;
		inc_irq_stat(icr_read_retry_count);
		mdelay(1) /* at least the 100 us asked for */;
	} while (timeout++ < 1000);
	return send_status;
}

void native_apic_icr_write(u32 low, u32 id)
{
	unsigned long flags;

	/* The two halves must not be separated by an IPI sent from a handler. */
	local_irq_save(flags);
	apic_write(APIC_ICR2, id << 24);
	apic_write(APIC_ICR, low);
	local_irq_restore(flags);
}

u64 native_apic_icr_read(void)
{
	u32 icr1 = apic_read(APIC_ICR);
	u32 icr2 = apic_read(APIC_ICR2);

	return icr1 | ((u64)icr2 << 32);
}

/* x2APIC: register r is MSR 0x800 + (r >> 4). */
static u32 native_apic_msr_read(u32 reg)
{
	u64 msr;

	if (reg == APIC_DFR)
		return APIC_DFR_FLAT;
	rdmsrl(APIC_BASE_MSR + (reg >> 4), msr);
	return (u32)msr;
}

static void native_apic_msr_write(u32 reg, u32 v)
{
	if (reg == APIC_DFR || reg == APIC_ID || reg == APIC_LDR || reg == APIC_LVR)
		return;
	wrmsr(APIC_BASE_MSR + (reg >> 4), v, 0);
}

static void native_apic_msr_eoi_write(u32 reg, u32 v)
{
	wrmsr(APIC_BASE_MSR + (APIC_EOI >> 4), APIC_EOI_ACK, 0);
}

static void native_x2apic_icr_write(u32 low, u32 id)
{
	wrmsrl(APIC_BASE_MSR + (APIC_ICR >> 4), ((u64)id << 32) | low);
}

static u64 native_x2apic_icr_read(void)
{
	u64 val;

	rdmsrl(APIC_BASE_MSR + (APIC_ICR >> 4), val);
	return val;
}

static void native_x2apic_wait_icr_idle(void) {}

static u32 native_safe_x2apic_wait_icr_idle(void)
{
	return 0;
}

/* Shared slot functions. */
int default_cpu_present_to_apicid(int mps_cpu)
{
	if ((unsigned int)mps_cpu < nr_cpu_ids && cpu_present(mps_cpu))
		return (int)per_cpu(x86_bios_cpu_apicid, mps_cpu);
	return BAD_APICID;
}

int default_check_phys_apicid_present(int phys_apicid)
{
	return test_bit(phys_apicid, phys_cpu_present_map.mask);
}

int default_apic_id_valid(u32 apicid)
{
	return apicid < 255;
}

static int x2apic_id_valid(u32 apicid)
{
	return 1;
}

bool default_check_apicid_used(physid_mask_t *map, int apicid)
{
	return test_bit(apicid, map->mask);
}

void default_ioapic_phys_id_map(physid_mask_t *phys_map, physid_mask_t *retmap)
{
	*retmap = *phys_map;
}

void physid_set_mask_of_physid(int physid, physid_mask_t *map)
{
	memset(map, 0, sizeof(*map));
	__set_bit(physid, map->mask);
}

u32 apic_default_calc_apicid(unsigned int cpu)
{
	return per_cpu(x86_cpu_to_apicid, cpu);
}

u32 apic_flat_calc_apicid(unsigned int cpu)
{
	return 1U << cpu;
}

static u32 x2apic_cluster_calc_apicid(unsigned int cpu)
{
	return per_cpu(x86_cpu_to_logical_apicid, cpu);
}

void default_inquire_remote_apic(int apicid)
{
	/* The remote dump belongs to the CPU start-up code; nothing to print without it. */
}

static int flat_phys_pkg_id(int initial_apic_id, int index_msb)
{
	return initial_apic_id >> index_msb;
}

static u32 flat_get_apic_id(unsigned long x)
{
	return (u32)((x >> 24) & 0xFF);
}

static u32 set_apic_id(unsigned int id)
{
	return (id & 0xFF) << 24;
}

static u32 x2apic_get_apic_id(unsigned long id)
{
	return (u32)id;
}

static u32 x2apic_set_apic_id(unsigned int id)
{
	return id;
}

static int flat_apic_id_registered(void)
{
	return default_check_phys_apicid_present((int)flat_get_apic_id(apic_read(APIC_ID)));
}

static int x2apic_apic_id_registered(void)
{
	return 1;
}

/* Each of the first eight CPUs gets one bit of the logical identifier. */
static void flat_init_apic_ldr(void)
{
	unsigned long val;
	unsigned long num = smp_processor_id();
	unsigned long id = 1UL << num;

	apic_write(APIC_DFR, APIC_DFR_FLAT);
	val = apic_read(APIC_LDR) & ~APIC_LDR_MASK;
	val |= (id << 24) & APIC_LDR_MASK;
	apic_write(APIC_LDR, (u32)val);
}

static void empty_void(void) {}
static void empty_int(int) {}
static void empty_physid_maps(physid_mask_t *, physid_mask_t *) {}
static bool empty_check_apicid_used(physid_mask_t *, int) { return false; }
static void empty_apicid_to_cpu_present(int, physid_mask_t *) {}

static int flat_probe(void)
{
	return 1;
}

static int flat_acpi_madt_oem_check(char *oem_id, char *oem_table_id)
{
	return 1;
}

/* The firmware's flag for physical destination mode. */
static bool fadt_wants_physical(void)
{
	return acpi_fadt_apic_physical();
}

static int physflat_acpi_madt_oem_check(char *oem_id, char *oem_table_id)
{
	if (fadt_wants_physical()) {
		printk(KERN_DEBUG "system APIC only can use physical flat");
		return 1;
	}
	if (!strncmp(oem_id, "IBM", 3) && !strncmp(oem_table_id, "EXA", 3)) {
		printk(KERN_DEBUG "IBM Summit detected, will use apic physical");
		return 1;
	}
	return 0;
}

static int physflat_probe(void)
{
	return apic == &apic_physflat || cpumask_weight(cpu_possible_mask) > 8;
}

static bool x2apic_enabled_by_firmware(void)
{
	u64 msr;

	if (!boot_cpu_has(X86_FEATURE_X2APIC))
		return false;
	if (rdmsrl_safe(MSR_IA32_APICBASE, &msr))
		return false;
	return msr & X2APIC_ENABLE;
}

static bool x2apic_physical_wanted(void)
{
	if (x2apic_phys)
		return true;
	if (fadt_wants_physical()) {
		printk(KERN_DEBUG "System requires x2apic physical mode\n");
		return true;
	}
	return false;
}

static int x2apic_phys_acpi_madt_oem_check(char *oem_id, char *oem_table_id)
{
	return x2apic_enabled_by_firmware() && x2apic_physical_wanted();
}

static int x2apic_cluster_acpi_madt_oem_check(char *oem_id, char *oem_table_id)
{
	return x2apic_enabled_by_firmware();
}

/* This CPU's logical destination, for the cluster driver's interrupt messages. */
static void init_x2apic_ldr(void)
{
	this_cpu_var(x86_cpu_to_logical_apicid) = apic_read(APIC_LDR);
}

static int x2apic_phys_probe(void)
{
	if (x2apic_mode && x2apic_physical_wanted())
		return 1;
	return apic == &apic_x2apic_phys;
}

static int x2apic_cluster_probe(void)
{
	if (!x2apic_mode)
		return 0;
	init_x2apic_ldr();
	return 1;
}

static int noop_probe(void)
{
	return 0;
}

static u32 noop_get_apic_id(unsigned long x)
{
	return 0;
}

static int noop_apic_id_registered(void)
{
	return default_check_phys_apicid_present(0);
}

static int noop_phys_pkg_id(int, int)
{
	return 0;
}

static int noop_wakeup_secondary_cpu(int, unsigned long)
{
	return -1;
}

/* Used while the CPU has an APIC that was not switched off: something touched it too early. */
static void noop_check(void)
{
	static bool warned;

	if (boot_cpu_has(X86_FEATURE_APIC) && !disable_apic && !warned) {
		warned = true;
		WARN(1, "local APIC access through the no-op driver\n");
	}
}

static u32 noop_apic_read(u32 reg)
{
	noop_check();
	return 0;
}

static void noop_apic_write(u32 reg, u32 v)
{
	noop_check();
}

static void noop_eoi_write(u32 reg, u32 v)
{
	noop_check();
}

static void noop_send_IPI(int, int) {}
static void noop_send_IPI_mask(const struct cpumask *, int) {}
static u64 noop_icr_read(void)
{
	return 0;
}
static void noop_icr_write(u32, u32) {}
static u32 noop_safe_wait_icr_idle(void)
{
	return 0;
}

struct apic apic_noop = {
	.eoi_write = noop_eoi_write,
	.write = noop_apic_write,
	.read = noop_apic_read,
	.wait_icr_idle = empty_void,
	.safe_wait_icr_idle = noop_safe_wait_icr_idle,
	.send_IPI = noop_send_IPI,
	.send_IPI_mask = noop_send_IPI_mask,
	.send_IPI_mask_allbutself = noop_send_IPI_mask,
	.send_IPI_allbutself = empty_int,
	.send_IPI_all = empty_int,
	.send_IPI_self = empty_int,
	.dest_logical = APIC_DEST_LOGICAL,
	.irq_dest_mode = 1,
	.calc_dest_apicid = apic_flat_calc_apicid,
	.icr_read = noop_icr_read,
	.icr_write = noop_icr_write,
	.probe = noop_probe,
	.apic_id_valid = default_apic_id_valid,
	.apic_id_registered = noop_apic_id_registered,
	.check_apicid_used = default_check_apicid_used,
	.init_apic_ldr = empty_void,
	.ioapic_phys_id_map = default_ioapic_phys_id_map,
	.cpu_present_to_apicid = default_cpu_present_to_apicid,
	.apicid_to_cpu_present = physid_set_mask_of_physid,
	.check_phys_apicid_present = default_check_phys_apicid_present,
	.phys_pkg_id = noop_phys_pkg_id,
	.get_apic_id = noop_get_apic_id,
	.wakeup_secondary_cpu = noop_wakeup_secondary_cpu,
	.name = "noop",
};

#define APIC_IPI_OPS(name)                                                                  \
	.send_IPI = apic_send_IPI, .send_IPI_mask = apic_send_IPI_mask,                       \
	.send_IPI_mask_allbutself = apic_send_IPI_mask_allbutself,                          \
	.send_IPI_allbutself = apic_send_IPI_allbutself, .send_IPI_all = apic_send_IPI_all, \
	.send_IPI_self = apic_send_IPI_self

#define MEM_APIC_OPS                                                    \
	.eoi_write = native_apic_mem_write, .write = native_apic_mem_write, \
	.read = native_apic_mem_read, .wait_icr_idle = native_apic_wait_icr_idle, \
	.safe_wait_icr_idle = native_safe_apic_wait_icr_idle

#define X2APIC_OPS                                                          \
	.eoi_write = native_apic_msr_eoi_write, .write = native_apic_msr_write, \
	.read = native_apic_msr_read, .wait_icr_idle = native_x2apic_wait_icr_idle, \
	.safe_wait_icr_idle = native_safe_x2apic_wait_icr_idle

struct apic apic_flat = {
	MEM_APIC_OPS,
	APIC_IPI_OPS(flat),
	.dest_logical = APIC_DEST_LOGICAL,
	.irq_dest_mode = 1,
	.calc_dest_apicid = apic_flat_calc_apicid,
	.icr_read = native_apic_icr_read,
	.icr_write = native_apic_icr_write,
	.probe = flat_probe,
	.acpi_madt_oem_check = flat_acpi_madt_oem_check,
	.apic_id_valid = default_apic_id_valid,
	.apic_id_registered = flat_apic_id_registered,
	.check_apicid_used = empty_check_apicid_used,
	.init_apic_ldr = flat_init_apic_ldr,
	.ioapic_phys_id_map = empty_physid_maps,
	.setup_apic_routing = empty_void,
	.cpu_present_to_apicid = default_cpu_present_to_apicid,
	.apicid_to_cpu_present = empty_apicid_to_cpu_present,
	.check_phys_apicid_present = default_check_phys_apicid_present,
	.phys_pkg_id = flat_phys_pkg_id,
	.get_apic_id = flat_get_apic_id,
	.set_apic_id = set_apic_id,
	.inquire_remote_apic = default_inquire_remote_apic,
	.name = "flat",
};

struct apic apic_physflat = {
	MEM_APIC_OPS,
	APIC_IPI_OPS(physflat),
	.dest_logical = 0,
	.irq_dest_mode = 0,
	.calc_dest_apicid = apic_default_calc_apicid,
	.icr_read = native_apic_icr_read,
	.icr_write = native_apic_icr_write,
	.probe = physflat_probe,
	.acpi_madt_oem_check = physflat_acpi_madt_oem_check,
	.apic_id_valid = default_apic_id_valid,
	.apic_id_registered = flat_apic_id_registered,
	.check_apicid_used = empty_check_apicid_used,
	.init_apic_ldr = empty_void,
	.ioapic_phys_id_map = empty_physid_maps,
	.setup_apic_routing = empty_void,
	.cpu_present_to_apicid = default_cpu_present_to_apicid,
	.apicid_to_cpu_present = empty_apicid_to_cpu_present,
	.check_phys_apicid_present = default_check_phys_apicid_present,
	.phys_pkg_id = flat_phys_pkg_id,
	.get_apic_id = flat_get_apic_id,
	.set_apic_id = set_apic_id,
	.inquire_remote_apic = default_inquire_remote_apic,
	.name = "physical flat",
};

struct apic apic_x2apic_phys = {
	X2APIC_OPS,
	APIC_IPI_OPS(x2apic_phys),
	.dest_logical = 0,
	.irq_dest_mode = 0,
	.calc_dest_apicid = apic_default_calc_apicid,
	.icr_read = native_x2apic_icr_read,
	.icr_write = native_x2apic_icr_write,
	.probe = x2apic_phys_probe,
	.acpi_madt_oem_check = x2apic_phys_acpi_madt_oem_check,
	.apic_id_valid = x2apic_id_valid,
	.apic_id_registered = x2apic_apic_id_registered,
	.check_apicid_used = empty_check_apicid_used,
	.init_apic_ldr = empty_void,
	.ioapic_phys_id_map = empty_physid_maps,
	.setup_apic_routing = empty_void,
	.cpu_present_to_apicid = default_cpu_present_to_apicid,
	.apicid_to_cpu_present = empty_apicid_to_cpu_present,
	.check_phys_apicid_present = default_check_phys_apicid_present,
	.phys_pkg_id = flat_phys_pkg_id,
	.get_apic_id = x2apic_get_apic_id,
	.set_apic_id = x2apic_set_apic_id,
	.name = "physical x2apic",
};

struct apic apic_x2apic_cluster = {
	X2APIC_OPS,
	APIC_IPI_OPS(x2apic_cluster),
	.dest_logical = APIC_DEST_LOGICAL,
	.irq_dest_mode = 1,
	.calc_dest_apicid = x2apic_cluster_calc_apicid,
	.icr_read = native_x2apic_icr_read,
	.icr_write = native_x2apic_icr_write,
	.probe = x2apic_cluster_probe,
	.acpi_madt_oem_check = x2apic_cluster_acpi_madt_oem_check,
	.apic_id_valid = x2apic_id_valid,
	.apic_id_registered = x2apic_apic_id_registered,
	.check_apicid_used = empty_check_apicid_used,
	.init_apic_ldr = init_x2apic_ldr,
	.ioapic_phys_id_map = empty_physid_maps,
	.setup_apic_routing = empty_void,
	.cpu_present_to_apicid = default_cpu_present_to_apicid,
	.apicid_to_cpu_present = empty_apicid_to_cpu_present,
	.check_phys_apicid_present = default_check_phys_apicid_present,
	.phys_pkg_id = flat_phys_pkg_id,
	.get_apic_id = x2apic_get_apic_id,
	.set_apic_id = x2apic_set_apic_id,
	.name = "cluster x2apic",
};

struct apic *apic = &apic_flat;

/* The drivers probing may choose, in order of preference. */
static struct apic *const apic_drivers[] = {
	&apic_x2apic_phys,
	&apic_x2apic_cluster,
	&apic_physflat,
	&apic_flat,
};

int default_acpi_madt_oem_check(char *oem_id, char *oem_table_id)
{
	for (struct apic *drv : apic_drivers) {
		if (drv->acpi_madt_oem_check && drv->acpi_madt_oem_check(oem_id, oem_table_id)) {
			if (apic != drv) {
				apic = drv;
				pr_info("Setting APIC routing to %s.\n", apic->name);
			}
			return 1;
		}
	}
	return 0;
}

void default_setup_apic_routing(void)
{
	enable_IR_x2apic();
	for (struct apic *drv : apic_drivers) {
		if (drv->probe && drv->probe()) {
			if (apic != drv) {
				apic = drv;
				pr_info("Switched APIC routing to %s.\n", apic->name);
			}
			break;
		}
	}
	if (x86_platform.apic_post_init)
		x86_platform.apic_post_init();
}

void apic_set_eoi_write(void (*eoi_write)(u32 reg, u32 v))
{
	for (struct apic *drv : apic_drivers) {
		WARN(drv->eoi_write == eoi_write, "EOI function of %s already installed\n", drv->name);
		drv->native_eoi_write = drv->eoi_write;
		drv->eoi_write = eoi_write;
	}
}
