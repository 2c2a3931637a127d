/* Tests and changes of the CPUs' feature and bug bits. */
#pragma once

#include <vemro/types.h>
#include <asm/cpufeatures.h>
#include <asm/cpuinfo.h>

static inline bool cpu_has(const struct cpuinfo_x86 *c, unsigned int bit)
{
	return (c->x86_capability[bit / 32] >> (bit % 32)) & 1;
}

#define boot_cpu_has(bit) cpu_has(&boot_cpu_data, (bit))
#define static_cpu_has(bit) boot_cpu_has(bit)
#define boot_cpu_has_bug(bit) cpu_has(&boot_cpu_data, (bit))
#define cpu_has_bug(c, bit) cpu_has((c), (bit))

/* Several CPUs may change boot_cpu_data and the forced sets at once: atomic bit operations. */
static inline void set_cpu_cap(struct cpuinfo_x86 *c, unsigned int bit)
{
	__atomic_fetch_or(&c->x86_capability[bit / 32], 1U << (bit % 32), __ATOMIC_RELAXED);
}

/* One record only, without the features that depend on it. */
static inline void __clear_cpu_cap_bit(u32 *words, unsigned int bit)
{
	__atomic_fetch_and(&words[bit / 32], ~(1U << (bit % 32)), __ATOMIC_RELAXED);
}

/* Set now and at every later identification of every CPU. */
static inline void setup_force_cpu_cap(unsigned int bit)
{
	set_cpu_cap(&boot_cpu_data, bit);
	__atomic_fetch_or(&cpu_caps_set[bit / 32], 1U << (bit % 32), __ATOMIC_RELAXED);
}

#define set_cpu_bug(c, bit) set_cpu_cap((c), (bit))
#define setup_force_cpu_bug(bit) setup_force_cpu_cap(bit)
