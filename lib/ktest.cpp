/*
 * In-kernel test runner: runs the cases of the ".ktest_cases" section that
 * the "ktest=" boot option selects and reports them in KTAP on the console.
 */
#include <vemro/ktest.h>
#include <vemro/init.h>
#include <vemro/kernel.h>
#include <vemro/printk.h>
#include <vemro/string.h>

static char ktest_filter[256];
static bool ktest_current_failed;
static const char *ktest_skip_reason;

static int __init ktest_setup(char *str)
{
	strscpy(ktest_filter, str, sizeof(ktest_filter));
	return 1;
}
__setup("ktest=", ktest_setup);

bool ktest_requested(void)
{
	return ktest_filter[0] != '\0';
}

void ktest_skip(const char *reason)
{
	ktest_skip_reason = reason;
}

bool ktest_streq(const char *a, const char *b)
{
	if (!a || !b)
		return a == b;
	return strcmp(a, b) == 0;
}

ktest_failure::ktest_failure(const char *file, int line) : len_(0)
{
	buf_[0] = '\0';
	const char *base = strrchr(file, '/');
	len_ = scnprintf(buf_, sizeof(buf_), "%s:%d: ", base ? base + 1 : file, line);
}

void ktest_failure::append(const char *s)
{
	len_ += scnprintf(buf_ + len_, sizeof(buf_) - len_, "%s", s);
}

ktest_failure &ktest_failure::bool_check(const char *expr, bool expected)
{
	append("expected ");
	append(expr);
	append(expected ? " to be true. " : " to be false. ");
	return *this;
}

ktest_failure &ktest_failure::cmp_prefix(const char *a, const char *op, const char *b)
{
	len_ += scnprintf(buf_ + len_, sizeof(buf_) - len_, "expected %s %s %s, got ", a, op, b);
	return *this;
}

ktest_failure &ktest_failure::str_check(const char *a, const char *b, bool equal, const char *va,
					const char *vb)
{
	len_ += scnprintf(buf_ + len_, sizeof(buf_) - len_, "expected %s %s %s, got \"%s\" vs \"%s\". ",
			  a, equal ? "==" : "!=", b, va ? va : "(null)", vb ? vb : "(null)");
	return *this;
}

ktest_failure &ktest_failure::operator<<(const char *s)
{
	append(s ? s : "(null)");
	return *this;
}

ktest_failure &ktest_failure::operator<<(char c)
{
	len_ += scnprintf(buf_ + len_, sizeof(buf_) - len_, "'%c'", c);
	return *this;
}

ktest_failure &ktest_failure::operator<<(bool v)
{
	append(v ? "true" : "false");
	return *this;
}

ktest_failure &ktest_failure::operator<<(const void *p)
{
	len_ += scnprintf(buf_ + len_, sizeof(buf_) - len_, "0x%lx", (unsigned long)p);
	return *this;
}

ktest_failure &ktest_failure::put_signed(long long v)
{
	len_ += scnprintf(buf_ + len_, sizeof(buf_) - len_, "%lld", v);
	return *this;
}

ktest_failure &ktest_failure::put_unsigned(unsigned long long v)
{
	len_ += scnprintf(buf_ + len_, sizeof(buf_) - len_, "%llu", v);
	return *this;
}

void ktest_failure::report()
{
	ktest_current_failed = true;
	printk("    # %s\n", buf_);
}

/* A suite is selected when the filter is "all" or names it in its comma-separated list. */
static bool suite_selected(const char *suite)
{
	if (!strcmp(ktest_filter, "all"))
		return true;
	size_t n = strlen(suite);
	for (const char *p = ktest_filter; *p;) {
		const char *end = strchr(p, ',');
		size_t len = end ? (size_t)(end - p) : strlen(p);
		if (len == n && !strncmp(p, suite, n))
			return true;
		if (!end)
			break;
		p = end + 1;
	}
	return false;
}

bool ktest_suite_named(const char *suite)
{
	return strcmp(ktest_filter, "all") && suite_selected(suite);
}

static bool first_of_suite(const struct ktest_case *c)
{
	for (const struct ktest_case *p = __start_ktest_cases; p < c; p++)
		if (!strcmp(p->suite, c->suite))
			return false;
	return true;
}

/* Runs every case of the suite whose first case is @c; returns the failures. */
static int run_suite(const struct ktest_case *c, int suite_no)
{
	int ncases = 0, case_no = 0, suite_failed = 0;
	const struct ktest_case *d;

	for (d = c; d < __stop_ktest_cases; d++)
		if (!strcmp(d->suite, c->suite))
			ncases++;
	printk("    KTAP version 1\n");
	printk("    # Subtest: %s\n", c->suite);
	printk("    1..%d\n", ncases);
	for (d = c; d < __stop_ktest_cases; d++) {
		if (strcmp(d->suite, c->suite))
			continue;
		ktest_current_failed = false;
		ktest_skip_reason = nullptr;
		d->run();
		case_no++;
		if (ktest_current_failed)
			suite_failed++;
		if (ktest_skip_reason && !ktest_current_failed)
			printk("    ok %d %s # SKIP %s\n", case_no, d->name, ktest_skip_reason);
		else
			printk("    %s %d %s\n", ktest_current_failed ? "not ok" : "ok", case_no, d->name);
	}
	printk("%s %d %s\n", suite_failed ? "not ok" : "ok", suite_no, c->suite);
	return suite_failed;
}

/*
 * The ordinary suites (late false), then the late ones: in between,
 * process 1 frees the start-up memory. The plan covers both halves.
 */
int ktest_run_requested_part(bool late)
{
	const struct ktest_case *c;
	int nsuites = 0, failures = 0;
	static int suite_no;

	if (!late) {
		for (c = __start_ktest_cases; c < __stop_ktest_cases; c++)
			if (first_of_suite(c) && suite_selected(c->suite))
				nsuites++;
		printk("KTAP version 1\n");
		printk("1..%d\n", nsuites);
	}
	for (c = __start_ktest_cases; c < __stop_ktest_cases; c++) {
		if (!first_of_suite(c) || !suite_selected(c->suite) || c->late != late)
			continue;
		failures += run_suite(c, ++suite_no);
	}
	return failures;
}

int ktest_run_requested(void)
{
	return ktest_run_requested_part(false) + ktest_run_requested_part(true);
}
