/*
 * In-kernel test cases. Each case is a record in the ".ktest_cases" section;
 * the runner groups them by suite and reports in KTAP on the console.
 * Test sources normally use the VTEST/VEXPECT macros of <vtest.h>.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>

struct ktest_case {
	const char *suite;
	const char *name;
	void (*run)(void);
	/* Runs after every other suite: the start-up memory may be gone afterwards. */
	bool late;
};

/* Collects the text of one failed check; printed when handed to ktest_voidify. */
class ktest_failure {
public:
	ktest_failure(const char *file, int line);
	ktest_failure &bool_check(const char *expr, bool expected);
	ktest_failure &cmp_prefix(const char *a, const char *op, const char *b);
	ktest_failure &str_check(const char *a, const char *b, bool equal, const char *va, const char *vb);
	ktest_failure &operator<<(const char *s);
	ktest_failure &operator<<(char c);
	ktest_failure &operator<<(bool v);
	ktest_failure &operator<<(int v) { return put_signed(v); }
	ktest_failure &operator<<(long v) { return put_signed(v); }
	ktest_failure &operator<<(long long v) { return put_signed(v); }
	ktest_failure &operator<<(short v) { return put_signed(v); }
	ktest_failure &operator<<(signed char v) { return put_signed(v); }
	ktest_failure &operator<<(unsigned v) { return put_unsigned(v); }
	ktest_failure &operator<<(unsigned long v) { return put_unsigned(v); }
	ktest_failure &operator<<(unsigned long long v) { return put_unsigned(v); }
	ktest_failure &operator<<(unsigned short v) { return put_unsigned(v); }
	ktest_failure &operator<<(unsigned char v) { return put_unsigned(v); }
	ktest_failure &operator<<(const void *p);
	ktest_failure &operator<<(decltype(nullptr)) { return *this << "(nullptr)"; }
	template <typename T>
		requires(__is_enum(T))
	ktest_failure &operator<<(T v)
	{
		return put_signed((long long)v);
	}
	void report();

private:
	ktest_failure &put_signed(long long v);
	ktest_failure &put_unsigned(unsigned long long v);
	void append(const char *s);
	char buf_[384];
	size_t len_;
};

struct ktest_voidify {
	void operator=(ktest_failure &f) { f.report(); }
};

__BEGIN_DECLS
extern const struct ktest_case __start_ktest_cases[], __stop_ktest_cases[];
/* Runs the suites the "ktest=" option named (or all of them for "all"); returns failures. */
int ktest_run_requested(void);
/* One half of that run: the ordinary suites (with the plan), or the late ones. */
int ktest_run_requested_part(bool late);
bool ktest_requested(void);
/* Marks the running case as skipped, with a reason. */
void ktest_skip(const char *reason);
/* Whether "ktest=" names the suite itself ("all" does not): for cases that stop the system. */
bool ktest_suite_named(const char *suite);
__END_DECLS

#define KTEST_CASE_(suite, name, late)                                                \
	static void ktest_##suite##_##name(void);                                     \
	static const struct ktest_case __ktest_##suite##_##name __used                \
		__section(".ktest_cases") __aligned(8) = {#suite, #name, ktest_##suite##_##name, late}; \
	static void ktest_##suite##_##name(void)
#define KTEST(suite, name) KTEST_CASE_(suite, name, false)
/* A case of a suite that runs after all others (every case of the suite must be late). */
#define KTEST_LATE(suite, name) KTEST_CASE_(suite, name, true)

#define KTEST_BLOCKER_ switch (0) case 0: default:

#define KTEST_CHECK_BOOL(c, expected, onfail, text)                                   \
	KTEST_BLOCKER_                                                                \
	if (bool(c) == (expected))                                                    \
		;                                                                     \
	else                                                                          \
		onfail ktest_voidify() =                                              \
			ktest_failure(__FILE__, __LINE__).bool_check(text, expected)

#define KTEST_CHECK_CMP(a, b, op, onfail, ta, tb)                                     \
	KTEST_BLOCKER_                                                                \
	if (const auto &__kta = (a); false)                                           \
		;                                                                     \
	else if (const auto &__ktb = (b); __kta op __ktb)                             \
		;                                                                     \
	else                                                                          \
		onfail ktest_voidify() = ktest_failure(__FILE__, __LINE__)            \
			.cmp_prefix(ta, #op, tb) << __kta << " vs " << __ktb << ". "

#define KTEST_CHECK_STR(a, b, equal, onfail, ta, tb)                                  \
	KTEST_BLOCKER_                                                                \
	if (const char *__ksa = (a), *__ksb = (b); ktest_streq(__ksa, __ksb) == (equal)) \
		;                                                                     \
	else                                                                          \
		onfail ktest_voidify() =                                              \
			ktest_failure(__FILE__, __LINE__).str_check(ta, tb, equal, __ksa, __ksb)

bool ktest_streq(const char *a, const char *b);
