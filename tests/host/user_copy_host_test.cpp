/*
 * Parsers of text in user memory, over the host's user-copy stand-in: the
 * copy limits of the number parsers, and a fault at a chosen byte; and the
 * kernel copies of user buffers.
 */
#include <vtest.h>
#include "host_hooks.h"
#include <vemro/kstrtox.h>
#include <vemro/bitmap.h>
#include <vemro/errno.h>
#include <vemro/err.h>
#include <vemro/kvmalloc.h>
#include <vemro/string.h>

namespace {

/* Clears the fault hook whatever the test does. */
struct fault_guard {
	~fault_guard() { vemro_host_user_fault_at(nullptr); }
};

} // namespace

VTEST(user_parsers, numbers_are_copied_up_to_their_limit)
{
	fault_guard g;
	unsigned int u;
	u8 u8v;
	s8 s8v;
	unsigned long long ull;
	long long ll;
	bool b;

	EXPECT_EQ(0, kstrtouint_from_user("123\n", 4, 10, &u));
	EXPECT_EQ(123u, u);
	EXPECT_EQ(0, kstrtouint_from_user("0x1f", 4, 0, &u));
	EXPECT_EQ(31u, u);
	/* the count bounds the text: the rest is never looked at */
	EXPECT_EQ(0, kstrtouint_from_user("12junk", 2, 10, &u));
	EXPECT_EQ(12u, u);
	EXPECT_EQ(-EINVAL, kstrtouint_from_user("12junk", 3, 10, &u));
	EXPECT_EQ(-EINVAL, kstrtouint_from_user("", 0, 10, &u));

	/* 10 characters for 8-bit types, 34 for 32-bit, 66 for 64-bit: longer text is cut */
	EXPECT_EQ(0, kstrtou8_from_user("0000000012", 10, 10, &u8v));
	EXPECT_EQ(12, u8v);
	EXPECT_EQ(0, kstrtou8_from_user("00000000123", 11, 10, &u8v));
	EXPECT_EQ(12, u8v);
	EXPECT_EQ(0, kstrtos8_from_user("-128", 4, 10, &s8v));
	EXPECT_EQ(-128, s8v);
	EXPECT_EQ(-ERANGE, kstrtos8_from_user("-129", 4, 10, &s8v));
	EXPECT_EQ(0, kstrtou8_from_user("11111111", 8, 2, &u8v));
	EXPECT_EQ(255, u8v);
	const char bits32[] = "+11111111111111111111111111111111\nx";	/* 35 characters, the last cut */
	EXPECT_EQ(0, kstrtouint_from_user(bits32, sizeof(bits32) - 1, 2, &u));
	EXPECT_EQ(0xffffffffu, u);
	char ones[80];
	__builtin_memset(ones, '1', sizeof(ones));
	EXPECT_EQ(0, kstrtoull_from_user(ones, 64, 2, &ull));
	EXPECT_EQ(~0ULL, ull);
	/* 66 ones are cut to 66 characters and overflow */
	EXPECT_EQ(-ERANGE, kstrtoull_from_user(ones, sizeof(ones), 2, &ull));
	EXPECT_EQ(0, kstrtoll_from_user("-9223372036854775808", 20, 10, &ll));
	EXPECT_EQ(LLONG_MIN, ll);

	unsigned long ul;
	long l;
	u16 u16v;
	s16 s16v;
	int i;
	EXPECT_EQ(0, kstrtoul_from_user("77", 2, 8, &ul));
	EXPECT_EQ(63ul, ul);
	EXPECT_EQ(0, kstrtol_from_user("-5", 2, 10, &l));
	EXPECT_EQ(-5l, l);
	EXPECT_EQ(0, kstrtou16_from_user("65535", 5, 10, &u16v));
	EXPECT_EQ(65535, u16v);
	EXPECT_EQ(-ERANGE, kstrtos16_from_user("32768", 5, 10, &s16v));
	EXPECT_EQ(0, kstrtoint_from_user("-2147483648", 11, 10, &i));
	EXPECT_EQ(INT_MIN, i);

	/* the boolean reads 3 characters */
	EXPECT_EQ(0, kstrtobool_from_user("offx", 4, &b));
	EXPECT_FALSE(b);
	EXPECT_EQ(0, kstrtobool_from_user("on", 2, &b));
	EXPECT_TRUE(b);
	EXPECT_EQ(-EINVAL, kstrtobool_from_user("o", 1, &b));
}

VTEST(user_parsers, a_fault_in_the_copied_text_is_efault)
{
	fault_guard g;
	const char text[] = "12345678901234567890";
	unsigned int u = 7;
	bool b = false;

	vemro_host_user_fault_at(text + 2);
	EXPECT_EQ(-EFAULT, kstrtouint_from_user(text, 5, 10, &u));
	EXPECT_EQ(7u, u);
	/* bytes before the fault are fine */
	EXPECT_EQ(0, kstrtouint_from_user(text, 2, 10, &u));
	EXPECT_EQ(12u, u);
	/* a fault beyond the 10 bytes an 8-bit parser copies is never reached */
	u8 v;
	vemro_host_user_fault_at(text + 10);
	EXPECT_EQ(-ERANGE, kstrtou8_from_user(text, 20, 10, &v));
	vemro_host_user_fault_at(text + 9);
	EXPECT_EQ(-EFAULT, kstrtou8_from_user(text, 20, 10, &v));
	const char yes[] = "y";
	vemro_host_user_fault_at(yes);
	EXPECT_EQ(-EFAULT, kstrtobool_from_user(yes, 1, &b));
	EXPECT_FALSE(b);
	vemro_host_user_fault_at(yes + 1);
	EXPECT_EQ(0, kstrtobool_from_user(yes, 1, &b));
	EXPECT_TRUE(b);
}

VTEST(user_parsers, bitmaps_from_user_memory)
{
	fault_guard g;
	unsigned long m[2];
	const char mask[] = "1,00000000";
	EXPECT_EQ(0, bitmap_parse_user(mask, sizeof(mask) - 1, m, 64));
	EXPECT_EQ(1UL << 32, m[0]);
	/* only the given length is read: no NUL needed */
	EXPECT_EQ(0, bitmap_parse_user(mask, 1, m, 64));
	EXPECT_EQ(1UL, m[0]);
	vemro_host_user_fault_at(mask + 1);
	EXPECT_EQ(-EFAULT, bitmap_parse_user(mask, sizeof(mask) - 1, m, 64));
	EXPECT_EQ(0, bitmap_parse_user(mask, 1, m, 64));
	vemro_host_user_fault_at(nullptr);

	const char list[] = "0-3,8\n64-65";
	EXPECT_EQ(0, bitmap_parselist_user(list, 6, m, 128));
	EXPECT_EQ(0x10fUL, m[0]);
	EXPECT_EQ(0UL, m[1]);
	EXPECT_EQ(0, bitmap_parselist_user(list, 3, m, 128));
	EXPECT_EQ(0xfUL, m[0]);
	EXPECT_EQ(-ERANGE, bitmap_parselist_user(list + 6, 5, m, 65));
	vemro_host_user_fault_at(list + 4);
	EXPECT_EQ(-EFAULT, bitmap_parselist_user(list, 6, m, 128));
	EXPECT_EQ(0, bitmap_parselist_user(list, 4, m, 128));
}

VTEST(user_copies, kernel_copies_of_user_buffers)
{
	fault_guard g;
	static const char text[] = "user text";
	typedef void *(*dup_fn)(const void *, size_t);
	static const struct {
		const char *what;
		dup_fn dup;
		bool nul;
	} dups[] = {
		{"memdup_user", memdup_user, false},
		{"memdup_user_nul", memdup_user_nul, true},
		{"vmemdup_user", vmemdup_user, false},
	};

	for (const auto &d : dups) {
		char *p = (char *)d.dup(text, 4);
		ASSERT_FALSE(IS_ERR(p)) << d.what;
		EXPECT_EQ(0, memcmp(p, "user", 4)) << d.what;
		if (d.nul) {
			EXPECT_EQ('\0', p[4]);
		}
		kvfree(p);

		/* A fault part way gives -EFAULT and nothing to free. */
		vemro_host_user_fault_at(text + 2);
		EXPECT_EQ(-EFAULT, PTR_ERR(d.dup(text, 4))) << d.what;
		vemro_host_user_fault_at(nullptr);

		/* Lengths beyond 2^31 - 1 are refused with a warning, before any allocation. */
		int warnings = vemro_host_warn_count();
		EXPECT_EQ(-EFAULT, PTR_ERR(d.dup(text, 0x80000000UL))) << d.what;
		EXPECT_EQ(warnings + 1, vemro_host_warn_count()) << d.what;

		vemro_host_alloc_fail_after(0);
		EXPECT_EQ(-ENOMEM, PTR_ERR(d.dup(text, 4))) << d.what;
		vemro_host_alloc_fail_after(-1);
	}
}
