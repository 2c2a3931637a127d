/*
 * Exceptions that stop the system must end in their own report and a
 * panic, never in a triple fault. Each suite runs only when "ktest=" names
 * it; the boot is expected to end in the panic.
 */
#include <vtest.h>
#include <vemro/kernel.h>
#include <vemro/vmalloc.h>
#include <vemro/notifier.h>
#include <asm/kdebug.h>
#include <asm/processor.h>
#include <asm/set_memory.h>
#include <asm/page_types.h>
#include <vemro/sched/task.h>

namespace {

/* Each frame keeps a page-sized array live, so that the recursion runs off its stack fast. */
int (*volatile recurse_next)(int);

noinline int recurse(int depth)
{
	volatile char buf[512];

	buf[0] = (char)depth;
	return recurse_next(depth + 1) + buf[0];
}

/* An address the compiler cannot see through; nothing is mapped there. */
unsigned long volatile bad_address = 16;

/* Calls fn on a fresh stack whose top is the current task stack's top, as the handlers see it. */
void run_on_stack(unsigned long top, int (*fn)(int))
{
	this_cpu_ptr(&cpu_tss_rw)->x86_tss.sp1 = top;
	asm volatile("movq %%rsp, %%rbx\n\t"
		     "movq %0, %%rsp\n\t"
		     "xorl %%edi, %%edi\n\t"
		     "call *%1\n\t"
		     "movq %%rbx, %%rsp"
		     :
		     : "r"(top), "r"(fn)
		     : "rbx", "rdi", "rax", "memory");
}

} // namespace

VTEST(stack_overflow, recursion_hits_the_guard_page)
{
	if (!ktest_suite_named("stack_overflow"))
		VSKIP("stops the system: runs only when named");

	/* A guard page below a task-sized stack. */
	char *area = (char *)vmalloc(THREAD_SIZE + PAGE_SIZE);
	VASSERT_TRUE(area != nullptr);
	VASSERT_EQ(0, set_memory_np((unsigned long)area, 1));
	recurse_next = recurse;
	run_on_stack((unsigned long)area + PAGE_SIZE + THREAD_SIZE, recurse);
	VEXPECT_TRUE(false) << "the recursion returned";
}

namespace {

/* Faults once inside the oops report: the nested fault must report too, not reset the machine. */
int faulting_oops_notify(struct notifier_block *nb, unsigned long val, void *data)
{
	static bool faulted;

	if (val == DIE_OOPS && !faulted) {
		faulted = true;
		(void)*(volatile unsigned long *)bad_address;
	}
	return NOTIFY_DONE;
}

struct notifier_block faulting_oops_nb = {faulting_oops_notify, nullptr, 0};

} // namespace

VTEST(oops_fault, a_fault_inside_the_oops_report)
{
	if (!ktest_suite_named("oops_fault"))
		VSKIP("stops the system: runs only when named");

	VASSERT_EQ(0, register_die_notifier(&faulting_oops_nb));
	(void)*(volatile unsigned long *)(bad_address - 8);
	VEXPECT_TRUE(false) << "the oops returned";
}

namespace {

int recurse_in_task(void *unused)
{
	recurse_next = recurse;
	recurse(0);
	return 0;
}

} // namespace

VTEST(task_stack_overflow, a_kernel_thread_runs_off_its_stack)
{
	if (!ktest_suite_named("task_stack_overflow"))
		VSKIP("stops the system: runs only when named");

	/* The task's own stack, with the guard pages of the vmalloc space around it. */
	VASSERT_GT(kernel_thread(recurse_in_task, nullptr, 0), 0);
	for (;;)
		schedule_timeout_uninterruptible(1);
}
