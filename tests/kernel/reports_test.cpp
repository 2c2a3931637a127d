/*
 * Warnings, oopses, stack traces and the unwinder in the running image.
 * The printed reports themselves are checked line by line by the boot
 * cases of scripts/run-tests.py; these cases check what the code does.
 */
#include <vtest.h>
#include <vemro/kernel.h>
#include <vemro/bug.h>
#include <vemro/sched.h>
#include <vemro/panic.h>
#include <vemro/string.h>
#include <vemro/extable.h>
#include <vemro/stacktrace.h>
#include <vemro/notifier.h>
#include <asm/kdebug.h>
#include <asm/sections.h>
#include <asm/stacktrace.h>
#include <asm/unwind.h>
#include <asm/ptrace.h>
#include <asm/page_types.h>

extern "C" char init_stack[];

namespace {

/* The trace each level of the chain took, innermost first. */
unsigned long chain_trace[16];
unsigned int chain_len;
int chain_reliable;

noinline void chain_c(void)
{
	chain_len = stack_trace_save(chain_trace, 16, 0);
	chain_reliable = arch_stack_walk_reliable([](void *, unsigned long, bool) { return true; }, nullptr,
						  nullptr);
	asm volatile("" ::: "memory");
}

noinline void chain_b(void)
{
	chain_c();
	asm volatile("" ::: "memory");
}

noinline void chain_a(void)
{
	chain_b();
	asm volatile("" ::: "memory");
}

/* The return address lies in @fn: after its start and within a small function's length. */
bool returns_into(unsigned long addr, void (*fn)(void))
{
	unsigned long start = (unsigned long)fn;
	return addr > start && addr < start + 128;
}

} // namespace

VTEST(reports, unwinder_walks_a_known_chain)
{
	chain_a();
	VASSERT_GE(chain_len, 4u);
	/* stack_trace_save drops itself: the first entry is the call site, then its callers in order. */
	VEXPECT_TRUE(returns_into(chain_trace[0], chain_c)) << (void *)chain_trace[0];
	VEXPECT_TRUE(returns_into(chain_trace[1], chain_b)) << (void *)chain_trace[1];
	VEXPECT_TRUE(returns_into(chain_trace[2], chain_a)) << (void *)chain_trace[2];
	for (unsigned int i = 0; i < chain_len; i++)
		VEXPECT_TRUE(__kernel_text_address(chain_trace[i])) << i << " " << (void *)chain_trace[i];
	/* The whole boot stack unwinds to its start without a guess. */
	VEXPECT_EQ(0, chain_reliable);
}

VTEST(reports, trace_capture_limits)
{
	unsigned long full[32], few[2];
	unsigned int n = stack_trace_save(full, 32, 0);

	VASSERT_GE(n, 2u);
	VEXPECT_EQ(0u, stack_trace_save(few, 0, 0));
	VEXPECT_EQ(2u, stack_trace_save(few, 2, 0));
	VEXPECT_EQ(0u, stack_trace_save(few, 2, 1000));
	/* Skipping one entry shifts the trace by one. */
	unsigned long skipped[32];
	unsigned int m = stack_trace_save(skipped, 32, 1);
	VEXPECT_EQ(n - 1, m);
	VEXPECT_EQ(full[2], skipped[1]);
}

VTEST(reports, trace_snprint_cuts_at_the_buffer)
{
	unsigned long entries[3] = {(unsigned long)_stext, (unsigned long)_stext, (unsigned long)_stext};
	char one[128], buf[128];
	int line = stack_trace_snprint(one, sizeof(one), entries, 1, 2);

	VASSERT_GT(line, 4);
	VEXPECT_EQ(0, memcmp(one, "   ", 3)) << one;
	VEXPECT_NE(' ', one[3]);
	/* Two and a half lines fit: the sum of all three lengths comes back. */
	size_t size = (size_t)line * 2 + (size_t)line / 2;
	memset(buf, 'x', sizeof(buf));
	VEXPECT_EQ(3 * line, stack_trace_snprint(buf, size, entries, 3, 2));
	VEXPECT_EQ(0, memcmp(buf, one, (size_t)line));
	VEXPECT_EQ(0, memcmp(buf + line, one, (size_t)line));
	VEXPECT_EQ('x', buf[size]);
}

VTEST(reports, stack_classification)
{
	struct stack_info info;
	unsigned long visit = 0, here = 0;

	VASSERT_EQ(0, get_stack_info(&here, nullptr, &info, &visit));
	VEXPECT_EQ(STACK_TYPE_TASK, info.type);
	VEXPECT_EQ((unsigned long *)task_stack_page(current), info.begin);
	VEXPECT_EQ((unsigned long *)((char *)task_stack_page(current) + THREAD_SIZE), info.end);
	VEXPECT_EQ(nullptr, stack_type_name(info.type));
	/* A second visit of the same stack type is refused: a corrupt chain cannot loop. */
	VEXPECT_EQ(-EINVAL, get_stack_info(&here, nullptr, &info, &visit));
	VEXPECT_EQ(STACK_TYPE_UNKNOWN, info.type);
	VEXPECT_EQ(-EINVAL, get_stack_info(nullptr, nullptr, &info, nullptr));
	VEXPECT_EQ(-EINVAL, get_stack_info((unsigned long *)_stext, nullptr, &info, nullptr));
	VEXPECT_STREQ("IRQ", stack_type_name(STACK_TYPE_IRQ));
	VEXPECT_STREQ("#DF", stack_type_name(STACK_TYPE_EXCEPTION));
	VEXPECT_STREQ("#MC", stack_type_name(STACK_TYPE_EXCEPTION_LAST));
}

VTEST(reports, kernel_text_queries)
{
	VEXPECT_TRUE(core_kernel_text((unsigned long)_stext));
	VEXPECT_FALSE(core_kernel_text((unsigned long)_etext));
	VEXPECT_FALSE(core_kernel_text((unsigned long)_stext - 1));
	VEXPECT_TRUE(__kernel_text_address((unsigned long)_sinittext));
	VEXPECT_EQ(system_state < SYSTEM_RUNNING, !!core_kernel_text((unsigned long)_sinittext));
	VEXPECT_TRUE(core_kernel_data((unsigned long)_sdata));
	VEXPECT_FALSE(core_kernel_data((unsigned long)_edata));
	VEXPECT_FALSE(kernel_text_address(0));
}

VTEST(reports, taint_letters)
{
	unsigned long saved = tainted_mask;

	tainted_mask = 0;
	VEXPECT_STREQ("Not tainted", print_tainted());
	tainted_mask = 1UL << TAINT_WARN;
	VEXPECT_STREQ("Tainted:         W        ", print_tainted());
	tainted_mask = (1UL << TAINT_DIE) | (1UL << TAINT_WARN) | 1UL;
	/* Bit 0 has no letter. */
	VEXPECT_STREQ("Tainted:       D W        ", print_tainted());
	tainted_mask = saved;
}

namespace {

/* The record of the assertion at @line of this file, or null. */
struct bug_entry *bug_at_line(unsigned int line)
{
	for (struct bug_entry *b = __start___bug_table; b < __stop___bug_table; b++) {
		const char *file = (const char *)b + b->file_disp;
		if (b->line == line && b->file_disp && !strcmp(file, "tests/kernel/reports_test.cpp"))
			return b;
	}
	return nullptr;
}

noinline bool warn_once_site(bool cond)
{
	return WARN_ON_ONCE(cond);
}
constexpr unsigned int warn_once_line = __LINE__ - 2;

noinline bool warn_site(int v)
{
	return WARN(v == 3, "reports test warning %d\n", v);
}
constexpr unsigned int warn_line = __LINE__ - 2;

} // namespace

VTEST(reports, warnings_report_and_continue)
{
	int went_on = 0;

	VEXPECT_FALSE(warn_site(2));
	VEXPECT_TRUE(warn_site(3));
	went_on = 1;
	VEXPECT_EQ(1, went_on);
	VEXPECT_TRUE(test_taint(TAINT_WARN));

	struct bug_entry *b = bug_at_line(warn_line);
	VASSERT_TRUE(b != nullptr);
	VEXPECT_EQ(BUGFLAG_WARNING | BUGFLAG_NO_CUT_HERE | BUGFLAG_TAINT(TAINT_WARN), (int)b->flags);
	/* The record points at a trap instruction inside the warning's function. */
	unsigned long addr = (unsigned long)b + b->bug_addr_disp;
	VEXPECT_EQ(b, find_bug(addr));
	VEXPECT_EQ(0x0b0f, *(const unsigned short *)addr);
	VEXPECT_EQ(BUG_TRAP_TYPE_NONE, report_bug(addr + 1, nullptr));
	VEXPECT_EQ(BUG_TRAP_TYPE_NONE, report_bug(0x1000, nullptr));
}

VTEST(reports, once_warnings_fire_once_until_cleared)
{
	struct bug_entry *b = bug_at_line(warn_once_line);

	VASSERT_TRUE(b != nullptr);
	VEXPECT_EQ(BUGFLAG_WARNING | BUGFLAG_ONCE | BUGFLAG_TAINT(TAINT_WARN), b->flags & ~BUGFLAG_DONE);
	generic_bug_clear_once();
	VEXPECT_FALSE(warn_once_site(false));
	VEXPECT_EQ(0, b->flags & BUGFLAG_DONE);
	VEXPECT_TRUE(warn_once_site(true));
	VEXPECT_EQ(BUGFLAG_DONE, b->flags & BUGFLAG_DONE);
	/* Later hits only report the kind of trap; the boot case sees one report. */
	VEXPECT_TRUE(warn_once_site(true));
	unsigned long addr = (unsigned long)b + b->bug_addr_disp;
	VEXPECT_EQ(BUG_TRAP_TYPE_WARN, report_bug(addr, nullptr));
	generic_bug_clear_once();
	VEXPECT_EQ(0, b->flags & BUGFLAG_DONE);
}

namespace {

int oops_seen;

int stop_oops(struct notifier_block *nb, unsigned long val, void *data)
{
	struct die_args *args = (struct die_args *)data;
	if (val != DIE_OOPS || strcmp(args->str, "reports test oops"))
		return NOTIFY_DONE;
	oops_seen++;
	return NOTIFY_STOP;
}

struct notifier_block stop_oops_nb = {stop_oops, nullptr, 0};

/* Registers as a trap would save them, at this function's own code. */
noinline void oops_here(long err, bool user)
{
	struct pt_regs regs = {};

	asm volatile("lea 0(%%rip), %0\n\tmov %%rsp, %1\n\tmov %%rbp, %2\n\tpushfq\n\tpopq %3"
		     : "=r"(regs.ip), "=r"(regs.sp), "=r"(regs.bp), "=r"(regs.flags));
	regs.cs = user ? 0x33 : 0x10;
	regs.ss = user ? 0x2b : 0x18;
	regs.orig_ax = (unsigned long)-1;
	if (user)
		regs.ip = 0x7ffffffffff0UL;
	die("reports test oops", &regs, err);
}

} // namespace

/* Oopses taint the kernel and turn lock debugging off: only when named. */
VTEST(reports_oops, caught_through_the_die_chain)
{
	if (!ktest_suite_named("reports_oops"))
		VSKIP("taints the kernel: runs only when named");

	VASSERT_EQ(0, register_die_notifier(&stop_oops_nb));
	oops_here(0x12345, false);
	/* A user-mode ip near the user limit: its code is not read. */
	oops_here(0x6, true);
	unregister_die_notifier(&stop_oops_nb);
	VEXPECT_EQ(2, oops_seen);
	VEXPECT_TRUE(test_taint(TAINT_DIE));
}

/* A failed assertion is an oops that stops the system. */
VTEST(reports_bug, failed_assertion_stops_the_system)
{
	if (!ktest_suite_named("reports_bug"))
		VSKIP("stops the system: runs only when named");
	BUG();
}

VTEST(reports_panic, panic_message_ending_in_a_newline)
{
	if (!ktest_suite_named("reports_panic"))
		VSKIP("stops the system: runs only when named");
	panic("reports test panic\n");
}
