/*
 * Costs of the user-memory paths: a system call's round trip from user
 * mode, an anonymous page's first-touch fault, and mapping and unmapping
 * one page.
 */
#include <vemro/kbench.h>
#include <vemro/printk.h>
#include "user_space.h"

/* Makes %rdi calls to an unassigned number, then exits. */
extern "C" const char user_null_calls_start[], user_null_calls_end[];
asm(".pushsection .rodata\n"
    "user_null_calls_start:\n"
    "	movq	%rdi, %rbx\n"
    "1:	testq	%rbx, %rbx\n"
    "	jz	2f\n"
    "	movl	$436, %eax\n"
    "	syscall\n"
    "	decq	%rbx\n"
    "	jmp	1b\n"
    "2:	xorl	%edi, %edi\n"
    "	movl	$60, %eax\n"
    "	syscall\n"
    "user_null_calls_end:\n"
    ".popsection\n");

KBENCH(user_null_syscall)
{
	constexpr unsigned long CALLS = 20000;
	const struct user_code none = {user_null_calls_start, user_null_calls_end, 0};
	const struct user_code many = {user_null_calls_start, user_null_calls_end, CALLS};
	u64 ticks = 0;

	/* The process's own start and end cancel out: a run without calls is subtracted. */
	for (int round = 0; round < 4; round++) {
		u64 t0 = kbench_clock();
		int a = run_user(&none);
		u64 t1 = kbench_clock();
		int b = run_user(&many);
		u64 t2 = kbench_clock();
		if (a || b) {
			pr_err("BENCH user_null_syscall: the user program failed\n");
			return;
		}
		if (round && t2 - t1 > t1 - t0)
			ticks += (t2 - t1) - (t1 - t0);
	}
	kbench_report("null system call from user mode", ticks, 3 * CALLS);
}

KBENCH(user_anon_fault)
{
	constexpr unsigned long PAGES = 256;
	user_space us;
	u64 ticks = 0;

	if (!us.mm)
		return;
	for (int round = 0; round <= 8; round++) {
		unsigned long addr = map_anon(0, PAGES * PAGE_SIZE);
		if (addr >= TASK_SIZE_MAX) {
			pr_err("BENCH user_anon_fault: no mapping\n");
			return;
		}
		u64 t0 = kbench_clock();
		for (unsigned long i = 0; i < PAGES; i++)
			if (put_user(i, (unsigned long __user *)(addr + i * PAGE_SIZE)))
				return;
		u64 t1 = kbench_clock();
		vm_munmap(addr, PAGES * PAGE_SIZE);
		if (round)
			ticks += t1 - t0;
	}
	kbench_report("anonymous page fault (first write)", ticks, 8 * PAGES);
}

KBENCH(user_mmap_munmap)
{
	constexpr int OPS = 2000;
	user_space us;

	if (!us.mm)
		return;
	u64 t0 = kbench_clock();
	for (int i = 0; i < OPS; i++) {
		unsigned long addr = map_anon(0, PAGE_SIZE);
		if (addr >= TASK_SIZE_MAX || vm_munmap(addr, PAGE_SIZE)) {
			pr_err("BENCH user_mmap_munmap: cycle failed\n");
			return;
		}
	}
	kbench_report("mmap + munmap of one anonymous page", kbench_clock() - t0, OPS);
}
