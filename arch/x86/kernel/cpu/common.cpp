/*
 * Per-CPU processor state: the descriptor table, the task-state segment
 * with the interrupt-stack-table stacks, the control-register bits the
 * identification turns on, and the boot CPU's identification calls.
 */
#include <asm/entry-common.h>
#include <vemro/preempt.h>
#include <vemro/sched.h>
#include <vemro/kernel.h>
#include <vemro/printk.h>
#include <vemro/bug.h>
#include <vemro/cpumask.h>
#include <vemro/string.h>
#include <vemro/topology.h>
#include <asm/numa.h>
#include <asm/desc.h>
#include <asm/processor.h>
#include <asm/processor-flags.h>
#include <asm/cpu_entry_area.h>
#include <asm/msr.h>
#include <asm/msr-index.h>
#include <asm/tlbflush.h>
#include <asm/traps.h>
#include <asm/cpufeature.h>
#include <asm/alternative.h>
#include <asm/spec-ctrl.h>
#include <asm/fpu/api.h>
#include <asm/setup.h>
#include <asm/e820/api.h>
#include <asm/smp.h>
#include <asm/segment.h>
#include <vemro/init.h>
#include <vemro/jump_label.h>
#include <vemro/irqflags.h>

/* The running task, read by every use of current. */
DEFINE_PER_CPU(struct task_struct *, current_task) = &init_task;

/* No count held and no reschedule pending. */
DEFINE_PER_CPU(unsigned int, __preempt_count) = PREEMPT_ENABLED;

/* Flat kernel and user segments; the TSS, LDT, TLS and CPU-number entries are filled per CPU. */
static_assert(GDT_ENTRY_KERNEL32_CS == 1 && GDT_ENTRY_KERNEL_CS == 2 && GDT_ENTRY_KERNEL_DS == 3 &&
		      GDT_ENTRY_DEFAULT_USER32_CS == 4 && GDT_ENTRY_DEFAULT_USER_DS == 5 &&
		      GDT_ENTRY_DEFAULT_USER_CS == 6,
	      "the initial GDT lists its entries in this order");
struct gdt_page gdt_page PER_CPU_SECTION("..page_aligned") = {.gdt = {
	{},
	GDT_ENTRY_INIT(0xc09b, 0, 0xfffff),
	GDT_ENTRY_INIT(0xa09b, 0, 0xfffff),
	GDT_ENTRY_INIT(0xc093, 0, 0xfffff),
	GDT_ENTRY_INIT(0xc0fb, 0, 0xfffff),
	GDT_ENTRY_INIT(0xc0f3, 0, 0xfffff),
	GDT_ENTRY_INIT(0xa0fb, 0, 0xfffff),
}};

struct tss_struct cpu_tss_rw PER_CPU_SECTION("..page_aligned");

/* Nesting of the debug IDT: NMIs on top of the debug stack raise it. */
static int debug_idt_ctr PER_CPU_SECTION("");
static struct cpumask cpu_initialized_mask;

/* CR4 bits that stay set once start-up has turned them on. */
static unsigned long cr4_pinned_bits __ro_after_init;
static bool cr_pinning __ro_after_init;

extern "C" char init_stack[];

unsigned long current_top_of_stack(void)
{
	unsigned long sp1;

	asm volatile("movq %%gs:%c1(%2), %0" : "=r"(sp1) : "i"(__builtin_offsetof(struct tss_struct, x86_tss.sp1)),
		     "r"(&cpu_tss_rw));
	return sp1;
}

struct desc_struct *get_cpu_gdt_rw(int cpu)
{
	return per_cpu_addr(&gdt_page, (unsigned int)cpu)->gdt;
}

struct desc_struct *get_cpu_gdt_ro(int cpu)
{
	return (struct desc_struct *)&get_cpu_entry_area(cpu)->gdt;
}

void load_direct_gdt(int cpu)
{
	struct desc_ptr gdt_descr = {GDT_ENTRIES * 8 - 1, (unsigned long)get_cpu_gdt_rw(cpu)};
	load_gdt(&gdt_descr);
}

/* The read-only alias: nothing can rewrite the table through the address the CPU uses. */
void load_fixmap_gdt(int cpu)
{
	struct desc_ptr gdt_descr = {GDT_ENTRIES * 8 - 1, (unsigned long)get_cpu_gdt_ro(cpu)};
	load_gdt(&gdt_descr);
}

void switch_to_new_gdt(int cpu)
{
	load_direct_gdt(cpu);
	/* A null selector; the base comes from the MSR, written after the load. */
	asm volatile("movl %0, %%gs" : : "r"(0));
	wrmsrl(MSR_GS_BASE, per_cpu_offset(cpu));
}

void debug_stack_set_zero(void)
{
	this_cpu_add(debug_idt_ctr, 1);
	load_idt(&debug_idt_descr);
}

void debug_stack_reset(void)
{
	int *ctr = this_cpu_ptr(&debug_idt_ctr);

	if (WARN_ON(*ctr == 0))
		return;
	this_cpu_sub(debug_idt_ctr, 1);
	if (*ctr == 0)
		load_idt(&idt_descr);
}

static void set_tss_desc(int cpu, const void *addr)
{
	unsigned long base = (unsigned long)addr;
	unsigned long limit = __KERNEL_TSS_LIMIT;
	tss_desc desc = {};

	desc.limit0 = (u16)limit;
	desc.base0 = (u16)base;
	desc.base1 = (u16)((base >> 16) & 0xff);
	desc.type = DESC_TSS;
	desc.dpl = 0;
	desc.p = 1;
	desc.limit1 = (u16)((limit >> 16) & 0xf);
	desc.g = 0;
	desc.base2 = (u16)((base >> 24) & 0xff);
	desc.base3 = (u32)(base >> 32);
	memcpy(&get_cpu_gdt_rw(cpu)[GDT_ENTRY_TSS], &desc, sizeof(desc));
}

/* Entry 15: a DPL-3 expand-down data segment whose limit is the CPU and node number (read with LSL). */
static void setup_getcpu(int cpu)
{
	unsigned long cpudata = (unsigned long)cpu | ((unsigned long)early_cpu_to_node(cpu) << 12);
	struct desc_struct d = GDT_ENTRY_INIT(0x40f5, 0, cpudata);

	get_cpu_gdt_rw(cpu)[GDT_ENTRY_CPUNODE] = d;
}

static void tss_setup_ist(struct tss_struct *tss, int cpu)
{
	tss->x86_tss.ist[IST_INDEX_DF] = __this_cpu_ist_top_va(cpu, DF);
	tss->x86_tss.ist[IST_INDEX_NMI] = __this_cpu_ist_top_va(cpu, NMI);
	tss->x86_tss.ist[IST_INDEX_DB] = __this_cpu_ist_top_va(cpu, DB);
	tss->x86_tss.ist[IST_INDEX_MCE] = __this_cpu_ist_top_va(cpu, MCE);
}

/*
 * No task owns an I/O bitmap: the base lies past the limit, so every port
 * faults. The task map starts closed; the all-ports map (iopl 3) is open,
 * and the word the processor reads past each map is all ones.
 */
static void tss_setup_io_bitmap(struct tss_struct *tss)
{
	tss->x86_tss.io_bitmap_base = IO_BITMAP_OFFSET_INVALID;
	tss->io_bitmap.prev_sequence = 0;
	tss->io_bitmap.prev_max = 0;
	memset(tss->io_bitmap.bitmap, 0xff, sizeof(tss->io_bitmap.bitmap));
	memset(tss->io_bitmap.mapall, 0, sizeof(tss->io_bitmap.mapall));
	tss->io_bitmap.mapall[IO_BITMAP_LONGS] = ~0UL;
}

/*
 * The system-call registers: 64-bit SYSCALL enters entry_SYSCALL_64 with
 * TF, IF, DF, IOPL, NT and AC cleared; SYSRET returns to the user
 * selectors above 0x23. SYSENTER stays off (a null code selector) until a
 * 32-bit entry exists.
 */
void syscall_init(void)
{
	wrmsrl(MSR_STAR, ((u64)__USER32_CS << 48) | ((u64)__KERNEL_CS << 32));
	wrmsrl(MSR_LSTAR, (unsigned long)entry_SYSCALL_64);
	wrmsrl(MSR_CSTAR, (unsigned long)entry_SYSCALL_compat);
	wrmsrl(MSR_IA32_SYSENTER_CS, 0);
	wrmsrl(MSR_IA32_SYSENTER_ESP, 0);
	wrmsrl(MSR_IA32_SYSENTER_EIP, 0);
	wrmsrl(MSR_SYSCALL_MASK, X86_EFLAGS_TF | X86_EFLAGS_DF | X86_EFLAGS_IF | X86_EFLAGS_IOPL |
					 X86_EFLAGS_NT | X86_EFLAGS_AC);
}

/*
 * Puts this CPU's descriptor tables and stacks in place. Runs on the CPU
 * it sets up, with interrupts off; the boot CPU's from trap_init.
 */
void cpu_init(void)
{
	int cpu = raw_smp_processor_id();
	struct tss_struct *tss = this_cpu_ptr(&cpu_tss_rw);
	struct cpu_entry_area *cea = get_cpu_entry_area(cpu);

	WARN_ON(cpumask_test_and_set_cpu(cpu, &cpu_initialized_mask));
	/* The boot CPU lets each CPU go on only once it is ready for it. */
	while (!cpumask_test_cpu(cpu, cpu_callout_mask))
		cpu_relax();
	if (boot_cpu_has(X86_FEATURE_RDTSCP))
		wrmsrl(MSR_TSC_AUX, (unsigned long)cpu | ((unsigned long)early_cpu_to_node(cpu) << 12));
	setup_getcpu(cpu);
	pr_debug("Initializing CPU#%d\n", cpu);

	cr4_clear_bits(X86_CR4_VME | X86_CR4_PVI | X86_CR4_TSD | X86_CR4_DE);

	switch_to_new_gdt(cpu);
	if (*this_cpu_ptr(&debug_idt_ctr))
		load_idt(&debug_idt_descr);
	else
		load_idt(&idt_descr);

	syscall_init();
	asm volatile("movl %0, %%fs" : : "r"(0));
	wrmsrl(MSR_FS_BASE, 0);
	wrmsrl(MSR_KERNEL_GS_BASE, 0);

	tss_setup_ist(tss, cpu);
	tss_setup_io_bitmap(tss);
	set_tss_desc(cpu, &cea->tss);
	native_load_tr_desc();
	tss->x86_tss.sp0 = (unsigned long)(&cea->entry_stack_page.stack + 1);
	/* Until tasks exist the initial stack is the only task stack. */
	if (!tss->x86_tss.sp1)
		tss->x86_tss.sp1 = (unsigned long)init_stack + THREAD_SIZE;

	asm volatile("lldt %w0" : : "q"(0));

	/* Debug registers 4 and 5 alias 6 and 7. */
	asm volatile("movq %0, %%db0\n\tmovq %0, %%db1\n\tmovq %0, %%db2\n\t"
		     "movq %0, %%db3\n\tmovq %0, %%db6\n\tmovq %0, %%db7"
		     : : "r"(0UL));

	fpu__init_cpu();
	load_fixmap_gdt(cpu);
}

/* ---- identification: the parts that act on this CPU ---- */

static void cr4_update(unsigned long set, unsigned long clear)
{
	unsigned long flags;

	local_irq_save(flags);
	if (set)
		cr4_set_bits(set);
	if (clear)
		cr4_clear_bits(clear);
	local_irq_restore(flags);
}

void cpu_setup_protections(struct cpuinfo_x86 *c)
{
	static bool umip_printed;

	if (cpu_has(c, X86_FEATURE_SMEP))
		cr4_update(X86_CR4_SMEP, 0);
	WARN_ON_ONCE(native_save_fl() & X86_EFLAGS_AC);
	/*
	 * SMAP stays off: the user-copy routines do not yet open user access
	 * with STAC, so every copy would fault.
	 */
	if (boot_cpu_has(X86_FEATURE_UMIP) && cpu_has(c, X86_FEATURE_UMIP)) {
		cr4_update(X86_CR4_UMIP, 0);
		if (!umip_printed) {
			umip_printed = true;
			pr_info("x86/cpu: User Mode Instruction Prevention (UMIP) activated\n");
		}
	} else {
		cr4_update(0, X86_CR4_UMIP);
	}
}

void cpu_setup_pku(struct cpuinfo_x86 *c)
{
	if (!boot_cpu_has(X86_FEATURE_PKU) || !cpu_has(c, X86_FEATURE_PKU) || pku_disabled)
		return;
	cr4_update(X86_CR4_PKE, 0);
	set_cpu_cap(c, X86_FEATURE_OSPKE);
}

bool ram_at_or_above(u64 addr)
{
	return e820__mapped_any(addr, ULLONG_MAX, E820_TYPE_RAM);
}

/* Whether loading a null FS selector clears the FS base. */
bool cpu_null_seg_clears_base(void)
{
	unsigned long old_base, tmp;

	rdmsrl(MSR_FS_BASE, old_base);
	wrmsrl(MSR_FS_BASE, 1);
	asm volatile("movl %0, %%fs" : : "r"(0) : "memory");
	rdmsrl(MSR_FS_BASE, tmp);
	wrmsrl(MSR_FS_BASE, old_base);
	return tmp == 0;
}

void __init early_cpu_init(void)
{
	struct cpuinfo_x86 *c = &boot_cpu_data;

	early_cpu_devs_init();
	early_identify_cpu(c);
	fpu__init_system();
	/* Five-level paging is not used. */
	setup_clear_cpu_cap(X86_FEATURE_LA57);
	setup_force_cpu_cap(X86_FEATURE_NOPL);
	select_idle_routine(c);
}

void __init identify_boot_cpu(void)
{
	identify_cpu(&boot_cpu_data);
	if (this_cpu->c_detect_tlb)
		this_cpu->c_detect_tlb(&boot_cpu_data);
	pr_info("Last level iTLB entries: 4KB %d, 2MB %d, 4MB %d\n", tlb_lli_4k, tlb_lli_2m, tlb_lli_4m);
	pr_info("Last level dTLB entries: 4KB %d, 2MB %d, 4MB %d, 1GB %d\n", tlb_lld_4k, tlb_lld_2m, tlb_lld_4m,
		tlb_lld_1g);
	cr4_pinned_bits = cr4_read_shadow() & (X86_CR4_SMEP | X86_CR4_SMAP | X86_CR4_UMIP);
	cr_pinning = true;
	tsx_init();
}

void identify_secondary_cpu(struct cpuinfo_x86 *c)
{
	BUG_ON(c == &boot_cpu_data);
	identify_cpu(c);
	x86_spec_ctrl_setup_ap();
}

/* The pinned CR4 bits a write must keep; 0 when none went missing. */
unsigned long cr4_pinned_missing(unsigned long val)
{
	return cr_pinning ? (cr4_pinned_bits & ~val) : 0;
}

void arch_smt_update(void)
{
	cpu_bugs_smt_update();
}

void __init check_bugs(void)
{
	identify_boot_cpu();
	cpu_select_mitigations();
	arch_smt_update();
	alternative_instructions();
}

static int __init x86_nosmap_setup(char *s)
{
	setup_clear_cpu_cap(X86_FEATURE_SMAP);
	return 1;
}
__setup("nosmap", x86_nosmap_setup);

static int __init x86_nosmep_setup(char *s)
{
	setup_clear_cpu_cap(X86_FEATURE_SMEP);
	check_mpx_erratum(&boot_cpu_data);
	return 1;
}
__setup("nosmep", x86_nosmep_setup);

static int __init x86_noclflush_setup(char *s)
{
	setup_clear_cpu_cap(X86_FEATURE_CLFLUSH);
	setup_clear_cpu_cap(X86_FEATURE_CLFLUSHOPT);
	return 1;
}
__setup("noclflush", x86_noclflush_setup);

static int __init setup_disable_pku(char *arg)
{
	pr_info("x86: 'nopku' specified, disabling Memory Protection Keys\n");
	pku_disabled = true;
	return 1;
}
__setup("nopku", setup_disable_pku);

static int __init x86_nompx_setup(char *s)
{
	if (s && *s)
		return 0;
	if (boot_cpu_has(X86_FEATURE_MPX)) {
		setup_clear_cpu_cap(X86_FEATURE_MPX);
		pr_info("nompx: Intel Memory Protection Extensions (MPX) disabled\n");
	}
	return 1;
}
__setup("nompx", x86_nompx_setup);

static int __init x86_nopcid_setup(char *s)
{
	if (s)
		return -EINVAL;
	if (!boot_cpu_has(X86_FEATURE_PCID))
		return 0;
	setup_clear_cpu_cap(X86_FEATURE_PCID);
	pr_info("nopcid: PCID feature disabled\n");
	return 0;
}
early_param("nopcid", x86_nopcid_setup);

static int __init x86_noinvpcid_setup(char *s)
{
	if (s)
		return -EINVAL;
	if (!boot_cpu_has(X86_FEATURE_INVPCID))
		return 0;
	setup_clear_cpu_cap(X86_FEATURE_INVPCID);
	pr_info("noinvpcid: INVPCID feature disabled\n");
	return 0;
}
early_param("noinvpcid", x86_noinvpcid_setup);
