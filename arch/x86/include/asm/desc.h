/* The descriptor tables: the IDT and its start-up stages, the per-CPU GDT. */
#pragma once

#include <asm/desc_defs.h>
#include <asm/segment.h>

#define IDT_ENTRIES 256
#define NUM_EXCEPTION_VECTORS 32
#define EARLY_IDT_HANDLER_SIZE 9
#include <asm/irq_vectors.h>
/* The fixed, read-only alias of idt_table that the processor uses after start-up. */
#define CPU_ENTRY_AREA_RO_IDT_VADDR 0xfffffe0000000000UL

#ifndef __ASSEMBLER__
#include <vemro/percpu-defs.h>

struct gdt_page {
	struct desc_struct gdt[GDT_ENTRIES];
} __aligned(4096);

__BEGIN_DECLS
extern gate_desc idt_table[IDT_ENTRIES];
extern gate_desc debug_idt_table[IDT_ENTRIES];
extern struct desc_ptr idt_descr;
extern const struct desc_ptr debug_idt_descr;
extern const char early_idt_handler_array[NUM_EXCEPTION_VECTORS][EARLY_IDT_HANDLER_SIZE];
/* Vectors that a gate list or an allocation claimed; device interrupts get the rest. */
extern unsigned long system_vectors[IDT_ENTRIES / (8 * sizeof(long))];

void idt_setup_early_handler(void);
void idt_setup_early_traps(void);
void idt_setup_early_pf(void);
void idt_setup_traps(void);
void idt_setup_ist_traps(void);
void idt_setup_debugidt_traps(void);
/* The system-vector gates, then a stub for every device vector and spurious stubs for the rest. */
void idt_setup_apic_and_irq_gates(void);
void set_intr_gate(unsigned int n, const void *addr);
void alloc_intr_gate(unsigned int n, const void *addr);
void update_intr_gate(unsigned int n, const void *addr);
void idt_invalidate(void *addr);

/* The debug IDT is in use while an NMI runs on top of the debug stack. */
void debug_stack_set_zero(void);
void debug_stack_reset(void);

extern struct gdt_page gdt_page PER_CPU_SECTION("..page_aligned");
/* This CPU's writable GDT, and its read-only alias in the CPU entry area. */
struct desc_struct *get_cpu_gdt_rw(int cpu);
struct desc_struct *get_cpu_gdt_ro(int cpu);
void load_direct_gdt(int cpu);
void load_fixmap_gdt(int cpu);
void switch_to_new_gdt(int cpu);
__END_DECLS

static __always_inline void native_load_idt(const struct desc_ptr *dtr)
{
	asm volatile("lidt %0" : : "m"(*dtr));
}
static __always_inline void native_store_idt(struct desc_ptr *dtr)
{
	asm volatile("sidt %0" : "=m"(*dtr));
}
static __always_inline void native_load_gdt(const struct desc_ptr *dtr)
{
	asm volatile("lgdt %0" : : "m"(*dtr));
}
static __always_inline void native_store_gdt(struct desc_ptr *dtr)
{
	asm volatile("sgdt %0" : "=m"(*dtr));
}
static __always_inline void native_load_tr_desc(void)
{
	asm volatile("ltr %w0" : : "q"(__TSS_SEL));
}
static __always_inline unsigned long native_store_tr(void)
{
	unsigned long tr;
	asm volatile("str %0" : "=r"(tr));
	return tr;
}
#define load_idt(dtr) native_load_idt(dtr)
#define store_idt(dtr) native_store_idt(dtr)
#define load_gdt(dtr) native_load_gdt(dtr)
#endif
