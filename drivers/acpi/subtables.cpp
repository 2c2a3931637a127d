/*
 * Walking the subtables of an ACPI table (the MADT's entries): every
 * entry is checked against the table's end before it is read, so a
 * truncated or corrupt table can never be read past.
 */
#include <vemro/types.h>
#include <vemro/kernel.h>
#include <vemro/printk.h>
#include <vemro/errno.h>
#include <vemro/acpi.h>

u8 acpi_checksum(const void *buf, size_t length)
{
	const u8 *p = (const u8 *)buf;
	u8 sum = 0;

	while (length--)
		sum = (u8)(sum + *p++);
	return sum;
}

/* The least size of each MADT entry type the boot code reads; 2 for the others. */
static unsigned int madt_entry_min_size(int type)
{
	switch (type) {
	case ACPI_MADT_TYPE_LOCAL_APIC:
		return sizeof(struct acpi_madt_local_apic);
	case ACPI_MADT_TYPE_IO_APIC:
		return sizeof(struct acpi_madt_io_apic);
	case ACPI_MADT_TYPE_INTERRUPT_OVERRIDE:
		return sizeof(struct acpi_madt_interrupt_override);
	case ACPI_MADT_TYPE_NMI_SOURCE:
		return sizeof(struct acpi_madt_nmi_source);
	case ACPI_MADT_TYPE_LOCAL_APIC_NMI:
		return sizeof(struct acpi_madt_local_apic_nmi);
	case ACPI_MADT_TYPE_LOCAL_APIC_OVERRIDE:
		return sizeof(struct acpi_madt_local_apic_override);
	case ACPI_MADT_TYPE_LOCAL_SAPIC:
		return sizeof(struct acpi_madt_local_sapic);
	case ACPI_MADT_TYPE_LOCAL_X2APIC:
		return sizeof(struct acpi_madt_local_x2apic);
	case ACPI_MADT_TYPE_LOCAL_X2APIC_NMI:
		return sizeof(struct acpi_madt_local_x2apic_nmi);
	}
	return sizeof(struct acpi_subtable_header);
}

int acpi_parse_entries_array(const char *id, unsigned long header_size, struct acpi_table_header *table,
			     unsigned long table_len, struct acpi_subtable_proc *proc, int proc_num,
			     unsigned int max_entries)
{
	unsigned long start = (unsigned long)table, end, off;
	unsigned int count = 0;
	bool failed = false;

	if (!table || !id || !proc)
		return -EINVAL;
	/* The header itself must lie in what is mapped, and the length field cannot reach further. */
	if (table_len < sizeof(struct acpi_table_header) || table->length > table_len ||
	    table->length < header_size) {
		pr_warn("ACPI: [%4.4s] table length %u does not fit\n", id, table_len < 8 ? 0 : table->length);
		return -EINVAL;
	}
	end = start + table->length;
	for (int i = 0; i < proc_num; i++)
		proc[i].count = 0;

	off = start + header_size;
	while (off + sizeof(struct acpi_subtable_header) <= end) {
		struct acpi_subtable_header *entry = (struct acpi_subtable_header *)off;
		unsigned int len = entry->length;

		if (len < sizeof(struct acpi_subtable_header)) {
			pr_err("ACPI: [%4.4s:0x%02x] Invalid zero length\n", id, entry->type);
			return -EINVAL;
		}
		if (off + len > end) {
			pr_err("ACPI: [%4.4s:0x%02x] subtable of length %u reaches past the table's end\n", id,
			       entry->type, len);
			return -EINVAL;
		}
		for (int i = 0; i < proc_num; i++) {
			if (entry->type != proc[i].id)
				continue;
			if (len < madt_entry_min_size(entry->type)) {
				pr_err("ACPI: [%4.4s:0x%02x] subtable of length %u is too short\n", id, entry->type,
				       len);
				return -EINVAL;
			}
			if (!failed && proc[i].handler && proc[i].handler((union acpi_subtable_headers *)entry, end))
				failed = true;
			proc[i].count++;
			count++;
			break;
		}
		if (max_entries && count >= max_entries)
			break;
		off += len;
	}
	return failed ? -EINVAL : (int)count;
}
