/*
 * MSR access: the plain accessors, which oops on a missing MSR, and the
 * safe ones, which report the fault through the exception table instead.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/errno.h>
#include <asm/extable.h>

/* One MSR value, whole or as its low and high halves. */
struct msr {
	union {
		struct {
			u32 l;
			u32 h;
		};
		u64 q;
	};
};

/* One cross-CPU request: a value for one CPU, or one element per CPU of @msrs. */
struct msr_info {
	u32 msr_no;
	struct msr reg;
	struct msr *msrs;
	int err;
};

/* Register image: EAX, ECX, EDX, EBX, ESP (unused), EBP (carried), ESI, EDI. */
struct msr_regs_info {
	u32 *regs;
	int err;
};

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

/* The value, or 0 with *err = -EIO when the read faults. */
static __always_inline u64 native_read_msr_safe(unsigned int msr, int *err)
{
	u32 lo, hi;
	asm volatile("1: rdmsr\n"
		     "   xorl %[err], %[err]\n"
		     "2:\n"
		     " .pushsection .text.fixup,\"ax\"\n"
		     "3: movl %[fault], %[err]\n"
		     "   xorl %%eax, %%eax\n"
		     "   xorl %%edx, %%edx\n"
		     "   jmp 2b\n"
		     " .popsection\n" _ASM_EXTABLE(1b, 3b)
		     : [err] "=r"(*err), "=a"(lo), "=d"(hi)
		     : "c"(msr), [fault] "i"(-EIO));
	return ((u64)hi << 32) | lo;
}

/* 0, or -EIO when the write faults. */
static __always_inline int native_write_msr_safe(unsigned int msr, u32 lo, u32 hi)
{
	int err;
	asm volatile("1: wrmsr\n"
		     "   xorl %[err], %[err]\n"
		     "2:\n"
		     " .pushsection .text.fixup,\"ax\"\n"
		     "3: movl %[fault], %[err]\n"
		     "   jmp 2b\n"
		     " .popsection\n" _ASM_EXTABLE(1b, 3b)
		     : [err] "=a"(err)
		     : "c"(msr), "0"(lo), "d"(hi), [fault] "i"(-EIO)
		     : "memory");
	return err;
}

static __always_inline void wrmsrl(unsigned int msr, u64 val)
{
	native_write_msr(msr, (u32)val, (u32)(val >> 32));
}

#define rdmsrl(msr, val) ((val) = native_read_msr(msr))
#define rdmsr(msr, low, high)                            \
	do {                                             \
		u64 __val = native_read_msr(msr);        \
		(void)((low) = (u32)__val);              \
		(void)((high) = (u32)(__val >> 32));     \
	} while (0)
#define wrmsr(msr, low, high) native_write_msr((msr), (low), (high))

/* 0 or -EIO; the halves are 0 after a fault. */
#define rdmsr_safe(msr, low, high)                               \
	({                                                       \
		int __err;                                       \
		u64 __val = native_read_msr_safe((msr), &__err); \
		(*(low) = (u32)__val);                           \
		(*(high) = (u32)(__val >> 32));                  \
		__err;                                           \
	})

static inline int rdmsrl_safe(unsigned int msr, u64 *p)
{
	int err;

	*p = native_read_msr_safe(msr, &err);
	return err;
}

static inline int wrmsr_safe(unsigned int msr, u32 low, u32 high)
{
	return native_write_msr_safe(msr, low, high);
}

static inline int wrmsrl_safe(unsigned int msr, u64 val)
{
	return native_write_msr_safe(msr, (u32)val, (u32)(val >> 32));
}

struct cpumask;

__BEGIN_DECLS
/* 0, or the fault's error with *m unchanged. */
int msr_read(u32 msr, struct msr *m);
/* 0 or the fault's error. */
int msr_write(u32 msr, struct msr *m);
/*
 * Sets or clears @bit of @msr: 1 when the MSR was written, 0 when the bit
 * already had that value (nothing is written), else a negative error
 * (-EINVAL for a bit above 63).
 */
int msr_set_bit(u32 msr, u8 bit);
int msr_clear_bit(u32 msr, u8 bit);

/* Loads the registers of @regs, runs RDMSR or WRMSR and stores them back: 0, or -EIO on a fault. */
int rdmsr_safe_regs(u32 regs[8]);
int wrmsr_safe_regs(u32 regs[8]);

/* One MSR record per CPU, for the *_on_cpus calls; null (with a warning) when out of memory. */
struct msr *msrs_alloc(void);
void msrs_free(struct msr *msrs);

/*
 * On one CPU: 0, or the cross-call error (-ENXIO for a CPU that is not
 * online, the halves then 0); the safe forms then give the access's error.
 */
int rdmsr_on_cpu(unsigned int cpu, u32 msr_no, u32 *l, u32 *h);
int wrmsr_on_cpu(unsigned int cpu, u32 msr_no, u32 l, u32 h);
int rdmsrl_on_cpu(unsigned int cpu, u32 msr_no, u64 *q);
int wrmsrl_on_cpu(unsigned int cpu, u32 msr_no, u64 q);
int rdmsr_safe_on_cpu(unsigned int cpu, u32 msr_no, u32 *l, u32 *h);
int wrmsr_safe_on_cpu(unsigned int cpu, u32 msr_no, u32 l, u32 h);
int rdmsrl_safe_on_cpu(unsigned int cpu, u32 msr_no, u64 *q);
int wrmsrl_safe_on_cpu(unsigned int cpu, u32 msr_no, u64 q);
int rdmsr_safe_regs_on_cpu(unsigned int cpu, u32 regs[8]);
int wrmsr_safe_regs_on_cpu(unsigned int cpu, u32 regs[8]);
/* On every online CPU of @mask, each with its own element of @msrs (from msrs_alloc). */
void rdmsr_on_cpus(const struct cpumask *mask, u32 msr_no, struct msr *msrs);
void wrmsr_on_cpus(const struct cpumask *mask, u32 msr_no, struct msr *msrs);

/* Trace hooks of the MSR and counter accessors. */
void do_trace_read_msr(unsigned int msr, u64 val, int failed);
void do_trace_write_msr(unsigned int msr, u64 val, int failed);
void do_trace_rdpmc(unsigned int msr, u64 val, int failed);
__END_DECLS
