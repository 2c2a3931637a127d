/* Serialising the instruction stream after this CPU's code was changed. */
#pragma once

#include <vemro/types.h>

/* IRET to the next instruction: serialising on every CPU, unlike CPUID under a hypervisor. */
static inline void sync_core(void)
{
	unsigned long tmp;

	asm volatile("mov %%ss, %0\n\t"
		     "pushq %0\n\t"
		     "pushq %%rsp\n\t"
		     "addq $8, (%%rsp)\n\t"
		     "pushfq\n\t"
		     "mov %%cs, %0\n\t"
		     "pushq %0\n\t"
		     "pushq $1f\n\t"
		     "iretq\n"
		     "1:"
		     : "=&r"(tmp)
		     :
		     : "cc", "memory");
}
