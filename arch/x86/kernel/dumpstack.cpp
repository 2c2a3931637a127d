/*
 * Oops reports and stack dumps: the oops framing, the register dump, the
 * code bytes around the fault and the call trace, which prints every text
 * address on the stack and marks the ones the unwinder confirms.
 */
#include <vemro/kernel.h>
#include <vemro/printk.h>
#include <vemro/errno.h>
#include <vemro/extable.h>
#include <vemro/uaccess.h>
#include <vemro/spinlock.h>
#include <vemro/preempt.h>
#include <vemro/smp.h>
#include <vemro/string.h>
#include <vemro/notifier.h>
#include <vemro/panic.h>
#include <vemro/irqflags.h>
#include <vemro/signal.h>
#include <vemro/bug.h>
#include <asm/ptrace.h>
#include <asm/traps.h>
#include <asm/special_insns.h>
#include <asm/processor-flags.h>
#include <asm/msr.h>
#include <asm/msr-index.h>
#include <asm/kdebug.h>
#include <asm/page_types.h>
#include <asm/processor.h>
#include <asm/cpu_entry_area.h>
#include <asm/stacktrace.h>
#include <asm/unwind.h>
#include <vemro/percpu.h>

/* Debug registers as reset: nobody set a breakpoint. */
#define DR6_DEFAULT 0xffff0ff0UL
#define DR7_DEFAULT 0x400UL

extern "C" char init_stack[];

unsigned long *task_stack_page(struct task_struct *task)
{
	unsigned long top = current_top_of_stack();

	/* Before the CPU's task-state segment names it, the boot stack. */
	return top ? (unsigned long *)(top - THREAD_SIZE) : (unsigned long *)init_stack;
}

static const char *const exception_stack_names[] = {"#DF", "NMI", "#DB2", "#DB1", "#DB", "#MC"};

const char *stack_type_name(enum stack_type type)
{
	if (type == STACK_TYPE_IRQ)
		return "IRQ";
	if (type == STACK_TYPE_ENTRY)
		return "ENTRY_TRAMPOLINE";
	if (type >= STACK_TYPE_EXCEPTION && type <= STACK_TYPE_EXCEPTION_LAST)
		return exception_stack_names[type - STACK_TYPE_EXCEPTION];
	return nullptr;
}

bool in_task_stack(unsigned long *stack, struct task_struct *task, struct stack_info *info)
{
	unsigned long *begin = task_stack_page(task);
	unsigned long *end = begin + THREAD_SIZE / sizeof(long);

	if (stack < begin || stack >= end)
		return false;
	info->type = STACK_TYPE_TASK;
	info->begin = begin;
	info->end = end;
	info->next_sp = nullptr;
	return true;
}

bool in_entry_stack(unsigned long *stack, struct stack_info *info)
{
	unsigned long *begin =
		(unsigned long *)&get_cpu_entry_area(raw_smp_processor_id())->entry_stack_page.stack;
	unsigned long *end = begin + ENTRY_STACK_SIZE / sizeof(long);

	if (stack < begin || stack >= end)
		return false;
	info->type = STACK_TYPE_ENTRY;
	info->begin = begin;
	info->end = end;
	info->next_sp = nullptr;
	return true;
}

/* This CPU's exception stacks: guard pages between them are no stack. */
static bool in_exception_stack(unsigned long *stack, struct stack_info *info)
{
	unsigned long begin = (unsigned long)*this_cpu_ptr(&cea_exception_stacks), end, stk;
	const struct estack_pages *ep;
	struct pt_regs *regs;

	if (!begin)
		return false;
	end = begin + sizeof(struct cea_exception_stacks);
	stk = (unsigned long)stack;
	if (stk < begin || stk >= end)
		return false;
	ep = &estack_pages[(stk - begin) >> PAGE_SHIFT];
	if (!ep->size)
		return false;
	begin += ep->offs;
	end = begin + ep->size;
	/* The entry code saved the interrupted registers at the top. */
	regs = (struct pt_regs *)end - 1;
	info->type = (enum stack_type)ep->type;
	info->begin = (unsigned long *)begin;
	info->end = (unsigned long *)end;
	info->next_sp = (unsigned long *)regs->sp;
	return true;
}

/*
 * The interrupt stack joins here with its per-CPU pointer; until then a
 * pointer into it is an unknown stack, which ends a walk cleanly.
 */
int get_stack_info(unsigned long *stack, struct task_struct *task, struct stack_info *info,
		   unsigned long *visit_mask)
{
	static bool recursion_reported;

	if (!stack)
		goto unknown;
	if (in_task_stack(stack, task, info))
		goto recursion_check;
	/* Only the current task's CPU stacks are known. */
	if (task)
		goto unknown;
	if (in_exception_stack(stack, info))
		goto recursion_check;
	if (in_entry_stack(stack, info))
		goto recursion_check;
	goto unknown;

recursion_check:
	/* A stack visited twice means a corrupt chain: stop rather than loop. */
	if (visit_mask) {
		if (*visit_mask & (1UL << info->type)) {
			if (!recursion_reported) {
				recursion_reported = true;
				printk_deferred(KERN_WARNING "WARNING: stack recursion on stack type %d\n",
						info->type);
			}
			goto unknown;
		}
		*visit_mask |= 1UL << info->type;
	}
	return 0;

unknown:
	info->type = STACK_TYPE_UNKNOWN;
	return -EINVAL;
}

#define PROLOGUE_SIZE  42
#define EPILOGUE_SIZE  21
#define OPCODE_BUFSIZE (PROLOGUE_SIZE + 1 + EPILOGUE_SIZE)

void show_opcodes(struct pt_regs *regs, const char *loglvl)
{
	u8 opcodes[OPCODE_BUFSIZE];
	unsigned long prologue = regs->ip - PROLOGUE_SIZE;
	/* A user ip must not make the kernel dump its own memory. */
	bool bad_ip = user_mode(regs) &&
		      (prologue > regs->ip || prologue > TASK_SIZE_MAX - OPCODE_BUFSIZE);

	if (bad_ip || __probe_kernel_read(opcodes, (const void *)prologue, OPCODE_BUFSIZE))
		printk("%sCode: Bad RIP value.\n", loglvl);
	else
		printk("%sCode: %42ph <%02x> %21ph\n", loglvl, opcodes, opcodes[PROLOGUE_SIZE],
		       opcodes + PROLOGUE_SIZE + 1);
}

void show_ip(struct pt_regs *regs, const char *loglvl)
{
	printk("%sRIP: %04x:%pS\n", loglvl, (int)regs->cs, (void *)regs->ip);
	show_opcodes(regs, loglvl);
}

void show_iret_regs(struct pt_regs *regs)
{
	show_ip(regs, KERN_DEFAULT);
	printk(KERN_DEFAULT "RSP: %04x:%016lx EFLAGS: %08lx", (int)regs->ss, regs->sp, regs->flags);
	if (regs->orig_ax != (unsigned long)-1)
		pr_cont(" ORIG_RAX: %016lx\n", regs->orig_ax);
	else
		pr_cont("\n");
}

static unsigned long read_debugreg(int n)
{
	unsigned long v = 0;

	switch (n) {
	case 0: asm volatile("mov %%dr0, %0" : "=r"(v)); break;
	case 1: asm volatile("mov %%dr1, %0" : "=r"(v)); break;
	case 2: asm volatile("mov %%dr2, %0" : "=r"(v)); break;
	case 3: asm volatile("mov %%dr3, %0" : "=r"(v)); break;
	case 6: asm volatile("mov %%dr6, %0" : "=r"(v)); break;
	case 7: asm volatile("mov %%dr7, %0" : "=r"(v)); break;
	}
	return v;
}

void __show_regs(struct pt_regs *regs, enum show_regs_mode mode)
{
	unsigned long cr0, cr2, cr3, cr4, d0, d1, d2, d3, d6, d7;
	unsigned long fs, gs, shadowgs;
	unsigned int fsindex, gsindex, ds, es;

	show_iret_regs(regs);
	printk(KERN_DEFAULT "RAX: %016lx RBX: %016lx RCX: %016lx\n", regs->ax, regs->bx, regs->cx);
	printk(KERN_DEFAULT "RDX: %016lx RSI: %016lx RDI: %016lx\n", regs->dx, regs->si, regs->di);
	printk(KERN_DEFAULT "RBP: %016lx R08: %016lx R09: %016lx\n", regs->bp, regs->r8, regs->r9);
	printk(KERN_DEFAULT "R10: %016lx R11: %016lx R12: %016lx\n", regs->r10, regs->r11, regs->r12);
	printk(KERN_DEFAULT "R13: %016lx R14: %016lx R15: %016lx\n", regs->r13, regs->r14, regs->r15);

	if (mode == SHOW_REGS_SHORT)
		return;
	if (mode == SHOW_REGS_USER) {
		rdmsrl(MSR_FS_BASE, fs);
		rdmsrl(MSR_KERNEL_GS_BASE, shadowgs);
		printk(KERN_DEFAULT "FS:  %016lx GS:  %016lx\n", fs, shadowgs);
		return;
	}

	asm volatile("movl %%ds, %0" : "=r"(ds));
	asm volatile("movl %%es, %0" : "=r"(es));
	asm volatile("movl %%fs, %0" : "=r"(fsindex));
	asm volatile("movl %%gs, %0" : "=r"(gsindex));
	rdmsrl(MSR_FS_BASE, fs);
	rdmsrl(MSR_GS_BASE, gs);
	rdmsrl(MSR_KERNEL_GS_BASE, shadowgs);
	cr0 = native_read_cr0();
	cr2 = native_read_cr2();
	cr3 = __native_read_cr3();
	cr4 = native_read_cr4();

	printk(KERN_DEFAULT "FS:  %016lx(%04x) GS:%016lx(%04x) knlGS:%016lx\n", fs, fsindex & 0xffff, gs,
	       gsindex & 0xffff, shadowgs);
	printk(KERN_DEFAULT "CS:  %04lx DS: %04x ES: %04x CR0: %016lx\n", regs->cs, ds & 0xffff, es & 0xffff,
	       cr0);
	printk(KERN_DEFAULT "CR2: %016lx CR3: %016lx CR4: %016lx\n", cr2, cr3, cr4);

	d0 = read_debugreg(0);
	d1 = read_debugreg(1);
	d2 = read_debugreg(2);
	d3 = read_debugreg(3);
	d6 = read_debugreg(6);
	d7 = read_debugreg(7);
	/* Only debug registers someone set are worth the lines. */
	if (d0 || d1 || d2 || d3 || d6 != DR6_DEFAULT || d7 != DR7_DEFAULT) {
		printk(KERN_DEFAULT "DR0: %016lx DR1: %016lx DR2: %016lx\n", d0, d1, d2);
		printk(KERN_DEFAULT "DR3: %016lx DR6: %016lx DR7: %016lx\n", d3, d6, d7);
	}
	if (cr4 & X86_CR4_PKE) {
		u32 pkru, edx;

		asm volatile(".byte 0x0f, 0x01, 0xee" : "=a"(pkru), "=d"(edx) : "c"(0));
		printk(KERN_DEFAULT "PKRU: %08x\n", pkru);
	}
}

/* Entry registers are shown under the stack that holds them whole. */
static void show_regs_if_on_stack(struct stack_info *info, struct pt_regs *regs, bool partial)
{
	if (!partial && on_stack(info, regs, sizeof(*regs)))
		__show_regs(regs, SHOW_REGS_SHORT);
	else if (partial && on_stack(info, (char *)regs + IRET_FRAME_OFFSET, IRET_FRAME_SIZE))
		show_iret_regs(regs);
}

static void printk_stack_address(unsigned long address, int reliable, const char *log_lvl)
{
	printk("%s %s%pB\n", log_lvl, reliable ? "" : "? ", (void *)address);
}

void show_trace_log_lvl(struct task_struct *task, struct pt_regs *regs, unsigned long *stack,
			const char *log_lvl)
{
	struct unwind_state state;
	struct stack_info stack_info = {};
	unsigned long visit_mask = 0;
	bool partial = false;

	printk("%sCall Trace:\n", log_lvl);

	unwind_start(&state, task, regs, stack);
	stack = stack ?: get_stack_pointer(task, regs);
	regs = unwind_get_entry_regs(&state, &partial);

	/*
	 * Every word of each stack is looked at: the ones the unwinder
	 * confirms as return addresses print plain, other text addresses
	 * with "? ", so a broken unwind still leaves the clues.
	 */
	for (; stack; stack = (unsigned long *)ALIGN((unsigned long)stack_info.next_sp, sizeof(long))) {
		const char *stack_name;

		if (get_stack_info(stack, task, &stack_info, &visit_mask)) {
			/* The pointer may have overflowed into a guard page. */
			stack = (unsigned long *)PAGE_ALIGN((unsigned long)stack);
			if (get_stack_info(stack, task, &stack_info, &visit_mask))
				break;
		}

		stack_name = stack_type_name(stack_info.type);
		if (stack_name)
			printk("%s <%s>\n", log_lvl, stack_name);
		if (regs)
			show_regs_if_on_stack(&stack_info, regs, partial);

		for (; stack < stack_info.end; stack++) {
			unsigned long addr = READ_ONCE(*stack);
			unsigned long *ret_addr_p = unwind_get_return_address_ptr(&state);
			int reliable = 0;

			if (!__kernel_text_address(addr))
				continue;
			/* The interrupted ip was shown with its registers. */
			if (regs && stack == &regs->ip)
				goto next;
			if (stack == ret_addr_p)
				reliable = 1;
			printk_stack_address(addr, reliable, log_lvl);
			if (!reliable)
				continue;
next:
			unwind_next_frame(&state);
			regs = unwind_get_entry_regs(&state, &partial);
			if (regs)
				show_regs_if_on_stack(&stack_info, regs, partial);
		}

		if (stack_name)
			printk("%s </%s>\n", log_lvl, stack_name);
	}
}

void show_stack(struct task_struct *task, unsigned long *sp)
{
	if (!sp && !task)
		sp = get_stack_pointer(task, nullptr);
	show_trace_log_lvl(task, nullptr, sp, KERN_DEFAULT);
}

void show_stack_regs(struct pt_regs *regs)
{
	show_trace_log_lvl(nullptr, regs, nullptr, KERN_DEFAULT);
}

void show_regs(struct pt_regs *regs)
{
	show_regs_print_info(KERN_DEFAULT);
	__show_regs(regs, user_mode(regs) ? SHOW_REGS_USER : SHOW_REGS_ALL);
	if (!user_mode(regs))
		show_trace_log_lvl(nullptr, regs, nullptr, KERN_DEFAULT);
}

/* The oops framing: one CPU prints at a time; a nested oops on the printing CPU goes on. */
raw_spinlock_t die_lock;
static int die_owner = -1;
static unsigned int die_nest_count __guarded_by(die_lock);
static int die_counter;
/* The first oops's registers, printed again at the end of every report. */
static struct pt_regs exec_summary_regs;

/*
 * Takes die_lock for oops_end() to release: the pair spans the report. A
 * nested oops finds the lock held by its own CPU, which the analysis
 * cannot follow.
 */
unsigned long oops_begin(void) __acquires(die_lock) __no_thread_safety
{
	int cpu;
	unsigned long flags;

	oops_enter();

	local_irq_save(flags);
	cpu = raw_smp_processor_id();
	if (!raw_spin_trylock(&die_lock)) {
		if (cpu != __atomic_load_n(&die_owner, __ATOMIC_RELAXED))
			raw_spin_lock(&die_lock);
	}
	die_nest_count++;
	__atomic_store_n(&die_owner, cpu, __ATOMIC_RELAXED);
	console_verbose();
	bust_spinlocks(1);
	return flags;
}

/* Releases die_lock only when the outermost oops ends. */
void oops_end(unsigned long flags, struct pt_regs *regs, int signr) __releases(die_lock) __no_thread_safety
{
	bust_spinlocks(0);
	__atomic_store_n(&die_owner, -1, __ATOMIC_RELAXED);
	add_taint(TAINT_DIE, LOCKDEP_NOW_UNRELIABLE);
	die_nest_count--;
	if (!die_nest_count)
		raw_spin_unlock(&die_lock);
	local_irq_restore(flags);
	oops_exit();

	/* The first oops's registers are what stays on the screen. */
	__show_regs(&exec_summary_regs, SHOW_REGS_ALL);

	if (!signr)
		return;
	if (in_interrupt())
		panic("Fatal exception in interrupt");
	if (panic_on_oops)
		panic("Fatal exception");
	/*
	 * The task would exit with the signal on a fresh stack; until tasks
	 * exist the only one is the boot CPU's, whose end is the system's.
	 */
	panic("Fatal exception");
}

int __die(const char *str, struct pt_regs *regs, long err)
{
	if (!die_counter)
		exec_summary_regs = *regs;

	printk(KERN_DEFAULT "%s: %04lx [#%d]%s%s%s%s%s\n", str, err & 0xffff, ++die_counter, "", " SMP", "",
	       "", " NOPTI");
	show_regs(regs);
	/* No loadable modules yet, and no task to record the trap number in. */
	return notify_die(DIE_OOPS, str, regs, err, 0, SIGSEGV) == NOTIFY_STOP;
}

void die(const char *str, struct pt_regs *regs, long err)
{
	unsigned long flags = oops_begin();
	int sig = SIGSEGV;

	if (__die(str, regs, err))
		sig = 0;
	oops_end(flags, regs, sig);
}
