/*
 * Host stand-in: model-specific registers are a map the test fills
 * (tests/host/shim/cpu_shim.cpp); an absent register faults, as the
 * safe accessors report it.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/errno.h>

__BEGIN_DECLS
/* The value, or 0 with *err = -EIO for an absent register. */
u64 native_read_msr_safe(unsigned int msr, int *err);
int native_write_msr_safe(unsigned int msr, u32 lo, u32 hi);
int msr_set_bit(u32 msr, u8 bit);
int msr_clear_bit(u32 msr, u8 bit);
int rdmsr_safe_regs(u32 regs[8]);
int wrmsr_safe_regs(u32 regs[8]);
__END_DECLS

static inline u64 native_read_msr(unsigned int msr)
{
	int err;
	return native_read_msr_safe(msr, &err);
}
static inline void wrmsrl(unsigned int msr, u64 val)
{
	native_write_msr_safe(msr, (u32)val, (u32)(val >> 32));
}
#define rdmsrl(msr, val) ((val) = native_read_msr(msr))
#define rdmsr(msr, low, high)                        \
	do {                                         \
		u64 __val = native_read_msr(msr);    \
		(void)((low) = (u32)__val);          \
		(void)((high) = (u32)(__val >> 32)); \
	} while (0)
#define wrmsr(msr, low, high) native_write_msr_safe((msr), (low), (high))
static inline int rdmsrl_safe(unsigned int msr, u64 *p)
{
	int err;
	*p = native_read_msr_safe(msr, &err);
	return err;
}
static inline int wrmsrl_safe(unsigned int msr, u64 val)
{
	return native_write_msr_safe(msr, (u32)val, (u32)(val >> 32));
}
