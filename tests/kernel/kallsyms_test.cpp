/*
 * The image's own symbol table: names printed for code addresses, names
 * looked up, and the table agreeing with itself from its first symbol to
 * its last.
 */
#include <vtest.h>
#include <vemro/kernel.h>
#include <vemro/kallsyms.h>
#include <vemro/percpu-defs.h>
#include <vemro/string.h>
#include <asm/sections.h>

extern "C" int cpu_number PER_CPU_SECTION("..read_mostly");

/* Kept out of line and big enough for offsets inside it; static, so its symbol is a C++ one. */
static noinline int kallsyms_probe_target(int v)
{
	asm volatile("" : "+r"(v));
	return v * 3 + 1;
}

namespace {

unsigned long probe_size()
{
	unsigned long size = 0, offset = 1;

	kallsyms_lookup_size_offset((unsigned long)kallsyms_probe_target, &size, &offset);
	return offset == 0 ? size : 0;
}

} // namespace

VTEST(kallsyms, function_names_in_printed_addresses)
{
	unsigned long fn = (unsigned long)kallsyms_probe_target, size = probe_size();
	char buf[KSYM_SYMBOL_LEN], want[KSYM_SYMBOL_LEN];

	VASSERT_GT(size, 4UL);
	VEXPECT_EQ(7, kallsyms_probe_target(2));
	snprintf(buf, sizeof(buf), "%pS", (void *)(fn + 3));
	snprintf(want, sizeof(want), "kallsyms_probe_target+0x3/%#lx", size);
	VEXPECT_STREQ(want, buf);
	snprintf(buf, sizeof(buf), "%ps", (void *)(fn + 3));
	VEXPECT_STREQ("kallsyms_probe_target", buf);
	/* A return address just past the function still names it, with the offset of the address. */
	snprintf(buf, sizeof(buf), "%pB", (void *)(fn + size));
	snprintf(want, sizeof(want), "kallsyms_probe_target+%#lx/%#lx", size, size);
	VEXPECT_STREQ(want, buf);
	snprintf(buf, sizeof(buf), "[%pS]", (void *)sprint_symbol);
	VEXPECT_EQ(0, strncmp(buf, "[sprint_symbol+0x0/0x", 21)) << buf;
}

VTEST(kallsyms, names_to_addresses)
{
	VEXPECT_EQ((unsigned long)kallsyms_probe_target, kallsyms_lookup_name("kallsyms_probe_target"));
	VEXPECT_EQ((unsigned long)sprint_symbol, kallsyms_lookup_name("sprint_symbol"));
	VEXPECT_EQ((unsigned long)_stext, kallsyms_lookup_name("_stext"));
	/* Per-CPU symbols are their offsets in each CPU's area. */
	VEXPECT_EQ((unsigned long)&cpu_number, kallsyms_lookup_name("cpu_number"));
	VEXPECT_EQ(0UL, kallsyms_lookup_name("sprint_symbo"));
	VEXPECT_EQ(0UL, kallsyms_lookup_name("no_such_symbol_in_the_image"));
}

VTEST(kallsyms, first_and_last_symbols_and_outside)
{
	char name[KSYM_NAME_LEN];
	char *mod;
	unsigned long size, offset;

	/* The first text address is the start of a symbol. */
	VASSERT_TRUE(kallsyms_lookup((unsigned long)_stext, &size, &offset, &mod, name) != nullptr);
	VEXPECT_EQ(0UL, offset);
	VEXPECT_EQ(nullptr, mod);
	VEXPECT_EQ((unsigned long)_stext, kallsyms_lookup_name(name)) << name;

	/* The end of the image is the last symbol, with nothing after it. */
	VASSERT_TRUE(kallsyms_lookup((unsigned long)_end, &size, &offset, &mod, name) != nullptr);
	VEXPECT_EQ(0UL, offset);
	VEXPECT_EQ(0UL, size);
	VEXPECT_EQ((unsigned long)_end, kallsyms_lookup_name(name)) << name;
	VASSERT_TRUE(kallsyms_lookup((unsigned long)_end - 1, &size, &offset, &mod, name) != nullptr);
	VEXPECT_EQ((unsigned long)_end, kallsyms_lookup_name(name) + size) << name;

	const unsigned long outside[] = {(unsigned long)_stext - 1, (unsigned long)_end + 1, 0x1234, 0x400000, ~0UL};
	for (unsigned long addr : outside) {
		char buf[KSYM_SYMBOL_LEN], want[24];

		VEXPECT_TRUE(kallsyms_lookup(addr, &size, &offset, &mod, name) == nullptr) << addr;
		VEXPECT_EQ(0, kallsyms_lookup_size_offset(addr, &size, &offset));
		sprint_symbol(buf, addr);
		snprintf(want, sizeof(want), "0x%lx", addr);
		VEXPECT_STREQ(want, buf);
	}
}

namespace {

struct table_walk {
	unsigned long count, in_image, last, bad;
	char first_bad[KSYM_NAME_LEN];
};

/*
 * The first symbol at each address in the image must be what a lookup of
 * that address answers, at offset 0; addresses never go down.
 */
int check_symbol(void *data, const char *name, struct module *mod, unsigned long addr)
{
	auto *w = (struct table_walk *)data;
	bool first_here = !w->count || addr != w->last;

	if (w->count && addr < w->last)
		w->bad++;
	w->count++;
	w->last = addr;
	if (addr < (unsigned long)_stext || !first_here)
		return 0;
	w->in_image++;

	char found[KSYM_NAME_LEN];
	unsigned long size, offset;
	if (!kallsyms_lookup(addr, &size, &offset, nullptr, found) || offset || strcmp(found, name) || mod) {
		if (!w->bad++)
			strscpy(w->first_bad, name, sizeof(w->first_bad));
	}
	return 0;
}

} // namespace

VTEST(kallsyms, whole_table_agrees_with_its_lookups)
{
	static struct table_walk w;

	VEXPECT_EQ(0, kallsyms_on_each_symbol(check_symbol, &w));
	VEXPECT_GT(w.in_image, 1000UL);
	VEXPECT_GT(w.count, w.in_image);
	VEXPECT_EQ(0UL, w.bad) << w.first_bad;
}
