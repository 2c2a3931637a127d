/*
 * Exception entry: the descriptor tables, the stacks the processor switches
 * to, and kernel-mode exceptions reaching their fix-up or the die chain and
 * resuming.
 */
#include <vtest.h>
#include <vemro/kernel.h>
#include <vemro/notifier.h>
#include <vemro/signal.h>
#include <vemro/string.h>
#include <vemro/bitops.h>
#include <asm/desc.h>
#include <asm/entry-common.h>
#include <asm/traps.h>
#include <asm/kdebug.h>
#include <asm/processor.h>
#include <asm/processor-flags.h>
#include <asm/cpu_entry_area.h>
#include <asm/msr.h>
#include <asm/msr-index.h>
#include <asm/nmi.h>
#include "fault_probe.h"

namespace {

unsigned long gate_addr(const gate_desc *g)
{
	return (unsigned long)g->offset_low | ((unsigned long)g->offset_middle << 16) |
	       ((unsigned long)g->offset_high << 32);
}

struct gate_want {
	unsigned int vector;
	void (*stub)(void);
	unsigned int ist, dpl;
};

const struct gate_want gates[] = {
	{X86_TRAP_DE, divide_error, 0, 0},
	{X86_TRAP_DB, debug, IST_INDEX_DB + 1, 0},
	{X86_TRAP_NMI, nmi, IST_INDEX_NMI + 1, 0},
	{X86_TRAP_BP, int3, 0, 3},
	{X86_TRAP_OF, overflow, 0, 3},
	{X86_TRAP_BR, bounds, 0, 0},
	{X86_TRAP_UD, invalid_op, 0, 0},
	{X86_TRAP_NM, device_not_available, 0, 0},
	{X86_TRAP_DF, double_fault, IST_INDEX_DF + 1, 0},
	{X86_TRAP_OLD_MF, coprocessor_segment_overrun, 0, 0},
	{X86_TRAP_TS, invalid_TSS, 0, 0},
	{X86_TRAP_NP, segment_not_present, 0, 0},
	{X86_TRAP_SS, stack_segment, 0, 0},
	{X86_TRAP_GP, general_protection, 0, 0},
	{X86_TRAP_PF, page_fault, 0, 0},
	{X86_TRAP_SPURIOUS, spurious_interrupt_bug, 0, 0},
	{X86_TRAP_MF, coprocessor_error, 0, 0},
	{X86_TRAP_AC, alignment_check, 0, 0},
	{X86_TRAP_MC, machine_check, IST_INDEX_MCE + 1, 0},
	{X86_TRAP_XF, simd_coprocessor_error, 0, 0},
	{IA32_SYSCALL_VECTOR, entry_INT80_compat, 0, 3},
};

/* The table the processor uses, read back through SIDT. */
const gate_desc *live_idt(void)
{
	struct desc_ptr d;
	store_idt(&d);
	return (const gate_desc *)d.address;
}

} // namespace

VTEST(traps, every_exception_vector_has_its_gate)
{
	const gate_desc *idt = live_idt();

	for (const auto &w : gates) {
		const gate_desc *g = &idt[w.vector];
		VEXPECT_EQ((unsigned long)w.stub, gate_addr(g)) << "vector " << w.vector;
		VEXPECT_EQ((unsigned)__KERNEL_CS, (unsigned)g->segment) << "vector " << w.vector;
		VEXPECT_EQ(w.ist, (unsigned)g->bits.ist) << "vector " << w.vector;
		VEXPECT_EQ(w.dpl, (unsigned)g->bits.dpl) << "vector " << w.vector;
		VEXPECT_EQ((unsigned)GATE_INTERRUPT, (unsigned)g->bits.type) << "vector " << w.vector;
		VEXPECT_EQ(1u, (unsigned)g->bits.p) << "vector " << w.vector;
		VEXPECT_TRUE(test_bit(w.vector, system_vectors)) << "vector " << w.vector;
	}
	/* The reserved vectors keep their early stubs, which report and halt. */
	for (unsigned int v = X86_TRAP_XF + 1; v < NUM_EXCEPTION_VECTORS; v++)
		VEXPECT_EQ((unsigned long)early_idt_handler_array[v], gate_addr(&idt[v])) << "vector " << v;

	/* The debug table differs only in the debug gate, which stays on the current stack. */
	for (unsigned int v = 0; v < IDT_ENTRIES; v++) {
		if (v == X86_TRAP_DB)
			continue;
		VEXPECT_EQ(0, memcmp(&idt_table[v], &debug_idt_table[v], sizeof(gate_desc))) << "vector " << v;
	}
	VEXPECT_EQ(gate_addr(&idt_table[X86_TRAP_DB]), gate_addr(&debug_idt_table[X86_TRAP_DB]));
	VEXPECT_EQ(0u, (unsigned)debug_idt_table[X86_TRAP_DB].bits.ist);
}

VTEST(traps, the_processor_sees_read_only_aliases)
{
	struct desc_ptr idt, gdt;

	store_idt(&idt);
	native_store_gdt(&gdt);
	VEXPECT_EQ(0xfffu, (unsigned)idt.size);
	VEXPECT_EQ(CPU_ENTRY_AREA_RO_IDT_VADDR, idt.address);
	VEXPECT_EQ(idt.address, idt_descr.address);
	VEXPECT_EQ(0x7fu, (unsigned)gdt.size);
	VEXPECT_EQ((unsigned long)get_cpu_gdt_ro(0), gdt.address);
	/* Neither can be rewritten through the address the processor uses. */
	VEXPECT_EQ(X86_TRAP_PF, probe_write(idt.address));
	VEXPECT_EQ(X86_TRAP_PF, probe_write(gdt.address));
	VEXPECT_EQ(0, memcmp((void *)idt.address, idt_table, sizeof(idt_table)));
}

VTEST(traps, tss_holds_the_exception_stacks)
{
	struct tss_struct *tss = this_cpu_ptr(&cpu_tss_rw);
	struct cpu_entry_area *cea = get_cpu_entry_area(0);
	struct cea_exception_stacks *es = &cea->estacks;

	VEXPECT_EQ((unsigned long)__TSS_SEL, native_store_tr());
	VEXPECT_EQ(0x4088u, (unsigned)tss->x86_tss.io_bitmap_base);
	VEXPECT_EQ(~0UL, tss->io_bitmap.mapall[IO_BITMAP_LONGS]);
	VEXPECT_EQ((unsigned long)&cea->entry_stack_page + ENTRY_STACK_SIZE, tss->x86_tss.sp0);

	const struct {
		int slot;
		char *stack;
		char *guard;
	} stacks[] = {
		{IST_INDEX_DF, es->DF_stack, es->DF_stack_guard},
		{IST_INDEX_NMI, es->NMI_stack, es->NMI_stack_guard},
		{IST_INDEX_DB, es->DB_stack, es->DB_stack_guard},
		{IST_INDEX_MCE, es->MCE_stack, es->MCE_stack_guard},
	};
	unsigned long v;
	for (const auto &s : stacks) {
		VEXPECT_EQ((unsigned long)s.stack + ESTACK_SIZE, tss->x86_tss.ist[s.slot]) << s.slot;
		VEXPECT_EQ(0, probe_read((unsigned long)s.stack, &v)) << s.slot;
		VEXPECT_EQ(X86_TRAP_PF, probe_read((unsigned long)s.guard, &v)) << s.slot;
	}
	/* The stack dumper's map agrees with the layout. */
	VEXPECT_EQ((unsigned)ESTACK_STACK_TYPE(ESTACK_DB1), (unsigned)estack_pages[7].type);
	VEXPECT_EQ((unsigned)ESTACK_SIZE, (unsigned)estack_pages[9].size);
	VEXPECT_EQ(0u, (unsigned)estack_pages[5].size);
}

VTEST(traps, faulting_reads_are_fixed_up)
{
	unsigned long v = 1;

	/* A non-canonical address is a general-protection fault, an unmapped one a page fault. */
	VEXPECT_EQ(X86_TRAP_GP, probe_read(0x8000000000000000UL, &v));
	VEXPECT_EQ(0UL, v);
	VEXPECT_EQ(X86_TRAP_PF, probe_read(0, &v));
	VEXPECT_EQ(X86_TRAP_PF, probe_read(CPU_ENTRY_AREA_RO_IDT_VADDR - PAGE_SIZE, &v));
}

VTEST(traps, a_bad_gs_selector_leaves_gs_null)
{
	unsigned long base = native_read_msr(MSR_GS_BASE);
	unsigned short gs;

	/* Beyond the GDT limit: the load faults, the fix-up loads a null selector. */
	native_load_gs_index(0xfff8);
	asm volatile("movw %%gs, %0" : "=r"(gs));
	VEXPECT_EQ(0u, (unsigned)gs);
	VEXPECT_EQ(base, native_read_msr(MSR_GS_BASE));
	VEXPECT_EQ(0, raw_smp_processor_id());
}

namespace {

/* What the test notifier saw, and how far it moves the instruction pointer. */
struct die_seen {
	int event = -1;
	int trapnr = -1;
	unsigned long ip = 0, sp = 0, flags = 0, ist_db = 0;
	unsigned long skip = 0;
	bool claim = false;
};
die_seen seen;

int test_die_notify(struct notifier_block *nb, unsigned long val, void *data)
{
	struct die_args *args = (struct die_args *)data;

	if (!seen.claim || seen.event != -1)
		return NOTIFY_DONE;
	seen.event = (int)val;
	seen.trapnr = args->trapnr;
	seen.ip = args->regs->ip;
	seen.sp = (unsigned long)args->regs;
	seen.flags = args->regs->flags;
	seen.ist_db = this_cpu_ptr(&cpu_tss_rw)->x86_tss.ist[IST_INDEX_DB];
	args->regs->ip += seen.skip;
	if (val == DIE_DEBUG)
		args->regs->flags &= ~X86_EFLAGS_TF;
	return NOTIFY_STOP;
}

struct notifier_block test_die_nb = {test_die_notify, nullptr, 0};

void arm(unsigned long skip)
{
	seen = die_seen();
	seen.skip = skip;
	seen.claim = true;
}

extern "C" char trap_test_int3[], trap_test_div[], trap_test_ud2[], trap_test_step[];

} // namespace

VTEST(traps, kernel_exceptions_reach_the_die_chain_and_resume)
{
	VASSERT_EQ(0, register_die_notifier(&test_die_nb));

	/* A breakpoint resumes after itself. */
	arm(0);
	asm volatile(".globl trap_test_int3\n trap_test_int3: int3" ::: "memory");
	VEXPECT_EQ((int)DIE_INT3, seen.event);
	VEXPECT_EQ((unsigned long)trap_test_int3 + 1, seen.ip);

	/* A divide error is raised at the division, which the notifier steps over (F7 F1). */
	arm(2);
	unsigned int q;
	asm volatile("xorl %%edx, %%edx\n"
		     "movl $7, %%eax\n"
		     ".globl trap_test_div\n trap_test_div: divl %1"
		     : "=&a"(q)
		     : "c"(0)
		     : "rdx", "memory");
	VEXPECT_EQ((int)DIE_TRAP, seen.event);
	VEXPECT_EQ(X86_TRAP_DE, seen.trapnr);
	VEXPECT_EQ((unsigned long)trap_test_div, seen.ip);

	/* An invalid opcode that is no assertion's goes to the chain as well. */
	arm(2);
	asm volatile(".globl trap_test_ud2\n trap_test_ud2: ud2" ::: "memory");
	VEXPECT_EQ((int)DIE_TRAP, seen.event);
	VEXPECT_EQ(X86_TRAP_UD, seen.trapnr);
	VEXPECT_EQ((unsigned long)trap_test_ud2, seen.ip);

	/*
	 * A single step in the kernel arrives on the debug stack, with the
	 * debug slot moved down while the handler runs.
	 */
	struct cea_exception_stacks *es = &get_cpu_entry_area(0)->estacks;
	unsigned long slot = this_cpu_ptr(&cpu_tss_rw)->x86_tss.ist[IST_INDEX_DB];
	arm(0);
	asm volatile("pushfq\n"
		     "orq $0x100, (%%rsp)\n"
		     "popfq\n"
		     ".globl trap_test_step\n trap_test_step: nop\n"
		     "nop" ::: "memory", "cc");
	VEXPECT_EQ((int)DIE_DEBUG, seen.event);
	VEXPECT_NE(0UL, seen.flags & X86_EFLAGS_TF);
	unsigned long flags;
	asm volatile("pushfq\n popq %0" : "=r"(flags));
	VEXPECT_EQ(0UL, flags & X86_EFLAGS_TF);
	VEXPECT_GE(seen.sp, (unsigned long)es->DB_stack);
	VEXPECT_LT(seen.sp, (unsigned long)es->DB_stack + ESTACK_SIZE);
	VEXPECT_EQ(slot - 0x2000, seen.ist_db);
	VEXPECT_EQ(slot, this_cpu_ptr(&cpu_tss_rw)->x86_tss.ist[IST_INDEX_DB]);

	seen.claim = false;
	VEXPECT_EQ(0, unregister_die_notifier(&test_die_nb));
}

namespace {

int local_nmi_events;
unsigned long local_nmi_sp;

int test_nmi_local(unsigned int type, struct pt_regs *regs)
{
	local_nmi_sp = (unsigned long)regs;
	return local_nmi_events;
}

} // namespace

VTEST(traps, nmis_are_claimed_or_reported_unknown)
{
	struct nmi_stats *st = this_cpu_nmi_stats();
	struct cea_exception_stacks *es = &get_cpu_entry_area(0)->estacks;
	unsigned int count = this_cpu_nmi_count();
	struct nmi_stats before = *st;

	VASSERT_EQ(0, register_nmi_handler(NMI_LOCAL, test_nmi_local, 0, "traps_test"));

	/* Claimed by the local handler, on the NMI stack. */
	local_nmi_events = 1;
	asm volatile("int $2" ::: "memory");
	VEXPECT_EQ(before.normal + 1, st->normal);
	VEXPECT_GE(local_nmi_sp, (unsigned long)es->NMI_stack);
	VEXPECT_LT(local_nmi_sp, (unsigned long)es->NMI_stack + ESTACK_SIZE);

	/* Unclaimed, and at another instruction: reported as unknown. */
	local_nmi_events = 0;
	asm volatile("int $2" ::: "memory");
	VEXPECT_EQ(before.unknown + 1, st->unknown);

	/* Two events may have latched a second NMI: the next empty one at that ip is swallowed. */
	local_nmi_events = 2;
	asm volatile("1: int $2\n"
		     "   cmpl $0, %0\n"
		     "   jz 2f\n"
		     "   movl $0, %0\n"
		     "   jmp 1b\n"
		     "2:"
		     : "+m"(local_nmi_events)
		     :
		     : "memory", "cc");
	VEXPECT_EQ(before.swallow + 1, st->swallow);
	VEXPECT_EQ(before.unknown + 1, st->unknown);
	VEXPECT_EQ(count + 4, this_cpu_nmi_count());

	unregister_nmi_handler(NMI_LOCAL, "traps_test");
}
