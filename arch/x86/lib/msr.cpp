/* MSR reads and writes that report faults, bit flips, and the per-CPU value arrays. */
#include <vemro/kernel.h>
#include <vemro/percpu.h>
#include <vemro/printk.h>
#include <asm/msr.h>

struct msr *msrs_alloc(void)
{
	struct msr *msrs = (struct msr *)__alloc_percpu(sizeof(struct msr), __alignof__(struct msr));

	if (!msrs) {
		pr_warn("%s: error allocating msrs\n", __func__);
		return nullptr;
	}
	return msrs;
}

void msrs_free(struct msr *msrs)
{
	free_percpu(msrs);
}

int msr_read(u32 msr, struct msr *m)
{
	u64 val;
	int err = rdmsrl_safe(msr, &val);

	if (!err)
		m->q = val;
	return err;
}

int msr_write(u32 msr, struct msr *m)
{
	return wrmsrl_safe(msr, m->q);
}

static int __flip_bit(u32 msr, u8 bit, bool set)
{
	struct msr m, m1;
	int err;

	if (bit > 63)
		return -EINVAL;
	err = msr_read(msr, &m);
	if (err)
		return err;
	m1 = m;
	if (set)
		m1.q |= BIT_ULL(bit);
	else
		m1.q &= ~BIT_ULL(bit);
	if (m1.q == m.q)
		return 0;
	err = msr_write(msr, &m1);
	if (err)
		return err;
	return 1;
}

int msr_set_bit(u32 msr, u8 bit)
{
	return __flip_bit(msr, bit, true);
}

int msr_clear_bit(u32 msr, u8 bit)
{
	return __flip_bit(msr, bit, false);
}

/* There are no MSR or counter tracepoints to fire. */
void do_trace_write_msr(unsigned int msr, u64 val, int failed) {}
void do_trace_read_msr(unsigned int msr, u64 val, int failed) {}
void do_trace_rdpmc(unsigned int counter, u64 val, int failed) {}
