/*
 * Symbol lookups over the table that scripts/kallsyms.py builds from
 * tests/host/kallsyms_fixture.syms: the text there starts at _stext,
 * offset 0x1000 of the listing, and the init text runs 0x2000..0x2180.
 */
#include <vtest.h>
#include <vemro/kallsyms.h>
#include <vemro/kernel.h>
#include <vemro/errno.h>
#include <asm/sections.h>
#include <string>

namespace {

/* The fixture address at listing offset @off. */
unsigned long at(unsigned long off)
{
	return (unsigned long)_stext + off - 0x1000;
}

std::string sym(int (*print)(char *, unsigned long), unsigned long addr)
{
	char buf[KSYM_SYMBOL_LEN];
	int len = print(buf, addr);
	EXPECT_EQ((int)__builtin_strlen(buf), len);
	return buf;
}

const std::string long_name = "fixture_long_" + std::string(114, 'x');

} // namespace

VTEST(kallsyms_fixture, addresses_to_names)
{
	const struct {
		unsigned long off;
		std::string text;
	} cases[] = {
		{0x1000, "fixture_first+0x0/0x40"}, /* the first of two aliases wins */
		{0x103f, "fixture_first+0x3f/0x40"},
		{0x1040, "fixture_after_alias+0x0/0xc0"},
		{0x1100, "fixture_call_at_end+0x0/0x40"},
		{0x1180, "fixture_gap_ends_here+0x40/0xc0"},
		{0x1200, "fixture_weak+0x0/0x80"},
		{0x12c0, "fixture_last_text+0x0/0xd40"}, /* up to the next symbol, past _etext */
		{0x1fff, "fixture_last_text+0xd3f/0xd40"},
		{0x2000, "fixture_init+0x0/0x100"},
		/* The last symbol, inside the init text: its size ends there. */
		{0x2100, "fixture_init_last+0x0/0x80"},
		{0x2180, "fixture_init_last+0x80/0x80"},
		{0x1280, long_name + "+0x0/0x40"},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(c.text, sym(sprint_symbol, at(c.off))) << std::hex << c.off;
		std::string bare = c.text.substr(0, c.text.find('+'));
		EXPECT_EQ(bare, sym(sprint_symbol_no_offset, at(c.off))) << std::hex << c.off;
	}

	/* Past the init text and the last symbol: the size runs to the end of the image. */
	unsigned long size, offset;
	EXPECT_EQ(1, kallsyms_lookup_size_offset(at(0x2181), &size, &offset));
	EXPECT_EQ((unsigned long)_end - at(0x2100), size);
	EXPECT_EQ(0x81UL, offset);
}

VTEST(kallsyms_fixture, return_addresses_name_the_caller)
{
	/* A call ending its function returns to the next symbol's first byte. */
	EXPECT_EQ("fixture_call_at_end+0x40/0x40", sym(sprint_backtrace, at(0x1140)));
	EXPECT_EQ("fixture_call_at_end+0x1/0x40", sym(sprint_backtrace, at(0x1101)));
	EXPECT_EQ("fixture_first+0x1/0x40", sym(sprint_backtrace, at(0x1001)));
	/* One byte before the text is outside it: the address is printed as given. */
	char want[32];
	snprintf(want, sizeof(want), "0x%lx", at(0x1000));
	EXPECT_EQ(std::string(want), sym(sprint_backtrace, at(0x1000)));
}

VTEST(kallsyms_fixture, outside_the_image)
{
	char name[KSYM_NAME_LEN];
	char *modname = (char *)"stale";
	unsigned long size = 7, offset = 7;

	for (unsigned long addr : {0UL, 0x1234UL, at(0x1000) - 1, (unsigned long)_end + 1, ~0UL}) {
		name[0] = 'x';
		EXPECT_EQ(nullptr, kallsyms_lookup(addr, &size, &offset, &modname, name)) << addr;
		EXPECT_EQ('\0', name[0]);
		EXPECT_EQ(0, kallsyms_lookup_size_offset(addr, &size, &offset));
		EXPECT_EQ(-ERANGE, lookup_symbol_name(addr, name));
		char want[32];
		snprintf(want, sizeof(want), "0x%lx", addr);
		EXPECT_EQ(std::string(want), sym(sprint_symbol, addr));
	}
	EXPECT_EQ(7UL, size);
	EXPECT_EQ(7UL, offset);
}

VTEST(kallsyms_fixture, lookups_and_attributes)
{
	char name[KSYM_NAME_LEN], modname[MODULE_NAME_LEN] = "x";
	char *mod = (char *)"stale";
	unsigned long size, offset;

	ASSERT_NE(nullptr, kallsyms_lookup(at(0x1290), &size, &offset, &mod, name));
	EXPECT_EQ(long_name, name); /* 127 characters: the longest name there is room for */
	EXPECT_EQ(nullptr, mod);
	EXPECT_EQ(0x40UL, size);
	EXPECT_EQ(0x10UL, offset);

	EXPECT_EQ(0, lookup_symbol_attrs(at(0x1044), &size, &offset, modname, name));
	EXPECT_STREQ("fixture_after_alias", name);
	EXPECT_STREQ("", modname);
	EXPECT_EQ(0xc0UL, size);
	EXPECT_EQ(4UL, offset);
	EXPECT_EQ(0, lookup_symbol_name(at(0x2010), name));
	EXPECT_STREQ("fixture_init", name);
}

VTEST(kallsyms_fixture, names_to_addresses)
{
	const struct {
		const char *name;
		unsigned long addr;
	} cases[] = {
		{"fixture_first", at(0x1000)},
		{"fixture_first_alias", at(0x1000)},
		{"fixture_weak", at(0x1200)},
		{"fixture_init_last", at(0x2100)},
		{long_name.c_str(), at(0x1280)},
		{"fixture_percpu_first", 0},
		{"fixture_percpu_second", 0x40},
		/* No prefix, type letter or label matches. */
		{"fixture_firs", 0},
		{"Tfixture_first", 0},
		{"_stext", 0},
		{"", 0},
	};
	for (const auto &c : cases)
		EXPECT_EQ(c.addr, kallsyms_lookup_name(c.name)) << c.name;
}

VTEST(kallsyms_fixture, every_symbol_in_table_order)
{
	struct seen {
		std::string names;
		unsigned long last;
		bool sorted;
	} s = {"", 0, true};
	auto fn = [](void *data, const char *name, struct module *mod, unsigned long addr) {
		auto *s = (struct seen *)data;
		s->names += std::string(name, __builtin_strnlen(name, 16)) + ",";
		s->sorted &= addr >= s->last && !mod;
		s->last = addr;
		return 0;
	};
	EXPECT_EQ(0, kallsyms_on_each_symbol(fn, &s));
	EXPECT_TRUE(s.sorted);
	EXPECT_EQ("fixture_percpu_f,fixture_percpu_s,fixture_first,fixture_first_al,fixture_after_al,"
		  "fixture_call_at_,fixture_gap_ends,fixture_weak,fixture_long_xxx,fixture_last_tex,"
		  "fixture_init,fixture_init_las,",
		  s.names);

	/* A non-zero answer ends the walk and is returned. */
	int count = 0;
	auto stop = [](void *data, const char *, struct module *, unsigned long) { return ++*(int *)data == 3 ? -5 : 0; };
	EXPECT_EQ(-5, kallsyms_on_each_symbol(stop, &count));
	EXPECT_EQ(3, count);
}
