/*
 * The legacy vsyscall page at 0xffffffffff600000. It is offered only as
 * an emulation (a fetch of one of its three entries faults, since the page
 * is not executable, and becomes the system call), or, by default, not at
 * all.
 */
#include <vemro/mm.h>
#include <vemro/init.h>
#include <vemro/string.h>
#include <vemro/errno.h>
#include <vemro/printk.h>
#include <vemro/sched.h>
#include <vemro/ratelimit.h>
#include <vemro/signal.h>
#include <vemro/uaccess.h>
#include <vemro/bug.h>
#include <vemro/jiffies.h>
#include <asm/ptrace.h>
#include <asm/traps.h>
#include <uapi/asm-generic/siginfo.h>
#include <asm/vsyscall.h>
#include <asm/pgtable.h>

/* The page's three entries are served by the 64-bit calls, when the build has them. */
extern "C" long __x64_sys_gettimeofday(const struct pt_regs *);
extern "C" long __x64_sys_time(const struct pt_regs *);
extern "C" long __x64_sys_getcpu(const struct pt_regs *);

enum vsyscall_mode { EMULATE, XONLY, NONE };
static enum vsyscall_mode vsyscall_mode = NONE;

static int __init vsyscall_setup(char *str)
{
	if (!str)
		return -EINVAL;
	if (!strcmp("emulate", str))
		vsyscall_mode = EMULATE;
	else if (!strcmp("xonly", str))
		vsyscall_mode = XONLY;
	else if (!strcmp("none", str))
		vsyscall_mode = NONE;
	else
		return -EINVAL;
	return 0;
}
early_param("vsyscall", vsyscall_setup);

static const char *gate_vma_name(struct vm_area_struct *vma)
{
	return "[vsyscall]";
}

static const struct vm_operations_struct gate_vma_ops = {
	.name = gate_vma_name,
};

static struct vm_area_struct gate_vma __ro_after_init = {
	.vm_start = VSYSCALL_ADDR,
	.vm_end = VSYSCALL_ADDR + PAGE_SIZE,
	.vm_page_prot = {__PAGE_KERNEL_RO & ~_PAGE_GLOBAL},
	.vm_flags = VM_READ | VM_EXEC,
	.vm_ops = &gate_vma_ops,
};

struct vm_area_struct *get_gate_vma(struct mm_struct *mm)
{
	if (!mm || mm->context.ia32_compat)
		return nullptr;
	if (vsyscall_mode == NONE)
		return nullptr;
	return &gate_vma;
}

int in_gate_area(struct mm_struct *mm, unsigned long addr)
{
	struct vm_area_struct *vma = get_gate_vma(mm);

	return vma && addr >= vma->vm_start && addr < vma->vm_end;
}

int in_gate_area_no_mm(unsigned long addr)
{
	return vsyscall_mode != NONE && (addr & PAGE_MASK) == VSYSCALL_ADDR;
}

/* Reported only while unhandled signals are shown, at most 10 lines in 5 seconds. */
static void warn_bad_vsyscall(const char *level, struct pt_regs *regs, const char *message)
{
	static DEFINE_RATELIMIT_STATE(rs, 5 * HZ, 10);

	if (!show_unhandled_signals || !__ratelimit(&rs))
		return;
	printk("%s%s[%d] %s ip:%lx cs:%lx sp:%lx ax:%lx si:%lx di:%lx\n", level, current->comm,
	       task_pid_nr(current), message, regs->ip, regs->cs, regs->sp, regs->ax, regs->si, regs->di);
}

/* The entry at @addr: 0 gettimeofday, 1 time, 2 getcpu, or -1 for any other address. */
static int addr_to_vsyscall_nr(unsigned long addr)
{
	if ((addr & ~0xC00UL) != VSYSCALL_ADDR)
		return -1;
	int nr = (int)((addr & 0xC00UL) >> 10);
	return nr >= 3 ? -1 : nr;
}

/* An output pointer the call may write: else a user write fault is recorded and SIGSEGV sent. */
static bool write_ok_or_segv(unsigned long ptr, size_t size)
{
	if (access_ok((void __user *)ptr, size))
		return true;
	struct thread_struct *thread = &current->thread;
	thread->error_code = X86_PF_WRITE | X86_PF_USER;
	thread->cr2 = ptr;
	thread->trap_nr = X86_TRAP_PF;
	force_sig_fault(SIGSEGV, SEGV_MAPERR, (void __user *)ptr);
	return false;
}

static bool sigsegv_or_sigbus_pending(void)
{
	const sigset_t *set = &current->pending.signal;

	return sigismember(set, SIGSEGV) || sigismember(set, SIGBUS);
}

/*
 * A user fault at the page. Only instruction fetches of the three entries
 * are emulated: the call runs with the same registers, then the RET at the
 * entry is emulated. True when the fault is dealt with (emulated, or a
 * signal sent), false to let the caller send SIGSEGV.
 */
bool emulate_vsyscall(unsigned long error_code, struct pt_regs *regs, unsigned long address)
{
	/* User-mode reads and fetches only. */
	if ((error_code & (X86_PF_WRITE | X86_PF_USER)) != X86_PF_USER)
		return false;
	if (!(error_code & X86_PF_INSTR)) {
		/* In emulate mode the page is readable: such a fault is not ours. */
		if (vsyscall_mode != EMULATE)
			warn_bad_vsyscall(KERN_INFO, regs,
					  "vsyscall read attempt denied -- look up the vsyscall kernel parameter if you need a workaround");
		return false;
	}
	WARN_ON_ONCE(address != regs->ip);
	if (vsyscall_mode == NONE) {
		warn_bad_vsyscall(KERN_INFO, regs, "vsyscall attempted with vsyscall=none");
		return false;
	}

	int vsyscall_nr = addr_to_vsyscall_nr(address);
	if (vsyscall_nr < 0) {
		warn_bad_vsyscall(KERN_WARNING, regs,
				  "misaligned vsyscall (exploit attempt or buggy program) -- look up the vsyscall kernel parameter if you need a workaround");
		force_sig(SIGSEGV);
		return true;
	}

	unsigned long caller;
	if (get_user(caller, (unsigned long __user *)regs->sp) != 0) {
		warn_bad_vsyscall(KERN_WARNING, regs, "vsyscall with bad stack (exploit attempt?)");
		force_sig(SIGSEGV);
		return true;
	}

	long ret = 0;
	bool faulted = false;
	switch (vsyscall_nr) {
	case 0:
		faulted = !write_ok_or_segv(regs->di, 16) || !write_ok_or_segv(regs->si, 8);
		break;
	case 1:
		faulted = !write_ok_or_segv(regs->di, 8);
		break;
	case 2:
		faulted = !write_ok_or_segv(regs->di, 4) || !write_ok_or_segv(regs->si, 4);
		break;
	}
	if (faulted) {
		ret = -EFAULT;
	} else {
		/* No seccomp filters exist, so nothing can skip or rewrite the call. */
		regs->orig_ax = (unsigned long)-1L;
		/* A fault on a user pointer signals, as it would have inside a real call. */
		unsigned int prev_sig_on_uaccess_err = current->thread.sig_on_uaccess_err;
		current->thread.sig_on_uaccess_err = 1;
		switch (vsyscall_nr) {
		case 0:
			ret = __x64_sys_gettimeofday(regs);
			break;
		case 1:
			ret = __x64_sys_time(regs);
			break;
		case 2: {
			/* No cache argument. */
			unsigned long dx = regs->dx;
			regs->dx = 0;
			ret = __x64_sys_getcpu(regs);
			regs->dx = dx;
			break;
		}
		}
		current->thread.sig_on_uaccess_err = prev_sig_on_uaccess_err;
	}

	if (ret == -EFAULT) {
		warn_bad_vsyscall(KERN_INFO, regs, "vsyscall fault (exploit attempt?)");
		if (WARN_ON_ONCE(!sigsegv_or_sigbus_pending()))
			force_sig(SIGSEGV);
		return true;
	}
	regs->ax = (unsigned long)ret;

	/* The RET at the entry. */
	regs->ip = caller;
	regs->sp += 8;
	return true;
}

/*
 * The page itself: each entry makes its system call and returns, so that
 * a processor without no-execute pages, which runs it, gets the same answer.
 */
extern "C" const char __vsyscall_page[];
asm(".pushsection .data..page_aligned, \"aw\"\n"
    ".balign 4096\n"
    "__vsyscall_page:\n"
    "	movq	$96, %rax\n"
    "	syscall\n"
    "	ret\n"
    "	.balign 1024, 0xcc\n"
    "	movq	$201, %rax\n"
    "	syscall\n"
    "	ret\n"
    "	.balign 1024, 0xcc\n"
    "	movq	$309, %rax\n"
    "	syscall\n"
    "	ret\n"
    "	.balign 4096, 0xcc\n"
    ".popsection\n");

/* The user bit on every table entry above the page, in the kernel's top-level table. */
static void __init set_vsyscall_pgtable_user_bits(pgd_t *root)
{
	pgd_t *pgd = pgd_offset_pgd(root, VSYSCALL_ADDR);
	native_set_pgd(pgd, __pgd(pgd_val(*pgd) | _PAGE_USER));
	pud_t *pud = pud_offset(pgd, VSYSCALL_ADDR);
	native_set_pud(pud, __pud(pud_val(*pud) | _PAGE_USER));
	pmd_t *pmd = pmd_offset(pud, VSYSCALL_ADDR);
	native_set_pmd(pmd, __pmd(pmd_val(*pmd) | _PAGE_USER));
}

void __init map_vsyscall(void)
{
	if (vsyscall_mode == EMULATE) {
		__set_fixmap(VSYSCALL_PAGE, __pa_symbol(__vsyscall_page),
			     __pgprot((__PAGE_KERNEL_RO | _PAGE_USER) & __default_kernel_pte_mask));
		set_vsyscall_pgtable_user_bits(swapper_pg_dir);
	}
	if (vsyscall_mode == XONLY)
		gate_vma.vm_flags = VM_EXEC;
	BUILD_BUG_ON((unsigned long)__fix_to_virt(VSYSCALL_PAGE) != VSYSCALL_ADDR);
}
