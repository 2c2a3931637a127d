/*
 * A processor for the host tests of the CPU code: the answers of CPUID
 * leaves, the model-specific registers and the PCI configuration dwords
 * the identification reads, loaded per test.
 */
#pragma once

#include <vemro/types.h>

struct host_cpuid_leaf {
	u32 leaf, subleaf, eax, ebx, ecx, edx;
};

__BEGIN_DECLS
/* Replaces the CPUID table; leaves not listed answer zeros. */
void host_cpuid_load(const struct host_cpuid_leaf *leaves, unsigned int n);
void host_msr_reset(void);
/* Makes @msr present with @val; absent registers fault. */
void host_msr_set(u32 msr, u64 val);
bool host_msr_get(u32 msr, u64 *val);
void host_set_command_line(const char *line);
/* Whether the e820 map reports RAM above a test-given boundary. */
void host_set_ram_above(u64 boundary);
/* Forgets every forced feature, mitigation choice and vendor state of earlier tests. */
void host_cpu_state_reset(void);
__END_DECLS
