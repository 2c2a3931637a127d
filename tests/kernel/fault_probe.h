/*
 * Memory accesses that report a fault instead of taking it: the exception
 * table sends a faulting access to the instruction after it, with the
 * trap number where the result would be.
 */
#pragma once

#include <vemro/types.h>
#include <asm/extable.h>
#include <asm/traps.h>

/* Reads a word; 0, or the trap number when the read faulted (then *val is 0). */
static inline int probe_read(unsigned long addr, unsigned long *val)
{
	int trap;
	unsigned long v = 0;

	asm volatile("1: movq (%2), %1\n"
		     "   xorl %%eax, %%eax\n"
		     "2:\n" _ASM_EXTABLE_FAULT(1b, 2b)
		     : "=a"(trap), "+r"(v)
		     : "r"(addr)
		     : "memory");
	*val = v;
	return trap;
}

/* Writes back the byte the address holds; 0, or the trap number when either access faulted. */
static inline int probe_write(unsigned long addr)
{
	int trap;

	asm volatile("1: movb (%1), %%dl\n"
		     "2: movb %%dl, (%1)\n"
		     "   xorl %%eax, %%eax\n"
		     "3:\n" _ASM_EXTABLE_FAULT(1b, 3b) _ASM_EXTABLE_FAULT(2b, 3b)
		     : "=a"(trap)
		     : "r"(addr)
		     : "rdx", "memory");
	return trap;
}
