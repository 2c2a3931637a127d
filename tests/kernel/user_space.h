/*
 * A fresh user address space for in-kernel tests and benchmarks, entered
 * by the calling task, and a task that drops to user mode to run code
 * copied into a mapping of its own.
 */
#pragma once

#include <vemro/mm.h>
#include <vemro/mm_struct.h>
#include <vemro/sched.h>
#include <vemro/sched/task.h>
#include <vemro/uaccess.h>
#include <vemro/errno.h>
#include <vemro/string.h>
#include <vemro/signal.h>
#include <uapi/vemro/mman.h>
#include <asm/ptrace.h>
#include <asm/pgtable.h>
#include <asm/processor.h>
#include <asm/switch_to.h>
#include <asm/segment.h>
#include <asm/tlbflush.h>
#include <asm/processor-flags.h>

/* The test task works in a new address space, as an exec'd process would. */
struct user_space {
	struct mm_struct *mm;

	user_space()
	{
		mm = mm_alloc();
		if (!mm)
			return;
		arch_pick_mmap_layout(mm, 8UL << 20);
		use_mm(mm);
	}
	~user_space()
	{
		if (!mm)
			return;
		unuse_mm(mm);
		/* Back on the kernel's tables before the space can go. */
		spin_lock(&current->alloc_lock);
		mmgrab(&init_mm);
		current->active_mm = &init_mm;
		switch_mm(mm, &init_mm, current);
		spin_unlock(&current->alloc_lock);
		mmdrop(mm);
		mmput(mm);
	}
};

inline unsigned long map_anon(unsigned long addr, unsigned long len, unsigned long flags = 0)
{
	return vm_mmap_pgoff(nullptr, addr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | flags, 0);
}

/* The start of a free range of @pages, found by mapping it and giving it back; 0 on failure. */
inline unsigned long free_range(unsigned long pages)
{
	unsigned long addr = map_anon(0, pages * PAGE_SIZE);

	if (addr >= TASK_SIZE_MAX || vm_munmap(addr, pages * PAGE_SIZE))
		return 0;
	return addr;
}

/* The entry mapping @addr in @mm, or a none entry when a level is missing. */
inline pte_t pte_at(struct mm_struct *mm, unsigned long addr)
{
	pgd_t *pgd = pgd_offset_pgd(mm->pgd, addr);
	if (pgd_none(*pgd))
		return __pte(0);
	pud_t *pud = pud_offset(pgd, addr);
	if (pud_none(*pud))
		return __pte(0);
	pmd_t *pmd = pmd_offset(pud, addr);
	if (pmd_none(*pmd))
		return __pte(0);
	return *pte_offset_kernel(pmd, addr);
}

/* Code run in user mode, with its first argument register. */
struct user_code {
	const char *start, *end;
	unsigned long arg;
	/* 32-bit code: runs in compatibility mode from mappings below 2 GiB. */
	bool compat;
};

/* Becomes a user process in a space of its own and runs the code at @arg. */
inline int become_user(void *arg)
{
	const struct user_code *uc = (const struct user_code *)arg;
	struct mm_struct *mm = mm_alloc();
	/* Returning would drop to user mode: failures leave by exiting. */
	if (!mm)
		do_exit(0x7e00);
	arch_pick_mmap_layout(mm, 8UL << 20);
	use_mm(mm);
	/* As exec leaves a process: its active space holds no reference of its own. */
	mmdrop(mm);

	unsigned long len = uc->end - uc->start;
	unsigned long low = uc->compat ? MAP_32BIT : 0;
	unsigned long code = vm_mmap_pgoff(nullptr, 0, PAGE_SIZE, PROT_READ | PROT_WRITE | PROT_EXEC,
					   MAP_PRIVATE | MAP_ANONYMOUS | low, 0);
	unsigned long stack = map_anon(0, PAGE_SIZE, low);
	if (code >= TASK_SIZE_MAX || stack >= TASK_SIZE_MAX || copy_to_user((void __user *)code, uc->start, len))
		do_exit(0x7f00);

	struct pt_regs *regs = task_pt_regs(current);
	memset(regs, 0, sizeof(*regs));
	regs->ip = code;
	regs->sp = stack + PAGE_SIZE;
	regs->di = uc->arg;
	regs->cs = uc->compat ? __USER32_CS : __USER_CS;
	regs->ss = __USER_DS;
	regs->flags = X86_EFLAGS_IF | 0x2;
	/* What exec does to a kernel thread that becomes a process. */
	current->flags &= ~PF_KTHREAD;
	return 0;
}

/* The exit status of the user-mode run of @uc, or -1 when it could not start. */
inline int run_user(const struct user_code *uc)
{
	pid_t pid = kernel_thread(become_user, (void *)uc, SIGCHLD);
	int status = -1;
	if (pid <= 0 || kernel_wait4(pid, &status, 0, nullptr) != pid)
		return -1;
	return status;
}
