/*
 * XSAVE components: which the system enables, where each lives in the
 * standard and the compacted format, and the check of the CPU's
 * enumeration against the sizes the kernel expects.
 */
#include <vemro/types.h>
#include <vemro/kernel.h>
#include <vemro/printk.h>
#include <vemro/string.h>
#include <vemro/bug.h>
#include <vemro/init.h>
#include <vemro/errno.h>
#include <asm/cpufeature.h>
#include <asm/cpuid.h>
#include <asm/fpu/api.h>
#include <asm/fpu/internal.h>
#include <asm/processor-flags.h>
#include <asm/tlbflush.h>

static const char *const xfeature_names[] = {
	"x87 floating point registers",
	"SSE registers",
	"AVX registers",
	"MPX bounds registers",
	"MPX CSR",
	"AVX-512 opmask",
	"AVX-512 Hi256",
	"AVX-512 ZMM_Hi256",
	"Processor Trace (unused)",
	"Protection Keys User registers",
	"unknown xstate feature",
};

static const char *const xfeature_enum_names[] = {
	"XFEATURE_FP", "XFEATURE_SSE", "XFEATURE_YMM", "XFEATURE_BNDREGS", "XFEATURE_BNDCSR",
	"XFEATURE_OPMASK", "XFEATURE_ZMM_Hi256", "XFEATURE_Hi16_ZMM", "XFEATURE_PT_UNIMPLEMENTED_SO_FAR",
	"XFEATURE_PKRU",
};

/* The CPU feature each component needs. */
static const unsigned short xsave_cpuid_features[] = {
	X86_FEATURE_FPU, X86_FEATURE_XMM, X86_FEATURE_AVX, X86_FEATURE_MPX, X86_FEATURE_MPX,
	X86_FEATURE_AVX512F, X86_FEATURE_AVX512F, X86_FEATURE_AVX512F, X86_FEATURE_INTEL_PT,
	X86_FEATURE_PKU,
};

/* The sizes the kernel's own structures have; 0 for a component it has none for. */
static const unsigned int xfeature_expected_sizes[] = {0, 0, 256, 64, 64, 64, 512, 1024, 0, 8};

u64 xfeatures_mask;
unsigned int xstate_offsets[XFEATURE_MAX] = {~0U, ~0U, ~0U, ~0U, ~0U, ~0U, ~0U, ~0U, ~0U, ~0U};
unsigned int xstate_sizes[XFEATURE_MAX] = {~0U, ~0U, ~0U, ~0U, ~0U, ~0U, ~0U, ~0U, ~0U, ~0U};
unsigned int xstate_comp_offsets[XFEATURE_MAX] = {~0U, ~0U, ~0U, ~0U, ~0U, ~0U, ~0U, ~0U, ~0U, ~0U};

#define FXSAVE_SIZE 512
#define XSAVE_HDR_OFFSET FXSAVE_SIZE
#define XSAVE_HDR_SIZE 64
#define FPSTATE_DECLARED_SIZE 4096

static bool xfeature_enabled(int nr)
{
	return xfeatures_mask & (1ULL << nr);
}

bool using_compacted_format(void)
{
	return boot_cpu_has(X86_FEATURE_XSAVES);
}

static bool xfeature_is_aligned(int nr)
{
	unsigned int eax, ebx, ecx, edx;

	cpuid_count(0xd, (unsigned int)nr, &eax, &ebx, &ecx, &edx);
	return ecx & 2;
}

static void dump_xstate_leaves(void)
{
	static bool done;

	if (done)
		return;
	done = true;
	for (unsigned int i = 0; i < 20; i++) {
		unsigned int eax, ebx, ecx, edx;

		cpuid_count(0xd, i, &eax, &ebx, &ecx, &edx);
		pr_warn("CPUID[%02x, %02x]: eax=%08x ebx=%08x ecx=%08x edx=%08x\n", 0xd, i, eax, ebx, ecx, edx);
	}
}

void fpu__init_cpu_xstate(void)
{
	static bool warned;

	if (!boot_cpu_has(X86_FEATURE_XSAVE) || !xfeatures_mask)
		return;
	if (xfeatures_mask & XFEATURE_MASK_SUPERVISOR) {
		if (!warned) {
			warned = true;
			pr_warn("x86/fpu: XSAVES supervisor states are not yet implemented.\n");
		}
		xfeatures_mask &= ~XFEATURE_MASK_SUPERVISOR;
	}
	cr4_set_bits(X86_CR4_OSXSAVE);
	xsetbv(0, xfeatures_mask);
}

static void fpu__init_disable_system_xstate(void)
{
	xfeatures_mask = 0;
	cr4_clear_bits(X86_CR4_OSXSAVE);
	setup_clear_cpu_cap(X86_FEATURE_XSAVE);
}

/* Walks the enabled components as the kernel's record lays them out; their end must be its size. */
static bool check_xstate_against_struct_and_sizes(unsigned int kernel_size)
{
	unsigned int offset = FXSAVE_SIZE + XSAVE_HDR_SIZE;
	bool ok = true;
	static bool size_warned;

	for (int i = 2; i < XFEATURE_MAX; i++) {
		unsigned int eax, ebx, ecx, edx;

		if (!xfeature_enabled(i))
			continue;
		cpuid_count(0xd, (unsigned int)i, &eax, &ebx, &ecx, &edx);
		if (!xfeature_expected_sizes[i]) {
			pr_warn("no structure for xstate: %d\n", i);
			pr_warn("XSAVE consistency problem, dumping leaves\n");
			dump_xstate_leaves();
			ok = false;
		} else if (eax != xfeature_expected_sizes[i] && !size_warned) {
			size_warned = true;
			pr_warn("%s: struct is %zu bytes, cpu state %d bytes\n", xfeature_enum_names[i],
				(size_t)xfeature_expected_sizes[i], (int)eax);
			dump_xstate_leaves();
			ok = false;
		}
		if (!using_compacted_format() && (ecx & 1)) {
			pr_warn("XSAVE consistency problem, dumping leaves\n");
			dump_xstate_leaves();
			ok = false;
		}
		if (ecx & 2)
			offset = ALIGN(offset, 64);
		if (!using_compacted_format()) {
			if (ecx & 1)
				pr_warn("No fixed offset for xstate %d\n", i);
			else
				offset = ebx;
		}
		offset += eax;
	}
	if (offset != kernel_size) {
		pr_warn("XSAVE consistency problem, dumping leaves\n");
		dump_xstate_leaves();
		ok = false;
	}
	return ok;
}

static void setup_xstate_features(void)
{
	unsigned int last_good_offset = FXSAVE_SIZE + XSAVE_HDR_SIZE;
	static bool misorder_warned;

	xstate_offsets[XFEATURE_FP] = 0;
	xstate_sizes[XFEATURE_FP] = 160;
	xstate_offsets[XFEATURE_SSE] = 160;
	xstate_sizes[XFEATURE_SSE] = 256;
	for (int i = 2; i < XFEATURE_MAX; i++) {
		unsigned int eax, ebx, ecx, edx;

		if (!xfeature_enabled(i))
			continue;
		cpuid_count(0xd, (unsigned int)i, &eax, &ebx, &ecx, &edx);
		xstate_sizes[i] = eax;
		if (ecx & 1)
			continue;
		xstate_offsets[i] = ebx;
		if (ebx < last_good_offset && !misorder_warned) {
			misorder_warned = true;
			pr_warn("x86/fpu: misordered xstate at %d\n", last_good_offset);
		}
		last_good_offset = ebx;
	}
}

static void setup_xstate_comp(void)
{
	xstate_comp_offsets[XFEATURE_FP] = 0;
	xstate_comp_offsets[XFEATURE_SSE] = 160;
	if (!using_compacted_format()) {
		for (int i = 2; i < XFEATURE_MAX; i++)
			if (xfeature_enabled(i))
				xstate_comp_offsets[i] = xstate_offsets[i];
		return;
	}
	xstate_comp_offsets[2] = FXSAVE_SIZE + XSAVE_HDR_SIZE;
	for (int i = 3; i < XFEATURE_MAX; i++) {
		unsigned int prev_size = xfeature_enabled(i - 1) ? xstate_sizes[i - 1] : 0;

		xstate_comp_offsets[i] = xstate_comp_offsets[i - 1] + prev_size;
		if (xfeature_is_aligned(i))
			xstate_comp_offsets[i] = ALIGN(xstate_comp_offsets[i], 64);
	}
}

static void print_xstate_features(void)
{
	static const u64 masks[] = {0x001, 0x002, 0x004, 0x008, 0x010, 0x020, 0x040, 0x080, 0x200};

	for (u64 m : masks)
		if (xfeatures_mask & m)
			pr_info("x86/fpu: Supporting XSAVE feature 0x%03llx: '%s'\n", (unsigned long long)m,
				xfeature_names[__builtin_ctzll(m)]);
}

/* The init values of every component, also those that are not all zeros. */
static void setup_init_fpu_buf(void)
{
	if (using_compacted_format())
		init_fpstate.xsave.header.xcomp_bv = (1ULL << 63) | xfeatures_mask;
	xrstor_from(&init_fpstate.xsave, ~0ULL);
	xsave_to(&init_fpstate.xsave, ~0ULL);
}

void fpu__init_system_xstate(void)
{
	static bool on_boot_cpu = true;
	unsigned int eax, ebx, ecx, edx, user_size, kernel_size;

	WARN_ON(!on_boot_cpu);
	on_boot_cpu = false;

	if (!boot_cpu_has(X86_FEATURE_XSAVE)) {
		pr_info("x86/fpu: x87 FPU will use %s\n", boot_cpu_has(X86_FEATURE_FXSR) ? "FXSAVE" : "FSAVE");
		return;
	}
	if (boot_cpu_data.cpuid_level < 0xd) {
		WARN_ON(1);
		return;
	}
	cpuid_count(0xd, 0, &eax, &ebx, &ecx, &edx);
	xfeatures_mask = eax + ((u64)edx << 32);
	if ((xfeatures_mask & XFEATURE_MASK_FPSSE) != XFEATURE_MASK_FPSSE) {
		pr_err("x86/fpu: FP/SSE not present amongst the CPU's xstate features: 0x%llx.\n",
		       (unsigned long long)xfeatures_mask);
		goto out_disable;
	}
	for (int i = 0; i < XFEATURE_MAX; i++)
		if (!boot_cpu_has(xsave_cpuid_features[i]))
			xfeatures_mask &= ~(1ULL << i);
	xfeatures_mask &= XCNTXT_MASK;

	fpu__init_cpu_xstate();

	user_size = cpuid_ebx(0xd);
	if (using_compacted_format()) {
		cpuid_count(0xd, 1, &eax, &ebx, &ecx, &edx);
		kernel_size = ebx;
	} else {
		/* The size for the components now in XCR0. */
		cpuid_count(0xd, 0, &eax, &ebx, &ecx, &edx);
		kernel_size = user_size = ebx;
	}
	if (kernel_size > FPSTATE_DECLARED_SIZE) {
		pr_warn("x86/fpu: xstate buffer too small (%zu < %d), disabling xsave\n",
			(size_t)FPSTATE_DECLARED_SIZE, (int)kernel_size);
		goto out_disable;
	}
	fpu_kernel_xstate_size = kernel_size;
	check_xstate_against_struct_and_sizes(kernel_size);
	fpu_user_xstate_size = user_size;

	setup_xstate_features();
	print_xstate_features();
	setup_init_fpu_buf();
	setup_xstate_comp();

	for (int i = 2; i < XFEATURE_MAX; i++)
		if (xfeature_enabled(i))
			pr_info("x86/fpu: xstate_offset[%d]: %4d, xstate_sizes[%d]: %4d\n", i,
				xstate_comp_offsets[i], i, xstate_sizes[i]);
	pr_info("x86/fpu: Enabled xstate features 0x%llx, context size is %d bytes, using '%s' format.\n",
		(unsigned long long)xfeatures_mask, fpu_kernel_xstate_size,
		using_compacted_format() ? "compacted" : "standard");
	return;

out_disable:
	fpu__init_disable_system_xstate();
}

int cpu_has_xfeatures(u64 xfeatures_needed, const char **feature_name)
{
	u64 missing = xfeatures_needed & ~xfeatures_mask;

	if (feature_name) {
		u64 m = missing ? missing : xfeatures_needed;
		int idx = m ? 63 - __builtin_clzll(m) : 0;

		*feature_name = xfeature_names[idx < XFEATURE_MAX ? idx : XFEATURE_MAX];
	}
	return missing ? 0 : 1;
}

void *get_xsave_addr(struct xregs_state *xsave, int xfeature_nr)
{
	static bool warned;

	if (!boot_cpu_has(X86_FEATURE_XSAVE))
		return nullptr;
	if (!xfeature_enabled(xfeature_nr)) {
		if (!warned) {
			warned = true;
			WARN(1, "get of unsupported state");
		}
		return nullptr;
	}
	/* A component in its init state has stale bytes in the buffer. */
	if (!(xsave->header.xfeatures & (1ULL << xfeature_nr)))
		return nullptr;
	return (u8 *)xsave + xstate_comp_offsets[xfeature_nr];
}

int validate_xstate_header(const struct xstate_header *hdr)
{
	if (hdr->xfeatures & (~xfeatures_mask | XFEATURE_MASK_SUPERVISOR))
		return -EINVAL;
	if (hdr->xcomp_bv)
		return -EINVAL;
	for (u64 r : hdr->reserved)
		if (r)
			return -EINVAL;
	return 0;
}
