/*
 * The interval tree of memory-type reservations against a plain list that
 * answers the same questions by brute force, and its edge cases.
 */
#include <gtest/gtest.h>
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "host_names.h"
#include "host_hooks.h"

#include <vemro/err.h>
#include <vemro/errno.h>
#include "../../arch/x86/mm/memtype_tree.h"

extern "C" {
int pat_debug_enable;
}

namespace {

constexpr u64 PG = 4096;
const enum page_cache_mode WB = _PAGE_CACHE_MODE_WB, WC = _PAGE_CACHE_MODE_WC,
			   UCM = _PAGE_CACHE_MODE_UC_MINUS;

struct memtype_tree : testing::Test {
	void SetUp() override { vemro_host_reset_reports(); }

	/* Inserts a new record; on a conflict it is freed again. */
	int insert(u64 start, u64 end, enum page_cache_mode type, enum page_cache_mode *ret = nullptr)
	{
		struct memtype *m = new memtype{};
		int err;

		m->start = start;
		m->end = end;
		m->type = type;
		spin_lock(&memtype_lock);
		err = memtype_check_insert(m, ret);
		spin_unlock(&memtype_lock);
		if (err)
			delete m;
		return err;
	}

	/* 0 when a record went, 1 when one was shortened, -EINVAL when none matched. */
	int erase(u64 start, u64 end)
	{
		spin_lock(&memtype_lock);
		struct memtype *m = memtype_erase(start, end);
		spin_unlock(&memtype_lock);
		if (IS_ERR(m))
			return (int)PTR_ERR(m);
		if (!m)
			return 1;
		delete m;
		return 0;
	}

	struct memtype *lookup(u64 addr)
	{
		spin_lock(&memtype_lock);
		struct memtype *m = memtype_lookup(addr);
		spin_unlock(&memtype_lock);
		return m;
	}

	std::vector<memtype> all()
	{
		std::vector<memtype> v;
		struct memtype m;

		spin_lock(&memtype_lock);
		for (loff_t pos = 1; !memtype_copy_nth_element(&m, pos); pos++)
			v.push_back(m);
		spin_unlock(&memtype_lock);
		return v;
	}

	void TearDown() override
	{
		for (auto &m : all())
			EXPECT_EQ(0, erase(m.start, m.end));
		EXPECT_TRUE(all().empty());
	}
};

/* The brute-force answer: records in (start, insertion) order. */
struct model {
	struct rec {
		u64 start, end;
		enum page_cache_mode type;
		unsigned long seq;
	};
	std::vector<rec> recs;
	unsigned long seq = 0;

	void sort()
	{
		std::stable_sort(recs.begin(), recs.end(), [](const rec &a, const rec &b) {
			return a.start != b.start ? a.start < b.start : a.seq < b.seq;
		});
	}
	static bool overlaps(const rec &r, u64 s, u64 e) { return r.start < e && s < r.end; }

	int insert(u64 s, u64 e, enum page_cache_mode t, bool with_ret, enum page_cache_mode *got)
	{
		enum page_cache_mode found = t;
		bool first = true;

		for (const auto &r : recs) {
			if (!overlaps(r, s, e))
				continue;
			if (first) {
				if (r.type != t && !with_ret)
					return -EBUSY;
				found = r.type;
				first = false;
			} else if (r.type != found) {
				return -EBUSY;
			}
		}
		recs.push_back({s, e, found, seq++});
		sort();
		*got = found;
		return 0;
	}

	int erase(u64 s, u64 e)
	{
		for (size_t i = 0; i < recs.size(); i++) {
			if (recs[i].start == s && recs[i].end == e) {
				recs.erase(recs.begin() + i);
				return 0;
			}
		}
		for (size_t i = 0; i < recs.size(); i++) {
			if (recs[i].start < s && recs[i].end == e) {
				recs[i].end = s;
				recs[i].seq = seq++;
				sort();
				return 1;
			}
		}
		return -EINVAL;
	}

	const rec *lookup(u64 a) const
	{
		for (const auto &r : recs)
			if (overlaps(r, a, a + PG))
				return &r;
		return nullptr;
	}
};

TEST_F(memtype_tree, agrees_with_a_plain_list_over_random_operations)
{
	std::mt19937_64 rng(20240601);
	model want;
	const enum page_cache_mode types[] = {WB, WC, UCM};

	for (int step = 0; step < 2500; step++) {
		u64 s = (rng() % 64) * PG, e = s + (1 + rng() % 12) * PG;
		int op = (int)(rng() % 10);

		if (op < 5) {
			enum page_cache_mode t = types[rng() % 3], got = t, want_got = t;
			bool with_ret = rng() & 1;
			int w = want.insert(s, e, t, with_ret, &want_got);
			int r = insert(s, e, t, with_ret ? &got : nullptr);
			ASSERT_EQ(w, r) << "step " << step;
			if (!r && with_ret) {
				ASSERT_EQ(want_got, got) << "step " << step;
			}
		} else if (op < 8 && !want.recs.empty()) {
			/* A release of an existing record, or of its tail. */
			const auto &r = want.recs[rng() % want.recs.size()];
			u64 rs = r.start, re = r.end;
			if ((rng() & 1) && re - rs > PG)
				rs += PG * (1 + rng() % ((re - rs) / PG - 1));
			ASSERT_EQ(want.erase(rs, re), erase(rs, re)) << "step " << step;
		} else {
			ASSERT_EQ(want.erase(s, e), erase(s, e)) << "step " << step;
		}

		auto got = all();
		ASSERT_EQ(want.recs.size(), got.size()) << "step " << step;
		for (size_t i = 0; i < got.size(); i++) {
			ASSERT_EQ(want.recs[i].start, got[i].start) << "step " << step << " record " << i;
			ASSERT_EQ(want.recs[i].end, got[i].end) << "step " << step << " record " << i;
			ASSERT_EQ(want.recs[i].type, got[i].type) << "step " << step << " record " << i;
		}
		u64 a = (rng() % 80) * PG;
		const model::rec *wl = want.lookup(a);
		struct memtype *gl = lookup(a);
		ASSERT_EQ(wl != nullptr, gl != nullptr) << "step " << step;
		if (wl) {
			ASSERT_EQ(wl->start, gl->start);
			ASSERT_EQ(wl->end, gl->end);
		}
	}
}

TEST_F(memtype_tree, equal_reservations_stack_and_go_one_at_a_time)
{
	ASSERT_EQ(0, insert(0x10000, 0x20000, UCM));
	ASSERT_EQ(0, insert(0x10000, 0x20000, UCM));
	EXPECT_EQ(2u, all().size());
	EXPECT_EQ(0, erase(0x10000, 0x20000));
	EXPECT_EQ(1u, all().size());
	EXPECT_EQ(0, erase(0x10000, 0x20000));
	EXPECT_EQ(-EINVAL, erase(0x10000, 0x20000));
}

TEST_F(memtype_tree, ranges_that_only_touch_do_not_overlap)
{
	ASSERT_EQ(0, insert(0x10000, 0x20000, UCM));
	EXPECT_EQ(0, insert(0x20000, 0x30000, WC));
	EXPECT_EQ(0, insert(0x8000, 0x10000, WB));
	EXPECT_EQ(UCM, lookup(0x1f000)->type);
	EXPECT_EQ(WC, lookup(0x20000)->type);
	/* Inside a gap between records: none. */
	ASSERT_EQ(0, insert(0x40000, 0x41000, WC));
	EXPECT_EQ(nullptr, lookup(0x35000));
	EXPECT_EQ(nullptr, lookup(0x41000));
}

TEST_F(memtype_tree, a_type_conflict_is_refused_and_reported)
{
	enum page_cache_mode got = WB;

	ASSERT_EQ(0, insert(0x10000, 0x20000, UCM));
	ASSERT_EQ(0, insert(0x18000, 0x28000, WC, &got));
	/* Taken over from the record already there. */
	EXPECT_EQ(UCM, got);
	ASSERT_EQ(0, insert(0x30000, 0x40000, WC));
	vemro_host_reset_reports();

	/* Same type first, another one after it: no result pointer, so a conflict. */
	EXPECT_EQ(-EBUSY, insert(0x1c000, 0x34000, UCM));
	std::string log = vemro_host_log();
	EXPECT_NE(std::string::npos, log.find("x86/PAT: swapper/0:0 conflicting memory types 1c000-34000 "
					      "uncached-minus<->write-combining"))
		<< log;
	/* With one the records over the range must still agree among themselves. */
	EXPECT_EQ(-EBUSY, insert(0x1c000, 0x34000, UCM, &got));
	EXPECT_EQ(3u, all().size());
	/* A different type over one record, without a result pointer. */
	EXPECT_EQ(-EBUSY, insert(0x31000, 0x32000, WB));
	EXPECT_NE(std::string::npos, std::string(vemro_host_log()).find("write-back<->write-combining"));
}

TEST_F(memtype_tree, releasing_the_tail_of_a_record_shortens_it)
{
	ASSERT_EQ(0, insert(0x10000, 0x20000, UCM));
	EXPECT_EQ(1, erase(0x18000, 0x20000));
	auto v = all();
	ASSERT_EQ(1u, v.size());
	EXPECT_EQ(0x10000u, v[0].start);
	EXPECT_EQ(0x18000u, v[0].end);
	/* Neither exact nor at the end: nothing matches. */
	EXPECT_EQ(-EINVAL, erase(0x12000, 0x14000));
	EXPECT_EQ(-EINVAL, erase(0x8000, 0x18000));
}

TEST_F(memtype_tree, overlaps_are_reported_with_debugpat)
{
	enum page_cache_mode got;

	ASSERT_EQ(0, insert(0x10000, 0x20000, WC));
	pat_debug_enable = 1;
	vemro_host_reset_reports();
	EXPECT_EQ(0, insert(0x1f000, 0x21000, UCM, &got));
	pat_debug_enable = 0;
	EXPECT_EQ(WC, got);
	EXPECT_NE(std::string::npos, std::string(vemro_host_log()).find("x86/PAT: Overlap at 0x10000-0x20000"));
}

TEST_F(memtype_tree, records_are_listed_from_one_in_ascending_order)
{
	struct memtype m;

	ASSERT_EQ(0, insert(0x30000, 0x31000, WC));
	ASSERT_EQ(0, insert(0x10000, 0x11000, UCM));
	spin_lock(&memtype_lock);
	EXPECT_EQ(1, memtype_copy_nth_element(&m, 0));
	EXPECT_EQ(0, memtype_copy_nth_element(&m, 1));
	EXPECT_EQ(0x10000u, m.start);
	EXPECT_EQ(0, memtype_copy_nth_element(&m, 2));
	EXPECT_EQ(0x30000u, m.start);
	EXPECT_EQ(1, memtype_copy_nth_element(&m, 3));
	spin_unlock(&memtype_lock);
}

} // namespace
