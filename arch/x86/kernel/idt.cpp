/*
 * The interrupt descriptor table. Start-up installs gates in stages; this
 * file has the early stage (every exception to its early stub) and the
 * primitives later stages use.
 */
#include <vemro/kernel.h>
#include <vemro/init.h>
#include <vemro/bug.h>
#include <asm/desc.h>
#include <asm/segment.h>

gate_desc idt_table[IDT_ENTRIES] __page_aligned_bss;
struct desc_ptr idt_descr __ro_after_init = {IDT_ENTRIES * 16 - 1, (unsigned long)idt_table};

static void idt_init_desc(gate_desc *gate, unsigned int vector, const void *addr, unsigned int dpl,
			  unsigned int ist)
{
	unsigned long a = (unsigned long)addr;
	(void)vector;
	gate->offset_low = (u16)a;
	gate->segment = __KERNEL_CS;
	gate->bits.ist = ist;
	gate->bits.zero = 0;
	gate->bits.type = GATE_INTERRUPT;
	gate->bits.dpl = dpl;
	gate->bits.p = 1;
	gate->offset_middle = (u16)(a >> 16);
	gate->offset_high = (u32)(a >> 32);
	gate->reserved = 0;
}

void set_intr_gate(unsigned int n, const void *addr)
{
	BUG_ON(n > 0xFF);
	idt_init_desc(&idt_table[n], n, addr, 0, 0);
}

void __init idt_setup_early_handler(void)
{
	for (unsigned int i = 0; i < NUM_EXCEPTION_VECTORS; i++)
		set_intr_gate(i, early_idt_handler_array[i]);
	load_idt(&idt_descr);
}

/* An empty table: the next exception cannot be delivered and resets the CPU. */
void idt_invalidate(void *addr)
{
	struct desc_ptr idt = {0, (unsigned long)addr};
	load_idt(&idt);
}
