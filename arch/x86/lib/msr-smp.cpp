/*
 * MSR access on a given CPU, or on a set of CPUs, through cross-CPU calls.
 * Requests start zeroed, so a call that never ran gives 0 halves.
 */
#include <vemro/kernel.h>
#include <vemro/smp.h>
#include <vemro/cpumask.h>
#include <vemro/percpu-defs.h>
#include <vemro/preempt.h>
#include <asm/msr.h>

static struct msr *this_cpu_msr(struct msr_info *rv)
{
	return rv->msrs ? per_cpu_ptr(rv->msrs, smp_processor_id()) : &rv->reg;
}

static void __rdmsr_on_cpu(void *info)
{
	struct msr_info *rv = (struct msr_info *)info;

	rdmsr(rv->msr_no, this_cpu_msr(rv)->l, this_cpu_msr(rv)->h);
}

static void __wrmsr_on_cpu(void *info)
{
	struct msr_info *rv = (struct msr_info *)info;
	struct msr *reg = this_cpu_msr(rv);

	wrmsr(rv->msr_no, reg->l, reg->h);
}

int rdmsr_on_cpu(unsigned int cpu, u32 msr_no, u32 *l, u32 *h)
{
	struct msr_info rv = {};
	int err;

	rv.msr_no = msr_no;
	err = smp_call_function_single((int)cpu, __rdmsr_on_cpu, &rv, 1);
	*l = rv.reg.l;
	*h = rv.reg.h;
	return err;
}

int rdmsrl_on_cpu(unsigned int cpu, u32 msr_no, u64 *q)
{
	struct msr_info rv = {};
	int err;

	rv.msr_no = msr_no;
	err = smp_call_function_single((int)cpu, __rdmsr_on_cpu, &rv, 1);
	*q = rv.reg.q;
	return err;
}

int wrmsr_on_cpu(unsigned int cpu, u32 msr_no, u32 l, u32 h)
{
	struct msr_info rv = {};

	rv.msr_no = msr_no;
	rv.reg.l = l;
	rv.reg.h = h;
	return smp_call_function_single((int)cpu, __wrmsr_on_cpu, &rv, 1);
}

int wrmsrl_on_cpu(unsigned int cpu, u32 msr_no, u64 q)
{
	struct msr_info rv = {};

	rv.msr_no = msr_no;
	rv.reg.q = q;
	return smp_call_function_single((int)cpu, __wrmsr_on_cpu, &rv, 1);
}

static void __rwmsr_on_cpus(const struct cpumask *mask, u32 msr_no, struct msr *msrs,
			    void (*msr_func)(void *info))
{
	struct msr_info rv = {};
	int this_cpu;

	rv.msrs = msrs;
	rv.msr_no = msr_no;

	preempt_disable();
	this_cpu = smp_processor_id();
	if (cpumask_test_cpu(this_cpu, mask))
		msr_func(&rv);
	smp_call_function_many(mask, msr_func, &rv, 1);
	preempt_enable();
}

void rdmsr_on_cpus(const struct cpumask *mask, u32 msr_no, struct msr *msrs)
{
	__rwmsr_on_cpus(mask, msr_no, msrs, __rdmsr_on_cpu);
}

void wrmsr_on_cpus(const struct cpumask *mask, u32 msr_no, struct msr *msrs)
{
	__rwmsr_on_cpus(mask, msr_no, msrs, __wrmsr_on_cpu);
}

static void __rdmsr_safe_on_cpu(void *info)
{
	struct msr_info *rv = (struct msr_info *)info;

	rv->err = rdmsr_safe(rv->msr_no, &rv->reg.l, &rv->reg.h);
}

static void __wrmsr_safe_on_cpu(void *info)
{
	struct msr_info *rv = (struct msr_info *)info;

	rv->err = wrmsr_safe(rv->msr_no, rv->reg.l, rv->reg.h);
}

/*
 * A synchronous cross call: the target runs the read in interrupt context
 * and the caller waits for it, which is what sleeping on a completion
 * would give once the calls can be queued to other CPUs.
 */
int rdmsr_safe_on_cpu(unsigned int cpu, u32 msr_no, u32 *l, u32 *h)
{
	struct msr_info rv = {};
	int err;

	rv.msr_no = msr_no;
	err = smp_call_function_single((int)cpu, __rdmsr_safe_on_cpu, &rv, 1);
	*l = rv.reg.l;
	*h = rv.reg.h;
	return err ? err : rv.err;
}

int wrmsr_safe_on_cpu(unsigned int cpu, u32 msr_no, u32 l, u32 h)
{
	struct msr_info rv = {};
	int err;

	rv.msr_no = msr_no;
	rv.reg.l = l;
	rv.reg.h = h;
	err = smp_call_function_single((int)cpu, __wrmsr_safe_on_cpu, &rv, 1);
	return err ? err : rv.err;
}

int wrmsrl_safe_on_cpu(unsigned int cpu, u32 msr_no, u64 q)
{
	return wrmsr_safe_on_cpu(cpu, msr_no, (u32)q, (u32)(q >> 32));
}

int rdmsrl_safe_on_cpu(unsigned int cpu, u32 msr_no, u64 *q)
{
	u32 low, high;
	int err = rdmsr_safe_on_cpu(cpu, msr_no, &low, &high);

	*q = (u64)high << 32 | low;
	return err;
}

static void __rdmsr_safe_regs_on_cpu(void *info)
{
	struct msr_regs_info *rv = (struct msr_regs_info *)info;

	rv->err = rdmsr_safe_regs(rv->regs);
}

static void __wrmsr_safe_regs_on_cpu(void *info)
{
	struct msr_regs_info *rv = (struct msr_regs_info *)info;

	rv->err = wrmsr_safe_regs(rv->regs);
}

int rdmsr_safe_regs_on_cpu(unsigned int cpu, u32 regs[8])
{
	struct msr_regs_info rv = {regs, -EIO};
	int err = smp_call_function_single((int)cpu, __rdmsr_safe_regs_on_cpu, &rv, 1);

	return err ? err : rv.err;
}

int wrmsr_safe_regs_on_cpu(unsigned int cpu, u32 regs[8])
{
	struct msr_regs_info rv = {regs, -EIO};
	int err = smp_call_function_single((int)cpu, __wrmsr_safe_regs_on_cpu, &rv, 1);

	return err ? err : rv.err;
}
