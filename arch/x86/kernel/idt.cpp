/*
 * The interrupt descriptor table. Start-up installs gates in stages, from
 * the early stubs to the trap handlers on their own stacks; afterwards the
 * table changes only through the system-vector interface below.
 */
#include <vemro/kernel.h>
#include <vemro/init.h>
#include <vemro/bug.h>
#include <vemro/bitops.h>
#include <vemro/string.h>
#include <asm/desc.h>
#include <asm/segment.h>
#include <asm/traps.h>
#include <asm/hw_irq.h>
#include <asm/entry-common.h>

struct idt_data {
	unsigned int vector;
	unsigned int segment;
	struct idt_bits bits;
	const void *addr;
};

#define DPL0 0x0
#define DPL3 0x3
#define DEFAULT_STACK 0

#define G(_vector, _addr, _ist, _type, _dpl, _segment)                                      \
	{                                                                                   \
		.vector = _vector, .segment = _segment,                                     \
		.bits = {.ist = _ist, .zero = 0, .type = _type, .dpl = _dpl, .p = 1},       \
		.addr = (const void *)_addr,                                                \
	}
#define INTG(_vector, _addr) G(_vector, _addr, DEFAULT_STACK, GATE_INTERRUPT, DPL0, __KERNEL_CS)
#define SYSG(_vector, _addr) G(_vector, _addr, DEFAULT_STACK, GATE_INTERRUPT, DPL3, __KERNEL_CS)
#define ISTG(_vector, _addr, _ist) G(_vector, _addr, _ist + 1, GATE_INTERRUPT, DPL0, __KERNEL_CS)

gate_desc idt_table[IDT_ENTRIES] __page_aligned_bss;
gate_desc debug_idt_table[IDT_ENTRIES] __page_aligned_bss;
struct desc_ptr idt_descr __ro_after_init = {IDT_ENTRIES * 16 - 1, (unsigned long)idt_table};
const struct desc_ptr debug_idt_descr = {IDT_ENTRIES * 16 - 1, (unsigned long)debug_idt_table};
unsigned long system_vectors[IDT_ENTRIES / (8 * sizeof(long))];

/* Breakpoints and single steps work from the architecture set-up on. */
static const struct idt_data early_idts[] __initconst = {
	INTG(X86_TRAP_DB, debug),
	SYSG(X86_TRAP_BP, int3),
};

static const struct idt_data early_pf_idts[] __initconst = {
	INTG(X86_TRAP_PF, page_fault),
};

/* Vector 14 is early_pf_idts' and vector 3 early_idts'. */
static const struct idt_data def_idts[] __initconst = {
	INTG(X86_TRAP_DE, divide_error),
	INTG(X86_TRAP_NMI, nmi),
	INTG(X86_TRAP_BR, bounds),
	INTG(X86_TRAP_UD, invalid_op),
	INTG(X86_TRAP_NM, device_not_available),
	INTG(X86_TRAP_OLD_MF, coprocessor_segment_overrun),
	INTG(X86_TRAP_TS, invalid_TSS),
	INTG(X86_TRAP_NP, segment_not_present),
	INTG(X86_TRAP_SS, stack_segment),
	INTG(X86_TRAP_GP, general_protection),
	INTG(X86_TRAP_SPURIOUS, spurious_interrupt_bug),
	INTG(X86_TRAP_MF, coprocessor_error),
	INTG(X86_TRAP_AC, alignment_check),
	INTG(X86_TRAP_XF, simd_coprocessor_error),
	INTG(X86_TRAP_DF, double_fault),
	INTG(X86_TRAP_DB, debug),
	INTG(X86_TRAP_MC, machine_check),
	SYSG(X86_TRAP_OF, overflow),
	SYSG(IA32_SYSCALL_VECTOR, entry_INT80_compat),
};

static const struct idt_data ist_idts[] __initconst = {
	ISTG(X86_TRAP_DB, debug, IST_INDEX_DB),
	ISTG(X86_TRAP_NMI, nmi, IST_INDEX_NMI),
	ISTG(X86_TRAP_DF, double_fault, IST_INDEX_DF),
	ISTG(X86_TRAP_MC, machine_check, IST_INDEX_MCE),
};

/* In the debug table the debug gate stays on the current stack. */
static const struct idt_data dbg_idts[] __initconst = {
	INTG(X86_TRAP_DB, debug),
};

/*
 * The system vectors; the other APIC vectors are added here with their
 * handlers (timer, IPIs, error, thermal, machine-check thresholds).
 */
static const struct idt_data apic_idts[] __initconst = {
	INTG(IRQ_MOVE_CLEANUP_VECTOR, irq_move_cleanup_interrupt),
	INTG(X86_PLATFORM_IPI_VECTOR, x86_platform_ipi),
	INTG(POSTED_INTR_VECTOR, zyn_posted_intr_ipi),
	INTG(POSTED_INTR_WAKEUP_VECTOR, zyn_posted_intr_wakeup_ipi),
	INTG(POSTED_INTR_NESTED_VECTOR, zyn_posted_intr_nested_ipi),
	INTG(IRQ_WORK_VECTOR, irq_work_interrupt),
	INTG(SPURIOUS_APIC_VECTOR, spurious_interrupt),
	INTG(ERROR_APIC_VECTOR, error_interrupt),
};

static inline void write_idt_entry(gate_desc *idt, unsigned int entry, const gate_desc *gate)
{
	memcpy(&idt[entry], gate, sizeof(*gate));
}

static void idt_init_desc(gate_desc *gate, const struct idt_data *d)
{
	unsigned long addr = (unsigned long)d->addr;

	gate->offset_low = (u16)addr;
	gate->segment = (u16)d->segment;
	gate->bits = d->bits;
	gate->offset_middle = (u16)(addr >> 16);
	gate->offset_high = (u32)(addr >> 32);
	gate->reserved = 0;
}

static void idt_setup_from_table(gate_desc *idt, const struct idt_data *t, int size, bool sys)
{
	gate_desc desc;

	for (; size > 0; t++, size--) {
		idt_init_desc(&desc, t);
		write_idt_entry(idt, t->vector, &desc);
		if (sys)
			set_bit(t->vector, system_vectors);
	}
}

static void set_intr_gate_sys(unsigned int n, const void *addr, bool sys)
{
	struct idt_data data = INTG(n, addr);

	BUG_ON(n > 0xFF);
	idt_setup_from_table(idt_table, &data, 1, sys);
}

void set_intr_gate(unsigned int n, const void *addr)
{
	set_intr_gate_sys(n, addr, false);
}

void alloc_intr_gate(unsigned int n, const void *addr)
{
	BUG_ON(n < FIRST_SYSTEM_VECTOR);
	if (!test_and_set_bit(n, system_vectors))
		set_intr_gate(n, addr);
}

void update_intr_gate(unsigned int n, const void *addr)
{
	if (WARN_ON_ONCE(n > 0xFF || !test_bit(n, system_vectors)))
		return;
	set_intr_gate(n, addr);
}

void __init idt_setup_early_handler(void)
{
	for (unsigned int i = 0; i < NUM_EXCEPTION_VECTORS; i++)
		set_intr_gate(i, early_idt_handler_array[i]);
	load_idt(&idt_descr);
}

void __init idt_setup_early_traps(void)
{
	idt_setup_from_table(idt_table, early_idts, ARRAY_SIZE(early_idts), true);
	load_idt(&idt_descr);
}

void __init idt_setup_early_pf(void)
{
	idt_setup_from_table(idt_table, early_pf_idts, ARRAY_SIZE(early_pf_idts), true);
}

void __init idt_setup_traps(void)
{
	idt_setup_from_table(idt_table, def_idts, ARRAY_SIZE(def_idts), true);
}

void __init idt_setup_ist_traps(void)
{
	idt_setup_from_table(idt_table, ist_idts, ARRAY_SIZE(ist_idts), true);
}

void __init idt_setup_debugidt_traps(void)
{
	memcpy(debug_idt_table, idt_table, IDT_ENTRIES * 16);
	idt_setup_from_table(debug_idt_table, dbg_idts, ARRAY_SIZE(dbg_idts), true);
}

void __init idt_setup_apic_and_irq_gates(void)
{
	idt_setup_from_table(idt_table, apic_idts, ARRAY_SIZE(apic_idts), true);
	for (unsigned int i = FIRST_EXTERNAL_VECTOR; i < FIRST_SYSTEM_VECTOR; i++)
		if (!test_bit(i, system_vectors))
			set_intr_gate(i, irq_entries_start + 8 * (i - FIRST_EXTERNAL_VECTOR));
	/* Vectors that no list names and no hypervisor claimed. */
	for (unsigned int i = FIRST_SYSTEM_VECTOR; i < NR_VECTORS; i++) {
		if (!test_bit(i, system_vectors)) {
			set_bit(i, system_vectors);
			set_intr_gate(i, spurious_entries_start + 8 * (i - FIRST_SYSTEM_VECTOR));
		}
	}
	/* The debug table was copied before these gates existed: interrupts must reach them there too. */
	idt_setup_debugidt_traps();
}

/* An empty table: the next exception cannot be delivered and resets the CPU. */
void idt_invalidate(void *addr)
{
	struct desc_ptr idt = {0, (unsigned long)addr};
	load_idt(&idt);
}
