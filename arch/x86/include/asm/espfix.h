/*
 * Per-CPU stacks for returning to a 16-bit user stack segment. IRET to
 * such a segment loads only the low 16 bits of the stack pointer and
 * leaves bits 16-31 of the kernel's own visible; the return frame is
 * therefore moved to a small stack that is mapped at every value of those
 * bits, so they reveal nothing.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>
#include <vemro/percpu-defs.h>

#define ESPFIX_BASE_ADDR       0xffffff0000000000UL
/* Each CPU owns 64 bytes; 64 CPUs share a page. */
#define ESPFIX_STACK_SIZE      64UL
#define ESPFIX_STACKS_PER_PAGE (4096UL / ESPFIX_STACK_SIZE)
#define ESPFIX_MAX_PAGES       ((NR_CPUS + ESPFIX_STACKS_PER_PAGE - 1) / ESPFIX_STACKS_PER_PAGE)

/* The slot's address in the espfix area, 0 until the CPU's stack is set up. */
DECLARE_PER_CPU(unsigned long, espfix_stack);
/* The same slot, writable, through the direct map. */
DECLARE_PER_CPU(unsigned long, espfix_waddr);

__BEGIN_DECLS
/* Where CPU @cpu's slot lies in the area: bits 16-31 are always 0. */
unsigned long espfix_base_addr(unsigned int cpu);
/* Start-up, before the first user thread: the area's top entry, then the boot CPU's stack. */
void init_espfix_bsp(void);
/* Before CPU @cpu first runs; may sleep. */
void init_espfix_ap(int cpu);
__END_DECLS
