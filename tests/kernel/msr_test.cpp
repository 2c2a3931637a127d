/*
 * MSR helpers: faults come back as errors, never as oopses. The emulator
 * lets every MSR be read (absent ones read 0) and takes most writes, but
 * refuses to set the high half of the supervisor protection-key register,
 * which is how the fault paths are reached here; a faulting read cannot
 * be provoked.
 */
#include <vtest.h>
#include <vemro/kernel.h>
#include <vemro/errno.h>
#include <vemro/cpumask.h>
#include <vemro/percpu-defs.h>
#include <asm/msr.h>
#include <asm/msr-index.h>
#include <vemro/string.h>

namespace {

/* Its high 32 bits are reserved: a write setting any of them faults. */
constexpr u32 faulting_msr = 0x6e1;
/* Readable and writable on every CPU: the TSC auxiliary value, restored after each test. */
constexpr u32 scratch_msr = 0xc0000103;

} // namespace

VTEST(msr, safe_writes_report_faults)
{
	struct msr m;

	m.q = 1ULL << 40;
	VEXPECT_EQ(-EIO, msr_write(faulting_msr, &m));
	VEXPECT_EQ(-EIO, wrmsrl_safe(faulting_msr, m.q));
	VEXPECT_EQ(-EIO, wrmsr_safe(faulting_msr, 0, 0x100));
	/* The read succeeds, the write of the flipped bit faults. */
	VEXPECT_EQ(-EIO, msr_set_bit(faulting_msr, 40));
	VEXPECT_EQ(0, msr_clear_bit(faulting_msr, 40));
	VEXPECT_EQ(-EIO, wrmsr_safe_on_cpu(0, faulting_msr, 0, 1));
	VEXPECT_EQ(-EIO, wrmsrl_safe_on_cpu(0, faulting_msr, ~0ULL));
	VEXPECT_EQ(0, msr_read(faulting_msr, &m));
	VEXPECT_EQ(0ULL, m.q);

	/* EAX, ECX, EDX, EBX, ESP, EBP, ESI, EDI. */
	const u32 image[8] = {0x11, faulting_msr, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
	u32 regs[8];
	memcpy(regs, image, sizeof(regs));
	VEXPECT_EQ(-EIO, wrmsr_safe_regs(regs));
	for (int i = 0; i < 8; i++)
		VEXPECT_EQ(image[i], regs[i]) << i;
	memcpy(regs, image, sizeof(regs));
	VEXPECT_EQ(-EIO, wrmsr_safe_regs_on_cpu(0, regs));
	VEXPECT_EQ(image[2], regs[2]);
}

VTEST(msr, bit_flips_write_only_on_change)
{
	u64 saved = native_read_msr(scratch_msr), now;

	wrmsrl(scratch_msr, 0x5);
	VEXPECT_EQ(-EINVAL, msr_set_bit(scratch_msr, 64));
	VEXPECT_EQ(-EINVAL, msr_clear_bit(scratch_msr, 200));
	VEXPECT_EQ(0, msr_set_bit(scratch_msr, 2));
	VEXPECT_EQ(0, msr_clear_bit(scratch_msr, 1));
	VEXPECT_EQ(1, msr_set_bit(scratch_msr, 1));
	VEXPECT_EQ(1, msr_clear_bit(scratch_msr, 0));
	VEXPECT_EQ(0x6ULL, native_read_msr(scratch_msr));

	struct msr m;
	VEXPECT_EQ(0, msr_read(scratch_msr, &m));
	VEXPECT_EQ(0x6ULL, m.q);
	m.q = 0x1234;
	VEXPECT_EQ(0, msr_write(scratch_msr, &m));

	u32 l = 0, h = 0;
	VEXPECT_EQ(0, rdmsr_on_cpu(0, scratch_msr, &l, &h));
	VEXPECT_EQ(0x1234U, l);
	VEXPECT_EQ(0, wrmsrl_on_cpu(0, scratch_msr, 0x77));
	VEXPECT_EQ(0, rdmsrl_safe_on_cpu(0, scratch_msr, &now));
	VEXPECT_EQ(0x77ULL, now);
	VEXPECT_EQ(0, wrmsr_safe_on_cpu(0, scratch_msr, 0x99, 0));
	VEXPECT_EQ(0, rdmsrl_on_cpu(0, scratch_msr, &now));
	VEXPECT_EQ(0x99ULL, now);

	/* The register image: ECX names the MSR, EDX:EAX carry the value. */
	u32 regs[8] = {0xabc, scratch_msr, 0, 0, 0, 0x5eed, 0, 0};
	VEXPECT_EQ(0, wrmsr_safe_regs_on_cpu(0, regs));
	u32 back[8] = {0, scratch_msr, 0, 0, 0, 0x5eed, 0, 0};
	VEXPECT_EQ(0, rdmsr_safe_regs(back));
	VEXPECT_EQ(0xabcU, back[0]);
	VEXPECT_EQ(0x5eedU, back[5]);
	wrmsrl(scratch_msr, saved);
}

VTEST(msr, other_cpus)
{
	u32 l = 5, h = 5;
	u64 q = 5;

	/* No such CPU: the cross-call error, and zero halves. */
	const unsigned int cpus[] = {1U, nr_cpu_ids, 4096U, ~0U};
	for (unsigned int cpu : cpus) {
		if (cpu < nr_cpu_ids && cpu_online(cpu))
			continue;
		VEXPECT_EQ(-ENXIO, rdmsr_on_cpu(cpu, scratch_msr, &l, &h)) << cpu;
		VEXPECT_EQ(0U, l | h);
		VEXPECT_EQ(-ENXIO, rdmsr_safe_on_cpu(cpu, scratch_msr, &l, &h)) << cpu;
		VEXPECT_EQ(-ENXIO, rdmsrl_safe_on_cpu(cpu, scratch_msr, &q)) << cpu;
		VEXPECT_EQ(0ULL, q);
		VEXPECT_EQ(-ENXIO, wrmsrl_on_cpu(cpu, scratch_msr, 1)) << cpu;
		u32 regs[8] = {};
		VEXPECT_EQ(-ENXIO, rdmsr_safe_regs_on_cpu(cpu, regs)) << cpu;
	}

	struct msr *msrs = msrs_alloc();
	VASSERT_TRUE(msrs != nullptr);
	u64 saved = native_read_msr(scratch_msr);
	per_cpu_ptr(msrs, 0)->q = 0x4242;
	wrmsr_on_cpus(cpu_online_mask, scratch_msr, msrs);
	per_cpu_ptr(msrs, 0)->q = 0;
	rdmsr_on_cpus(cpu_online_mask, scratch_msr, msrs);
	VEXPECT_EQ(0x4242ULL, per_cpu_ptr(msrs, 0)->q);
	wrmsrl(scratch_msr, saved);
	msrs_free(msrs);
}
