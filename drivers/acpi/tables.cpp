/*
 * The ACPI table layer: the root pointer from the boot loader (or the
 * BIOS areas), the RSDT or XSDT, and the tables they list. A table is
 * used only when its length is sane and its checksum is right; each is
 * mapped for the time its handler runs.
 */
#include <vemro/types.h>
#include <vemro/kernel.h>
#include <vemro/printk.h>
#include <vemro/string.h>
#include <vemro/errno.h>
#include <vemro/init.h>
#include <vemro/acpi.h>
#include <asm/early_ioremap.h>
#include <asm/x86_init.h>

int acpi_disabled;
int acpi_pci_disabled;
int acpi_noirq;
static bool acpi_use_rsdt;

#define ACPI_MAX_TABLES 32
/* Longer tables are not mapped: nothing the boot code reads comes near. */
#define ACPI_MAX_TABLE_LENGTH (64U * 1024)

static struct {
	u64 address;
	char signature[4];
	u32 length;
} acpi_tables[ACPI_MAX_TABLES] __initdata;
static unsigned int acpi_table_count __initdata;

void disable_acpi(void)
{
	acpi_disabled = 1;
	acpi_pci_disabled = 1;
	acpi_noirq = 1;
}

static bool __init rsdp_valid(const struct acpi_table_rsdp *rsdp)
{
	if (memcmp(rsdp->signature, "RSD PTR ", 8))
		return false;
	if (acpi_checksum(rsdp, 20))
		return false;
	if (rsdp->revision >= 2 && (rsdp->length < sizeof(*rsdp) || rsdp->length > 4096 ||
				    acpi_checksum(rsdp, sizeof(*rsdp))))
		return false;
	return true;
}

/* The legacy places of the root pointer: the first KiB of the EBDA, then the BIOS area. */
static u64 __init acpi_scan_rsdp(u64 start, unsigned long length)
{
	u8 *p = (u8 *)early_memremap(start, length);
	u64 found = 0;

	if (!p)
		return 0;
	for (unsigned long off = 0; off + sizeof(struct acpi_table_rsdp) <= length; off += 16) {
		if (rsdp_valid((const struct acpi_table_rsdp *)(p + off))) {
			found = start + off;
			break;
		}
	}
	early_memunmap(p, length);
	return found;
}

static u64 __init acpi_find_root_pointer(void)
{
	u64 pa = x86_init.acpi.get_root_pointer ? x86_init.acpi.get_root_pointer() : 0;
	u16 *ebda_seg;
	u64 ebda;

	if (pa)
		return pa;
	ebda_seg = (u16 *)early_memremap(0x40e, 2);
	ebda = ebda_seg ? (u64)*ebda_seg << 4 : 0;
	if (ebda_seg)
		early_memunmap(ebda_seg, 2);
	if (ebda >= 0x400 && (pa = acpi_scan_rsdp(ebda, 1024)))
		return pa;
	return acpi_scan_rsdp(0xe0000, 0x20000);
}

/* Maps the table at @pa whole after checking its length; null (with a message) when unusable. */
static struct acpi_table_header *__init acpi_map_checked(u64 pa, u32 *length)
{
	struct acpi_table_header *h = (struct acpi_table_header *)early_memremap(pa, sizeof(*h));
	char sig[5] = {};
	u32 len;

	if (!h)
		return nullptr;
	memcpy(sig, h->signature, 4);
	len = h->length;
	early_memunmap(h, sizeof(*h));
	if (len < sizeof(*h) || len > ACPI_MAX_TABLE_LENGTH) {
		pr_warn("ACPI: %4.4s table at 0x%016llx has an invalid length %u: ignored\n", sig,
			(unsigned long long)pa, len);
		return nullptr;
	}
	h = (struct acpi_table_header *)early_memremap(pa, len);
	if (!h)
		return nullptr;
	if (h->length != len || acpi_checksum(h, len)) {
		pr_warn("ACPI: %4.4s table at 0x%016llx has a bad checksum: ignored\n", sig, (unsigned long long)pa);
		early_memunmap(h, len);
		return nullptr;
	}
	*length = len;
	return h;
}

static void __init acpi_print_table(u64 pa, const struct acpi_table_header *h)
{
	pr_info("ACPI: %4.4s 0x%016llx %06X (v%02d %6.6s %8.8s %08X %4.4s %08X)\n", h->signature,
		(unsigned long long)pa, h->length, h->revision, h->oem_id, h->oem_table_id, h->oem_revision,
		h->asl_compiler_id, h->asl_compiler_revision);
}

int __init acpi_table_init(void)
{
	struct acpi_table_rsdp *rsdp;
	struct acpi_table_header *root;
	u64 rsdp_pa, root_pa;
	unsigned int entry_size;
	u32 root_len;

	rsdp_pa = acpi_find_root_pointer();
	if (!rsdp_pa) {
		pr_info("ACPI: no root pointer found\n");
		return -ENODEV;
	}
	rsdp = (struct acpi_table_rsdp *)early_memremap(rsdp_pa, sizeof(*rsdp));
	if (!rsdp)
		return -ENOMEM;
	if (!rsdp_valid(rsdp)) {
		pr_warn("ACPI: the root pointer at 0x%016llx is invalid\n", (unsigned long long)rsdp_pa);
		early_memunmap(rsdp, sizeof(*rsdp));
		return -EINVAL;
	}
	pr_info("ACPI: RSDP 0x%016llx %06X (v%02d %6.6s)\n", (unsigned long long)rsdp_pa,
		rsdp->revision >= 2 ? rsdp->length : 20, rsdp->revision, rsdp->oem_id);
	if (rsdp->revision >= 2 && rsdp->xsdt_physical_address && !acpi_use_rsdt) {
		root_pa = rsdp->xsdt_physical_address;
		entry_size = 8;
	} else {
		root_pa = rsdp->rsdt_physical_address;
		entry_size = 4;
	}
	early_memunmap(rsdp, sizeof(*rsdp));

	root = acpi_map_checked(root_pa, &root_len);
	if (!root)
		return -EINVAL;
	acpi_print_table(root_pa, root);
	acpi_table_count = 0;
	for (u32 off = sizeof(*root); off + entry_size <= root_len && acpi_table_count < ACPI_MAX_TABLES;
	     off += entry_size) {
		u64 pa = 0;
		struct acpi_table_header *t;
		u32 len;

		memcpy(&pa, (u8 *)root + off, entry_size);
		if (!pa)
			continue;
		t = acpi_map_checked(pa, &len);
		if (!t)
			continue;
		acpi_print_table(pa, t);
		acpi_tables[acpi_table_count].address = pa;
		memcpy(acpi_tables[acpi_table_count].signature, t->signature, 4);
		acpi_tables[acpi_table_count].length = len;
		acpi_table_count++;
		early_memunmap(t, len);
	}
	early_memunmap(root, root_len);
	return 0;
}

/* The mapped table of signature @id (the first one), or null. */
static struct acpi_table_header *__init acpi_get_table(const char *id, u32 *length)
{
	for (unsigned int i = 0; i < acpi_table_count; i++)
		if (!memcmp(acpi_tables[i].signature, id, 4))
			return acpi_map_checked(acpi_tables[i].address, length);
	return nullptr;
}

int __init acpi_table_parse(const char *id, acpi_tbl_table_handler handler)
{
	struct acpi_table_header *table;
	u32 len;

	if (acpi_disabled)
		return -ENODEV;
	if (!id || !handler)
		return -EINVAL;
	table = acpi_get_table(id, &len);
	if (!table)
		return -ENODEV;
	handler(table);
	early_memunmap(table, len);
	return 0;
}

int __init acpi_table_parse_entries_array(const char *id, unsigned long table_size,
					  struct acpi_subtable_proc *proc, int proc_num,
					  unsigned int max_entries)
{
	struct acpi_table_header *table;
	u32 len;
	int count;

	if (acpi_disabled)
		return -ENODEV;
	if (!id)
		return -EINVAL;
	table = acpi_get_table(id, &len);
	if (!table) {
		pr_warn("ACPI: %4.4s not present\n", id);
		return -ENODEV;
	}
	count = acpi_parse_entries_array(id, table_size, table, len, proc, proc_num, max_entries);
	early_memunmap(table, len);
	return count;
}

int __init acpi_table_parse_madt(enum acpi_madt_type id, acpi_tbl_entry_handler handler, unsigned int max_entries)
{
	struct acpi_subtable_proc proc = {(int)id, handler, 0};

	return acpi_table_parse_entries_array(ACPI_SIG_MADT, sizeof(struct acpi_table_madt), &proc, 1,
					      max_entries);
}

static int __init parse_acpi(char *arg)
{
	if (!arg)
		return -EINVAL;
	if (!strcmp(arg, "off")) {
		disable_acpi();
	} else if (!strcmp(arg, "force")) {
		acpi_disabled = 0;
	} else if (!strcmp(arg, "rsdt")) {
		acpi_use_rsdt = true;
	} else if (!strcmp(arg, "noirq")) {
		acpi_noirq = 1;
	} else if (!strcmp(arg, "strict") || !strcmp(arg, "copy_dsdt") || !strcmp(arg, "nocmcff")) {
		/* Switches of parts of the ACPI support this kernel does not have. */
	} else {
		return -EINVAL;
	}
	return 0;
}
early_param("acpi", parse_acpi);
