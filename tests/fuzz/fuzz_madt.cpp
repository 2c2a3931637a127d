/*
 * The MADT walk on arbitrary bytes: whatever the length field and the
 * entries say, every handler sees a whole entry of its type inside the
 * buffer, and a malformed table is refused rather than read past.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include "fuzz_check.h"
#include "host_names.h"
#include "shim/printk_shim.h"
#include "host_hooks.h"
#include <vemro/acpi.h>
#include <vemro/errno.h>

static const uint8_t *buf_start, *buf_end;
static unsigned int sizes[11] = {8, 12, 10, 8, 6, 12, 0, 17, 0, 16, 12};

static int check_entry(union acpi_subtable_headers *h, const unsigned long end)
{
	const uint8_t *p = (const uint8_t *)h;
	unsigned int need = sizes[h->common.type] ? sizes[h->common.type] : 2;

	CHECK(p >= buf_start && p + need <= buf_end && p + h->common.length <= buf_end);
	CHECK(end <= (unsigned long)buf_end);
	/* Touch every byte of the entry, so a read past the buffer shows. */
	volatile uint8_t sum = 0;
	for (unsigned int i = 0; i < h->common.length; i++)
		sum = (uint8_t)(sum + p[i]);
	return p[1] == 0xee ? -EINVAL : 0; /* some handlers fail */
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	vemro_host_set_quiet(1);
	if (size < 1)
		return 0;
	unsigned int max_entries = data[0] % 4;
	data++;
	size--;

	uint8_t *buf = (uint8_t *)malloc(size ? size : 1);
	__builtin_memcpy(buf, data, size);
	buf_start = buf;
	buf_end = buf + size;

	struct acpi_subtable_proc proc[] = {
		{ACPI_MADT_TYPE_LOCAL_APIC, check_entry, 0},      {ACPI_MADT_TYPE_IO_APIC, check_entry, 0},
		{ACPI_MADT_TYPE_INTERRUPT_OVERRIDE, check_entry, 0}, {ACPI_MADT_TYPE_NMI_SOURCE, check_entry, 0},
		{ACPI_MADT_TYPE_LOCAL_APIC_NMI, check_entry, 0},  {ACPI_MADT_TYPE_LOCAL_APIC_OVERRIDE, check_entry, 0},
		{ACPI_MADT_TYPE_LOCAL_SAPIC, check_entry, 0},     {ACPI_MADT_TYPE_LOCAL_X2APIC, check_entry, 0},
		{ACPI_MADT_TYPE_LOCAL_X2APIC_NMI, check_entry, 0},
	};
	int n = acpi_parse_entries_array(ACPI_SIG_MADT, sizeof(struct acpi_table_madt),
					 (struct acpi_table_header *)buf, size, proc, 9, max_entries);
	CHECK(n >= -EINVAL);
	if (n >= 0 && max_entries)
		CHECK((unsigned int)n <= max_entries);
	(void)acpi_checksum(buf, size);
	free(buf);
	return 0;
}
