/*
 * The page-table dump: runs of entries with equal attributes as one line
 * each, region headers, the line limit of the ESPfix region, and the
 * count of writable and executable pages, on the kernel's table and on
 * small private tables built for the purpose.
 */
#include <vtest.h>
#include <vemro/string.h>
#include <vemro/kernel.h>
#include <vemro/gfp.h>
#include <vemro/seq_file.h>
#include <asm/pgtable.h>
#include <asm/set_memory.h>
#include <asm/ptdump.h>
#include "private_table.h"

namespace {

vtest_buffer<char, 256 * 1024> dump_buf;

struct dump {
	struct seq_file m;
	dump() : m{dump_buf, dump_buf.size(), 0} {}
	const char *text()
	{
		dump_buf[m.count < dump_buf.size() ? m.count : dump_buf.size() - 1] = '\0';
		return dump_buf;
	}
};

/* The line that starts with @prefix, or null. */
const char *line_starting(const char *text, const char *prefix)
{
	for (const char *p = text; p && *p; p = strchr(p, '\n') ? strchr(p, '\n') + 1 : nullptr)
		if (!strncmp(p, prefix, strlen(prefix)))
			return p;
	return nullptr;
}

/* Lines from the one after @from up to the one before @to. */
int lines_between(const char *from, const char *to)
{
	int n = 0;

	for (const char *p = strchr(from, '\n') + 1; p < to; p = strchr(p, '\n') + 1)
		n++;
	return n;
}

bool line_is(const char *line, const char *want)
{
	return line && !strncmp(line, want, strlen(want));
}

/* The 30 characters of attributes of a present entry. */
#define RW_NX      "    RW                     NX "
#define RW_PSE_NX  "    RW         PSE         NX "
#define RO_NX      "    ro                     NX "
#define RW_X       "    RW                     x  "
#define NOT_PRESENT "                              "

const unsigned long espfix = 0xffffff0000000000UL;
const unsigned long efi_end = 0xffffffef00000000UL;

} // namespace

VTEST(ptdump, the_kernel_table_starts_with_the_user_half_and_names_every_region)
{
	dump d;

	ptdump_walk_pgd_level_debugfs(&d.m, nullptr, false);
	VASSERT_FALSE(seq_has_overflowed(&d.m));
	const char *t = d.text();

	VEXPECT_TRUE(line_is(t, "---[ User Space ]---\n"));
	/* Whatever the lower half holds, its last run ends at the kernel half. */
	const char *kernel = line_starting(t, "---[ Kernel Space ]---\n");
	VASSERT_TRUE(kernel != nullptr);
	const char *before = kernel - 2;
	while (before > t && *before != '\n')
		before--;
	VEXPECT_TRUE(!strncmp(strstr(before, "-0x"), "-0xffff800000000000   ", 22));

	const char *regions[] = {"Kernel Space", "LDT remap", "Low Kernel Mapping", "vmalloc() Area",
				 "Vmemmap", "CPU entry Area", "ESPfix Area", "EFI Runtime Services",
				 "High Kernel Mapping", "Modules", "End Modules", "Fixmap Area"};
	const char *p = t;
	for (const char *r : regions) {
		char hdr[64];

		snprintf(hdr, sizeof(hdr), "---[ %s ]---\n", r);
		p = line_starting(p, hdr);
		VASSERT_TRUE(p != nullptr) << r;
	}
	/* The direct map starts a run of its own at its base; the image's text is mapped present. */
	char direct[24];
	snprintf(direct, sizeof(direct), "0x%016lx-", PAGE_OFFSET);
	VEXPECT_TRUE(line_starting(t, direct) != nullptr);
	VEXPECT_TRUE(strstr(t, "0xffffffff81000000-") != nullptr);
}

VTEST(ptdump, runs_join_across_tables_and_split_where_the_level_changes)
{
	if (!(__supported_pte_mask & _PAGE_NX))
		VSKIP("private tables need NX");
	private_table pt;
	dump d;

	VASSERT_TRUE(pt.pgd != nullptr);
	/* Four pages over a 2 MiB boundary: two page tables, one run. */
	VASSERT_TRUE(pt.map(0x1fe000, 4, _PAGE_RW | _PAGE_NX));
	/* A 2 MiB entry and a 4 KiB one right after it, with the same attributes. */
	VASSERT_TRUE(pt.map(0x400000, 513, _PAGE_RW | _PAGE_NX));
	/* Read-only next to writable. */
	VASSERT_TRUE(pt.map(0x602000, 1, _PAGE_NX));

	ptdump_walk_pgd_level_debugfs(&d.m, pt.pgd, false);
	const char *t = d.text();
	const char *want[] = {
		"---[ User Space ]---\n",
		"0x0000000000000000-0x00000000001fe000        2040K " NOT_PRESENT "pte\n",
		"0x00000000001fe000-0x0000000000202000          16K " RW_NX "pte\n",
		"0x0000000000202000-0x0000000000400000        2040K " NOT_PRESENT "pte\n",
		"0x0000000000400000-0x0000000000600000           2M " RW_PSE_NX "pmd\n",
		"0x0000000000600000-0x0000000000601000           4K " RW_NX "pte\n",
		"0x0000000000601000-0x0000000000602000           4K " NOT_PRESENT "pte\n",
		"0x0000000000602000-0x0000000000603000           4K " RO_NX "pte\n",
		"0x0000000000603000-0x0000000000800000        2036K " NOT_PRESENT "pte\n",
		"0x0000000000800000-0x0000000040000000        1016M " NOT_PRESENT "pmd\n",
		"0x0000000040000000-0x0000008000000000         511G " NOT_PRESENT "pud\n",
	};
	const char *p = t;
	for (const char *w : want) {
		VEXPECT_TRUE(line_is(p, w)) << w;
		p = strchr(p, '\n') + 1;
	}
	VEXPECT_EQ(0ul, ptdump_walk_pgd_level_core(nullptr, pt.pgd, true, false));
}

VTEST(ptdump, the_espfix_region_prints_at_most_16_lines)
{
	if (!(__supported_pte_mask & _PAGE_NX))
		VSKIP("private tables need NX");
	/* Each page its own run, then the empty rest at three levels. */
	const struct {
		unsigned int pages;
		const char *skipped;
	} cases[] = {
		{20, "... 7 entries skipped ... \n"},
		{14, "... 1 entry skipped ... \n"},
		{13, nullptr},
	};
	for (const auto &c : cases) {
		private_table pt;
		dump d;

		VASSERT_TRUE(pt.pgd != nullptr);
		for (unsigned int i = 0; i < c.pages; i++)
			VASSERT_TRUE(pt.map(espfix + i * PAGE_SIZE, 1, (i & 1) ? _PAGE_NX : _PAGE_RW | _PAGE_NX));
		/* Something at the next region, so that the walk reaches its start. */
		VASSERT_TRUE(pt.map(efi_end, 1, _PAGE_NX));

		ptdump_walk_pgd_level_debugfs(&d.m, pt.pgd, false);
		const char *t = d.text();
		const char *from = line_starting(t, "---[ ESPfix Area ]---\n");
		const char *to = line_starting(t, "---[ EFI Runtime Services ]---\n");

		VASSERT_TRUE(from && to) << c.pages;
		int lines = lines_between(from, to);
		const char *last = to - 2;
		while (*last != '\n')
			last--;
		last++;
		if (c.skipped) {
			VEXPECT_EQ(17, lines) << c.pages;
			VEXPECT_TRUE(line_is(last, c.skipped)) << c.pages;
		} else {
			VEXPECT_EQ(16, lines) << c.pages;
			VEXPECT_TRUE(strstr(from, "skipped") == nullptr || strstr(from, "skipped") > to);
		}
		VEXPECT_TRUE(line_is(strchr(from, '\n') + 1, "0xffffff0000000000-0xffffff0000001000           4K " RW_NX "pte\n"));
	}
}

VTEST(ptdump, writable_executable_pages_are_counted)
{
	if (!(__supported_pte_mask & _PAGE_NX))
		VSKIP("private tables need NX");
	private_table pt;

	VASSERT_TRUE(pt.pgd != nullptr);
	VASSERT_TRUE(pt.map(0x800000, 3, _PAGE_NX));
	VASSERT_TRUE(pt.map(0x803000, 1, _PAGE_RW));
	VASSERT_TRUE(pt.map(0x804000, 1, 0));
	VASSERT_TRUE(pt.map(0xa00000, 512, _PAGE_RW));
	/* One 4 KiB page and one 2 MiB page, writable and executable. */
	VEXPECT_EQ(513ul, ptdump_walk_pgd_level_core(nullptr, pt.pgd, true, false));
}
