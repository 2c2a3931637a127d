/* Tests and changes of the boot CPU's feature bits. */
#pragma once

#include <vemro/types.h>
#include <asm/cpufeatures.h>
#include <asm/processor.h>

static inline bool cpu_has(const struct cpuinfo_x86 *c, unsigned int bit)
{
	return (c->x86_capability[bit / 32] >> (bit % 32)) & 1;
}

#define boot_cpu_has(bit) cpu_has(&boot_cpu_data, (bit))

static inline void set_cpu_cap(struct cpuinfo_x86 *c, unsigned int bit)
{
	c->x86_capability[bit / 32] |= 1U << (bit % 32);
}

static inline void clear_cpu_cap(struct cpuinfo_x86 *c, unsigned int bit)
{
	c->x86_capability[bit / 32] &= ~(1U << (bit % 32));
}

#define setup_force_cpu_cap(bit) set_cpu_cap(&boot_cpu_data, (bit))
