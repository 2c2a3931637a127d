/*
 * The page-fault handler, kernel side: there are no user address spaces
 * yet, so a fault is either fixed up through the exception table, a
 * kernel stack overflow, or an oops with the fault report.
 */
#include <vemro/kernel.h>
#include <vemro/printk.h>
#include <vemro/bug.h>
#include <vemro/signal.h>
#include <vemro/panic.h>
#include <vemro/uaccess.h>
#include <asm/traps.h>
#include <asm/kdebug.h>
#include <asm/extable.h>
#include <asm/processor.h>
#include <asm/cpu_entry_area.h>
#include <asm/pgtable.h>
#include <asm/special_insns.h>

enum x86_pf_error_code {
	X86_PF_PROT = 1 << 0,
	X86_PF_WRITE = 1 << 1,
	X86_PF_USER = 1 << 2,
	X86_PF_RSVD = 1 << 3,
	X86_PF_INSTR = 1 << 4,
	X86_PF_PK = 1 << 5,
};

#define SEGV_MAPERR 1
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

static void no_context(struct pt_regs *regs, unsigned long error_code, unsigned long address)
{
	unsigned long flags;
	int sig = SIGKILL;

	if (!user_mode(regs) && fixup_exception(regs, X86_TRAP_PF, error_code, address))
		return;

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

static void bad_area_nosemaphore(struct pt_regs *regs, unsigned long error_code, unsigned long address)
{
	if (user_mode(regs) && (error_code & X86_PF_USER)) {
		force_sig_fault(SIGSEGV, SEGV_MAPERR, (void __user *)address);
		return;
	}
	no_context(regs, error_code, address);
}

/* Called by the page-fault stub with interrupts off and CR2 read before anything could fault. */
void do_page_fault(struct pt_regs *regs, unsigned long error_code, unsigned long address)
{
	if (address >= TASK_SIZE_MAX)
		WARN_ON_ONCE(error_code & X86_PF_PK);
	/* No task has an address space yet, so no user-half fault can be resolved either. */
	bad_area_nosemaphore(regs, error_code, address);
}
