/*
 * The formatted-print engine, host only: its warnings, the allocating
 * forms, and inputs the fuzz target found.
 */
#include <vtest.h>
#include "warn_hook.h"
#include <vemro/kernel.h>
#include <vemro/string.h>
#include <vemro/slab.h>

namespace {

int fmt_len(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int ret = vsnprintf(nullptr, 0, fmt, ap);
	va_end(ap);
	return ret;
}

bool ends_with(const char *s, const char *suffix)
{
	size_t a = strlen(s), b = strlen(suffix);
	return a >= b && strcmp(s + a - b, suffix) == 0;
}

} // namespace

VTEST(vsnprintf_warnings, every_site_warns_once)
{
	static const char *const unsupported[] = {"a%nb", "%f"};
	char buf[8];
	u32 rec[4];

	/* each warning site twice; the history covers the whole run, whoever came first */
	for (int round = 0; round < 2; round++) {
		VEXPECT_EQ(1, snprintf(buf, sizeof(buf), unsupported[0], 1));
		VEXPECT_EQ(0, snprintf(buf, sizeof(buf), unsupported[1], 1));
		VEXPECT_EQ(0, snprintf(buf, (size_t)INT_MAX + 1, "x"));
		VEXPECT_EQ(0, bstr_printf(buf, (size_t)INT_MAX + 1, "x", rec));
		VEXPECT_EQ(8388607, fmt_len("%*d", 10000000, 1));
		VEXPECT_EQ(8388607, fmt_len("%*d", -10000000, 1));
		VEXPECT_EQ(32767, fmt_len("%.*d", 40000, 1));
		VEXPECT_EQ(0, fmt_len("%.*s", -40000, "abc"));
	}

	VEXPECT_EQ(1u, host_warn_count_prefix("Please remove unsupported %"));
	VEXPECT_EQ(1u, host_warn_count_prefix("field width "));
	VEXPECT_EQ(1u, host_warn_count_prefix("precision "));

	size_t sites = 0;
	for (size_t i = 0; i < host_warn_count(); i++) {
		host_warning w = host_warn_get(i);
		if (!ends_with(w.file, "lib/vsprintf.cpp"))
			continue;
		sites++;
		for (size_t j = i + 1; j < host_warn_count(); j++) {
			host_warning v = host_warn_get(j);
			EXPECT_FALSE(ends_with(v.file, "lib/vsprintf.cpp") && v.line == w.line)
				<< "line " << w.line << " warned twice";
		}
		/* the message names the first unsupported character of the run */
		if (strncmp(w.message, "Please remove unsupported %", 27) == 0) {
			EXPECT_EQ(std::string("Please remove unsupported %") + w.message[27] +
					  " in format string\n",
				  w.message);
		}
		if (strncmp(w.message, "field width ", 12) == 0) {
			EXPECT_TRUE(ends_with(w.message, " too large")) << w.message;
		}
	}
	/* conversion, two size checks, width, precision */
	EXPECT_EQ(5u, sites);
}

VTEST(vsnprintf_alloc, kasprintf)
{
	char *s = kasprintf(GFP_KERNEL, "%s-%d-%px", "ab", 12, (void *)0xff);
	ASSERT_NE(nullptr, s);
	EXPECT_STREQ("ab-12-00000000000000ff", s);
	kfree(s);

	const char *empty = "";
	s = kasprintf(GFP_KERNEL, empty, 0);
	ASSERT_NE(nullptr, s);
	EXPECT_STREQ("", s);
	kfree(s);

	/* the arguments survive the measuring pass */
	char long_arg[200];
	memset(long_arg, 'q', sizeof(long_arg) - 1);
	long_arg[sizeof(long_arg) - 1] = '\0';
	s = kasprintf(GFP_KERNEL, "[%s][%d]", long_arg, 7);
	ASSERT_NE(nullptr, s);
	EXPECT_EQ(sizeof(long_arg) - 1 + 5, strlen(s));
	EXPECT_EQ(0, strcmp(s + strlen(s) - 3, "[7]"));
	kfree(s);
}

namespace {
const char *const_dup(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	const char *s = kvasprintf_const(GFP_KERNEL, fmt, ap);
	va_end(ap);
	return s;
}
} // namespace

VTEST(vsnprintf_alloc, kvasprintf_const)
{
	static const struct {
		const char *fmt, *arg, *expect;
	} cases[] = {
		{"plain text", "unused", "plain text"},
		{"%s", "the argument", "the argument"},
		{"<%s>", "x", "<x>"},
		{"%s%%", "y", "y%"},
	};
	for (const auto &c : cases) {
		const char *s = const_dup(c.fmt, c.arg);
		ASSERT_NE(nullptr, s) << c.fmt;
		EXPECT_STREQ(c.expect, s) << c.fmt;
		kfree_const(s);
	}
}

#include <vemro/printf_format.h>
#include <vemro/siphash.h>

/* The hashed identifier in its three states: placeholder, keyed hash, weak hash. */
VTEST(pointer_formats_host, hashed_identifiers)
{
	int object = 0;
	void *p = &object;
	char buf[64], want[64];
	unsigned long h;

	ASSERT_TRUE(not_filled_random_ptr_key);
	EXPECT_EQ(-EAGAIN, ptr_to_hashval(p, &h));
	/* no random-number instruction on the host, and the pool is never seeded */
	EXPECT_EQ(0, initialize_ptr_random());
	EXPECT_TRUE(not_filled_random_ptr_key);
	snprintf(buf, sizeof(buf), "%p", p);
	EXPECT_STREQ("(____ptrval____)", buf);

	/* once the key is filled: the low 32 bits of SipHash, as 16 digits */
	const siphash_key_t saved = ptr_key;
	ptr_key = {{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL}};
	not_filled_random_ptr_key = false;
	u64 expect = siphash_1u64((u64)(unsigned long)p, &ptr_key) & 0xffffffff;
	__builtin_snprintf(want, sizeof(want), "%016llx", (unsigned long long)expect);
	snprintf(buf, sizeof(buf), "%p", p);
	EXPECT_STREQ(want, buf);
	EXPECT_EQ(0, __builtin_memcmp(buf, "00000000", 8));
	snprintf(buf, sizeof(buf), "%pK|%pF|%pe", p, p, p);
	EXPECT_EQ(std::string(want) + "|" + want + "|" + want, buf);
	EXPECT_EQ(0, ptr_to_hashval(p, &h));
	EXPECT_EQ(expect, h);
	snprintf(buf, sizeof(buf), "%p", nullptr);
	__builtin_snprintf(want, sizeof(want), "%016llx",
			   (unsigned long long)(siphash_1u64(0, &ptr_key) & 0xffffffff));
	EXPECT_STREQ(want, buf);
	/* a width or precision applies as it does to "%px" of the hash */
	snprintf(buf, sizeof(buf), "%20p|%-9p|", p, p);
	snprintf(want, sizeof(want), "%20px|%-9px|", (void *)expect, (void *)expect);
	EXPECT_STREQ(want, buf);

	/* the weak hash wins over the key: one multiplication */
	debug_boot_weak_hash = 1;
	u64 weak = ((u64)(unsigned long)p * 0x61c8864680b583ebULL) >> 32;
	__builtin_snprintf(want, sizeof(want), "%016llx", (unsigned long long)weak);
	snprintf(buf, sizeof(buf), "%p", p);
	EXPECT_STREQ(want, buf);
	debug_boot_weak_hash = 0;

	ptr_key = saved;
	not_filled_random_ptr_key = true;
	snprintf(buf, sizeof(buf), "%p", p);
	EXPECT_STREQ("(____ptrval____)", buf);
}
