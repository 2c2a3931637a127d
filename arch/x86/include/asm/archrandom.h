/* The processor's random-number instructions, where it has them. */
#pragma once

#include <vemro/types.h>
#include <asm/processor.h>

/* CPUID 1, ECX bit 30. */
static inline bool cpu_has_rdrand(void)
{
	return (cpuid_ecx(1) >> 30) & 1;
}

/* CPUID 7.0, EBX bit 18, when leaf 7 exists. */
static inline bool cpu_has_rdseed(void)
{
	unsigned int a, b, c, d;

	if (cpuid_eax(0) < 7)
		return false;
	cpuid_count(7, 0, &a, &b, &c, &d);
	return (b >> 18) & 1;
}

/* One attempt each; false (and 0) when the instruction had nothing. */
template <typename T> static inline bool rdrand_word(T *v)
{
	bool ok;
	asm volatile("rdrand %0" : "=r"(*v), "=@ccc"(ok));
	if (!ok)
		*v = 0;
	return ok;
}

template <typename T> static inline bool rdseed_word(T *v)
{
	bool ok;
	asm volatile("rdseed %0" : "=r"(*v), "=@ccc"(ok));
	if (!ok)
		*v = 0;
	return ok;
}

static inline bool rdrand_u32(u32 *v) { return rdrand_word(v); }
static inline bool rdseed_u32(u32 *v) { return rdseed_word(v); }
static inline bool rdrand_u64(u64 *v) { return rdrand_word(v); }
static inline bool rdseed_u64(u64 *v) { return rdseed_word(v); }
