/*
 * The local APIC: where its registers are, how interrupts reach the CPU
 * (8259 alone, virtual wire through LINT0, or symmetric I/O through the
 * I/O APICs), the per-CPU programming of the task priority, spurious
 * vector, LINT0/LINT1 and error vector, the tear-down paths and the
 * spurious and error interrupt handlers.
 */
#include <vemro/types.h>
#include <vemro/kernel.h>
#include <vemro/printk.h>
#include <vemro/string.h>
#include <vemro/errno.h>
#include <vemro/init.h>
#include <vemro/bug.h>
#include <vemro/smp.h>
#include <vemro/irqflags.h>
#include <vemro/hardirq.h>
#include <vemro/atomic.h>
#include <vemro/cpumask.h>
#include <asm/apic.h>
#include <vemro/kstrtox.h>
#include <asm/fixmap.h>
#include <asm/hardirq.h>
#include <asm/hw_irq.h>
#include <asm/io_apic.h>
#include <asm/mpspec.h>
#include <asm/msr.h>
#include <asm/msr-index.h>
#include <asm/cpufeature.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/x86_init.h>
#include <asm/i8259.h>
#include <asm/smp.h>

int disable_apic;
unsigned long apic_phys;
u32 boot_cpu_physical_apicid = 0xFFFFFFFFu;
u8 boot_cpu_apic_version;
enum apic_intr_mode_id apic_intr_mode;
/* Who takes the external NMI on LINT1: 0 the boot CPU, 1 every CPU, 2 nobody. */
static int apic_extnmi;
int pic_mode;

static struct {
	int active;
} apic_pm_state;

static atomic_t eilvt_offsets[APIC_EILVT_NR_MAX];

static int __init parse_lapic_off(char *arg)
{
	disable_apic = 1;
	setup_clear_cpu_cap(X86_FEATURE_APIC);
	return 0;
}
early_param("nolapic", parse_lapic_off);

static int __init parse_disableapic(char *arg)
{
	return parse_lapic_off(arg);
}
early_param("disableapic", parse_disableapic);

static int __init apic_set_extnmi(char *arg)
{
	if (!arg)
		return -EINVAL;
	if (!strncmp("all", arg, 3))
		apic_extnmi = APIC_EXTNMI_ALL;
	else if (!strncmp("none", arg, 4))
		apic_extnmi = APIC_EXTNMI_NONE;
	else if (!strncmp("bsp", arg, 3))
		apic_extnmi = APIC_EXTNMI_BSP;
	else {
		pr_warn("Unknown external NMI delivery mode `%s' ignored\n", arg);
		return -EINVAL;
	}
	return 0;
}
early_param("apic_extnmi", apic_set_extnmi);

static int __init parse_lapic(char *arg)
{
	if (arg && !strncmp(arg, "notscdeadline", 13))
		setup_clear_cpu_cap(X86_FEATURE_TSC_DEADLINE_TIMER);
	return 0;
}
early_param("lapic", parse_lapic);

int lapic_get_maxlvt(void)
{
	return (int)GET_APIC_MAXLVT(apic_read(APIC_LVR));
}

/* ---- where the registers are ---- */

void __init register_lapic_address(unsigned long address)
{
	mp_lapic_addr = address;
	if (!x2apic_mode) {
		set_fixmap_nocache(FIX_APIC_BASE, address);
		apic_phys = address;
		apic_printk(APIC_VERBOSE, "mapped APIC to %16lx (%16lx)\n", (unsigned long)fix_to_virt(FIX_APIC_BASE),
			    address);
	}
	if (boot_cpu_physical_apicid == 0xFFFFFFFFu) {
		boot_cpu_physical_apicid = read_apic_id();
		boot_cpu_apic_version = (u8)GET_APIC_VERSION(apic_read(APIC_LVR));
	}
}

void __init init_apic_mappings(void)
{
	unsigned int new_apicid;

	if (x2apic_mode) {
		boot_cpu_physical_apicid = read_apic_id();
		return;
	}
	if (!smp_found_config) {
		if (!boot_cpu_has(X86_FEATURE_APIC)) {
			disable_apic = 1;
			pr_info("No local APIC present\n");
			pr_info("APIC: disable apic facility\n");
			pr_info("APIC: switched to apic NOOP\n");
			apic = &apic_noop;
			return;
		}
		mp_lapic_addr = APIC_DEFAULT_PHYS_BASE;
	}
	if (!acpi_lapic && !smp_found_config)
		register_lapic_address(mp_lapic_addr);
	else if (!apic_phys)
		register_lapic_address(mp_lapic_addr);

	new_apicid = read_apic_id();
	if (boot_cpu_physical_apicid != new_apicid) {
		boot_cpu_physical_apicid = new_apicid;
		boot_cpu_apic_version = (u8)GET_APIC_VERSION(apic_read(APIC_LVR));
	}
}

/* ---- the interrupt mode ---- */

static enum apic_intr_mode_id __init __apic_intr_mode_select(void)
{
	if (disable_apic) {
		pr_info("APIC disabled via kernel command line\n");
		return APIC_PIC;
	}
	if (!boot_cpu_has(X86_FEATURE_APIC)) {
		disable_apic = 1;
		pr_info("APIC disabled by BIOS\n");
		return APIC_PIC;
	}
	if (!smp_found_config) {
		disable_ioapic_support();
		if (!acpi_lapic) {
			pr_info("APIC: ACPI MADT or MP tables are not detected\n");
			return APIC_VIRTUAL_WIRE_NO_CONFIG;
		}
		return APIC_VIRTUAL_WIRE;
	}
	if (read_apic_id() != boot_cpu_physical_apicid) {
		panic("Boot APIC ID in local APIC unexpected (%d vs %d)", read_apic_id(), boot_cpu_physical_apicid);
	}
	return APIC_SYMMETRIC_IO;
}

void __init apic_intr_mode_select(void)
{
	apic_intr_mode = __apic_intr_mode_select();
}

void __init apic_intr_mode_init(void)
{
	switch (apic_intr_mode) {
	case APIC_PIC:
		pr_info("APIC: Keep in PIC mode(8259)\n");
		return;
	case APIC_VIRTUAL_WIRE:
		pr_info("APIC: Switch to virtual wire mode setup\n");
		default_setup_apic_routing();
		break;
	case APIC_VIRTUAL_WIRE_NO_CONFIG:
		pr_info("APIC: Switch to virtual wire mode setup with no configuration\n");
		default_setup_apic_routing();
		apic_write(APIC_ID, apic->set_apic_id(boot_cpu_physical_apicid));
		physid_set_mask_of_physid((int)boot_cpu_physical_apicid, &phys_cpu_present_map);
		break;
	case APIC_SYMMETRIC_IO:
		pr_info("APIC: Switch to symmetric I/O mode setup\n");
		default_setup_apic_routing();
		break;
	case APIC_SYMMETRIC_IO_NO_ROUTING:
		pr_info("APIC: Switch to symmetric I/O mode setup in no SMP routine\n");
		break;
	}
	setup_local_APIC();
	enable_IO_APIC();
	lapic_setup_esr();
	apic_pm_state.active = 1;
	/* Interrupt remapping is not available: there is no fault reporting to enable. */
	setup_IO_APIC();
}

/* ---- per-CPU programming ---- */

void clear_local_APIC(void)
{
	int maxlvt;
	u32 v;

	if (!x2apic_mode && !apic_phys)
		return;
	maxlvt = lapic_get_maxlvt();
	/* Masking an entry whose vector is 0 can itself raise an APIC error. */
	if (maxlvt >= 3)
		apic_write(APIC_LVTERR, ERROR_APIC_VECTOR | APIC_LVT_MASKED);
	v = apic_read(APIC_LVTT);
	apic_write(APIC_LVTT, v | APIC_LVT_MASKED);
	v = apic_read(APIC_LVT0);
	apic_write(APIC_LVT0, v | APIC_LVT_MASKED);
	v = apic_read(APIC_LVT1);
	apic_write(APIC_LVT1, v | APIC_LVT_MASKED);
	if (maxlvt >= 4) {
		v = apic_read(APIC_LVTPC);
		apic_write(APIC_LVTPC, v | APIC_LVT_MASKED);
	}
	if (maxlvt >= 5) {
		v = apic_read(APIC_LVTTHMR);
		apic_write(APIC_LVTTHMR, v | APIC_LVT_MASKED);
	}
	if (maxlvt >= 6) {
		v = apic_read(APIC_LVTCMCI);
		if (!(v & APIC_LVT_MASKED))
			apic_write(APIC_LVTCMCI, v | APIC_LVT_MASKED);
	}
	apic_write(APIC_LVTT, APIC_LVT_MASKED);
	apic_write(APIC_LVT0, APIC_LVT_MASKED);
	apic_write(APIC_LVT1, APIC_LVT_MASKED);
	if (maxlvt >= 3)
		apic_write(APIC_LVTERR, APIC_LVT_MASKED);
	if (maxlvt >= 4)
		apic_write(APIC_LVTPC, APIC_LVT_MASKED);
	if (maxlvt > 3) {
		apic_write(APIC_ESR, 0);
		(void)apic_read(APIC_ESR);
	}
}

void apic_soft_disable(void)
{
	clear_local_APIC();
	apic_write(APIC_SPIV, apic_read(APIC_SPIV) & ~APIC_SPIV_APIC_ENABLED);
}

void disable_local_APIC(void)
{
	if (!x2apic_mode && !apic_phys)
		return;
	apic_soft_disable();
}

void lapic_shutdown(void)
{
	unsigned long flags;

	if (!boot_cpu_has(X86_FEATURE_APIC) && (!smp_found_config || disable_apic))
		return;
	local_irq_save(flags);
	disable_local_APIC();
	local_irq_restore(flags);
}

void __init init_bsp_APIC(void)
{
	u32 value;

	/* With a firmware configuration the mode set-up programs the APIC. */
	if (smp_found_config || !boot_cpu_has(X86_FEATURE_APIC))
		return;
	clear_local_APIC();
	value = apic_read(APIC_SPIV);
	value &= ~APIC_VECTOR_MASK;
	value |= APIC_SPIV_APIC_ENABLED | APIC_SPIV_FOCUS_DISABLED | SPURIOUS_APIC_VECTOR;
	apic_write(APIC_SPIV, value);
	/* Virtual wire: the 8259's output reaches the CPU through LINT0. */
	apic_write(APIC_LVT0, APIC_DM_EXTINT);
	value = APIC_DM_NMI;
	if (apic_extnmi == APIC_EXTNMI_NONE)
		value |= APIC_LVT_MASKED;
	apic_write(APIC_LVT1, value);
}

/*
 * One pass over the request and in-service registers: ends every interrupt
 * a previous kernel or the firmware left in service. Another pass is due
 * while anything is in service or requested.
 */
static bool apic_drain_pass(u32 *isr, u32 *irr)
{
	bool in_service = false, requested = false;

	for (int i = 0; i < APIC_IR_REGS; i++) {
		isr[i] = apic_read(APIC_ISR + (u32)i * 0x10);
		irr[i] = apic_read(APIC_IRR + (u32)i * 0x10);
		in_service |= isr[i] != 0;
		requested |= irr[i] != 0;
	}
	for (int i = 0; i < APIC_IR_REGS; i++)
		for (u32 bits = isr[i]; bits; bits &= bits - 1)
			apic_eoi();
	return in_service || requested;
}

static void apic_pending_intr_clear(void)
{
	alignas(8) u32 isr[APIC_IR_REGS], irr[APIC_IR_REGS];

	for (int pass = 0; pass < 512; pass++)
		if (!apic_drain_pass(isr, irr))
			return;
	pr_warn("APIC: Stale IRR: %256pb ISR: %256pb\n", irr, isr);
}

void setup_local_APIC(void)
{
	int cpu = (int)smp_processor_id();
	u32 value;

	if (disable_apic) {
		disable_ioapic_support();
		return;
	}
	/* A previous kernel may have left it enabled. */
	apic_write(APIC_SPIV, apic_read(APIC_SPIV) & ~APIC_SPIV_APIC_ENABLED);
	BUG_ON(!apic->apic_id_registered());
	apic->init_apic_ldr();
	/* Accept every vector but the exceptions. */
	value = apic_read(APIC_TASKPRI);
	value &= ~APIC_TPRI_MASK;
	value |= 0x10;
	apic_write(APIC_TASKPRI, value);
	apic_pending_intr_clear();

	value = apic_read(APIC_SPIV);
	value &= ~APIC_VECTOR_MASK;
	value |= APIC_SPIV_APIC_ENABLED | SPURIOUS_APIC_VECTOR;
	apic_write(APIC_SPIV, value);

	/* The boot CPU keeps the virtual wire the firmware left it; the others never take ExtINT. */
	value = apic_read(APIC_LVT0) & APIC_LVT_MASKED;
	if (!cpu && (pic_mode || !value || skip_ioapic_setup)) {
		value = APIC_DM_EXTINT;
		apic_printk(APIC_VERBOSE, "enabled ExtINT on CPU#%d\n", cpu);
	} else {
		value = APIC_DM_EXTINT | APIC_LVT_MASKED;
		apic_printk(APIC_VERBOSE, "masked ExtINT on CPU#%d\n", cpu);
	}
	apic_write(APIC_LVT0, value);

	if ((!cpu && apic_extnmi != APIC_EXTNMI_NONE) || apic_extnmi == APIC_EXTNMI_ALL)
		value = APIC_DM_NMI;
	else
		value = APIC_DM_NMI | APIC_LVT_MASKED;
	apic_write(APIC_LVT1, value);
}

void lapic_setup_esr(void)
{
	u32 oldvalue, value, maxlvt;

	if (apic->disable_esr) {
		pr_info("Leaving ESR disabled.\n");
		return;
	}
	maxlvt = (u32)lapic_get_maxlvt();
	/* Parts with more than three entries need a write before each read. */
	if (maxlvt > 3)
		apic_write(APIC_ESR, 0);
	oldvalue = apic_read(APIC_ESR);
	apic_write(APIC_LVTERR, ERROR_APIC_VECTOR);
	if (maxlvt > 3)
		apic_write(APIC_ESR, 0);
	value = apic_read(APIC_ESR);
	if (value != oldvalue)
		apic_printk(APIC_VERBOSE, "ESR value before enabling vector: 0x%08x  after: 0x%08x\n", oldvalue,
			    value);
}

void apic_ap_setup(void)
{
	setup_local_APIC();
	lapic_setup_esr();
	apic_pm_state.active = 1;
}

void disconnect_bsp_APIC(int virt_wire_setup)
{
	u32 value;

	value = apic_read(APIC_SPIV);
	value &= ~APIC_VECTOR_MASK;
	value |= APIC_SPIV_APIC_ENABLED | 0xf;
	apic_write(APIC_SPIV, value);

	if (!virt_wire_setup) {
		value = apic_read(APIC_LVT0);
		value &= ~(APIC_MODE_MASK | APIC_SEND_PENDING | APIC_INPUT_POLARITY | APIC_LVT_REMOTE_IRR |
			   APIC_LVT_LEVEL_TRIGGER | APIC_LVT_MASKED);
		value |= APIC_LVT_REMOTE_IRR | APIC_SEND_PENDING | APIC_DM_EXTINT;
		apic_write(APIC_LVT0, value);
	} else {
		/* The I/O APIC carries the virtual wire. */
		apic_write(APIC_LVT0, APIC_LVT_MASKED);
	}
	value = apic_read(APIC_LVT1);
	value &= ~(APIC_MODE_MASK | APIC_SEND_PENDING | APIC_INPUT_POLARITY | APIC_LVT_REMOTE_IRR |
		   APIC_LVT_LEVEL_TRIGGER | APIC_LVT_MASKED);
	value |= APIC_LVT_REMOTE_IRR | APIC_SEND_PENDING | APIC_DM_NMI;
	apic_write(APIC_LVT1, value);
}

void __init sync_Arb_IDs(void)
{
	/* Unsupported on P4 and later, and never needed on AMD or Hygon. */
	if (GET_APIC_VERSION(apic_read(APIC_LVR)) >= 0x14 || boot_cpu_data.x86_vendor == X86_VENDOR_AMD ||
	    boot_cpu_data.x86_vendor == X86_VENDOR_HYGON)
		return;
	apic_wait_icr_idle();
	apic_printk(APIC_DEBUG, "Synchronizing Arb IDs.\n");
	apic_write(APIC_ICR, APIC_DEST_ALLINC | APIC_INT_LEVELTRIG | APIC_DM_INIT);
}

/* ---- AMD extended LVT entries ---- */

static bool eilvt_entry_is_changeable(unsigned int old, unsigned int new_val)
{
	return (old & APIC_EILVT_MASKED) || new_val == APIC_EILVT_MASKED ||
	       ((new_val & ~APIC_EILVT_MASKED) == old);
}

static unsigned int reserve_eilvt_offset(int offset, unsigned int new_val)
{
	unsigned int rsvd, vector;

	if (offset >= APIC_EILVT_NR_MAX)
		return ~0u;
	rsvd = (unsigned int)atomic_read(&eilvt_offsets[offset]);
	for (;;) {
		unsigned int seen;

		vector = rsvd & ~APIC_EILVT_MASKED;
		if (vector && !eilvt_entry_is_changeable(vector, new_val))
			break;
		seen = (unsigned int)atomic_cmpxchg(&eilvt_offsets[offset], (int)rsvd, (int)new_val);
		if (seen == rsvd)
			break;
		rsvd = seen;
	}

	rsvd = new_val & ~APIC_EILVT_MASKED;
	if (rsvd && rsvd != vector)
		pr_info("LVT offset %d assigned for vector 0x%02x\n", offset, rsvd);
	return new_val;
}

int setup_APIC_eilvt(u8 offset, u8 vector, u8 msg_type, u8 mask)
{
	unsigned long reg = APIC_EILVTn(offset);
	unsigned int new_val, old, reserved;

	new_val = ((unsigned int)mask << 16) | ((unsigned int)msg_type << 8) | vector;
	old = apic_read((u32)reg);
	reserved = reserve_eilvt_offset(offset, new_val);
	if (reserved != new_val) {
		pr_err("[Firmware Bug]: cpu %d, try to use APIC%lX (LVT offset %d) for vector 0x%x, but the register is already in use for vector 0x%x on another cpu\n",
		       smp_processor_id(), reg, offset, new_val, reserved);
		return -EINVAL;
	}
	if (!eilvt_entry_is_changeable(old, new_val)) {
		pr_err("[Firmware Bug]: cpu %d, try to use APIC%lX (LVT offset %d) for vector 0x%x, but the register is already in use for vector 0x%x on this cpu\n",
		       smp_processor_id(), reg, offset, new_val, old);
		return -EBUSY;
	}
	apic_write((u32)reg, new_val);
	return 0;
}

/* ---- the spurious and error vectors ---- */

__visible void smp_spurious_interrupt(struct pt_regs *regs)
{
	u8 vector = (u8)~regs->orig_ax;
	u32 v;

	irq_enter();
	inc_irq_stat(irq_spurious_count);
	/* The APIC's own spurious vector is never acknowledged. */
	if (vector == SPURIOUS_APIC_VECTOR) {
		pr_info("Spurious APIC interrupt (vector 0xFF) on CPU#%d, should never happen.\n",
			smp_processor_id());
		goto out;
	}
	v = apic_read(APIC_ISR + ((vector & ~0x1f) >> 1));
	if (v & (1u << (vector & 0x1f))) {
		pr_info("Spurious interrupt (vector 0x%02x) on CPU#%d. Acked\n", vector, smp_processor_id());
		ack_APIC_irq();
	} else {
		pr_info("Spurious interrupt (vector 0x%02x) on CPU#%d. Not pending!\n", vector, smp_processor_id());
	}
out:
	irq_exit();
}

static const char *const error_interrupt_reason[] = {
	"Send CS error",	  "Receive CS error",	   "Send accept error",	  "Receive accept error",
	"Redirectable IPI",	  "Send illegal vector",   "Received illegal vector", "Illegal register address",
};

__visible void smp_error_interrupt(struct pt_regs *regs)
{
	u32 v;

	irq_enter();
	if (lapic_get_maxlvt() > 3)
		apic_write(APIC_ESR, 0);
	v = apic_read(APIC_ESR);
	ack_APIC_irq();
	atomic_inc(&irq_err_count);
	apic_printk(APIC_DEBUG, KERN_DEBUG "APIC error on CPU%d: %02x", smp_processor_id(), v);
	if (apic_verbosity >= APIC_DEBUG) {
		for (unsigned int i = 0; i < 8; i++)
			if (v & (1u << i))
				pr_cont(" : %s", error_interrupt_reason[i]);
		pr_cont("\n");
	}
	irq_exit();
}

/* ---- x2APIC mode ---- */

enum { X2APIC_OFF, X2APIC_ON, X2APIC_DISABLED };
static int x2apic_state;

bool apic_is_x2apic_enabled(void)
{
	u64 msr;

	if (rdmsrl_safe(MSR_IA32_APICBASE, &msr))
		return false;
	return msr & X2APIC_ENABLE;
}

static void __x2apic_disable(void)
{
	static bool printed;
	u64 msr;

	if (!boot_cpu_has(X86_FEATURE_APIC))
		return;
	rdmsrl(MSR_IA32_APICBASE, msr);
	if (!(msr & X2APIC_ENABLE))
		return;
	/* No direct step from x2APIC to xAPIC: through fully off. */
	wrmsrl(MSR_IA32_APICBASE, msr & ~(X2APIC_ENABLE | XAPIC_ENABLE));
	wrmsrl(MSR_IA32_APICBASE, msr & ~X2APIC_ENABLE);
	if (!printed) {
		printed = true;
		pr_info("x2apic disabled\n");
	}
}

static void __x2apic_enable(void)
{
	static bool printed;
	u64 msr;

	rdmsrl(MSR_IA32_APICBASE, msr);
	if (msr & X2APIC_ENABLE)
		return;
	wrmsrl(MSR_IA32_APICBASE, msr | X2APIC_ENABLE);
	if (!printed) {
		printed = true;
		pr_info("x2apic enabled\n");
	}
}

static int __init setup_nox2apic(char *str)
{
	if (apic_is_x2apic_enabled()) {
		u64 apicid;

		rdmsrl(APIC_BASE_MSR + (APIC_ID >> 4), apicid);

		if (apicid >= 255) {
			pr_warn("Apicid: %08x, cannot enforce nox2apic\n", (u32)apicid);
			return 0;
		}
		pr_warn("x2apic already enabled.\n");
		__x2apic_disable();
	}
	setup_clear_cpu_cap(X86_FEATURE_X2APIC);
	x2apic_state = X2APIC_DISABLED;
	x2apic_mode = 0;
	return 0;
}
early_param("nox2apic", setup_nox2apic);

void x2apic_setup(void)
{
	/* Undo an x2APIC mode the firmware left on a CPU that is not to use it. */
	if (x2apic_state != X2APIC_ON) {
		__x2apic_disable();
		return;
	}
	__x2apic_enable();
}

static void __init x2apic_disable(void)
{
	u32 x2apic_id;

	if (x2apic_state == X2APIC_DISABLED)
		return;
	if (x2apic_state == X2APIC_ON) {
		x2apic_id = read_apic_id();
		if (x2apic_id >= 255)
			panic("Cannot disable x2apic, id: %08x\n", x2apic_id);
		__x2apic_disable();
		register_lapic_address(mp_lapic_addr);
	}
	x2apic_state = X2APIC_DISABLED;
	x2apic_mode = 0;
}

static void __init x2apic_enable(void)
{
	if (x2apic_state != X2APIC_OFF)
		return;
	x2apic_mode = 1;
	x2apic_state = X2APIC_ON;
	__x2apic_enable();
}

static void __init try_to_enable_x2apic(int remap_mode)
{
	if (x2apic_state == X2APIC_DISABLED)
		return;
	if (remap_mode != IRQ_REMAP_X2APIC_MODE) {
		/* Without remapping, x2APIC needs identifiers below 256 and a hypervisor that allows it. */
		if (max_physical_apicid > 255 || !x86_init.hyper.x2apic_available()) {
			pr_info("x2apic: IRQ remapping doesn't support X2APIC mode\n");
			x2apic_disable();
			return;
		}
		/* I/O APICs and MSIs reach every CPU only in physical mode then. */
		x2apic_phys = 1;
	}
	x2apic_enable();
}

void __init check_x2apic(void)
{
	if (boot_cpu_has(X86_FEATURE_X2APIC) && apic_is_x2apic_enabled()) {
		pr_info("x2apic: enabled by BIOS, switching to x2apic ops\n");
		x2apic_mode = 1;
		x2apic_state = X2APIC_ON;
	} else if (!boot_cpu_has(X86_FEATURE_X2APIC)) {
		x2apic_state = X2APIC_DISABLED;
	}
}

void __init enable_IR_x2apic(void)
{
	unsigned long flags;
	int ret, ir_stat;

	if (skip_ioapic_setup) {
		pr_info("Not enabling interrupt remapping due to skipped IO-APIC setup\n");
		return;
	}
	/* No remapping unit exists here: preparation always fails. */
	ir_stat = -ENODEV;
	if (ir_stat < 0 && !boot_cpu_has(X86_FEATURE_X2APIC))
		return;
	ret = save_ioapic_entries();
	if (ret) {
		pr_info("Saving IO-APIC state failed: %d\n", ret);
		return;
	}
	local_irq_save(flags);
	legacy_pic->mask_all();
	mask_ioapic_entries();
	try_to_enable_x2apic(ir_stat);
	if (ir_stat < 0)
		restore_ioapic_entries();
	legacy_pic->restore_mask();
	local_irq_restore(flags);
}

/* ---- the processors the firmware lists ---- */

/* CPU number to APIC identifier, -1 for a number not given yet. */
static struct apicid_map {
	int id[NR_CPUS];
	constexpr apicid_map() : id()
	{
		for (int &x : id)
			x = -1;
	}
} cpuid_to_apicid_map;
#define cpuid_to_apicid cpuid_to_apicid_map.id
/* The identifiers the firmware gave, until the per-CPU areas exist. */
u16 x86_cpu_to_apicid_early[NR_CPUS];
static int nr_logical_cpuids = 1;
unsigned int max_physical_apicid;
static unsigned int disabled_cpu_apicid __ro_after_init = BAD_APICID;

static int __init apic_set_disabled_cpu_apicid(char *arg)
{
	if (!arg || !get_option(&arg, (int *)&disabled_cpu_apicid))
		return -EINVAL;
	return 0;
}
early_param("disable_cpu_apicid", apic_set_disabled_cpu_apicid);

/* A CPU number that stays with its APIC identifier when the processor goes and comes back. */
static int allocate_logical_cpuid(int apicid)
{
	int i;

	for (i = 0; i < nr_logical_cpuids; i++)
		if (cpuid_to_apicid[i] == apicid)
			return i;
	if (nr_logical_cpuids >= (int)nr_cpu_ids) {
		WARN_ONCE(1, "APIC: NR_CPUS/possible_cpus limit of %u reached. Processor %d/0x%x and the rest are ignored.\n",
			  nr_cpu_ids, nr_logical_cpuids, apicid);
		return -EINVAL;
	}
	cpuid_to_apicid[nr_logical_cpuids] = apicid;
	return nr_logical_cpuids++;
}

int generic_processor_info(int apicid, int version)
{
	int cpu, max = (int)nr_cpu_ids;
	bool boot_cpu_detected = test_bit(boot_cpu_physical_apicid, phys_cpu_present_map.mask);

	/* The boot CPU's own identifier cannot be turned away. */
	if (disabled_cpu_apicid != BAD_APICID && disabled_cpu_apicid != read_apic_id() &&
	    disabled_cpu_apicid == (unsigned int)apicid) {
		int thiscpu = (int)(num_processors + disabled_cpus);

		pr_warn("APIC: Disabling requested cpu. Processor %d/0x%x ignored.\n", thiscpu, apicid);
		disabled_cpus++;
		return -ENODEV;
	}
	/* Keep one slot for the boot CPU until it is listed. */
	if (!boot_cpu_detected && num_processors >= nr_cpu_ids - 1 &&
	    (unsigned int)apicid != boot_cpu_physical_apicid) {
		int thiscpu = max + (int)disabled_cpus - 1;

		pr_warn("APIC: NR_CPUS/possible_cpus limit of %i almost reached. Keeping one slot for boot cpu.  Processor %d/0x%x ignored.\n",
			max, thiscpu, apicid);
		disabled_cpus++;
		return -ENODEV;
	}
	if (num_processors >= nr_cpu_ids) {
		int thiscpu = max + (int)disabled_cpus;

		pr_warn("APIC: NR_CPUS/possible_cpus limit of %i reached. Processor %d/0x%x ignored.\n", max, thiscpu,
			apicid);
		disabled_cpus++;
		return -EINVAL;
	}
	if ((unsigned int)apicid == boot_cpu_physical_apicid) {
		cpu = 0;
		cpuid_to_apicid[0] = apicid;
	} else {
		cpu = allocate_logical_cpuid(apicid);
		if (cpu < 0) {
			disabled_cpus++;
			return -EINVAL;
		}
	}
	if (version == 0x0) {
		pr_warn("BIOS bug: APIC version is 0 for CPU %d/0x%x, fixing up to 0x10\n", cpu, apicid);
		version = 0x10;
	}
	if (version != boot_cpu_apic_version)
		pr_warn("BIOS bug: APIC version mismatch, boot CPU: %x, CPU %d: version %x\n", boot_cpu_apic_version,
			cpu, version);
	if ((unsigned int)apicid > max_physical_apicid)
		max_physical_apicid = (unsigned int)apicid;
	x86_cpu_to_apicid_early[cpu] = (u16)apicid;
	set_cpu_possible((unsigned int)cpu, true);
	__set_bit((unsigned int)apicid, phys_cpu_present_map.mask);
	set_cpu_present((unsigned int)cpu, true);
	num_processors++;
	return cpu;
}

bool apic_id_is_primary_thread(unsigned int apicid)
{
	u32 mask;

	if (smp_num_siblings == 1)
		return true;
	mask = (1U << (fls(smp_num_siblings) - 1)) - 1;
	return !(apicid & mask);
}
