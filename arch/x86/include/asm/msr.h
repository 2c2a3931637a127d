/* Plain MSR access. */
#pragma once

#include <vemro/types.h>

static __always_inline u64 native_read_msr(unsigned int msr)
{
	u32 lo, hi;
	asm volatile("rdmsr" : "=a"(lo), "=d"(hi) : "c"(msr));
	return ((u64)hi << 32) | lo;
}

static __always_inline void native_write_msr(unsigned int msr, u32 lo, u32 hi)
{
	asm volatile("wrmsr" : : "c"(msr), "a"(lo), "d"(hi) : "memory");
}

static __always_inline void wrmsrl(unsigned int msr, u64 val)
{
	native_write_msr(msr, (u32)val, (u32)(val >> 32));
}

#define rdmsrl(msr, val) ((val) = native_read_msr(msr))
