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
} ioapics[MAX_IO_APICS];

int nr_ioapics;
int skip_ioapic_setup;
u32 ioapic_gsi_top;
int mp_irq_entries;
struct mpc_intsrc mp_irqs[MAX_IRQ_SOURCES];
static DECLARE_BITMAP(mp_bus_not_pci, 256);
unsigned long mp_lapic_addr;

void __init register_lapic_address(unsigned long address)
{
	mp_lapic_addr = address;
}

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
