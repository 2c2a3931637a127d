/*
 * Stack-trace capture over the architecture's walker: the walker reports
 * each return address, the cookie here skips, stores and says when to stop.
 */
#include <vemro/kernel.h>
#include <vemro/printk.h>
#include <vemro/bug.h>
#include <vemro/stacktrace.h>
#include <asm/unwind.h>

struct stacktrace_cookie {
	unsigned long *store;
	unsigned int size;
	unsigned int skip;
	unsigned int len;
};

static bool stack_trace_consume_entry(void *cookie, unsigned long addr, bool reliable)
{
	struct stacktrace_cookie *c = (struct stacktrace_cookie *)cookie;

	if (c->len >= c->size)
		return false;
	if (c->skip > 0) {
		c->skip--;
		return true;
	}
	c->store[c->len++] = addr;
	return c->len < c->size;
}

noinline unsigned int stack_trace_save(unsigned long *store, unsigned int size, unsigned int skipnr)
{
	/* The walk reports the return into this function first: that entry is dropped too. */
	struct stacktrace_cookie c = {store, size, skipnr + 1, 0};

	arch_stack_walk(stack_trace_consume_entry, &c, nullptr, nullptr);
	return c.len;
}

unsigned int stack_trace_save_tsk(struct task_struct *task, unsigned long *store, unsigned int size,
				  unsigned int skipnr)
{
	struct stacktrace_cookie c = {store, size, skipnr + (task ? 0u : 1u), 0};

	/* Other tasks have no stack to walk until the scheduler brings them. */
	if (task)
		return 0;
	arch_stack_walk(stack_trace_consume_entry, &c, task, nullptr);
	return c.len;
}

unsigned int stack_trace_save_regs(struct pt_regs *regs, unsigned long *store, unsigned int size,
				   unsigned int skipnr)
{
	struct stacktrace_cookie c = {store, size, skipnr, 0};

	arch_stack_walk(stack_trace_consume_entry, &c, nullptr, regs);
	return c.len;
}

int stack_trace_save_tsk_reliable(struct task_struct *tsk, unsigned long *store, unsigned int size)
{
	struct stacktrace_cookie c = {store, size, 0, 0};
	int ret;

	if (tsk)
		return 0;
	ret = arch_stack_walk_reliable(stack_trace_consume_entry, &c, tsk);
	return ret ? ret : (int)c.len;
}

/* Kernel threads have no user stack, and every task is one until user space starts. */
unsigned int stack_trace_save_user(unsigned long *store, unsigned int size)
{
	return 0;
}

void stack_trace_print(const unsigned long *entries, unsigned int nr_entries, int spaces)
{
	if (WARN_ON(!entries))
		return;
	for (unsigned int i = 0; i < nr_entries; i++)
		printk("%*c%pS\n", 1 + spaces, ' ', (void *)entries[i]);
}

int stack_trace_snprint(char *buf, size_t size, const unsigned long *entries, unsigned int nr_entries,
			int spaces)
{
	int generated, total = 0;

	if (WARN_ON(!entries))
		return 0;
	for (unsigned int i = 0; i < nr_entries && size; i++) {
		generated = snprintf(buf, size, "%*c%pS\n", 1 + spaces, ' ', (void *)entries[i]);
		total += generated;
		if ((size_t)generated >= size) {
			buf += size;
			size = 0;
		} else {
			buf += generated;
			size -= (size_t)generated;
		}
	}
	return total;
}
