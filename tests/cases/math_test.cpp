/* Arithmetic and memory helpers against exact results. */
#include <vtest.h>
#include <vemro/math.h>
#include <vemro/bcd.h>
#include <vemro/reciprocal_div.h>
#include <vemro/rational.h>
#include <vemro/mem_helpers.h>
#include <vemro/slab.h>
#include "test_random.h"

namespace {
unsigned long euclid(unsigned long a, unsigned long b)
{
	while (b) {
		unsigned long t = a % b;
		a = b;
		b = t;
	}
	return a;
}
} // namespace

VTEST(arith, gcd_and_lcm)
{
	VEXPECT_EQ(6UL, gcd(12, 18));
	VEXPECT_EQ(18UL, gcd(0, 18));
	VEXPECT_EQ(12UL, gcd(12, 0));
	VEXPECT_EQ(0UL, gcd(0, 0));
	VEXPECT_EQ(1UL << 63, gcd(1UL << 63, 0));
	VEXPECT_EQ(1UL << 20, gcd(1UL << 40, 3UL << 20));
	VEXPECT_EQ(12UL, lcm(4, 6));
	VEXPECT_EQ(0UL, lcm(0, 6));
	VEXPECT_EQ(5UL, lcm_not_zero(0, 5));
	VEXPECT_EQ(7UL, lcm_not_zero(7, 0));
	VEXPECT_EQ(12UL, lcm_not_zero(4, 6));

	test_rng rng(3);
	for (int i = 0; i < 2000; i++) {
		unsigned long a = rng.next() >> rng.below(64), b = rng.next() >> rng.below(64);
		VASSERT_EQ(euclid(a, b), gcd(a, b)) << a << " " << b;
	}
}

VTEST(arith, powers_roots_and_small_divisions)
{
	VEXPECT_EQ(1ULL, int_pow(0, 0));
	VEXPECT_EQ(0ULL, int_pow(0, 5));
	VEXPECT_EQ(1024ULL, int_pow(2, 10));
	VEXPECT_EQ(0ULL, int_pow(2, 64)); /* modulo 2^64 */
	VEXPECT_EQ(12157665459056928801ULL, int_pow(3, 40));
	VEXPECT_EQ(int_pow(7, 3) * int_pow(7, 20), int_pow(7, 23));

	struct {
		unsigned long x, root;
	} roots[] = {{0, 0}, {1, 1}, {2, 1}, {3, 1}, {4, 2}, {15, 3}, {16, 4}, {17, 4},
		     {(1UL << 32) - 1, 65535}, {1UL << 32, 65536}, {ULONG_MAX, 4294967295UL},
		     {4294967295UL * 4294967295UL, 4294967295UL},
		     {4294967295UL * 4294967295UL - 1, 4294967294UL}};
	for (auto &r : roots)
		VEXPECT_EQ(r.root, int_sqrt(r.x)) << r.x;
	test_rng rng(4);
	for (int i = 0; i < 2000; i++) {
		unsigned long x = rng.next() >> rng.below(64), y = int_sqrt(x);
		VASSERT_LE(y * y, x) << x;
		VASSERT_TRUE(y == 4294967295UL || (y + 1) * (y + 1) > x) << x;
	}

	u64 rem;
	VEXPECT_EQ(3u, iter_div_u64_rem(1000000007ULL * 3 + 5, 1000000007u, &rem));
	VEXPECT_EQ(5ULL, rem);
	VEXPECT_EQ(0u, iter_div_u64_rem(4, 5, &rem));
	VEXPECT_EQ(4ULL, rem);

	VEXPECT_EQ(59u, _bcd2bin(0x59));
	VEXPECT_EQ(0x99, _bin2bcd(99));
	for (unsigned v = 0; v < 100; v++)
		VEXPECT_EQ(v, _bcd2bin(_bin2bcd(v))) << v;
}

VTEST(arith, reciprocal_divide_is_exact)
{
	test_rng rng(11);
	u32 divisors[] = {1, 2, 3, 7, 10, 641, 0x7fffffff, 0x80000000u, 0x80000001u, 0xffffffffu};
	for (u32 d : divisors) {
		struct reciprocal_value R = reciprocal_value(d);
		u32 samples[] = {0, 1, d - 1, d, d + 1, 0xfffffffeu, 0xffffffffu};
		for (u32 a : samples)
			VEXPECT_EQ(a / d, reciprocal_divide(a, R)) << a << " / " << d;
		for (int i = 0; i < 2000; i++) {
			u32 a = (u32)rng.next();
			VASSERT_EQ(a / d, reciprocal_divide(a, R)) << a << " / " << d;
		}
	}
	/* Every dividend for 7, from 0 up in big steps and at the top. */
	struct reciprocal_value R7 = reciprocal_value(7);
	for (u64 a = 0; a <= 0xffffffffULL; a += 65521)
		VASSERT_EQ((u32)a / 7, reciprocal_divide((u32)a, R7)) << a;
}

VTEST(arith, reciprocal_value_adv_divides_within_its_precision)
{
	test_rng rng(12);
	for (int i = 0; i < 300; i++) {
		u32 d = (u32)(rng.next() >> (33 + rng.below(31)));
		if (d < 2)
			continue;
		u8 prec = 32;
		struct reciprocal_value_adv R = reciprocal_value_adv(d, prec);
		VASSERT_LE(R.exp, 31) << d;
		for (int j = 0; j < 50; j++) {
			u32 a = (u32)rng.next();
			u32 q;
			if (!R.is_wide_m) {
				q = (u32)(((u64)a * R.m) >> 32) >> R.sh;
			} else {
				/* A 33-bit multiplier: the standard add-and-shift step. */
				u32 t = (u32)(((u64)a * R.m) >> 32);
				q = (t + ((a - t) >> 1)) >> (R.sh - 1);
			}
			VASSERT_EQ(a / d, q) << a << " / " << d;
		}
	}
}

VTEST(arith, rational_best_approximation)
{
	struct {
		unsigned long n, d, maxn, maxd, bn, bd;
	} cases[] = {
		{314159, 100000, 1000, 1000, 355, 113},
		{1, 3, 10, 10, 1, 3},
		{6, 4, 100, 100, 3, 2},
		{5, 1, 100, 100, 5, 1},
		/* The integer part alone is above the numerator bound: the bound itself. */
		{1000, 1, 7, 7, 7, 1},
		{1000, 3, 7, 7, 7, 1},
		/* A first term above the denominator bound: 0 or 1/max. */
		{1, 1000, 7, 7, 0, 1},
		{1, 12, 7, 7, 1, 7},
		{0, 5, 7, 7, 0, 1},
	};
	for (auto &c : cases) {
		unsigned long bn = 99, bd = 99;
		rational_best_approximation(c.n, c.d, c.maxn, c.maxd, &bn, &bd);
		VEXPECT_EQ(c.bn, bn) << c.n << "/" << c.d << " within " << c.maxn << "/" << c.maxd;
		VEXPECT_EQ(c.bd, bd) << c.n << "/" << c.d << " within " << c.maxn << "/" << c.maxd;
	}

	/*
	 * Against a search of every fraction within the bounds: the result is
	 * within them and no fraction is strictly closer.
	 */
	test_rng rng(13);
	for (int i = 0; i < 400; i++) {
		unsigned long n = rng.below(5000), d = 1 + rng.below(5000);
		unsigned long maxn = 1 + rng.below(40), maxd = 1 + rng.below(40);
		unsigned long bn, bd;
		rational_best_approximation(n, d, maxn, maxd, &bn, &bd);
		VASSERT_LE(bn, maxn) << n << "/" << d;
		VASSERT_TRUE(bd >= 1 && bd <= maxd) << n << "/" << d;
		/* |n/d - p/q| compared as |n*q - p*d| / (d*q), cross-multiplied. */
		auto err_num = [&](unsigned long p, unsigned long q) {
			long long x = (long long)n * q - (long long)p * d;
			return (unsigned long long)(x < 0 ? -x : x);
		};
		unsigned long long best = err_num(bn, bd);
		for (unsigned long q = 1; q <= maxd; q++)
			for (unsigned long p = 0; p <= maxn; p++)
				VASSERT_FALSE(err_num(p, q) * bd < best * q)
					<< n << "/" << d << " within " << maxn << "/" << maxd << ": " << p
					<< "/" << q << " beats " << bn << "/" << bd;
	}
}

VTEST(arith, memweight_counts_every_alignment)
{
	static u8 buf[80];
	for (int i = 0; i < 80; i++)
		buf[i] = (u8)(i * 37 + 1);
	for (int start = 0; start < 9; start++)
		for (int len = 0; len + start <= 80; len += 7) {
			size_t expect = 0;
			for (int i = start; i < start + len; i++)
				for (u8 b = buf[i]; b; b &= b - 1)
					expect++;
			VASSERT_EQ(expect, memweight(buf + start, len)) << start << " " << len;
		}
}

VTEST(arith, memcat_p_and_check_signature)
{
	int A, B, C;
	void *a[] = {&A, nullptr}, *b[] = {&B, &C, nullptr}, *none[] = {nullptr};

	void **r = __memcat_p(a, b);
	if (!r)
		VSKIP("no allocator yet");
	VEXPECT_TRUE(r[0] == &A);
	VEXPECT_TRUE(r[1] == &B);
	VEXPECT_TRUE(r[2] == &C);
	VEXPECT_TRUE(r[3] == nullptr);
	kfree(r);
	r = __memcat_p(none, none);
	VASSERT_TRUE(r != nullptr);
	VEXPECT_TRUE(r[0] == nullptr);
	kfree(r);

	static const u8 rom[] = {0x55, 0xaa, 0x10};
	VEXPECT_EQ(1, check_signature(rom, (const unsigned char *)"\x55\xaa", 2));
	VEXPECT_EQ(0, check_signature(rom, (const unsigned char *)"\x55\xab", 2));
	VEXPECT_EQ(1, check_signature(rom, (const unsigned char *)"", 0));
}
