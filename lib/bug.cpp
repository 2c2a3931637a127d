/*
 * Assertion and warning traps: the record of the trapping instruction
 * says what it is. Lock-free and allocation-free: it runs in any trap
 * context, NMI included.
 */
#include <vemro/kernel.h>
#include <vemro/printk.h>
#include <vemro/bug.h>
#include <asm/traps.h>

static unsigned long bug_addr(const struct bug_entry *bug)
{
	return (unsigned long)bug + bug->bug_addr_disp;
}

static const char *bug_file(const struct bug_entry *bug)
{
	return bug->file_disp ? (const char *)bug + bug->file_disp : nullptr;
}

struct bug_entry *find_bug(unsigned long bugaddr)
{
	/* A linear scan: it only runs when an assertion fires. */
	for (struct bug_entry *bug = __start___bug_table; bug < __stop___bug_table; ++bug)
		if (bugaddr == bug_addr(bug))
			return bug;
	return nullptr;
}

enum bug_trap_type report_bug(unsigned long bugaddr, struct pt_regs *regs)
{
	struct bug_entry *bug;
	const char *file;
	unsigned int line;
	bool warning, once, done, no_cut;

	if (!is_valid_bugaddr(bugaddr))
		return BUG_TRAP_TYPE_NONE;
	bug = find_bug(bugaddr);
	if (!bug)
		return BUG_TRAP_TYPE_NONE;

	file = bug_file(bug);
	line = bug->line;
	warning = bug->flags & BUGFLAG_WARNING;
	once = bug->flags & BUGFLAG_ONCE;
	done = bug->flags & BUGFLAG_DONE;
	no_cut = bug->flags & BUGFLAG_NO_CUT_HERE;

	if (warning && once) {
		if (done)
			return BUG_TRAP_TYPE_WARN;
		/* The only writer besides generic_bug_clear_once(). */
		bug->flags |= BUGFLAG_DONE;
	}

	if (!no_cut)
		printk(KERN_DEFAULT "------------[ cut here ]------------\n");

	if (warning) {
		__warn(file, (int)line, (void *)bugaddr, BUG_GET_TAINT(bug), regs, nullptr);
		return BUG_TRAP_TYPE_WARN;
	}

	if (file)
		pr_crit("kernel BUG at %s:%u!\n", file, line);
	else
		pr_crit("Kernel BUG at %pB [verbose debug info unavailable]\n", (void *)bugaddr);
	return BUG_TRAP_TYPE_BUG;
}

void generic_bug_clear_once(void)
{
	for (struct bug_entry *bug = __start___bug_table; bug < __stop___bug_table; ++bug)
		bug->flags &= (unsigned short)~BUGFLAG_DONE;
}
