/*
 * The page-fault handler. A user-half fault is resolved against the
 * current address space; what cannot be resolved becomes a signal (from
 * user mode) or, from kernel mode, an exception-table fix-up, a stack
 * overflow report or an oops with the fault report.
 */
#include <vemro/kernel.h>
#include <vemro/printk.h>
#include <vemro/bug.h>
#include <vemro/signal.h>
#include <vemro/panic.h>
#include <vemro/uaccess.h>
#include <asm/traps.h>
#include <asm/vsyscall.h>
#include <uapi/asm-generic/siginfo.h>
#include <asm/kdebug.h>
#include <asm/extable.h>
#include <asm/processor.h>
#include <asm/cpu_entry_area.h>
#include <asm/pgtable.h>
#include <asm/special_insns.h>
#include <asm/cpufeature.h>
#include <vemro/mm.h>
#include <vemro/sched.h>
#include <vemro/sched/signal.h>
#include <vemro/hardirq.h>
#include <vemro/ratelimit.h>
#include <vemro/preempt.h>
#include <vemro/irqflags.h>


#define STACK_END_MAGIC 0x57AC6E9D

int show_unhandled_signals = 1;

/* The entry that maps @address at each level, through CR3 (four-level paging). */
static void dump_pagetable(unsigned long address)
{
	static const char *const names[] = {"PGD", "P4D", "PUD", "PMD", "PTE"};
	static const int shifts[] = {PGDIR_SHIFT, PGDIR_SHIFT, PUD_SHIFT, PMD_SHIFT, PAGE_SHIFT};
	unsigned long table = __read_cr3() & PTE_PFN_MASK;
	unsigned long entry = 0;

	for (int level = 0; level < 5; level++) {
		/* With four levels the P4D entry is the PGD entry again. */
		if (level != 1) {
			const unsigned long *p = (const unsigned long *)__va(table) +
						 ((address >> shifts[level]) & (PTRS_PER_PTE - 1));
			if (__probe_kernel_read(&entry, p, sizeof(entry))) {
				pr_cont("\n");
				printk(KERN_INFO "BAD\n");
				return;
			}
		}
		if (level == 0)
			printk(KERN_INFO "%s %lx ", names[level], entry);
		else
			pr_cont("%s %lx ", names[level], entry);
		if (!(entry & _PAGE_PRESENT) || (level >= 2 && level < 4 && (entry & _PAGE_PSE)))
			break;
		table = entry & PTE_PFN_MASK;
	}
	pr_cont("\n");
}

static void show_fault_oops(struct pt_regs *regs, unsigned long error_code, unsigned long address)
{
	if (address < PAGE_SIZE && !user_mode(regs))
		printk(KERN_ALERT "BUG: kernel NULL pointer dereference, address: %px\n", (void *)address);
	else
		printk(KERN_ALERT "BUG: unable to handle page fault for address: %px\n", (void *)address);

	printk(KERN_ALERT "#PF: %s %s in %s mode\n", (error_code & X86_PF_USER) ? "user" : "supervisor",
	       (error_code & X86_PF_INSTR)   ? "instruction fetch"
	       : (error_code & X86_PF_WRITE) ? "write access"
					     : "read access",
	       user_mode(regs) ? "user" : "kernel");
	printk(KERN_ALERT "#PF: error_code(0x%04lx) - %s\n", error_code,
	       !(error_code & X86_PF_PROT) ? "not-present page"
	       : (error_code & X86_PF_RSVD) ? "reserved bit violation"
	       : (error_code & X86_PF_PK)   ? "protection keys violation"
					    : "permissions violation");
	dump_pagetable(address);
}

static bool in_vmalloc_area(unsigned long address)
{
	return address >= VMALLOC_START && address <= VMALLOC_END;
}

static void set_signal_archinfo(unsigned long address, unsigned long error_code)
{
	struct task_struct *tsk = current;

	if (address >= TASK_SIZE_MAX)
		error_code |= X86_PF_PROT;
	tsk->thread.trap_nr = X86_TRAP_PF;
	tsk->thread.error_code = error_code | X86_PF_USER;
	tsk->thread.cr2 = address;
}

static void no_context(struct pt_regs *regs, unsigned long error_code, unsigned long address, int signal,
		       int si_code)
{
	unsigned long flags;
	int sig = SIGKILL;

	if (!user_mode(regs) && fixup_exception(regs, X86_TRAP_PF, error_code, address)) {
		/* A fault inside a user access made for an emulated call still signals the task. */
		if (!in_interrupt() && current->thread.sig_on_uaccess_err && signal) {
			set_signal_archinfo(address, error_code);
			force_sig_fault(signal, si_code, (void __user *)address);
		}
		return;
	}

	/*
	 * Within a page of the task stack: that stack is the wrong one to
	 * report on, so continue on the top of this CPU's double-fault stack.
	 */
	unsigned long stack = current_top_of_stack() - THREAD_SIZE;
	if (in_vmalloc_area(address) &&
	    (stack - 1 - address < PAGE_SIZE || address - (stack + THREAD_SIZE) < PAGE_SIZE)) {
		unsigned long top = __this_cpu_ist_top_va(raw_smp_processor_id(), DF) - sizeof(void *);

		asm volatile("movq %[top], %%rsp\n\t"
			     "call handle_stack_overflow\n\t"
			     "ud2"
			     :
			     : [top] "r"(top), "D"("kernel stack overflow (page fault)"), "S"(regs),
			       "d"(address)
			     : "memory");
		__builtin_unreachable();
	}

	flags = oops_begin();
	show_fault_oops(regs, error_code, address);
	if (*(unsigned long *)stack != STACK_END_MAGIC)
		printk(KERN_EMERG "Thread overran stack, or stack corrupted\n");
	if (__die("Oops", regs, (long)error_code))
		sig = 0;
	printk(KERN_DEFAULT "CR2: %016lx\n", address);
	oops_end(flags, regs, sig);
}

static void __bad_area_nosemaphore(struct pt_regs *regs, unsigned long error_code, unsigned long address,
				   int si_code)
{
	if (user_mode(regs) && (error_code & X86_PF_USER)) {
		local_irq_enable();
		if (show_unhandled_signals && __ratelimit(&printk_ratelimit_state))
			printk("%s%s[%d]: segfault at %lx ip %px sp %px error %lx\n",
			       current->pid > 1 ? KERN_INFO : KERN_EMERG, current->comm, current->pid,
			       address, (void *)regs->ip, (void *)regs->sp, error_code);
		set_signal_archinfo(address, error_code);
		force_sig_fault(SIGSEGV, si_code, (void __user *)address);
		return;
	}
	no_context(regs, error_code, address, SIGSEGV, si_code);
}

static void bad_area_nosemaphore(struct pt_regs *regs, unsigned long error_code, unsigned long address)
{
	__bad_area_nosemaphore(regs, error_code, address, SEGV_MAPERR);
}

static void bad_area(struct pt_regs *regs, unsigned long error_code, unsigned long address, struct mm_struct *mm,
		     int si_code) __releases_shared(&mm->mmap_sem)
{
	up_read(&mm->mmap_sem);
	__bad_area_nosemaphore(regs, error_code, address, si_code);
}

/* Whether the range refuses the access the error code describes. */
static bool access_error(unsigned long error_code, struct vm_area_struct *vma)
{
	if (error_code & X86_PF_PK)
		return true;
	if (error_code & X86_PF_WRITE)
		return !(vma->vm_flags & VM_WRITE);
	if (error_code & X86_PF_PROT)
		return true;
	return !(vma->vm_flags & (VM_READ | VM_WRITE | VM_EXEC));
}

static void mm_fault_error(struct pt_regs *regs, unsigned long error_code, unsigned long address, vm_fault_t fault)
{
	if (fatal_signal_pending(current) && !(error_code & X86_PF_USER)) {
		no_context(regs, error_code, address, 0, 0);
		return;
	}
	if (fault & VM_FAULT_OOM) {
		if (!(error_code & X86_PF_USER)) {
			no_context(regs, error_code, address, SIGSEGV, SEGV_MAPERR);
			return;
		}
		/* No out-of-memory killer yet: the task cannot go on. */
		force_sig(SIGKILL);
		return;
	}
	if (fault & (VM_FAULT_SIGBUS | VM_FAULT_HWPOISON | VM_FAULT_HWPOISON_LARGE)) {
		if (!(error_code & X86_PF_USER)) {
			no_context(regs, error_code, address, SIGBUS, BUS_ADRERR);
			return;
		}
		set_signal_archinfo(address, error_code);
		force_sig_fault(SIGBUS, BUS_ADRERR, (void __user *)address);
		return;
	}
	if (fault & VM_FAULT_SIGSEGV) {
		bad_area_nosemaphore(regs, error_code, address);
		return;
	}
	BUG();
}

static void do_user_addr_fault(struct pt_regs *regs, unsigned long hw_error_code, unsigned long address)
{
	struct task_struct *tsk = current;
	struct mm_struct *mm = tsk->mm;
	unsigned int flags = FAULT_FLAG_ALLOW_RETRY | FAULT_FLAG_KILLABLE;
	struct vm_area_struct *vma;
	vm_fault_t fault, major = 0;

	if (unlikely(hw_error_code & X86_PF_RSVD)) {
		no_context(regs, hw_error_code, address, SIGKILL, 0);
		return;
	}
	/* Kernel access to user memory outside a user-access window. */
	if (unlikely((__read_cr4() & X86_CR4_SMAP) && !(hw_error_code & X86_PF_USER) &&
		     !(regs->flags & X86_EFLAGS_AC))) {
		bad_area_nosemaphore(regs, hw_error_code, address);
		return;
	}
	if (unlikely(tsk->pagefault_disabled || in_atomic() || !mm)) {
		bad_area_nosemaphore(regs, hw_error_code, address);
		return;
	}
	if (user_mode(regs)) {
		local_irq_enable();
		flags |= FAULT_FLAG_USER;
	} else if (regs->flags & X86_EFLAGS_IF) {
		local_irq_enable();
	}
	if (hw_error_code & X86_PF_WRITE)
		flags |= FAULT_FLAG_WRITE;
	if (hw_error_code & X86_PF_INSTR)
		flags |= FAULT_FLAG_INSTRUCTION;

	if ((address & PAGE_MASK) == VSYSCALL_ADDR && emulate_vsyscall(hw_error_code, regs, address))
		return;

	if (unlikely(!down_read_trylock(&mm->mmap_sem))) {
		/* A kernel fault outside a sanctioned user access must not wait for a lock it may hold. */
		if (!user_mode(regs) && !search_exception_tables(regs->ip)) {
			bad_area_nosemaphore(regs, hw_error_code, address);
			return;
		}
		down_read(&mm->mmap_sem);
	}
retry:
	vma = find_vma(mm, address);
	if (unlikely(!vma)) {
		bad_area(regs, hw_error_code, address, mm, SEGV_MAPERR);
		return;
	}
	if (unlikely(vma->vm_start > address)) {
		if (!(vma->vm_flags & VM_GROWSDOWN) || expand_stack(vma, address)) {
			bad_area(regs, hw_error_code, address, mm, SEGV_MAPERR);
			return;
		}
	}
	if (unlikely(access_error(hw_error_code, vma))) {
		bad_area(regs, hw_error_code, address, mm, SEGV_ACCERR);
		return;
	}
	fault = handle_mm_fault(vma, address, flags);
	major |= fault & VM_FAULT_MAJOR;
	if (unlikely(fault & VM_FAULT_RETRY)) {
		mmap_sem_released_for_retry(mm);
		if (flags & FAULT_FLAG_ALLOW_RETRY) {
			flags &= ~FAULT_FLAG_ALLOW_RETRY;
			flags |= FAULT_FLAG_TRIED;
			if (!fatal_signal_pending(tsk)) {
				down_read(&mm->mmap_sem);
				goto retry;
			}
		}
		if (!user_mode(regs))
			no_context(regs, hw_error_code, address, SIGBUS, BUS_ADRERR);
		return;
	}
	up_read(&mm->mmap_sem);
	if (unlikely(fault & VM_FAULT_ERROR)) {
		mm_fault_error(regs, hw_error_code, address, fault);
		return;
	}
	if (major)
		tsk->maj_flt++;
	else
		tsk->min_flt++;
}

static void do_kern_addr_fault(struct pt_regs *regs, unsigned long hw_error_code, unsigned long address)
{
	WARN_ON_ONCE(hw_error_code & X86_PF_PK);
	bad_area_nosemaphore(regs, hw_error_code, address);
}

/* Called by the page-fault stub with interrupts off and CR2 read before anything could fault. */
void do_page_fault(struct pt_regs *regs, unsigned long error_code, unsigned long address)
{
	if (unlikely(address >= TASK_SIZE_MAX && (address & PAGE_MASK) != VSYSCALL_ADDR))
		do_kern_addr_fault(regs, error_code, address);
	else
		do_user_addr_fault(regs, error_code, address);
}
