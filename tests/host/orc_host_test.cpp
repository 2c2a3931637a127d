/*
 * Unwind tables: the search (rightmost record at or below an address),
 * the boot-time sort with its tie rule, and the build tool's records for a
 * small fixture (tests/host/fixtures/orc_fixture.S).
 */
#include <gtest/gtest.h>
#include <cstdio>
#include <cstring>
#include <vector>
#include "host_names.h"
#include "../../arch/x86/kernel/orc_table.h"

namespace {

/*
 * A table over a code buffer: entry i starts at code + offs[i], tagged by
 * its sp_offset. All in one object, so the 32-bit offsets reach.
 */
struct table {
	char code[256];
	int ip_[8];
	orc_entry orc_[8];
	struct {
		int *data() { return ip; }
		size_t size() const { return n; }
		int &operator[](size_t i) { return ip[i]; }
		int *ip;
		size_t n;
	} ip;
	struct {
		orc_entry *data() { return e; }
		orc_entry &operator[](size_t i) { return e[i]; }
		orc_entry *e;
	} orc;

	explicit table(const std::vector<int> &offs, const std::vector<orc_entry> &entries = {})
	{
		ip = {ip_, offs.size()};
		orc = {orc_};
		for (size_t i = 0; i < offs.size(); i++) {
			ip[i] = (int)((long)(code + offs[i]) - (long)&ip[i]);
			if (entries.empty()) {
				orc[i] = orc_entry{};
				orc[i].sp_offset = (short)(100 + i);
				orc[i].sp_reg = ORC_REG_SP;
			} else {
				orc[i] = entries[i];
			}
		}
	}
	unsigned long at(int off) const { return (unsigned long)(code + off); }
	int find(int off)
	{
		orc_entry *e = __orc_find(ip.data(), orc.data(), (unsigned)ip.size(), at(off));
		return e ? (int)(e - orc.data()) : -1;
	}
};

TEST(orc_table, search_edges)
{
	table t({10, 20, 20, 30, 50});
	struct {
		int addr, index;
	} cases[] = {
		{0, 0},   /* below every entry: the first */
		{10, 0},  {19, 0},
		{20, 2},  /* equal addresses: the rightmost */
		{29, 2},  {30, 3}, {49, 3},
		{50, 4},  {200, 4}, /* beyond the last: the last */
	};
	for (auto &c : cases)
		EXPECT_EQ(c.index, t.find(c.addr)) << c.addr;

	table one({40});
	EXPECT_EQ(0, one.find(0));
	EXPECT_EQ(0, one.find(90));
	EXPECT_EQ(nullptr, __orc_find(one.ip.data(), one.orc.data(), 0, one.at(40)));
}

TEST(orc_table, sort_keeps_pairs_and_puts_terminators_first)
{
	orc_entry real{}, term{};
	real.sp_reg = ORC_REG_SP;
	real.sp_offset = 8;
	/* Undefined base, not an end: a section terminator. */
	term.sp_reg = ORC_REG_UNDEFINED;
	orc_entry tagged[6];
	for (int i = 0; i < 6; i++) {
		tagged[i] = real;
		tagged[i].sp_offset = (short)(10 * i);
	}
	/* Offsets 60, 10, 40, 40 (real first), 0, 40 (terminator last). */
	tagged[5] = term;
	table t({60, 10, 40, 0, 40, 40}, {tagged[0], tagged[1], tagged[2], tagged[3], tagged[4], tagged[5]});
	orc_sort_tables(t.ip.data(), t.orc.data(), 6);

	for (int i = 1; i < 6; i++)
		EXPECT_LE(orc_ip(&t.ip[i - 1]), orc_ip(&t.ip[i])) << i;
	/* Each record still belongs to its address. */
	EXPECT_EQ(t.at(0), orc_ip(&t.ip[0]));
	EXPECT_EQ(30, t.orc[0].sp_offset);
	EXPECT_EQ(t.at(10), orc_ip(&t.ip[1]));
	EXPECT_EQ(10, t.orc[1].sp_offset);
	EXPECT_EQ(t.at(60), orc_ip(&t.ip[5]));
	EXPECT_EQ(0, t.orc[5].sp_offset);
	/* At 40 the terminator sorts first, so the search finds a real record. */
	EXPECT_EQ((unsigned)ORC_REG_UNDEFINED, t.orc[2].sp_reg);
	orc_entry *e = __orc_find(t.ip.data(), t.orc.data(), 6, t.at(40));
	ASSERT_NE(nullptr, e);
	EXPECT_EQ((unsigned)ORC_REG_SP, e->sp_reg);
}

struct record {
	unsigned long addr;
	int sp_offset, bp_offset, sp_reg, bp_reg, type, end;
	bool operator==(const record &o) const
	{
		return addr == o.addr && sp_offset == o.sp_offset && bp_offset == o.bp_offset &&
		       sp_reg == o.sp_reg && bp_reg == o.bp_reg && type == o.type && end == o.end;
	}
};

std::ostream &operator<<(std::ostream &os, const record &r)
{
	return os << std::hex << r.addr << std::dec << " sp " << r.sp_reg << "+" << r.sp_offset << " bp "
		  << r.bp_reg << "+" << r.bp_offset << " type " << r.type << " end " << r.end;
}

TEST(orc_generator, fixture_records)
{
	FILE *f = fopen(ORC_FIXTURE_BIN, "rb");
	ASSERT_NE(nullptr, f) << ORC_FIXTURE_BIN;
	unsigned int n = 0;
	ASSERT_EQ(1u, fread(&n, 4, 1, f));
	std::vector<record> got;
	for (unsigned int i = 0; i < n; i++) {
		unsigned long addr;
		orc_entry e;
		ASSERT_EQ(1u, fread(&addr, 8, 1, f));
		ASSERT_EQ(1u, fread(&e, 6, 1, f));
		got.push_back({addr, e.sp_offset, e.bp_offset, (int)e.sp_reg, (int)e.bp_reg, (int)e.type, (int)e.end});
	}
	fclose(f);

	const unsigned long fn = 0x401000, g = fn + 9, h = g + 3;
	std::vector<record> want = {
		{fn, 8, 0, ORC_REG_SP, ORC_REG_UNDEFINED, ORC_TYPE_CALL, 0},
		{fn + 1, 16, -16, ORC_REG_SP, ORC_REG_PREV_SP, ORC_TYPE_CALL, 0},	/* push %rbp */
		{fn + 4, 16, -16, ORC_REG_BP, ORC_REG_PREV_SP, ORC_TYPE_CALL, 0},	/* mov %rsp, %rbp */
		{fn + 6, 8, 0, ORC_REG_SP, ORC_REG_UNDEFINED, ORC_TYPE_CALL, 0},	/* pop %rbp */
		{fn + 7, 0, 0, ORC_REG_UNDEFINED, ORC_REG_UNDEFINED, ORC_TYPE_CALL, 0},	/* the gap */
		{g, 8, 0, ORC_REG_SP, ORC_REG_UNDEFINED, ORC_TYPE_REGS_PARTIAL, 0},
		{g + 1, 0, 0, ORC_REG_SP, ORC_REG_UNDEFINED, ORC_TYPE_REGS, 0},
		{g + 2, 0, 0, ORC_REG_UNDEFINED, ORC_REG_UNDEFINED, ORC_TYPE_CALL, 1},
		/* h ends the code: its end needs no record. */
		{h, -8, 0, ORC_REG_BP_INDIRECT, ORC_REG_UNDEFINED, ORC_TYPE_CALL, 0},
	};
	ASSERT_EQ(want.size(), got.size());
	for (size_t i = 0; i < want.size(); i++)
		EXPECT_EQ(want[i], got[i]) << i;
}

} // namespace
