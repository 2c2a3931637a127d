/* Host stand-in for the few processor helpers generic code uses. */
#pragma once

static inline void cpu_relax(void) { __asm__ __volatile__("" ::: "memory"); }

/* The x86 part of a task; the host tests never switch, so it holds nothing they read. */
struct thread_struct {
	unsigned long sp;
	unsigned long fsbase;
	unsigned long gsbase;
};
