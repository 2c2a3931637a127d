/* The processor's interrupt flag. */
#pragma once

#include <asm/processor-flags.h>

static __always_inline unsigned long native_save_fl(void)
{
	unsigned long flags;
	asm volatile("pushf ; pop %0" : "=rm"(flags) : : "memory");
	return flags;
}
static __always_inline void native_irq_disable(void) { asm volatile("cli" : : : "memory"); }
static __always_inline void native_irq_enable(void) { asm volatile("sti" : : : "memory"); }
/* Enables interrupts and halts in one step: an interrupt between the two cannot be missed. */
static __always_inline void native_safe_halt(void) { asm volatile("sti; hlt" : : : "memory"); }
#define safe_halt() native_safe_halt()
static __always_inline void native_restore_fl(unsigned long flags)
{
	asm volatile("push %0 ; popf" : : "g"(flags) : "memory", "cc");
}

#define arch_local_save_flags() native_save_fl()
#define arch_local_irq_disable() native_irq_disable()
#define arch_local_irq_enable() native_irq_enable()
#define arch_local_irq_restore(f) native_restore_fl(f)
#define arch_irqs_disabled_flags(f) (!((f) & X86_EFLAGS_IF))
