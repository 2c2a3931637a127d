/* The interrupt descriptor table and its start-up stages. */
#pragma once

#include <asm/desc_defs.h>

#define IDT_ENTRIES 256
#define NUM_EXCEPTION_VECTORS 32
#define EARLY_IDT_HANDLER_SIZE 9
#define FIRST_SYSTEM_VECTOR 0xec

__BEGIN_DECLS
extern gate_desc idt_table[IDT_ENTRIES];
extern struct desc_ptr idt_descr;
extern const char early_idt_handler_array[NUM_EXCEPTION_VECTORS][EARLY_IDT_HANDLER_SIZE];

void idt_setup_early_handler(void);
void set_intr_gate(unsigned int n, const void *addr);
void idt_invalidate(void *addr);
__END_DECLS

static __always_inline void native_load_idt(const struct desc_ptr *dtr)
{
	asm volatile("lidt %0" : : "m"(*dtr));
}
static __always_inline void native_store_idt(struct desc_ptr *dtr)
{
	asm volatile("sidt %0" : "=m"(*dtr));
}
#define load_idt(dtr) native_load_idt(dtr)
