/* Host stand-in for the few processor helpers generic code uses. */
#pragma once

/* The host C library's, declared as it declares it: kernel sources see no host header. */
extern "C" int sched_yield(void) noexcept;

/*
 * A host "CPU" is a thread the host may take off its processor, unlike a
 * real one: a waiter that keeps spinning there can keep off the very
 * thread it waits for. Queue locks hand over to one chosen waiter, so on a
 * busy host every hand-over would wait for a time slice. Give the
 * processor back instead.
 */
static inline void cpu_relax(void)
{
	__asm__ __volatile__("" ::: "memory");
	sched_yield();
}

/* The x86 part of a task; the host tests never switch, so it holds nothing they read. */
struct thread_struct {
	unsigned long sp;
	unsigned long fsbase;
	unsigned long gsbase;
};
