/* A spin lock in one bit of a word that also holds other data. */
#pragma once

#include <vemro/types.h>
#include <asm/processor.h>

static inline void bit_spin_lock(int bitnum, unsigned long *addr)
{
	unsigned long mask = 1UL << bitnum;

	while (__atomic_fetch_or(addr, mask, __ATOMIC_ACQUIRE) & mask)
		while (__atomic_load_n(addr, __ATOMIC_RELAXED) & mask)
			cpu_relax();
}

static inline bool bit_spin_trylock(int bitnum, unsigned long *addr)
{
	unsigned long mask = 1UL << bitnum;
	return !(__atomic_fetch_or(addr, mask, __ATOMIC_ACQUIRE) & mask);
}

static inline void bit_spin_unlock(int bitnum, unsigned long *addr)
{
	__atomic_fetch_and(addr, ~(1UL << bitnum), __ATOMIC_RELEASE);
}
/* Unlock when no other CPU may change the word's other bits meanwhile. */
#define __bit_spin_unlock bit_spin_unlock

static inline bool bit_spin_is_locked(int bitnum, unsigned long *addr)
{
	return __atomic_load_n(addr, __ATOMIC_RELAXED) & (1UL << bitnum);
}
