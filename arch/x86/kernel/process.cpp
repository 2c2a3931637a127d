/*
 * The processor side of tasks: the register switch between two tasks,
 * the stack a new task starts on, and the idle routine a CPU waits in.
 */
#define pr_fmt(fmt) "process: " fmt

#include <asm/fpu/api.h>
#include <vemro/sched.h>
#include <vemro/kernel.h>
#include <vemro/printk.h>
#include <vemro/init.h>
#include <vemro/errno.h>
#include <vemro/string.h>
#include <vemro/bug.h>
#include <vemro/smp.h>
#include <vemro/percpu.h>
#include <asm/switch_to.h>
#include <asm/processor.h>
#include <asm/processor-flags.h>
#include <asm/desc.h>
#include <asm/segment.h>
#include <asm/msr.h>
#include <asm/msr-index.h>
#include <asm/tlbflush.h>
#include <asm/irqflags.h>
#include <asm/special_insns.h>
#include <asm/io_bitmap.h>
#include <asm/tls.h>

#define MSR_IA32_DEBUGCTLMSR 0x000001d9
#define DEBUGCTLMSR_BTF      (1UL << 1)
#define MSR_MISC_FEATURES_ENABLES 0x00000140
#define MISC_FEATURES_CPUID_FAULT (1UL << 0)
/* An I/O-bitmap offset past the TSS limit: every port access faults. */
#define IO_BITMAP_OFFSET_INVALID_VALUE 0x4088

static DEFINE_PER_CPU(unsigned long, msr_misc_features_shadow);


static void load_gs_index(unsigned short sel)
{
	unsigned long flags;

	/* The kernel's GS base must survive the load: swap it out around it. */
	local_irq_save(flags);
	asm volatile("swapgs; mov %k0, %%gs; swapgs" : : "r"(sel) : "memory");
	local_irq_restore(flags);
}

/* The task's three TLS descriptors into this CPU's GDT. */
static void load_TLS(struct thread_struct *t, unsigned int cpu)
{
	struct desc_struct *gdt = get_cpu_gdt_rw((int)cpu);

	for (int i = 0; i < GDT_ENTRY_TLS_ENTRIES; i++)
		memcpy(&gdt[GDT_ENTRY_TLS_MIN + i], &t->tls_array[i], sizeof(u64));
}

/* A selector-based segment's base is not kept: a nonzero selector clears the saved base. */
static void save_fsgs(struct task_struct *task)
{
	unsigned short sel;

	savesegment(fs, sel);
	task->thread.fsindex = sel;
	if (sel)
		task->thread.fsbase = 0;
	savesegment(gs, sel);
	task->thread.gsindex = sel;
	if (sel)
		task->thread.gsbase = 0;
}

enum which_selector { FS, GS };

static void load_seg_legacy(unsigned short prev_index, unsigned long prev_base, unsigned short next_index,
			    unsigned long next_base, enum which_selector which)
{
	if (next_index > 3) {
		/* A real segment: its descriptor gives the base. */
		if (which == FS)
			loadsegment(fs, next_index);
		else
			load_gs_index(next_index);
		return;
	}
	if (next_base) {
		if (next_index != prev_index) {
			if (which == FS)
				loadsegment(fs, next_index);
			else
				load_gs_index(next_index);
		}
		wrmsrl(which == FS ? MSR_FS_BASE : MSR_KERNEL_GS_BASE, next_base);
		return;
	}
	/* Base 0: a null load clears the base on the CPUs this kernel runs on. */
	if (prev_index || next_index || prev_base) {
		if (which == FS)
			loadsegment(fs, next_index);
		else
			load_gs_index(next_index);
	}
}

static void switch_to_bitmap(unsigned long tifp)
{
	/* The next task's own bitmap is installed on its way to user mode. */
	if (tifp & (1UL << TF_IO_BITMAP))
		this_cpu_ptr(&cpu_tss_rw)->x86_tss.io_bitmap_base = IO_BITMAP_OFFSET_INVALID_VALUE;
}

static void cpuid_fault_update(bool on)
{
	unsigned long *shadow = this_cpu_ptr(&msr_misc_features_shadow);

	*shadow = (*shadow & ~MISC_FEATURES_CPUID_FAULT) | (on ? MISC_FEATURES_CPUID_FAULT : 0);
	wrmsrl(MSR_MISC_FEATURES_ENABLES, *shadow);
}

void __switch_to_xtra(struct task_struct *prev_p, struct task_struct *next_p)
{
	unsigned long tifp = READ_ONCE(task_thread_info(prev_p)->flags);
	unsigned long tifn = READ_ONCE(task_thread_info(next_p)->flags);

	switch_to_bitmap(tifp);

	/* The notifiers belong to the CPU: the flag moves with it. */
	if (tifp & (1UL << TF_USER_RETURN_NOTIFY)) {
		clear_tsk_thread_flag(prev_p, TF_USER_RETURN_NOTIFY);
		set_tsk_thread_flag(next_p, TF_USER_RETURN_NOTIFY);
	}

	if ((tifp | tifn) & (1UL << TF_BLOCK_STEP)) {
		unsigned long debugctl;

		rdmsrl(MSR_IA32_DEBUGCTLMSR, debugctl);
		debugctl &= ~DEBUGCTLMSR_BTF;
		if (tifn & (1UL << TF_BLOCK_STEP))
			debugctl |= DEBUGCTLMSR_BTF;
		wrmsrl(MSR_IA32_DEBUGCTLMSR, debugctl);
	}

	if ((tifp ^ tifn) & (1UL << TF_NO_TSC)) {
		if (tifn & (1UL << TF_NO_TSC))
			cr4_set_bits(X86_CR4_TSD);
		else
			cr4_clear_bits(X86_CR4_TSD);
	}

	if ((tifp ^ tifn) & (1UL << TF_NO_CPUID))
		cpuid_fault_update(tifn & (1UL << TF_NO_CPUID));
}

/*
 * The processor part of a switch, on next's stack with interrupts off.
 * Returns prev, which reaches the scheduler as the task switched away from.
 */
extern "C" struct task_struct *__switch_to(struct task_struct *prev_p, struct task_struct *next_p)
{
	struct thread_struct *prev = &prev_p->thread;
	struct thread_struct *next = &next_p->thread;
	unsigned int cpu = smp_processor_id();
	unsigned short es, ds;

	switch_fpu_prepare(&prev->fpu, (int)cpu);
	save_fsgs(prev_p);
	load_TLS(next, cpu);

	savesegment(es, es);
	prev->es = es;
	if (es | next->es)
		loadsegment(es, next->es);
	savesegment(ds, ds);
	prev->ds = ds;
	if (ds | next->ds)
		loadsegment(ds, next->ds);

	load_seg_legacy(prev->fsindex, prev->fsbase, next->fsindex, next->fsbase, FS);
	load_seg_legacy(prev->gsindex, prev->gsbase, next->gsindex, next->gsbase, GS);

	this_cpu_var(current_task) = next_p;
	this_cpu_ptr(&cpu_tss_rw)->x86_tss.sp1 = (unsigned long)task_stack_page(next_p) + THREAD_SIZE;

	/* Its FPU registers are loaded on the way to user mode. */
	set_tsk_thread_flag(next_p, TF_FPU_RELOAD);

	if (unlikely((task_thread_info(next_p)->flags & TF_WORK_CTXSW_NEXT) ||
		     (task_thread_info(prev_p)->flags & TF_WORK_CTXSW_PREV)))
		__switch_to_xtra(prev_p, next_p);

	return prev_p;
}

/*
 * A new task's stack: the switch frame returns to ret_from_fork, with the
 * registers below it; a kernel thread finds its function in bx and its
 * argument in r12.
 */
int copy_thread_tls(unsigned long clone_flags, unsigned long sp, unsigned long arg, struct task_struct *p,
		    unsigned long tls)
{
	struct pt_regs *childregs = task_pt_regs(p);
	struct fork_frame *fork_frame = container_of(childregs, struct fork_frame, regs);
	struct inactive_task_frame *frame;

	frame = &fork_frame->frame;
	frame->bp = 0;
	frame->ret_addr = (unsigned long)ret_from_fork;
	p->thread.sp = (unsigned long)fork_frame;
	p->thread.io_bitmap = nullptr;
	memset(p->thread.ptrace_bps, 0, sizeof(p->thread.ptrace_bps));

	savesegment(gs, p->thread.gsindex);
	p->thread.gsbase = p->thread.gsindex ? 0 : current->thread.gsbase;
	savesegment(fs, p->thread.fsindex);
	p->thread.fsbase = p->thread.fsindex ? 0 : current->thread.fsbase;
	savesegment(es, p->thread.es);
	savesegment(ds, p->thread.ds);
	fpu__copy(p, current);

	if (unlikely(p->flags & PF_KTHREAD)) {
		memset(childregs, 0, sizeof(struct pt_regs));
		frame->bx = sp;
		frame->r12 = arg;
		return 0;
	}
	frame->bx = 0;
	*childregs = *task_pt_regs(current);
	childregs->ax = 0;
	if (sp)
		childregs->sp = sp;

	/* CLONE_SETTLS: an FS base for a 64-bit caller, a TLS descriptor for a 32-bit one. */
	if (clone_flags & 0x00080000UL) {
		if (task_thread_info(current)->status & TST_COMPAT) {
			int err = do_set_thread_area(p, -1, (struct user_desc __user *)tls, 0);

			if (err)
				return err;
		} else {
			if (tls >= TASK_SIZE_MAX)
				return -EPERM;
			p->thread.fsindex = 0;
			p->thread.fsbase = tls;
		}
	}
	if (unlikely(test_thread_flag(TF_IO_BITMAP)))
		io_bitmap_share(p);
	return 0;
}

void exit_thread(struct task_struct *tsk)
{
	if (tsk->thread.io_bitmap || test_tsk_thread_flag(tsk, TF_IO_BITMAP))
		io_bitmap_exit();
}

/* Idle. */
unsigned long boot_option_idle_override = IDLE_NO_OVERRIDE;
void (*x86_idle)(void);

/* Halts until an interrupt, which may arrive the moment interrupts are enabled. */
void __cpuidle default_idle(void)
{
	safe_halt();
}

void __cpuidle arch_cpu_idle(void)
{
	x86_idle();
}

void arch_cpu_idle_enter(void)
{
}

void arch_cpu_idle_exit(void)
{
}

void select_idle_routine(const struct cpuinfo_x86 *c)
{
	if (x86_idle || boot_option_idle_override == IDLE_POLL)
		return;
	x86_idle = default_idle;
}

static int __init idle_setup(char *str)
{
	if (!str)
		return -EINVAL;
	if (!strcmp(str, "poll")) {
		pr_info("using polling idle threads\n");
		boot_option_idle_override = IDLE_POLL;
		cpu_idle_poll_ctrl(true);
	} else if (!strcmp(str, "halt")) {
		x86_idle = default_idle;
		boot_option_idle_override = IDLE_HALT;
	} else if (!strcmp(str, "nomwait")) {
		boot_option_idle_override = IDLE_NOMWAIT;
	} else {
		return -1;
	}
	return 0;
}
early_param("idle", idle_setup);
