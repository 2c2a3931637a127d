/*
 * One way to write a test case that runs both on the host (GoogleTest,
 * under the sanitizers) and inside the image (the KTAP runner).
 *
 *   VTEST(suite, name) { VEXPECT_EQ(3, f()) << "case " << i; }
 *
 * Include this first in a test source; on the host it brings in the test
 * framework and then the renames of tests/host/host_names.h.
 */
#pragma once

/* Uses a result the test does not check (a void cast does not quiet warn_unused_result). */
template <typename T> static inline void vtest_ignore(const T &) {}

#ifdef VEMRO_HOST
#include <gtest/gtest.h>
#include "host_names.h"

#define VTEST(suite, name) TEST(suite, name)
#define VEXPECT_TRUE EXPECT_TRUE
#define VEXPECT_FALSE EXPECT_FALSE
#define VEXPECT_EQ EXPECT_EQ
#define VEXPECT_NE EXPECT_NE
#define VEXPECT_LT EXPECT_LT
#define VEXPECT_LE EXPECT_LE
#define VEXPECT_GT EXPECT_GT
#define VEXPECT_GE EXPECT_GE
#define VEXPECT_STREQ EXPECT_STREQ
#define VEXPECT_STRNE EXPECT_STRNE
#define VASSERT_TRUE ASSERT_TRUE
#define VASSERT_FALSE ASSERT_FALSE
#define VASSERT_EQ ASSERT_EQ
#define VASSERT_NE ASSERT_NE
#define VASSERT_LT ASSERT_LT
#define VASSERT_LE ASSERT_LE
#define VASSERT_GT ASSERT_GT
#define VASSERT_GE ASSERT_GE
#define VASSERT_STREQ ASSERT_STREQ
#define VSKIP(reason) GTEST_SKIP() << (reason)
#define VTEST_ON_HOST 1

#else /* inside the image */
#include <vemro/ktest.h>
#define VTEST(suite, name) KTEST(suite, name)
#define VEXPECT_TRUE(c) KTEST_CHECK_BOOL(c, true, , #c)
#define VEXPECT_FALSE(c) KTEST_CHECK_BOOL(c, false, , #c)
#define VEXPECT_EQ(a, b) KTEST_CHECK_CMP(a, b, ==, , #a, #b)
#define VEXPECT_NE(a, b) KTEST_CHECK_CMP(a, b, !=, , #a, #b)
#define VEXPECT_LT(a, b) KTEST_CHECK_CMP(a, b, <, , #a, #b)
#define VEXPECT_LE(a, b) KTEST_CHECK_CMP(a, b, <=, , #a, #b)
#define VEXPECT_GT(a, b) KTEST_CHECK_CMP(a, b, >, , #a, #b)
#define VEXPECT_GE(a, b) KTEST_CHECK_CMP(a, b, >=, , #a, #b)
#define VEXPECT_STREQ(a, b) KTEST_CHECK_STR(a, b, true, , #a, #b)
#define VEXPECT_STRNE(a, b) KTEST_CHECK_STR(a, b, false, , #a, #b)
#define VASSERT_TRUE(c) KTEST_CHECK_BOOL(c, true, return, #c)
#define VASSERT_FALSE(c) KTEST_CHECK_BOOL(c, false, return, #c)
#define VASSERT_EQ(a, b) KTEST_CHECK_CMP(a, b, ==, return, #a, #b)
#define VASSERT_NE(a, b) KTEST_CHECK_CMP(a, b, !=, return, #a, #b)
#define VASSERT_LT(a, b) KTEST_CHECK_CMP(a, b, <, return, #a, #b)
#define VASSERT_LE(a, b) KTEST_CHECK_CMP(a, b, <=, return, #a, #b)
#define VASSERT_GT(a, b) KTEST_CHECK_CMP(a, b, >, return, #a, #b)
#define VASSERT_GE(a, b) KTEST_CHECK_CMP(a, b, >=, return, #a, #b)
#define VASSERT_STREQ(a, b) KTEST_CHECK_STR(a, b, true, return, #a, #b)
#define VSKIP(reason)                  \
	do {                           \
		ktest_skip(reason);     \
		return;                 \
	} while (0)
#define VTEST_ON_HOST 0
#endif

#include <vemro/vmalloc.h>
/*
 * A large test buffer, taken from vmalloc on first use and kept. As a
 * static array it would lie in the image's bss and raise the least RAM
 * the image boots in, for every boot, tests or not.
 */
template <typename T, unsigned long N> struct vtest_buffer {
	T *p;
	T *get()
	{
		if (!p)
			p = static_cast<T *>(vmalloc(sizeof(T) * N));
		return p;
	}
	operator T *() { return get(); }
	static constexpr unsigned long size() { return sizeof(T) * N; }
};
