/*
 * CPU identification and the mitigation choice over table-driven
 * processors: the default emulated AMD CPU, the emulator's "max" CPU and
 * an Intel Skylake, plus crafted CPUs for the edge cases; and the MADT
 * walk over crafted tables.
 */
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <cstring>
#include "host_names.h"
#include "host_hooks.h"
#include "cpu_host.h"
#include <vemro/acpi.h>
#include <vemro/errno.h>
#include <asm/cpufeature.h>
#include <asm/spec-ctrl.h>
#include <asm/msr-index.h>

namespace {

u32 str4(const char *s)
{
	u32 v;
	__builtin_memcpy(&v, s, 4);
	return v;
}

/* A vendor string as CPUID 0 gives it: EBX, EDX, ECX. */
host_cpuid_leaf leaf0(u32 max, const char *vendor)
{
	return {0, 0, max, str4(vendor), str4(vendor + 8), str4(vendor + 4)};
}

/* The brand string over the three leaves, padded with zeros. */
void add_brand(std::vector<host_cpuid_leaf> &v, const char *brand)
{
	char b[48] = {};
	__builtin_memcpy(b, brand, std::min<size_t>(__builtin_strlen(brand), 48));
	for (u32 i = 0; i < 3; i++) {
		u32 r[4];
		__builtin_memcpy(r, b + 16 * i, 16);
		v.push_back({0x80000002 + i, 0, r[0], r[1], r[2], r[3]});
	}
}

constexpr u32 EDX_BASE = 0x078bfbff; /* fpu .. sse2 with apic, mce, mca, clflush; no ht */

/* The default emulated CPU: AMD family 15 model 0x6b, no XSAVE. */
std::vector<host_cpuid_leaf> qemu64()
{
	std::vector<host_cpuid_leaf> v = {
		leaf0(0xd, "AuthenticAMD"),
		{1, 0, 0x00060fb1, 0x00000800, 0x80002001, EDX_BASE},
		{0x80000000, 0, 0x80000008, 0, 0, 0},
		{0x80000001, 0, 0, 0, 0x00000065, 0x20100800},
		{0x80000005, 0, 0x01ff01ff, 0x01ff01ff, 0x40020140, 0x40020140},
		{0x80000006, 0, 0, 0x42004200, 0x02008140, 0},
		{0x80000008, 0, 0x00003028, 0, 0, 0},
	};
	add_brand(v, "QEMU Virtual CPU version 2.5+");
	return v;
}

/* The emulator's "max" CPU: the same identity with XSAVE, AVX, SMEP, SMAP, UMIP and PKU. */
std::vector<host_cpuid_leaf> qemu_max()
{
	std::vector<host_cpuid_leaf> v = {
		leaf0(0xd, "AuthenticAMD"),
		{1, 0, 0x00060fb1, 0x00000800, 0xfed83203 | (1U << 26) | (1U << 27) | (1U << 28), EDX_BASE},
		{7, 0, 0, (1U << 0) | (1U << 5) | (1U << 7) | (1U << 14) | (1U << 20), (1U << 2) | (1U << 3), 0},
		{0xd, 0, 0x21f, 0xa88, 0xa88, 0},
		{0xd, 1, 0x1, 0, 0, 0},
		{0xd, 2, 256, 576, 0, 0},
		{0xd, 3, 64, 960, 0, 0},
		{0xd, 4, 64, 1024, 0, 0},
		{0xd, 9, 8, 2688, 0, 0},
		{0x80000000, 0, 0x80000008, 0, 0, 0},
		{0x80000001, 0, 0, 0, 0x00000065, 0x2c100800 | (1U << 27)},
		{0x80000008, 0, 0x00003928, 0, 0, 0},
	};
	add_brand(v, "QEMU TCG CPU version 2.5+");
	return v;
}

/* An Intel Skylake client: family 6 model 0x5e stepping 3, with leaf-2 TLB descriptors. */
std::vector<host_cpuid_leaf> skylake()
{
	std::vector<host_cpuid_leaf> v = {
		leaf0(0xd, "GenuineIntel"),
		{1, 0, 0x000506e3, 0x00000800, 0xfffa3203 & ~(1U << 21), 0x0f8bfbff},
		{2, 0, 0x00feff01, 0, 0, 0x00c10000 | 0x5a},
		{7, 0, 0, 0x009c4fbb & ~((1U << 4) | (1U << 11)), 0, 0},
		{0xd, 0, 0x7, 0x340, 0x340, 0},
		{0xd, 1, 0x1, 0, 0, 0},
		{0xd, 2, 256, 576, 0, 0},
		{0x80000000, 0, 0x80000008, 0, 0, 0},
		{0x80000001, 0, 0, 0, 0x00000121, 0x2c100800},
		{0x80000008, 0, 0x00003027, 0, 0, 0},
	};
	add_brand(v, "Intel Core Processor (Skylake)");
	return v;
}

class CpuIdent : public ::testing::Test {
protected:
	void SetUp() override
	{
		host_cpu_state_reset();
		vemro_host_reset_reports();
	}
	void boot(const std::vector<host_cpuid_leaf> &leaves, const char *cmdline = "")
	{
		host_cpuid_load(leaves.data(), (unsigned int)leaves.size());
		host_set_command_line(cmdline);
		early_cpu_devs_init();
		early_identify_cpu(&boot_cpu_data);
		identify_cpu(&boot_cpu_data);
	}
	void mitigate() { cpu_select_mitigations(); }
	std::string log() { return vemro_host_log(); }
	static std::string show(ssize_t (*fn)(char *))
	{
		char buf[256] = {};
		fn(buf);
		return buf;
	}
};

TEST_F(CpuIdent, ModelsIdentifyWithTheirVendorPathsAndMitigations)
{
	struct row {
		const char *name;
		std::vector<host_cpuid_leaf> (*cpu)();
		u8 vendor, family, model, stepping, phys, virt;
		const char *model_id;
		std::vector<unsigned int> has, lacks;
		const char *spectre_v2;
		bool ssb_bug, mds_bug, meltdown;
	} rows[] = {
		{"qemu64", qemu64, X86_VENDOR_AMD, 0xf, 0x6b, 1, 40, 48, "QEMU Virtual CPU version 2.5+",
		 {X86_FEATURE_LM, X86_FEATURE_NX, X86_FEATURE_LFENCE_SERIALIZING, X86_FEATURE_AMD_K8_OR_LATER,
		  X86_BUG_SYSRET_SS_ATTRS, X86_BUG_SWAPGS_FENCE, X86_BUG_FXSAVE_LEAK, X86_FEATURE_ALWAYS_PRESENT,
		  X86_FEATURE_LAHF_LM},
		 {X86_FEATURE_XSAVE, X86_FEATURE_SMEP},
		 "Mitigation: Full AMD retpoline", false, false, false},
		{"max", qemu_max, X86_VENDOR_AMD, 0xf, 0x6b, 1, 40, 57, "QEMU TCG CPU version 2.5+",
		 {X86_FEATURE_XSAVE, X86_FEATURE_AVX, X86_FEATURE_AVX2, X86_FEATURE_SMEP, X86_FEATURE_SMAP,
		  X86_FEATURE_UMIP, X86_FEATURE_PKU, X86_FEATURE_OSPKE, X86_FEATURE_MPX},
		 {X86_FEATURE_X2APIC, X86_FEATURE_PCID},
		 "Mitigation: Full AMD retpoline", false, false, false},
		{"skylake", skylake, X86_VENDOR_INTEL, 6, 0x5e, 3, 39, 48, "Intel Core Processor (Skylake)",
		 {X86_FEATURE_XSAVE, X86_FEATURE_AVX, X86_FEATURE_SYSENTER32_USABLE, X86_FEATURE_REP_GOOD,
		  X86_BUG_L1TF, X86_BUG_MDS, X86_BUG_SWAPGS, X86_BUG_ITLB_MULTIHIT},
		 {X86_FEATURE_RTM, X86_FEATURE_HLE, X86_FEATURE_X2APIC},
		 "Mitigation: Full generic retpoline", true, true, true},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		SetUp();
		/* The firmware leaves fast string operations on (only Intel reads it). */
		host_msr_set(MSR_IA32_MISC_ENABLE, 1);
		boot(r.cpu());
		mitigate();
		const struct cpuinfo_x86 *c = &boot_cpu_data;
		EXPECT_EQ(r.vendor, c->x86_vendor);
		EXPECT_EQ(r.family, c->x86);
		EXPECT_EQ(r.model, c->x86_model);
		EXPECT_EQ(r.stepping, c->x86_stepping);
		EXPECT_EQ(r.phys, c->x86_phys_bits);
		EXPECT_EQ(r.virt, c->x86_virt_bits);
		EXPECT_STREQ(r.model_id, c->x86_model_id);
		for (unsigned int f : r.has)
			EXPECT_TRUE(cpu_has(c, f)) << "feature " << f / 32 << ":" << f % 32;
		for (unsigned int f : r.lacks)
			EXPECT_FALSE(cpu_has(c, f)) << "feature " << f / 32 << ":" << f % 32;
		EXPECT_EQ(r.ssb_bug, boot_cpu_has_bug(X86_BUG_SPEC_STORE_BYPASS));
		EXPECT_EQ(r.mds_bug, boot_cpu_has_bug(X86_BUG_MDS));
		EXPECT_EQ(r.meltdown, boot_cpu_has_bug(X86_BUG_CPU_MELTDOWN));
		EXPECT_NE(std::string::npos,
			  log().find("Spectre V1 : Mitigation: usercopy/swapgs barriers and __user pointer sanitization"));
		EXPECT_NE(std::string::npos, log().find(std::string("Spectre V2 : ") + r.spectre_v2));
		/* No STIBP on any of them, so user space is not protected by it. */
		EXPECT_EQ(std::string(r.spectre_v2) + ", STIBP: disabled, RSB filling\n", show(cpu_show_spectre_v2));
		/* Every feature the boot CPU keeps has the ones it depends on. */
		EXPECT_FALSE(cpu_has(c, X86_FEATURE_AVX) && !cpu_has(c, X86_FEATURE_XSAVE));
	}
}

TEST_F(CpuIdent, SkylakeReportsItsOtherBugsAndTlbSizes)
{
	boot(skylake());
	intel_cpu_dev.c_detect_tlb(&boot_cpu_data);
	mitigate();
	/* 0x5a gives 32 level-0 entries; the second-level 0xc1 raises all three to 1024. */
	EXPECT_EQ(1024, tlb_lld_4k);
	EXPECT_EQ(1024, tlb_lld_2m);
	EXPECT_EQ(1024, tlb_lld_4m);
	EXPECT_EQ("Vulnerable\n", show(cpu_show_spec_store_bypass));
	EXPECT_EQ("Mitigation: PTE Inversion\n", show(cpu_show_l1tf));
	EXPECT_EQ("Vulnerable\n", show(cpu_show_meltdown));
	EXPECT_EQ("Vulnerable: Clear CPU buffers attempted, no microcode; SMT Host state unknown\n",
		  show(cpu_show_mds));
	EXPECT_EQ("ZYN: Vulnerable\n", show(cpu_show_itlb_multihit));
	EXPECT_NE(std::string::npos, log().find("MDS: Vulnerable: Clear CPU buffers attempted, no microcode"));
	/* The L1 cache uses 44 address bits on this model, though the CPU reports 39. */
	EXPECT_EQ(44, boot_cpu_data.x86_cache_bits);
}

TEST_F(CpuIdent, SpectreV2OptionsAndTheirMessages)
{
	struct row {
		const char *name;
		std::vector<host_cpuid_leaf> (*cpu)();
		const char *cmdline;
		enum spectre_v2_mitigation mode;
		const char *message; /* must appear; null: no command-line message at all */
	} rows[] = {
		{"amd retpoline on intel", skylake, "spectre_v2=retpoline,amd", SPECTRE_V2_RETPOLINE_GENERIC,
		 "Spectre V2 : retpoline,amd selected but CPU is not AMD. Switching to AUTO select"},
		{"off", skylake, "spectre_v2=off", SPECTRE_V2_NONE, "Spectre V2 : off selected on command line."},
		{"on", skylake, "spectre_v2=on", SPECTRE_V2_RETPOLINE_GENERIC, nullptr},
		{"unknown", qemu64, "spectre_v2=bogus", SPECTRE_V2_RETPOLINE_AMD,
		 "Spectre V2 : unknown option (bogus). Switching to AUTO select"},
		{"nospectre_v2", qemu64, "nospectre_v2", SPECTRE_V2_NONE, nullptr},
		{"generic on amd", qemu64, "spectre_v2=retpoline,generic", SPECTRE_V2_RETPOLINE_GENERIC,
		 "Spectre V2 : retpoline,generic selected on command line."},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		SetUp();
		boot(r.cpu(), r.cmdline);
		mitigate();
		EXPECT_EQ(r.mode, spectre_v2_enabled);
		if (r.message)
			EXPECT_NE(std::string::npos, log().find(r.message)) << log();
		else
			EXPECT_EQ(std::string::npos, log().find("command line")) << log();
	}
}

TEST_F(CpuIdent, AmdWithoutSerializingLfenceFallsBackToGenericRetpoline)
{
	boot(qemu64(), "spectre_v2=retpoline");
	/* As if the DE_CFG write had not taken. */
	__clear_cpu_cap_bit(boot_cpu_data.x86_capability, X86_FEATURE_LFENCE_SERIALIZING);
	mitigate();
	EXPECT_EQ(SPECTRE_V2_RETPOLINE_GENERIC, spectre_v2_enabled);
	EXPECT_NE(std::string::npos,
		  log().find("Spectre V2 : Spectre mitigation: LFENCE not serializing, switching to generic retpoline"));
}

TEST_F(CpuIdent, TsxOptionIsReadToFourCharacters)
{
	struct row {
		const char *cmdline;
		enum tsx_ctrl_states state;
		bool invalid;
	} rows[] = {
		{"tsx=autoxyz", TSX_CTRL_DISABLE, false}, /* "auto" with the TAA bug */
		{"tsx=of", TSX_CTRL_DISABLE, true},
		{"tsx=on", TSX_CTRL_ENABLE, false},
		{"", TSX_CTRL_DISABLE, false},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.cmdline);
		SetUp();
		auto cpu = skylake();
		/* TSX and the register that controls it. */
		for (auto &l : cpu)
			if (l.leaf == 7)
				l.ebx |= (1U << 4) | (1U << 11), l.edx |= 1U << 29;
		host_msr_set(MSR_IA32_ARCH_CAPABILITIES, ARCH_CAP_TSX_CTRL_MSR);
		host_msr_set(MSR_IA32_TSX_CTRL, 0);
		boot(cpu, r.cmdline);
		tsx_init();
		EXPECT_EQ(r.state, tsx_ctrl_state);
		EXPECT_EQ(r.invalid, log().find("tsx: invalid option, defaulting to off") != std::string::npos);
		u64 ctl = 0;
		ASSERT_TRUE(host_msr_get(MSR_IA32_TSX_CTRL, &ctl));
		EXPECT_EQ(r.state == TSX_CTRL_DISABLE ? (TSX_CTRL_RTM_DISABLE | TSX_CTRL_CPUID_CLEAR) : 0, ctl);
		EXPECT_EQ(r.state == TSX_CTRL_ENABLE, boot_cpu_has(X86_FEATURE_RTM));
	}
}

TEST_F(CpuIdent, BrokenSpeculationMicrocodeLosesTheControls)
{
	struct row {
		u32 microcode;
		bool hypervisor, keeps;
	} rows[] = {{0x80, false, false}, {0x84, false, true}, {0x80, true, true}};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.microcode);
		SetUp();
		std::vector<host_cpuid_leaf> v = {
			leaf0(7, "GenuineIntel"),
			{1, 0, 0x000906ea, 0, r.hypervisor ? 0x80000000u : 0, 0x0f8bfbff},
			{7, 0, 0, 0, 0, 1U << 26},
		};
		host_msr_set(MSR_IA32_MISC_ENABLE, 1);
		host_msr_set(MSR_IA32_UCODE_REV, (u64)r.microcode << 32);
		boot(v);
		EXPECT_EQ(r.keeps, boot_cpu_has(X86_FEATURE_IBRS));
		EXPECT_EQ(r.keeps, boot_cpu_has(X86_FEATURE_SPEC_CTRL_MSR));
		EXPECT_EQ(!r.keeps, log().find("Intel Spectre v2 broken microcode detected") != std::string::npos);
	}
}

TEST_F(CpuIdent, FeaturesWithoutTheirLeafAreDropped)
{
	/* Level 4 with MONITOR set: leaf 5 is missing. */
	std::vector<host_cpuid_leaf> v = {leaf0(4, "GenuineIntel"), {1, 0, 0x00000663, 0, 1U << 3, EDX_BASE}};
	host_msr_set(MSR_IA32_MISC_ENABLE, 1);
	boot(v);
	EXPECT_FALSE(boot_cpu_has(X86_FEATURE_MONITOR));
	EXPECT_NE(std::string::npos, log().find("CPU: CPU feature monitor disabled, no CPUID level 0x5"));
	/* No brand string: family and model as two hexadecimal numbers. */
	EXPECT_STREQ("06/06", boot_cpu_data.x86_model_id);
}

TEST_F(CpuIdent, BrandStringIsTrimmedAndUnknownVendorsAreGeneric)
{
	auto v = qemu64();
	v[0] = leaf0(0xd, "NoSuchVendor");
	v.erase(std::remove_if(v.begin(), v.end(), [](auto &l) { return l.leaf >= 0x80000002 && l.leaf <= 0x80000004; }),
		v.end());
	add_brand(v, "   Some  CPU \t \t");
	boot(v);
	EXPECT_STREQ("Some  CPU", boot_cpu_data.x86_model_id);
	EXPECT_EQ(X86_VENDOR_UNKNOWN, boot_cpu_data.x86_vendor);
	std::string l = log();
	size_t first = l.find("CPU: vendor_id 'NoSuchVendor' unknown, using generic init.");
	EXPECT_NE(std::string::npos, first);
	EXPECT_NE(std::string::npos, l.find("CPU: Your system may be unstable."));
	/* Printed once, though the CPU was identified twice. */
	EXPECT_EQ(std::string::npos, l.find("CPU: vendor_id 'NoSuchVendor'", first + 1));
}

TEST_F(CpuIdent, ClearingAFeatureClearsWhatDependsOnIt)
{
	boot(qemu_max());
	setup_clear_cpu_cap(X86_FEATURE_XSAVE);
	for (unsigned int f : {X86_FEATURE_XSAVE, X86_FEATURE_AVX, X86_FEATURE_AVX2, X86_FEATURE_PKU, X86_FEATURE_MPX})
		EXPECT_FALSE(boot_cpu_has(f)) << f;
	EXPECT_TRUE(boot_cpu_has(X86_FEATURE_XMM2));
	/* The clearing holds for every later identification. */
	identify_cpu(&boot_cpu_data);
	EXPECT_FALSE(boot_cpu_has(X86_FEATURE_AVX2));

	struct cpuinfo_x86 c = boot_cpu_data;
	clear_cpu_cap(&c, X86_FEATURE_FPU);
	for (unsigned int f : {X86_FEATURE_FXSR, X86_FEATURE_XMM, X86_FEATURE_XMM2, X86_FEATURE_XMM3, X86_FEATURE_MMX,
			       X86_FEATURE_CMOV})
		EXPECT_FALSE(cpu_has(&c, f)) << f;
	/* One record only. */
	EXPECT_TRUE(boot_cpu_has(X86_FEATURE_FPU));
}

TEST_F(CpuIdent, MatchTables)
{
	boot(qemu64());
	const struct x86_cpu_id family15[] = {{X86_VENDOR_ANY, 4, 0, 0, 1}, {X86_VENDOR_AMD, 0xf, 0, 0, 2}, {}};
	const struct x86_cpu_id empty[] = {{}};
	const struct x86_cpu_id by_feature[] = {{X86_VENDOR_ANY, 0, 0, X86_FEATURE_XSAVE, 1},
						 {X86_VENDOR_ANY, 0, 0, X86_FEATURE_NX, 2}, {}};
	ASSERT_NE(nullptr, x86_match_cpu(family15));
	EXPECT_EQ(2UL, x86_match_cpu(family15)->driver_data);
	EXPECT_EQ(nullptr, x86_match_cpu(empty));
	EXPECT_EQ(2UL, x86_match_cpu(by_feature)->driver_data);
}

/* ---- the MADT walk ---- */

struct madt_builder {
	std::vector<u8> bytes;
	madt_builder()
	{
		bytes.resize(sizeof(struct acpi_table_madt));
		__builtin_memcpy(bytes.data(), "APIC", 4);
	}
	madt_builder &entry(std::vector<u8> e)
	{
		bytes.insert(bytes.end(), e.begin(), e.end());
		return *this;
	}
	std::vector<u8> done(long length_adjust = 0, bool fix_checksum = true)
	{
		auto h = (struct acpi_table_header *)bytes.data();
		h->length = (u32)(bytes.size() + length_adjust);
		h->checksum = 0;
		if (fix_checksum)
			h->checksum = (u8)(0x100 - acpi_checksum(bytes.data(), bytes.size()));
		return bytes;
	}
};

std::vector<u8> lapic(u8 id, bool enabled) { return {0, 8, id, id, (u8)enabled, 0, 0, 0}; }
std::vector<u8> ioapic(u8 id) { return {1, 12, id, 0, 0, 0, 0xc0, 0xfe, 0, 0, 0, 0}; }
std::vector<u8> override_(u8 irq, u8 gsi) { return {2, 10, 0, irq, gsi, 0, 0, 0, 0, 0}; }

int seen_types[16];
int count_entry(union acpi_subtable_headers *h, const unsigned long end)
{
	seen_types[h->common.type]++;
	return 0;
}

int walk(std::vector<u8> t, unsigned long mapped, unsigned int max = 0)
{
	__builtin_memset(seen_types, 0, sizeof(seen_types));
	/* Exactly the mapped bytes, so the sanitizer sees any read beyond them. */
	std::vector<u8> copy(t.begin(), t.begin() + std::min<size_t>(mapped, t.size()));
	copy.shrink_to_fit();
	u8 *buf = new u8[copy.size()];
	__builtin_memcpy(buf, copy.data(), copy.size());
	struct acpi_subtable_proc proc[] = {{ACPI_MADT_TYPE_LOCAL_APIC, count_entry, 0},
					    {ACPI_MADT_TYPE_IO_APIC, count_entry, 0},
					    {ACPI_MADT_TYPE_INTERRUPT_OVERRIDE, count_entry, 0}};
	int n = acpi_parse_entries_array(ACPI_SIG_MADT, sizeof(struct acpi_table_madt), (struct acpi_table_header *)buf,
					 copy.size(), proc, 3, max);
	delete[] buf;
	return n;
}

TEST(MadtWalk, WellFormedAndMalformedTables)
{
	auto good = madt_builder().entry(lapic(0, true)).entry(lapic(1, false)).entry(ioapic(0)).entry(override_(0, 2)).done();
	EXPECT_EQ(0, acpi_checksum(good.data(), good.size()));
	EXPECT_EQ(4, walk(good, good.size()));
	EXPECT_EQ(2, seen_types[0]);
	EXPECT_EQ(1, seen_types[1]);
	EXPECT_EQ(2, walk(good, good.size(), 2)); /* stops after the maximum */

	struct row {
		const char *name;
		std::vector<u8> table;
		unsigned long mapped;
		const char *message;
	} rows[] = {
		{"zero-length entry", madt_builder().entry(lapic(0, true)).entry({0, 0, 0, 0}).done(), 0,
		 "[APIC:0x00] Invalid zero length"},
		{"entry past the end", madt_builder().entry(lapic(0, true)).entry({1, 12, 0, 0}).done(), 0,
		 "reaches past the table's end"},
		{"entry shorter than its type", madt_builder().entry({1, 6, 0, 0, 0, 0}).done(), 0, "is too short"},
		{"length beyond the mapping", good, good.size() - 4, "does not fit"},
		{"length below the header", madt_builder().done(-8), 0, "does not fit"},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		vemro_host_reset_reports();
		EXPECT_EQ(-EINVAL, walk(r.table, r.mapped ? r.mapped : r.table.size()));
		EXPECT_NE(std::string::npos, std::string(vemro_host_log()).find(r.message)) << vemro_host_log();
	}
	/* A trailing fragment shorter than an entry header is not read. */
	auto tail = madt_builder().entry(lapic(0, true)).entry({9}).done();
	EXPECT_EQ(1, walk(tail, tail.size()));
	/* A bad checksum shows in the sum. */
	auto bad = madt_builder().entry(lapic(0, true)).done(0, false);
	EXPECT_NE(0, acpi_checksum(bad.data(), bad.size()));
}

} // namespace
