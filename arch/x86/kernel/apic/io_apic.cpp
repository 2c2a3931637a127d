/*
 * I/O APIC registration: each I/O APIC the firmware lists gets a slot,
 * an identifier and its range of global system interrupts; the legacy
 * interrupt-source records say which pin carries which ISA interrupt.
 */
#include <vemro/types.h>
#include <vemro/kernel.h>
#include <vemro/printk.h>
#include <vemro/string.h>
#include <vemro/errno.h>
#include <vemro/init.h>
#include <vemro/bitmap.h>
#include <vemro/bitops.h>
#include <vemro/bug.h>
#include <asm/mpspec.h>
#include <asm/early_ioremap.h>
#include <asm/io_apic.h>
#include <asm/apic.h>
#include <asm/fixmap.h>
#include <asm/i8259.h>
#include <asm/io.h>
#include <vemro/spinlock.h>
#include <vemro/slab.h>
#include <vemro/memblock.h>
#include <vemro/kstrtox.h>
#include <vemro/cache.h>
#include <vemro/smp.h>
#include <vemro/cpumask.h>
#include <asm/cpufeature.h>

struct mp_ioapic_gsi {
	u32 gsi_base;
	u32 gsi_end;
};

static struct ioapic {
	int nr_registers;	/* pins; 0 for a free slot */
	int apicid;
	int version;
	u32 address;
	struct mp_ioapic_gsi gsi_config;
	struct IO_APIC_route_entry *saved_registers;
} ioapics[MAX_IO_APICS];
static bool ioapic_mapped;

int nr_ioapics;
int skip_ioapic_setup;
u32 ioapic_gsi_top;
int mp_irq_entries;
struct mpc_intsrc mp_irqs[MAX_IRQ_SOURCES];
static DECLARE_BITMAP(mp_bus_not_pci, 256);
unsigned long mp_lapic_addr = APIC_DEFAULT_PHYS_BASE;

void mp_bus_set_not_pci(int bus)
{
	__set_bit(bus, mp_bus_not_pci);
}

#define IO_APIC_SELECT 0x00
#define IO_APIC_WINDOW 0x10

static u32 ioapic_read_mapped(volatile u32 *base, unsigned int reg)
{
	base[IO_APIC_SELECT / 4] = reg;
	return base[IO_APIC_WINDOW / 4];
}

static void ioapic_write_mapped(volatile u32 *base, unsigned int reg, u32 value)
{
	base[IO_APIC_SELECT / 4] = reg;
	base[IO_APIC_WINDOW / 4] = value;
}

static bool ioapic_id_used(int id)
{
	for (int i = 0; i < MAX_IO_APICS; i++)
		if (ioapics[i].nr_registers && ioapics[i].apicid == id)
			return true;
	return false;
}

int __init mp_register_ioapic(int id, u32 address, u32 gsi_base)
{
	volatile u32 *base;
	int idx = -1, pins, new_id;
	u32 reg0, reg1, reg2, gsi_end;

	if (!address) {
		pr_warn("Bogus (zero) I/O APIC address found, skipping!\n");
		return -EINVAL;
	}
	for (int i = 0; i < MAX_IO_APICS; i++) {
		if (ioapics[i].nr_registers && ioapics[i].address == address) {
			pr_warn("address 0x%x conflicts with IOAPIC%d\n", address, i);
			return -EEXIST;
		}
		if (idx < 0 && !ioapics[i].nr_registers)
			idx = i;
	}
	if (idx < 0) {
		pr_warn("Max # of I/O APICs (%d) exceeded (found %d), skipping\n", MAX_IO_APICS, MAX_IO_APICS);
		return -ENOSPC;
	}
	base = (volatile u32 *)early_ioremap(address, 0x20);
	if (!base)
		return -ENOMEM;
	reg0 = ioapic_read_mapped(base, 0);
	reg1 = ioapic_read_mapped(base, 1);
	reg2 = ioapic_read_mapped(base, 2);
	if (reg0 == 0xffffffffU && reg1 == 0xffffffffU && reg2 == 0xffffffffU) {
		pr_warn("I/O APIC 0x%x registers return all ones, skipping!\n", address);
		early_iounmap((void *)base, 0x20);
		return -ENODEV;
	}
	/* The requested identifier, else the one in register 0, else the lowest free one. */
	new_id = id;
	if (ioapic_id_used(id)) {
		int reg_id = (int)((reg0 >> 24) & 0xff);

		if (!ioapic_id_used(reg_id)) {
			new_id = reg_id;
		} else {
			for (new_id = 0; new_id < 256 && ioapic_id_used(new_id); new_id++)
				;
			ioapic_write_mapped(base, 0, (reg0 & ~0xff000000U) | ((u32)new_id << 24));
			BUG_ON(((ioapic_read_mapped(base, 0) >> 24) & 0xff) != (u32)new_id);
		}
	}
	early_iounmap((void *)base, 0x20);

	pins = (int)((reg1 >> 16) & 0xff) + 1;
	gsi_end = gsi_base + (u32)pins - 1;
	for (int i = 0; i < MAX_IO_APICS; i++) {
		struct mp_ioapic_gsi *g = &ioapics[i].gsi_config;

		if (!ioapics[i].nr_registers)
			continue;
		if ((gsi_base >= g->gsi_base && gsi_base <= g->gsi_end) ||
		    (gsi_end >= g->gsi_base && gsi_end <= g->gsi_end)) {
			pr_warn("GSI range [%u-%u] for new IOAPIC conflicts with GSI[%u-%u]\n", gsi_base, gsi_end,
				g->gsi_base, g->gsi_end);
			return -ENOSPC;
		}
	}
	ioapics[idx].apicid = new_id;
	ioapics[idx].version = (int)(reg1 & 0xff);
	ioapics[idx].address = address;
	ioapics[idx].gsi_config.gsi_base = gsi_base;
	ioapics[idx].gsi_config.gsi_end = gsi_end;
	ioapics[idx].nr_registers = pins;
	if (gsi_end >= ioapic_gsi_top)
		ioapic_gsi_top = gsi_end + 1;
	if (nr_ioapics <= idx)
		nr_ioapics = idx + 1;
	pr_info("IOAPIC[%d]: apic_id %d, version %d, address 0x%x, GSI %d-%d\n", idx, new_id,
		ioapics[idx].version, address, gsi_base, gsi_end);
	return 0;
}

int mp_find_ioapic(u32 gsi)
{
	if (!nr_ioapics)
		return -1;
	for (int i = 0; i < nr_ioapics; i++)
		if (ioapics[i].nr_registers && gsi >= ioapics[i].gsi_config.gsi_base &&
		    gsi <= ioapics[i].gsi_config.gsi_end)
			return i;
	pr_err("ERROR: Unable to locate IOAPIC for GSI %d\n", gsi);
	return -1;
}

int mp_find_ioapic_pin(int ioapic, u32 gsi)
{
	struct mp_ioapic_gsi *g;

	if (WARN_ON(ioapic < 0 || ioapic >= nr_ioapics))
		return -1;
	g = &ioapics[ioapic].gsi_config;
	if (WARN_ON(gsi > g->gsi_end || gsi < g->gsi_base))
		return -1;
	return (int)(gsi - g->gsi_base);
}

int mpc_ioapic_id(int ioapic)
{
	return ioapics[ioapic].apicid;
}

u32 mpc_ioapic_addr(int ioapic)
{
	return ioapics[ioapic].address;
}

int mp_ioapic_pin_count(int ioapic)
{
	return ioapics[ioapic].nr_registers;
}

void mp_save_irq(const struct mpc_intsrc *m)
{
	for (int i = 0; i < mp_irq_entries; i++)
		if (!memcmp(&mp_irqs[i], m, sizeof(*m)))
			return;
	memcpy(&mp_irqs[mp_irq_entries], m, sizeof(*m));
	if (++mp_irq_entries == MAX_IRQ_SOURCES)
		panic("Max # of irq sources exceeded!!\n");
}

bool mp_irq_used(int irq, int apic_id, int pin)
{
	for (int i = 0; i < mp_irq_entries; i++) {
		const struct mpc_intsrc *m = &mp_irqs[i];

		if ((m->srcbus == MP_ISA_BUS && m->srcbusirq == irq) ||
		    (m->dstapic == apic_id && m->dstirq == pin))
			return true;
	}
	return false;
}

static int __init parse_noapic(char *str)
{
	skip_ioapic_setup = 1;
	return 0;
}
early_param("noapic", parse_noapic);

/* ---- register access ---- */

/* Every I/O APIC register access and entry update. */
static DEFINE_RAW_SPINLOCK(ioapic_lock);

struct io_apic {
	unsigned int index;
	unsigned int unused[3];
	unsigned int data;
	unsigned int unused2[11];
	unsigned int eoi;
};

static volatile struct io_apic *io_apic_base(int idx)
{
	return (volatile struct io_apic *)(fix_to_virt(FIX_IO_APIC_BASE_0 + idx) + (ioapics[idx].address & ~PAGE_MASK));
}

static unsigned int io_apic_read(int apic, unsigned int reg) __requires(ioapic_lock)
{
	volatile struct io_apic *io_apic = io_apic_base(apic);

	io_apic->index = reg;
	return io_apic->data;
}

static void io_apic_write(int apic, unsigned int reg, unsigned int value) __requires(ioapic_lock)
{
	volatile struct io_apic *io_apic = io_apic_base(apic);

	io_apic->index = reg;
	io_apic->data = value;
}

union entry_union {
	struct {
		u32 w1, w2;
	};
	struct IO_APIC_route_entry entry;
};

static struct IO_APIC_route_entry __ioapic_read_entry(int apic, int pin) __requires(ioapic_lock)
{
	union entry_union eu;

	eu.w1 = io_apic_read(apic, 0x10 + 2 * (unsigned int)pin);
	eu.w2 = io_apic_read(apic, 0x11 + 2 * (unsigned int)pin);
	return eu.entry;
}

static struct IO_APIC_route_entry ioapic_read_entry(int apic, int pin)
{
	struct IO_APIC_route_entry entry;
	unsigned long flags;

	raw_spin_lock_irqsave(&ioapic_lock, flags);
	entry = __ioapic_read_entry(apic, pin);
	raw_spin_unlock_irqrestore(&ioapic_lock, flags);
	return entry;
}

/* The high word first, so that an unmasked low word never meets a stale destination. */
static void __ioapic_write_entry(int apic, int pin, struct IO_APIC_route_entry e) __requires(ioapic_lock)
{
	union entry_union eu = {};

	eu.entry = e;
	io_apic_write(apic, 0x11 + 2 * (unsigned int)pin, eu.w2);
	io_apic_write(apic, 0x10 + 2 * (unsigned int)pin, eu.w1);
}

static void ioapic_write_entry(int apic, int pin, struct IO_APIC_route_entry e)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&ioapic_lock, flags);
	__ioapic_write_entry(apic, pin, e);
	raw_spin_unlock_irqrestore(&ioapic_lock, flags);
}

/* Masked first, so the entry is never live with half its fields. */
static void ioapic_mask_entry(int apic, int pin)
{
	unsigned long flags;
	union entry_union eu = {};

	eu.entry.mask = IOAPIC_MASKED;
	raw_spin_lock_irqsave(&ioapic_lock, flags);
	io_apic_write(apic, 0x10 + 2 * (unsigned int)pin, eu.w1);
	io_apic_write(apic, 0x11 + 2 * (unsigned int)pin, eu.w2);
	raw_spin_unlock_irqrestore(&ioapic_lock, flags);
}

#define for_each_ioapic(idx) \
	for ((idx) = 0; (idx) < nr_ioapics; (idx)++) \
		if (ioapics[idx].nr_registers)
#define for_each_pin(idx, pin) for ((pin) = 0; (pin) < ioapics[idx].nr_registers; (pin)++)

static void eoi_ioapic_pin_vector(int apic, int pin, int vector) __requires(ioapic_lock)
{
	if (ioapics[apic].version >= 0x20) {
		io_apic_base(apic)->eoi = (unsigned int)vector;
	} else {
		/* Older parts clear remote IRR only through an edge-triggered rewrite. */
		struct IO_APIC_route_entry entry, entry1;

		entry = entry1 = __ioapic_read_entry(apic, pin);
		entry1.mask = IOAPIC_MASKED;
		entry1.trigger = IOAPIC_EDGE;
		__ioapic_write_entry(apic, pin, entry1);
		__ioapic_write_entry(apic, pin, entry);
	}
}

static void clear_IO_APIC_pin(int apic, int pin)
{
	struct IO_APIC_route_entry entry;

	entry = ioapic_read_entry(apic, pin);
	if (entry.delivery_mode == dest_SMI)
		return;
	if (!entry.mask) {
		entry.mask = IOAPIC_MASKED;
		ioapic_write_entry(apic, pin, entry);
		entry = ioapic_read_entry(apic, pin);
	}
	if (entry.irr) {
		unsigned long flags;

		/* An explicit end of interrupt clears remote IRR only in level mode. */
		if (entry.trigger == IOAPIC_EDGE) {
			entry.trigger = IOAPIC_LEVEL;
			ioapic_write_entry(apic, pin, entry);
		}
		raw_spin_lock_irqsave(&ioapic_lock, flags);
		eoi_ioapic_pin_vector(apic, pin, entry.vector);
		raw_spin_unlock_irqrestore(&ioapic_lock, flags);
	}
	ioapic_mask_entry(apic, pin);
	entry = ioapic_read_entry(apic, pin);
	if (entry.irr)
		pr_err("Unable to reset IRR for apic: %d, pin :%d\n", ioapics[apic].apicid, pin);
}

void clear_IO_APIC(void)
{
	int apic, pin;

	for_each_ioapic(apic)
		for_each_pin(apic, pin)
			clear_IO_APIC_pin(apic, pin);
}

/* ---- saving and restoring every entry ---- */

int save_ioapic_entries(void)
{
	int apic, pin, err = 0;

	for_each_ioapic(apic) {
		if (!ioapics[apic].saved_registers) {
			err = -ENOMEM;
			continue;
		}
		for_each_pin(apic, pin)
			ioapics[apic].saved_registers[pin] = ioapic_read_entry(apic, pin);
	}
	return err;
}

void mask_ioapic_entries(void)
{
	int apic, pin;

	for_each_ioapic(apic) {
		if (!ioapics[apic].saved_registers)
			continue;
		for_each_pin(apic, pin) {
			struct IO_APIC_route_entry entry = ioapics[apic].saved_registers[pin];

			if (entry.mask == IOAPIC_UNMASKED) {
				entry.mask = IOAPIC_MASKED;
				ioapic_write_entry(apic, pin, entry);
			}
		}
	}
}

int restore_ioapic_entries(void)
{
	int apic, pin;

	for_each_ioapic(apic) {
		if (!ioapics[apic].saved_registers)
			continue;
		for_each_pin(apic, pin)
			ioapic_write_entry(apic, pin, ioapics[apic].saved_registers[pin]);
	}
	return 0;
}

void disable_ioapic_support(void)
{
	skip_ioapic_setup = 1;
}

int __init arch_early_ioapic_init(void)
{
	int i;

	if (!nr_legacy_irqs())
		io_apic_irqs = ~0UL;
	for_each_ioapic(i) {
		ioapics[i].saved_registers = (struct IO_APIC_route_entry *)kcalloc(
			(size_t)ioapics[i].nr_registers, sizeof(struct IO_APIC_route_entry), GFP_KERNEL);
		if (!ioapics[i].saved_registers)
			pr_err("IOAPIC %d: suspend/resume impossible!\n", i);
	}
	return 0;
}

/* ---- mapping the windows ---- */

/* The I/O memory resource tree does not exist yet: the windows are mapped but not claimed. */
void __init io_apic_init_mappings(void)
{
	unsigned long ioapic_phys;
	int i;

	for_each_ioapic(i) {
		if (smp_found_config) {
			ioapic_phys = mpc_ioapic_addr(i);
		} else {
			/* Without a configuration, accesses hit a harmless page. */
			ioapic_phys = (unsigned long)memblock_alloc(PAGE_SIZE, PAGE_SIZE);
			if (!ioapic_phys)
				panic("%s: Failed to allocate %lu bytes align=0x%lx\n", __func__, PAGE_SIZE, PAGE_SIZE);
			ioapic_phys = __pa(ioapic_phys);
		}
		set_fixmap_nocache(FIX_IO_APIC_BASE_0 + i, ioapic_phys);
		apic_printk(APIC_VERBOSE, "mapped IOAPIC to %08lx (%08lx)\n",
			    (unsigned long)__fix_to_virt(FIX_IO_APIC_BASE_0 + i), ioapic_phys);
	}
	ioapic_mapped = true;
}


/* ---- start-up ---- */

static struct {
	int pin, apic;
} ioapic_i8259 = {-1, -1};

/* The pin of the first source record of @type for ISA interrupt @irq, and its I/O APIC. */
static int find_isa_irq_pin(int irq, int type)
{
	for (int i = 0; i < mp_irq_entries; i++)
		if (test_bit(mp_irqs[i].srcbus, mp_bus_not_pci) && mp_irqs[i].irqtype == type &&
		    mp_irqs[i].srcbusirq == irq)
			return mp_irqs[i].dstirq;
	return -1;
}

static int find_isa_irq_apic(int irq, int type)
{
	int i, apic;

	for (i = 0; i < mp_irq_entries; i++)
		if (test_bit(mp_irqs[i].srcbus, mp_bus_not_pci) && mp_irqs[i].irqtype == type &&
		    mp_irqs[i].srcbusirq == irq)
			break;
	if (i >= mp_irq_entries)
		return -1;
	for_each_ioapic(apic)
		if (ioapics[apic].apicid == mp_irqs[i].dstapic)
			return apic;
	return -1;
}

void __init enable_IO_APIC(void)
{
	int i8259_apic, i8259_pin, apic, pin;

	if (skip_ioapic_setup)
		nr_ioapics = 0;
	if (!nr_legacy_irqs() || !nr_ioapics)
		return;
	/* Where the firmware wired the 8259: the first unmasked ExtINT entry. */
	for_each_ioapic(apic) {
		for_each_pin(apic, pin) {
			struct IO_APIC_route_entry entry = ioapic_read_entry(apic, pin);

			if (entry.mask == IOAPIC_UNMASKED && entry.delivery_mode == dest_ExtINT) {
				ioapic_i8259.apic = apic;
				ioapic_i8259.pin = pin;
				goto found_i8259;
			}
		}
	}
found_i8259:
	i8259_pin = find_isa_irq_pin(0, mp_ExtINT);
	i8259_apic = find_isa_irq_apic(0, mp_ExtINT);
	if (ioapic_i8259.pin == -1 && i8259_pin >= 0) {
		pr_warn("ExtINT not setup in hardware but reported by MP table\n");
		ioapic_i8259.pin = i8259_pin;
		ioapic_i8259.apic = i8259_apic;
	}
	if (ioapic_i8259.apic != i8259_apic || ioapic_i8259.pin != i8259_pin) {
		if (i8259_pin >= 0 && ioapic_i8259.pin >= 0)
			pr_warn("ExtINT in hardware and MP table differ\n");
	}
	/* Nothing the firmware left in the redirection tables is trusted. */
	clear_IO_APIC();
}

/* ---- state dumps ("apic=verbose", "apic=debug") ---- */

static void io_apic_print_entries(int apic, int nr_entries)
{
	char buf[256];

	printk(KERN_DEBUG "IOAPIC %d:\n", apic);
	for (int i = 0; i <= nr_entries; i++) {
		union {
			struct IO_APIC_route_entry entry;
			struct IR_IO_APIC_route_entry ir;
		} e;

		e.entry = ioapic_read_entry(apic, i);
		snprintf(buf, sizeof(buf), " pin%02x, %s, %s, %s, V(%02X), IRR(%1d), S(%1d)", i,
			 e.entry.mask == IOAPIC_MASKED ? "disabled" : "enabled ",
			 e.entry.trigger == IOAPIC_LEVEL ? "level" : "edge ",
			 e.entry.polarity == IOAPIC_POL_LOW ? "low " : "high", e.entry.vector, e.entry.irr,
			 e.entry.delivery_status);
		if (e.ir.format)
			printk(KERN_DEBUG "%s, remapped, I(%04X),  Z(%X)\n", buf,
			       (unsigned int)((e.ir.index2 << 15) | e.ir.index), e.ir.zero);
		else
			printk(KERN_DEBUG "%s, %s, D(%02X), M(%1d)\n", buf,
			       e.entry.dest_mode == IOAPIC_DEST_MODE_LOGICAL ? "logical " : "physical",
			       e.entry.dest, e.entry.delivery_mode);
	}
}

static void __init print_IO_APIC(int ioapic_idx)
{
	union IO_APIC_reg_00 reg_00;
	union IO_APIC_reg_01 reg_01;
	union IO_APIC_reg_02 reg_02;
	union IO_APIC_reg_03 reg_03;
	unsigned long flags;

	raw_spin_lock_irqsave(&ioapic_lock, flags);
	reg_00.raw = io_apic_read(ioapic_idx, 0);
	reg_01.raw = io_apic_read(ioapic_idx, 1);
	if (reg_01.bits.version >= 0x10)
		reg_02.raw = io_apic_read(ioapic_idx, 2);
	if (reg_01.bits.version >= 0x20)
		reg_03.raw = io_apic_read(ioapic_idx, 3);
	raw_spin_unlock_irqrestore(&ioapic_lock, flags);

	printk(KERN_DEBUG "IO APIC #%d......\n", ioapics[ioapic_idx].apicid);
	printk(KERN_DEBUG ".... register #00: %08X\n", reg_00.raw);
	printk(KERN_DEBUG ".......    : physical APIC id: %02X\n", reg_00.bits.ID);
	printk(KERN_DEBUG ".......    : Delivery Type: %X\n", reg_00.bits.delivery_type);
	printk(KERN_DEBUG ".......    : LTS          : %X\n", reg_00.bits.LTS);
	printk(KERN_DEBUG ".... register #01: %08X\n", *(int *)&reg_01);
	printk(KERN_DEBUG ".......     : max redirection entries: %02X\n", reg_01.bits.entries);
	printk(KERN_DEBUG ".......     : PRQ implemented: %X\n", reg_01.bits.PRQ);
	printk(KERN_DEBUG ".......     : IO APIC version: %02X\n", reg_01.bits.version);
	/* Some chipsets answer a missing register with the previous one. */
	if (reg_01.bits.version >= 0x10 && reg_02.raw != reg_01.raw) {
		printk(KERN_DEBUG ".... register #02: %08X\n", reg_02.raw);
		printk(KERN_DEBUG ".......     : arbitration: %02X\n", reg_02.bits.arbitration);
	}
	if (reg_01.bits.version >= 0x20 && reg_03.raw != reg_02.raw && reg_03.raw != reg_01.raw) {
		printk(KERN_DEBUG ".... register #03: %08X\n", reg_03.raw);
		printk(KERN_DEBUG ".......     : Boot DT    : %X\n", reg_03.bits.boot_DT);
	}
	printk(KERN_DEBUG ".... IRQ redirection table:\n");
	io_apic_print_entries(ioapic_idx, reg_01.bits.entries);
}

void __init print_IO_APICs(void)
{
	int ioapic_idx;

	printk(KERN_DEBUG "number of MP IRQ sources: %d.\n", mp_irq_entries);
	for_each_ioapic(ioapic_idx)
		printk(KERN_DEBUG "number of IO-APIC #%d registers: %d.\n", ioapics[ioapic_idx].apicid,
		       ioapics[ioapic_idx].nr_registers);
	pr_info("testing the IO APIC.......................\n");
	for_each_ioapic(ioapic_idx)
		print_IO_APIC(ioapic_idx);
	printk(KERN_DEBUG "IRQ to pin mappings:\n");
	/* Pins are mapped to interrupts by the I/O APIC domain; until it exists none are. */
	pr_info(".................................... done.\n");
}

static int show_lapic __initdata = 1;

static int __init setup_show_lapic(char *arg)
{
	int num = -1;

	if (strcmp(arg, "all") == 0) {
		show_lapic = NR_CPUS;
	} else {
		get_option(&arg, &num);
		if (num >= 0)
			show_lapic = num;
	}
	return 1;
}
__setup("show_lapic=", setup_show_lapic);

static void print_APIC_field(int base)
{
	printk(KERN_DEBUG "");
	for (int i = 0; i < 8; i++)
		pr_cont("%08x", apic_read((u32)(base + i * 0x10)));
	pr_cont("\n");
}

static void print_local_APIC(void *dummy)
{
	unsigned int i, v, ver, maxlvt;
	u64 icr;

	pr_debug("printing local APIC contents on CPU#%d/%d:\n", smp_processor_id(), hard_smp_processor_id());
	v = apic_read(APIC_ID);
	pr_info("... APIC ID:      %08x (%01x)\n", v, read_apic_id());
	v = apic_read(APIC_LVR);
	pr_info("... APIC VERSION: %08x\n", v);
	ver = GET_APIC_VERSION(v);
	maxlvt = (unsigned int)lapic_get_maxlvt();

	v = apic_read(APIC_TASKPRI);
	pr_debug("... APIC TASKPRI: %08x (%02x)\n", v, v & APIC_TPRI_MASK);
	if (ver <= 0x13) {
		v = apic_read(APIC_ARBPRI);
		pr_debug("... APIC ARBPRI: %08x (%02x)\n", v, v & APIC_ARBPRI_MASK);
	}
	v = apic_read(APIC_PROCPRI);
	pr_debug("... APIC PROCPRI: %08x\n", v);
	if (maxlvt == 3) {
		v = apic_read(APIC_RRR);
		pr_debug("... APIC RRR: %08x\n", v);
	}
	v = apic_read(APIC_LDR);
	pr_debug("... APIC LDR: %08x\n", v);
	if (!apic_is_x2apic_enabled()) {
		v = apic_read(APIC_DFR);
		pr_debug("... APIC DFR: %08x\n", v);
	}
	v = apic_read(APIC_SPIV);
	pr_debug("... APIC SPIV: %08x\n", v);

	pr_debug("... APIC ISR field:\n");
	print_APIC_field(APIC_ISR);
	pr_debug("... APIC TMR field:\n");
	print_APIC_field(APIC_TMR);
	pr_debug("... APIC IRR field:\n");
	print_APIC_field(APIC_IRR);

	/* The error status needs a write before each read on these parts. */
	if (maxlvt > 3)
		apic_write(APIC_ESR, 0);
	v = apic_read(APIC_ESR);
	pr_debug("... APIC ESR: %08x\n", v);

	icr = apic->icr_read();
	pr_debug("... APIC ICR: %08x\n", (u32)icr);
	pr_debug("... APIC ICR2: %08x\n", (u32)(icr >> 32));

	v = apic_read(APIC_LVTT);
	pr_debug("... APIC LVTT: %08x\n", v);
	if (maxlvt > 3) {
		v = apic_read(APIC_LVTPC);
		pr_debug("... APIC LVTPC: %08x\n", v);
	}
	v = apic_read(APIC_LVT0);
	pr_debug("... APIC LVT0: %08x\n", v);
	v = apic_read(APIC_LVT1);
	pr_debug("... APIC LVT1: %08x\n", v);
	if (maxlvt > 2) {
		v = apic_read(APIC_LVTERR);
		pr_debug("... APIC LVTERR: %08x\n", v);
	}
	v = apic_read(APIC_TMICT);
	pr_debug("... APIC TMICT: %08x\n", v);
	v = apic_read(APIC_TMCCT);
	pr_debug("... APIC TMCCT: %08x\n", v);
	v = apic_read(APIC_TDCR);
	pr_debug("... APIC TDCR: %08x\n", v);

	if (boot_cpu_has(X86_FEATURE_EXTAPIC)) {
		v = apic_read(APIC_EFEAT);
		maxlvt = (v >> 16) & 0xff;
		pr_debug("... APIC EFEAT: %08x\n", v);
		v = apic_read(APIC_ECTRL);
		pr_debug("... APIC ECTRL: %08x\n", v);
		for (i = 0; i < maxlvt; i++) {
			v = apic_read(APIC_EILVTn(i));
			pr_debug("... APIC EILVT%d: %08x\n", i, v);
		}
	}
	pr_cont("\n");
}

static void __init print_PIC(void)
{
	unsigned int v;
	unsigned long flags;

	if (!nr_legacy_irqs())
		return;
	pr_debug("\nprinting PIC contents\n");
	raw_spin_lock_irqsave(&i8259A_lock, flags);
	v = (unsigned int)inb(0xa1) << 8 | inb(0x21);
	pr_debug("... PIC  IMR: %04x\n", v);
	v = (unsigned int)inb(0xa0) << 8 | inb(0x20);
	pr_debug("... PIC  IRR: %04x\n", v);
	outb(0x0b, 0xa0);
	outb(0x0b, 0x20);
	v = (unsigned int)inb(0xa0) << 8 | inb(0x20);
	outb(0x0a, 0xa0);
	outb(0x0a, 0x20);
	raw_spin_unlock_irqrestore(&i8259A_lock, flags);
	pr_debug("... PIC  ISR: %04x\n", v);
	v = (unsigned int)inb(PIC_ELCR2) << 8 | inb(PIC_ELCR1);
	pr_debug("... PIC ELCR: %04x\n", v);
}

extern "C" int __init print_ICs(void)
{
	int cpu;

	if (apic_verbosity == APIC_QUIET)
		return 0;
	print_PIC();
	if (!boot_cpu_has(X86_FEATURE_APIC) && (!smp_found_config || disable_apic))
		return 0;
	for_each_online_cpu(cpu) {
		if (cpu >= show_lapic)
			break;
		smp_call_function_single(cpu, print_local_APIC, nullptr, 1);
	}
	print_IO_APICs();
	return 0;
}
late_initcall(print_ICs);

static bool ioapic_initialized;

/*
 * Mapping the pins to interrupt numbers needs the I/O APIC interrupt
 * domain: until it exists the pins stay masked and the legacy interrupts
 * keep reaching the boot CPU from the 8259 through LINT0.
 */
void __init setup_IO_APIC(void)
{
	int ioapic, pin;

	if (skip_ioapic_setup || !nr_ioapics)
		return;
	apic_printk(APIC_VERBOSE, "ENABLING IO-APIC IRQs\n");
	sync_Arb_IDs();
	apic_printk(APIC_VERBOSE, KERN_DEBUG "init IO_APIC IRQs\n");
	for_each_ioapic(ioapic)
		for_each_pin(ioapic, pin)
			if (!mp_irq_used(-1, ioapics[ioapic].apicid, pin))
				apic_printk(APIC_VERBOSE, KERN_DEBUG " apic %d pin %d not connected\n",
					    ioapics[ioapic].apicid, pin);
	ioapic_initialized = true;
}
