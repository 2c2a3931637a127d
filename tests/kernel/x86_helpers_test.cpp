/* Small processor helpers: CPUID signatures, digit counts, device-memory copies. */
#include <vtest.h>
#include <vemro/kernel.h>
#include <vemro/string.h>
#include <asm/cpu.h>
#include <asm/io.h>
#include <asm/processor.h>

VTEST(x86_helpers, cpuid_signatures)
{
	const struct {
		unsigned int sig, family, model, stepping;
	} cases[] = {
		{0x000906EA, 6, 0x9E, 10},   /* family 6: the extended model counts */
		{0x00A20F10, 0x19, 0x21, 0}, /* family 15: the extended family too */
		{0x00000F41, 0xF, 4, 1},     /* family 15 with no extension */
		{0x000F0521, 5, 2, 1},       /* below 6: the extended model is ignored */
		{0x0FFF0FFF, 0xF + 0xFF, 0xFF, 0xF},
	};
	for (const auto &c : cases) {
		VEXPECT_EQ(c.family, x86_family(c.sig)) << c.sig;
		VEXPECT_EQ(c.model, x86_model(c.sig)) << c.sig;
		VEXPECT_EQ(c.stepping, x86_stepping(c.sig)) << c.sig;
	}
	/* The emulator's CPUs report family 15 (qemu64) or the host-like one (max). */
	VEXPECT_GE(x86_family(cpuid_eax(1)), 5U);
}

VTEST(x86_helpers, digit_counts)
{
	const struct {
		int v, digits;
	} cases[] = {
		{0, 1}, {9, 1}, {10, 2}, {-5, 2}, {-10, 3}, {99, 2}, {100, 3},
		{999999999, 9}, {1000000000, 10}, {2000000000, 10}, {2147483647, 10},
		{-2147483647, 11}, {-2147483647 - 1, 11},
	};
	for (const auto &c : cases)
		VEXPECT_EQ(c.digits, num_digits(c.v)) << c.v;
}

VTEST(x86_helpers, device_memory_copies)
{
	static u8 dev[64], mem[64], want[64];

	for (unsigned int off = 0; off < 8; off++) {
		for (size_t n = 0; n <= 19; n++) {
			for (int i = 0; i < 64; i++) {
				dev[i] = (u8)(i * 7 + 1);
				mem[i] = 0xee;
			}
			memcpy(want, mem, sizeof(want));
			memcpy(want + 3, dev + off, n);
			memcpy_fromio(mem + 3, dev + off, n);
			VEXPECT_EQ(0, memcmp(want, mem, sizeof(mem))) << off << "/" << n;

			memcpy(want, dev, sizeof(want));
			memcpy(want + off, mem + 1, n);
			memcpy_toio(dev + off, mem + 1, n);
			VEXPECT_EQ(0, memcmp(want, dev, sizeof(dev))) << off << "/" << n;
		}
	}
	memset_io(dev + 5, 0xa5, 9);
	VEXPECT_EQ(0xa5, dev[5]);
	VEXPECT_EQ(0xa5, dev[13]);
	VEXPECT_NE(0xa5, dev[14]);

	static u32 words[6] = {}, src[6] = {1, 2, 3, 4, 5, 6};
	__iowrite32_copy(words + 1, src, 4);
	VEXPECT_EQ(0U, words[0]);
	VEXPECT_EQ(4U, words[4]);
	VEXPECT_EQ(0U, words[5]);
}
