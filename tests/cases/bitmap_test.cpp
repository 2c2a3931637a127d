/* Bitmaps: word operations against a bit-by-bit reference, searches, regions, text forms, CPU masks. */
#include <vtest.h>
#include <vemro/bitmap.h>
#include <vemro/cpumask.h>
#include <vemro/nodemask.h>
#include <vemro/errno.h>
#include <vemro/kernel.h>
#include <vemro/string.h>

namespace {

constexpr unsigned int max_bits = 200;
constexpr unsigned int words = BITS_TO_LONGS(max_bits) + 1;

/* Deterministic patterns: dense, sparse, runs across word edges. */
struct pattern {
	unsigned long w[words];
};

pattern make_pattern(unsigned int seed)
{
	pattern p;
	u64 x = 0x9e3779b97f4a7c15ULL * (seed + 1);
	for (unsigned int i = 0; i < words; i++) {
		x ^= x << 13;
		x ^= x >> 7;
		x ^= x << 17;
		switch (seed % 4) {
		case 0: p.w[i] = x; break;
		case 1: p.w[i] = x & (x >> 3) & (x >> 7); break;	/* sparse */
		case 2: p.w[i] = (i & 1) ? ~0UL : 0x8000000000000001UL; break;
		default: p.w[i] = 0; break;
		}
	}
	return p;
}

bool bit(const unsigned long *m, unsigned int n)
{
	return (m[n / 64] >> (n % 64)) & 1;
}

} // namespace

VTEST(bitmap, searches_match_a_bit_by_bit_walk)
{
	for (unsigned int seed = 0; seed < 12; seed++) {
		pattern a = make_pattern(seed), b = make_pattern(seed + 5);
		static const unsigned int list_1[] = {0u, 1u, 63u, 64u, 65u, 127u, 128u, 129u, 199u, 200u};
		for (unsigned int size : list_1) {
			for (unsigned int off = 0; off <= size + 2; off++) {
				unsigned long next = size, zero = size, both = size;
				for (unsigned int i = off; i < size; i++)
					if (bit(a.w, i)) { next = i; break; }
				for (unsigned int i = off; i < size; i++)
					if (!bit(a.w, i)) { zero = i; break; }
				for (unsigned int i = off; i < size; i++)
					if (bit(a.w, i) && bit(b.w, i)) { both = i; break; }
				VASSERT_EQ(next, find_next_bit(a.w, size, off)) << seed << " " << size << " " << off;
				VASSERT_EQ(zero, find_next_zero_bit(a.w, size, off)) << seed << " " << size << " " << off;
				VASSERT_EQ(both, find_next_and_bit(a.w, b.w, size, off)) << seed << " " << size << " " << off;
			}
			unsigned long last = size;
			for (unsigned int i = 0; i < size; i++)
				if (bit(a.w, i))
					last = i;
			VASSERT_EQ(last, find_last_bit(a.w, size)) << seed << " " << size;
			VASSERT_EQ(find_next_bit(a.w, size, 0), find_first_bit(a.w, size));
			VASSERT_EQ(find_next_zero_bit(a.w, size, 0), find_first_zero_bit(a.w, size));
		}
	}
	/* bits above the size never show */
	unsigned long full[2] = {~0UL, ~0UL};
	VEXPECT_EQ(70u, find_next_zero_bit(full, 70, 3));
	VEXPECT_EQ(69u, find_last_bit(full, 70));
	unsigned long zero[2] = {0, 0};
	VEXPECT_EQ(70u, find_last_bit(zero, 70));
	VEXPECT_EQ(0u, find_last_bit(zero, 0));

	unsigned long clump_map[2] = {0x0000ab0000000000UL, 0x5500000000000000UL};
	unsigned long clump = 0;
	VEXPECT_EQ(40u, find_next_clump8(&clump, clump_map, 128, 0));
	VEXPECT_EQ(0xabu, clump);
	VEXPECT_EQ(120u, find_next_clump8(&clump, clump_map, 128, 48));
	VEXPECT_EQ(0x55u, clump);
	VEXPECT_EQ(120u, find_next_clump8(&clump, clump_map, 128, 123));
	VEXPECT_EQ(128u, find_next_clump8(&clump, clump_map, 128, 127));
}

VTEST(bitmap, word_operations_ignore_bits_above_nbits)
{
	for (unsigned int seed = 0; seed < 8; seed++) {
		pattern a = make_pattern(seed), b = make_pattern(seed * 3 + 1), m = make_pattern(seed + 2);
		for (unsigned int nbits = 1; nbits <= max_bits; nbits += (nbits < 70 ? 1 : 13)) {
			pattern d;
			int w = 0;
			bool any_and = false, any_andnot = false, inter = false, sub = true, eq = true, oreq = true;
			for (unsigned int i = 0; i < nbits; i++) {
				w += bit(a.w, i);
				any_and |= bit(a.w, i) && bit(b.w, i);
				any_andnot |= bit(a.w, i) && !bit(b.w, i);
				inter |= bit(a.w, i) && bit(b.w, i);
				sub &= !bit(a.w, i) || bit(b.w, i);
				eq &= bit(a.w, i) == bit(b.w, i);
				oreq &= (bit(a.w, i) || bit(b.w, i)) == bit(m.w, i);
			}
			VASSERT_EQ(w, bitmap_weight(a.w, nbits)) << nbits;
			VASSERT_EQ(any_and, bitmap_and(d.w, a.w, b.w, nbits)) << nbits;
			for (unsigned int i = 0; i < nbits; i++)
				VASSERT_EQ(bit(a.w, i) && bit(b.w, i), bit(d.w, i));
			VASSERT_EQ(any_andnot, bitmap_andnot(d.w, a.w, b.w, nbits)) << nbits;
			for (unsigned int i = 0; i < nbits; i++)
				VASSERT_EQ(bit(a.w, i) && !bit(b.w, i), bit(d.w, i));
			bitmap_or(d.w, a.w, b.w, nbits);
			for (unsigned int i = 0; i < nbits; i++)
				VASSERT_EQ(bit(a.w, i) || bit(b.w, i), bit(d.w, i));
			bitmap_xor(d.w, a.w, b.w, nbits);
			for (unsigned int i = 0; i < nbits; i++)
				VASSERT_EQ(bit(a.w, i) != bit(b.w, i), bit(d.w, i));
			bitmap_complement(d.w, a.w, nbits);
			for (unsigned int i = 0; i < nbits; i++)
				VASSERT_EQ(!bit(a.w, i), bit(d.w, i));
			bitmap_replace(d.w, a.w, b.w, m.w, nbits);
			for (unsigned int i = 0; i < nbits; i++)
				VASSERT_EQ(bit(m.w, i) ? bit(b.w, i) : bit(a.w, i), bit(d.w, i));
			VASSERT_EQ(inter, bitmap_intersects(a.w, b.w, nbits)) << nbits;
			VASSERT_EQ(sub, bitmap_subset(a.w, b.w, nbits)) << nbits;
			VASSERT_EQ(eq, bitmap_equal(a.w, b.w, nbits)) << nbits;
			VASSERT_EQ(oreq, bitmap_or_equal(a.w, b.w, m.w, nbits)) << nbits;
			VASSERT_TRUE(bitmap_equal(a.w, a.w, nbits));
			VASSERT_TRUE(bitmap_subset(a.w, a.w, nbits));
			VASSERT_TRUE(bitmap_or_equal(a.w, a.w, a.w, nbits));
			/* the same maps but for the bits above nbits compare equal */
			pattern c = a;
			c.w[(nbits - 1) / 64] ^= ~BITMAP_LAST_WORD_MASK(nbits);
			c.w[words - 1] ^= ~0UL;
			VASSERT_TRUE(bitmap_equal(a.w, c.w, nbits)) << nbits;
			VASSERT_EQ(w, bitmap_weight(c.w, nbits)) << nbits;
		}
	}
	unsigned long one = 0x1f;
	VEXPECT_TRUE(bitmap_full(&one, 5));
	VEXPECT_FALSE(bitmap_full(&one, 6));
	VEXPECT_FALSE(bitmap_empty(&one, 1));
	one = 0x20;
	VEXPECT_TRUE(bitmap_empty(&one, 5));
}

VTEST(bitmap, set_clear_and_shifts_by_any_amount)
{
	static const unsigned int list_2[] = {1u, 5u, 64u, 65u, 130u, 200u};
	for (unsigned int nbits : list_2) {
		for (unsigned int start = 0; start < nbits; start += 7) {
			for (unsigned int len = 0; start + len <= nbits; len += 11) {
				pattern p = make_pattern(start + len), q = p;
				bitmap_set(p.w, start, len);
				bitmap_clear(q.w, start, len);
				for (unsigned int i = 0; i < words * 64; i++) {
					bool inside = i >= start && i < start + len;
					VASSERT_EQ(inside ? true : bit(make_pattern(start + len).w, i), bit(p.w, i))
						<< nbits << " " << start << " " << len << " " << i;
					VASSERT_EQ(inside ? false : bit(make_pattern(start + len).w, i), bit(q.w, i));
				}
			}
		}
		for (unsigned int shift = 0; shift <= nbits + 70; shift += (shift < 70 ? 1 : 29)) {
			pattern src = make_pattern(shift), l, r, inplace = src;
			bitmap_shift_left(l.w, src.w, shift, nbits);
			bitmap_shift_right(r.w, src.w, shift, nbits);
			for (unsigned int i = 0; i < nbits; i++) {
				bool wl = i >= shift && bit(src.w, i - shift);
				bool wr = i + shift < nbits && bit(src.w, i + shift);
				VASSERT_EQ(wl, bit(l.w, i)) << nbits << " << " << shift << " at " << i;
				VASSERT_EQ(wr, bit(r.w, i)) << nbits << " >> " << shift << " at " << i;
			}
			bitmap_shift_left(inplace.w, inplace.w, shift, nbits);
			VASSERT_TRUE(bitmap_equal(l.w, inplace.w, nbits));
			inplace = src;
			bitmap_shift_right(inplace.w, inplace.w, shift, nbits);
			VASSERT_TRUE(bitmap_equal(r.w, inplace.w, nbits));
		}
	}
}

VTEST(bitmap, u32_arrays)
{
	const u32 in[4] = {0x11111111, 0x22222222, 0x33333333, 0xffffffff};
	unsigned long map[2] = {~0UL, ~0UL};
	bitmap_from_arr32(map, in, 100);
	VEXPECT_EQ(0x2222222211111111UL, map[0]);
	VEXPECT_EQ(0x0000000f33333333UL, map[1]);
	u32 out[4] = {0, 0, 0, 0xdeadbeef};
	bitmap_to_arr32(out, map, 70);
	VEXPECT_EQ(0x11111111u, out[0]);
	VEXPECT_EQ(0x22222222u, out[1]);
	VEXPECT_EQ(0x33u & 0x3fu, out[2]);
	VEXPECT_EQ(0xdeadbeefu, out[3]);
	bitmap_from_arr32(map, in, 32);
	VEXPECT_EQ(0x11111111UL, map[0]);
}

VTEST(bitmap, regions_and_zero_areas)
{
	unsigned long map[4] = {};
	VEXPECT_EQ(0, bitmap_find_free_region(map, 256, 2));
	VEXPECT_EQ(0xfUL, map[0]);
	VEXPECT_EQ(4, bitmap_find_free_region(map, 256, 0));
	VEXPECT_EQ(8, bitmap_find_free_region(map, 256, 3));
	VEXPECT_EQ(64, bitmap_find_free_region(map, 256, 6));
	VEXPECT_EQ(~0UL, map[1]);
	VEXPECT_EQ(-EBUSY, bitmap_allocate_region(map, 64, 0));
	VEXPECT_EQ(0, bitmap_allocate_region(map, 128, 7));
	VEXPECT_EQ(~0UL, map[2]);
	VEXPECT_EQ(~0UL, map[3]);
	VEXPECT_EQ(-ENOMEM, bitmap_find_free_region(map, 256, 6));
	bitmap_release_region(map, 128, 7);
	VEXPECT_EQ(0UL, map[2] | map[3]);
	bitmap_release_region(map, 64, 6);
	VEXPECT_EQ(0UL, map[1]);
	VEXPECT_EQ(16, bitmap_find_free_region(map, 256, 4));

	/* larger than the bitmap: refused untouched, however large */
	unsigned long small[1] = {0};
	VEXPECT_EQ(-ENOMEM, bitmap_find_free_region(small, 32, 6));
	VEXPECT_EQ(-ENOMEM, bitmap_find_free_region(small, 32, 40));
	VEXPECT_EQ(0UL, small[0]);
	VEXPECT_EQ(0, bitmap_find_free_region(small, 32, 5));
	VEXPECT_EQ(0xffffffffUL, small[0]);

	unsigned long area[2] = {0x00f0000f000000ffUL, 0};
	VEXPECT_EQ(8u, bitmap_find_next_zero_area(area, 128, 0, 4, 0));
	VEXPECT_EQ(8u, bitmap_find_next_zero_area(area, 128, 0, 4, 3));
	VEXPECT_EQ(8u, bitmap_find_next_zero_area(area, 128, 0, 16, 7));
	VEXPECT_EQ(56u, bitmap_find_next_zero_area(area, 128, 0, 30, 7));
	VEXPECT_EQ(14u, bitmap_find_next_zero_area_off(area, 128, 0, 4, 7, 2));
	/* none: a value above the size */
	VEXPECT_GT(bitmap_find_next_zero_area(area, 128, 0, 100, 0), 128u);
}

VTEST(bitmap, remapping)
{
	unsigned long old = 0, newm = 0, src = 0, dst = 0;
	old = (1UL << 4) | (1UL << 5) | (1UL << 6) | (1UL << 7);	/* 4-7 */
	newm = (1UL << 12) | (1UL << 13) | (1UL << 14);			/* 12-14 */
	src = (1UL << 1) | (1UL << 5) | (1UL << 7);
	bitmap_remap(&dst, &src, &old, &newm, 64);
	/* 1 is not in old: kept; 5 is ordinal 1 -> 13; 7 is ordinal 3 -> 3 % 3 = 0 -> 12 */
	VEXPECT_EQ((1UL << 1) | (1UL << 13) | (1UL << 12), dst);
	VEXPECT_EQ(13, bitmap_bitremap(5, &old, &newm, 64));
	VEXPECT_EQ(2, bitmap_bitremap(2, &old, &newm, 64));
	unsigned long none = 0;
	VEXPECT_EQ(6, bitmap_bitremap(6, &old, &none, 64));
	VEXPECT_EQ(2, bitmap_pos_to_ord(&old, 6, 64));
	VEXPECT_EQ(-1, bitmap_pos_to_ord(&old, 3, 64));
	VEXPECT_EQ(-1, bitmap_pos_to_ord(&old, 70, 64));
	VEXPECT_EQ(7u, bitmap_ord_to_pos(&old, 3, 64));
	VEXPECT_EQ(64u, bitmap_ord_to_pos(&old, 4, 64));

	unsigned long orig = 0x5, rel = (1UL << 3) | (1UL << 9) | (1UL << 20);
	bitmap_onto(&dst, &orig, &rel, 64);
	VEXPECT_EQ((1UL << 3) | (1UL << 20), dst);
	unsigned long wide = (1UL << 2) | (1UL << 10) | (1UL << 33);
	bitmap_fold(&dst, &wide, 8, 64);
	VEXPECT_EQ((1UL << 2) | (1UL << 1), dst);
	bitmap_fold(&dst, &wide, 0, 64);
	VEXPECT_EQ(0UL, dst);
	/* in place: nothing happens */
	dst = 0x3;
	bitmap_remap(&dst, &dst, &old, &newm, 64);
	bitmap_onto(&dst, &dst, &rel, 64);
	bitmap_fold(&dst, &dst, 1, 64);
	VEXPECT_EQ(0x3UL, dst);
}

namespace {

struct parse_case {
	const char *text;
	int nbits;
	int ret;
	unsigned long w0, w1;	/* the map after a successful parse */
};

int parse_mask_text(const char *text, unsigned long *m, int nbits)
{
	return bitmap_parse(text, (unsigned int)strlen(text), m, nbits);
}

void check_parse(const parse_case &c, int (*parse)(const char *, unsigned long *, int))
{
	unsigned long m[2] = {~0UL, ~0UL};
	VEXPECT_EQ(c.ret, parse(c.text, m, c.nbits)) << c.text;
	if (!c.ret) {
		VEXPECT_EQ(c.w0, m[0]) << c.text;
		if (c.nbits > 64) {
			VEXPECT_EQ(c.w1, m[1]) << c.text;
		}
	}
}

} // namespace

VTEST(bitmap, mask_form_parsing)
{
	static const parse_case cases[] = {
		{"", 64, -EINVAL, 0, 0},
		{"0", 64, 0, 0, 0},
		{"1 0", 64, -EINVAL, 0, 0},
		{"123456789", 64, -EOVERFLOW, 0, 0},
		{"1,00000000", 32, -EOVERFLOW, 0, 0},
		{"1,00000000", 33, 0, 1UL << 32, 0},
		{"f", 3, -EOVERFLOW, 0, 0},
		{"f", 4, 0, 0xf, 0},
		{"00000001,00000000", 64, 0, 1UL << 32, 0},
		{"deadBEEF", 32, 0, 0xdeadbeef, 0},
		{"  ff\n", 8, 0, 0xff, 0},
		{"0,0,0,1", 1, 0, 1, 0},
		{"1,,2", 64, -EINVAL, 0, 0},
		{"1,", 64, 0, 1, 0},
		{"x", 64, -EINVAL, 0, 0},
		{"3,00000000,00000001", 100, 0, 1, 3},
		{"1 ", 64, 0, 1, 0},
		{"0x1", 64, -EINVAL, 0, 0},
	};
	for (const auto &c : cases)
		check_parse(c, parse_mask_text);
	/* the length bounds the text; a NUL ends it early */
	unsigned long m[1];
	VEXPECT_EQ(0, bitmap_parse("12ffff", 2, m, 64));
	VEXPECT_EQ(0x12UL, m[0]);
	VEXPECT_EQ(0, bitmap_parse("12\0ff", 5, m, 64));
	VEXPECT_EQ(0x12UL, m[0]);
}

VTEST(bitmap, list_form_parsing)
{
	static const parse_case cases[] = {
		{"0-3,8", 64, 0, 0x10f, 0},
		{" 1 , 3 \n", 64, 0, 0xa, 0},
		{"3-1", 64, -EINVAL, 0, 0},
		{"0-3:0/2", 64, 0, 0, 0},
		{"0-3:3/2", 64, -EINVAL, 0, 0},
		{"64", 64, -ERANGE, 0, 0},
		{"1-", 64, -EINVAL, 0, 0},
		{"", 64, 0, 0, 0},
		{" ,\t, ", 64, 0, 0, 0},
		{"0-9:2/5", 64, 0, 0x63, 0},
		{"60-67", 128, 0, 0xfUL << 60, 0xf},
		{"0-127:1/64", 128, 0, 1, 1},
		{"5-5", 64, 0, 0x20, 0},
		{"4294967296", 64, -EOVERFLOW, 0, 0},
		{"99999999999999999999999", 64, -EOVERFLOW, 0, 0},
		{"1\n3", 64, 0, 0x2, 0},
		{"1;3", 64, -EINVAL, 0, 0},
		{"1-3:1", 64, -EINVAL, 0, 0},
		{"1-3:1/", 64, -EINVAL, 0, 0},
		{"1-3:1/0", 64, -EINVAL, 0, 0},
		{"0-3:2/2x", 64, -EINVAL, 0, 0},
		{"-1", 64, -EINVAL, 0, 0},
		{"+1", 64, -EINVAL, 0, 0},
		{"63", 64, 0, 1UL << 63, 0},
	};
	for (const auto &c : cases)
		check_parse(c, bitmap_parselist);
}

namespace {

struct alignas(4096) page_buf {
	char b[4096];
};
page_buf pagebuf;

} // namespace

VTEST(bitmap, printed_forms_round_trip)
{
	static const struct {
		unsigned long w0, w1;
		int nbits;
		const char *mask, *list;
	} cases[] = {
		{0x1, 0, 4, "1", "0"},
		{0x1, 0, 64, "00000000,00000001", "0"},
		{0x100000001UL, 0, 36, "1,00000001", "0,32"},
		{0xd0f, 0, 12, "d0f", "0-3,8,10-11"},
		{0, 0, 0, "", ""},
		{0, 0, 40, "00,00000000", ""},
		{~0UL, 0x3, 66, "3,ffffffff,ffffffff", "0-65"},
		{0xaaaaUL, 0, 16, "aaaa", "1,3,5,7,9,11,13,15"},
		{1UL << 63, 1, 65, "1,80000000,00000000", "63-64"},
		{0xff, 0, 5, "1f", "0-4"},
	};
	for (const auto &c : cases) {
		unsigned long m[2] = {c.w0, c.w1};
		char buf[128];
		snprintf(buf, sizeof(buf), "%*pb", c.nbits, m);
		VEXPECT_STREQ(c.mask, buf) << c.nbits;
		snprintf(buf, sizeof(buf), "%*pbl", c.nbits, m);
		VEXPECT_STREQ(c.list, buf) << c.nbits;
		if (!c.nbits)
			continue;
		/* both forms parse back to the map, masked to nbits */
		unsigned long back[2] = {~0UL, ~0UL};
		unsigned long want0 = c.nbits >= 64 ? c.w0 : c.w0 & ((1UL << c.nbits) - 1);
		unsigned long want1 = c.nbits > 64 ? c.w1 & ((1UL << (c.nbits - 64)) - 1) : 0;
		VEXPECT_EQ(0, bitmap_parse(c.mask, (unsigned int)strlen(c.mask), back, c.nbits)) << c.mask;
		VEXPECT_EQ(want0, back[0]);
		if (c.nbits > 64) {
			VEXPECT_EQ(want1, back[1]);
		}
		VEXPECT_EQ(0, bitmap_parselist(c.list, back, c.nbits)) << c.list;
		VEXPECT_EQ(want0, back[0]);
		if (c.nbits > 64) {
			VEXPECT_EQ(want1, back[1]);
		}
	}
	unsigned long m[2] = {0x101, 0};
	char buf[8];
	/* a negative width is a left-justified one: its size counts */
	VEXPECT_EQ(2, snprintf(buf, sizeof(buf), "%*pb", -5, m));
	VEXPECT_EQ(3, snprintf(buf, 3, "%*pbl", 16, m));
	VEXPECT_STREQ("0,", buf);
	VEXPECT_EQ(6, snprintf(buf, sizeof(buf), "%*pb", 0, nullptr));
	VEXPECT_STREQ("(null)", buf);

	/* print_to_pagebuf stops at the end of the buffer's page */
	unsigned long all[8];
	memset(all, 0x55, sizeof(all));
	VEXPECT_EQ(4, bitmap_print_to_pagebuf(true, pagebuf.b, m, 64));
	VEXPECT_STREQ("0,8\n", pagebuf.b) ;
	VEXPECT_EQ(4, bitmap_print_to_pagebuf(false, pagebuf.b, m, 9));
	VEXPECT_STREQ("101\n", pagebuf.b);
	char *near_end = pagebuf.b + 4096 - 10;
	VEXPECT_EQ(9, bitmap_print_to_pagebuf(false, near_end, all, 512));
	VEXPECT_STREQ("55555555,", near_end);
	VEXPECT_EQ(9, bitmap_print_to_pagebuf(true, near_end, all, 512));
	VEXPECT_STREQ("0,2,4,6,8", near_end);
}

VTEST(cpumask, searches_and_walks)
{
	struct cpumask a, b;
	cpumask_clear(&a);
	cpumask_clear(&b);
	static const int list_3[] = {0, 3, 63, 64, 200, 511};
	for (int cpu : list_3)
		cpumask_set_cpu(cpu, &a);
	static const int list_4[] = {3, 64, 300, 511};
	for (int cpu : list_4)
		cpumask_set_cpu(cpu, &b);
	VEXPECT_EQ(0u, cpumask_next(-1, &a));
	VEXPECT_EQ(63u, cpumask_next(3, &a));
	VEXPECT_EQ(511u, cpumask_next(200, &a));
	VEXPECT_EQ(512u, cpumask_next(511, &a));
	VEXPECT_EQ(3, cpumask_next_and(-1, &a, &b));
	VEXPECT_EQ(64, cpumask_next_and(3, &a, &b));
	VEXPECT_EQ(511, cpumask_next_and(64, &a, &b));
	VEXPECT_EQ(512, cpumask_next_and(511, &a, &b));
	VEXPECT_EQ(6u, cpumask_weight(&a));
	VEXPECT_EQ(511u, cpumask_last(&a));
	VEXPECT_TRUE(cpumask_intersects(&a, &b));
	VEXPECT_FALSE(cpumask_subset(&b, &a));

	/* any_but answers are judged against nr_cpu_ids */
	VEXPECT_EQ(3u, cpumask_any_but(&a, 0));
	VEXPECT_EQ(0u, cpumask_any_but(&a, 3));
	struct cpumask one;
	cpumask_clear(&one);
	cpumask_set_cpu(5, &one);
	VEXPECT_GE(cpumask_any_but(&one, 5), nr_cpu_ids);

	/* a wrapping walk from anywhere visits every set CPU once, then 512 */
	static const int list_5[] = {0, 3, 4, 100, 511};
	for (int start : list_5) {
		int count = 0, cpu;
		int prev = -1;
		bool wrapped = false;
		for_each_cpu_wrap(cpu, &a, start) {
			VASSERT_TRUE(cpumask_test_cpu(cpu, &a));
			if (cpu < prev)
				wrapped = true;
			if (wrapped) {
				VASSERT_LT(cpu, start);
			}
			prev = cpu;
			count++;
			VASSERT_LE(count, 6);
		}
		VEXPECT_EQ(6, count) << start;
	}
	int n = cpumask_next_wrap(-1, &one, 5, false);
	VEXPECT_EQ(5, n);
	VEXPECT_EQ(512, cpumask_next_wrap(n, &one, 5, true));
	struct cpumask empty;
	cpumask_clear(&empty);
	VEXPECT_EQ(512, cpumask_next_wrap(-1, &empty, 0, false));
}

VTEST(cpumask, local_spread_and_node_masks)
{
	unsigned int online = num_online_cpus();
	VASSERT_GE(online, 1u);
	unsigned int first = cpumask_first(cpu_online_mask);
	VEXPECT_EQ(first, cpumask_local_spread(0, NUMA_NO_NODE));
	VEXPECT_EQ(first, cpumask_local_spread(online, NUMA_NO_NODE));
	VEXPECT_EQ(first, cpumask_local_spread(0, 0));
	VEXPECT_TRUE(cpu_online(cpumask_local_spread(7, 3)));

	nodemask_t nm;
	nodes_clear(&nm);
	VEXPECT_EQ((unsigned int)MAX_NUMNODES, next_node_in(0, nm));
	VEXPECT_EQ(NUMA_NO_NODE, node_random(&nm));
	node_set(2, &nm);
	node_set(40, &nm);
	VEXPECT_EQ(40u, next_node_in(2, nm));
	VEXPECT_EQ(2u, next_node_in(40, nm));
	VEXPECT_EQ(2u, next_node_in(-1, nm));
	VEXPECT_EQ(2u, next_node_in(63, nm));
	for (int i = 0; i < 16; i++) {
		int node = node_random(&nm);
		VEXPECT_TRUE(node == 2 || node == 40) << node;
	}
}

VTEST(cpumask, text_forms)
{
	struct cpumask m;
	VEXPECT_EQ(0, cpulist_parse("0-2,5", &m));
	VEXPECT_EQ(4u, cpumask_weight(&m));
	VEXPECT_EQ(0, cpumask_parse("30\n", &m));
	VEXPECT_EQ(2u, cpumask_weight(&m));
	VEXPECT_TRUE(cpumask_test_cpu(4, &m) && cpumask_test_cpu(5, &m));
	VEXPECT_EQ(4, cpumap_print_to_pagebuf(true, pagebuf.b, &m));
	VEXPECT_STREQ("4-5\n", pagebuf.b);
	VEXPECT_EQ(-ERANGE, cpulist_parse("512", &m));
}
