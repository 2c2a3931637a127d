/* Host stand-in: a flag word that only records whether "interrupts" are off. */
#pragma once

#define X86_EFLAGS_IF 0x200UL

/* Each thread plays a CPU with its own flag. */
extern "C" __thread unsigned long vemro_host_eflags;

static inline unsigned long arch_local_save_flags(void) { return vemro_host_eflags; }
static inline void arch_local_irq_disable(void) { vemro_host_eflags &= ~X86_EFLAGS_IF; }
static inline void arch_local_irq_enable(void) { vemro_host_eflags |= X86_EFLAGS_IF; }
static inline void arch_local_irq_restore(unsigned long f) { vemro_host_eflags = f; }
#define arch_irqs_disabled_flags(f) (!((f) & X86_EFLAGS_IF))
