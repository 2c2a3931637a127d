/* The instruction decoder on hand-picked encodings: prefixes, sizes, VEX, truncation. */
#include <vtest.h>
#include <asm/insn.h>
#include <vemro/string.h>

namespace {

struct insn_case {
	const char *what;
	u8 bytes[20];
	int len;      /* bytes of the buffer handed over */
	int x86_64;
	int length;   /* expected decoded length */
	bool complete;
	int opnd_bytes;
	int addr_bytes;
};

const insn_case cases[] = {
	{"repeated 66", {0x66, 0x66, 0x66, 0x90}, 4, 1, 4, true, 2, 8},
	{"rex.w mov imm64", {0x48, 0xb8, 1, 2, 3, 4, 5, 6, 7, 8}, 10, 1, 10, true, 8, 8},
	{"67 with sib", {0x67, 0x8b, 0x04, 0x24}, 4, 1, 4, true, 4, 4},
	{"rip-relative", {0x8b, 0x05, 1, 2, 3, 4}, 6, 1, 6, true, 4, 8},
	{"vzeroupper", {0xc5, 0xf8, 0x77}, 3, 1, 3, true, 4, 8},
	{"les in 32-bit code", {0xc4, 0x01}, 2, 0, 2, true, 4, 4},
	{"vex3 in 32-bit code", {0xc4, 0xe2, 0x79, 0x18, 0xc1}, 5, 0, 5, true, 4, 4},
	{"20-byte buffer", {0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90,
			    0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90}, 20, 1, 1, true, 4, 8},
	{"call cut short", {0xe8, 0x00, 0x00}, 3, 1, 1, false, 8, 8},
	{"marker then cpuid", {0x0f, 0x0b, 0x78, 0x65, 0x6e, 0x0f, 0xa2}, 7, 1, 7, true, 4, 8},
	{"other marker", {0x0f, 0x0b, 0x7a, 0x79, 0x6e, 0x0f, 0xa2}, 7, 1, 7, true, 4, 8},
	{"marker cut short", {0x0f, 0x0b, 0x78, 0x65}, 4, 1, 2, true, 4, 8},
	{"enter: word and byte", {0xc8, 0x10, 0x00, 0x01}, 4, 1, 4, true, 4, 8},
	{"moffs 64", {0x48, 0xa1, 1, 2, 3, 4, 5, 6, 7, 8}, 10, 1, 10, true, 8, 8},
	{"moffs 32 via 67", {0x67, 0xa1, 1, 2, 3, 4}, 6, 1, 6, true, 4, 4},
	{"moffs 16 in 32-bit code", {0x67, 0xa1, 1, 2}, 4, 0, 4, true, 4, 2},
	{"16-bit disp16 form", {0x67, 0x8b, 0x06, 0x34, 0x12}, 5, 0, 5, true, 4, 2},
	{"sib base 5 disp32", {0x8b, 0x04, 0x25, 1, 2, 3, 4}, 7, 1, 7, true, 4, 8},
	{"disp8 and imm8", {0x83, 0x44, 0x24, 0x08, 0x01}, 5, 1, 5, true, 4, 8},
	{"test imm32 in group", {0xf7, 0xc0, 1, 2, 3, 4}, 6, 1, 6, true, 4, 8},
	{"not: no immediate", {0xf7, 0xd0}, 2, 1, 2, true, 4, 8},
	{"push forced 64", {0xff, 0x35, 1, 2, 3, 4}, 6, 1, 6, true, 8, 8},
	{"jcc rel32", {0x0f, 0x84, 1, 2, 3, 4}, 6, 1, 6, true, 8, 8},
	{"66 imm16", {0x66, 0x05, 0x34, 0x12}, 4, 1, 4, true, 2, 8},
	{"0f3a with imm8", {0x66, 0x0f, 0x3a, 0x0f, 0xc1, 0x08}, 6, 1, 6, true, 2, 8},
	{"far jmp 16:32 in 32-bit code", {0xea, 1, 2, 3, 4, 0x10, 0x00}, 7, 0, 7, true, 4, 4},
	{"far jmp cut short", {0xea, 1, 2, 3, 4, 0x10}, 6, 0, 1, false, 4, 4},
	{"vex-only opcode without vex", {0x0f, 0x38, 0xf2, 0xc1}, 4, 1, 3, true, 4, 8},
	{"non-vex opcode under vex", {0xc5, 0xf8, 0xa2}, 3, 1, 3, true, 4, 8},
	{"evex-only form under vex", {0xc5, 0xfb, 0x6f, 0xc1}, 4, 1, 3, true, 4, 8},
	{"empty buffer", {}, 0, 1, 0, false, 4, 8},
	{"prefix only", {0x66}, 1, 1, 1, false, 2, 8},
	{"negative length", {0x90}, -5, 1, 0, false, 4, 8},
};

VTEST(insn, lengths_and_sizes)
{
	for (const insn_case &c : cases) {
		struct insn insn;

		insn_init(&insn, c.bytes, c.len, c.x86_64);
		insn_get_length(&insn);
		VEXPECT_EQ((int)insn.length, c.length) << c.what;
		VEXPECT_EQ((bool)insn_complete(&insn), c.complete) << c.what;
		VEXPECT_EQ((int)insn.opnd_bytes, c.opnd_bytes) << c.what;
		VEXPECT_EQ((int)insn.addr_bytes, c.addr_bytes) << c.what;
	}
}

struct prefix_case {
	const char *what;
	u8 bytes[8];
	int len;
	u8 stored[4];
	int count;
	int last_id;
	u8 opcode;
};

const prefix_case prefix_cases[] = {
	/* One stored byte repeats into the last slot. */
	{"66 66 66 90", {0x66, 0x66, 0x66, 0x90}, 4, {0x66, 0, 0, 0x66}, 3, 1, 0x90},
	{"f3 66 0f 10", {0xf3, 0x66, 0x0f, 0x10, 0xc1}, 5, {0xf3, 0x66, 0, 0x66}, 2, 1, 0x0f},
	/* The repeated F3 is last; 3E, which sat in the last slot, takes F3's old one. */
	{"f0 f3 2e 3e f3", {0xf0, 0xf3, 0x2e, 0x3e, 0xf3, 0x90}, 6, {0xf0, 0x3e, 0x2e, 0xf3}, 5, 2, 0x90},
	/* A fifth distinct prefix is the opcode. */
	{"five prefixes", {0xf0, 0xf3, 0x2e, 0x3e, 0x26, 0x90}, 6, {0xf0, 0xf3, 0x2e, 0x3e}, 4, 0, 0x26},
};

VTEST(insn, legacy_prefixes)
{
	for (const prefix_case &c : prefix_cases) {
		struct insn insn;

		insn_init(&insn, c.bytes, c.len, 1);
		insn_get_opcode(&insn);
		for (int i = 0; i < 4; i++)
			VEXPECT_EQ(insn.prefixes.bytes[i], c.stored[i]) << c.what << " slot " << i;
		VEXPECT_EQ((int)insn.prefixes.nbytes, c.count) << c.what;
		VEXPECT_EQ(insn_last_prefix_id(&insn), c.last_id) << c.what;
		VEXPECT_EQ(insn.opcode.bytes[0], c.opcode) << c.what;
	}
}

VTEST(insn, variant_and_vex_fields)
{
	struct insn insn;
	/* F3 66 0F 10: the 0x66 form (movupd), which has a ModRM byte. */
	const u8 movupd[] = {0xf3, 0x66, 0x0f, 0x10, 0xc1};

	insn_init(&insn, movupd, sizeof(movupd), 1);
	insn_get_length(&insn);
	VEXPECT_EQ((int)insn.length, 5);
	VEXPECT_EQ(insn.attr, inat_get_escape_attribute(0x10, 1, INAT_MAKE_ESCAPE(INAT_ESC_0F)));
	VEXPECT_EQ((int)insn.modrm.nbytes, 1);

	const u8 vzu[] = {0xc5, 0xf8, 0x77};
	insn_init(&insn, vzu, sizeof(vzu), 1);
	insn_get_length(&insn);
	VEXPECT_TRUE(insn_is_avx(&insn));
	VEXPECT_FALSE(insn_is_evex(&insn));
	VEXPECT_EQ(insn.vex_prefix.bytes[2], 0x78);
	VEXPECT_EQ((int)insn_vex_m_bits(&insn), 1);
	VEXPECT_EQ((int)insn.opcode.nbytes, 1);

	/* VEX3 with W in 64-bit mode: 64-bit operands. */
	const u8 shlx[] = {0xc4, 0xe2, 0xf9, 0xf7, 0xc1};
	insn_init(&insn, shlx, sizeof(shlx), 1);
	insn_get_length(&insn);
	VEXPECT_EQ((int)insn.length, 5);
	VEXPECT_EQ((int)insn.opnd_bytes, 8);
	VEXPECT_EQ((int)insn_vex_m_bits(&insn), 2);
	VEXPECT_EQ((int)insn_vex_p_bits(&insn), 1);
}

VTEST(insn, field_values)
{
	struct insn insn;
	const u8 mov[] = {0x48, 0xb8, 0xf0, 0xde, 0xbc, 0x9a, 0x78, 0x56, 0x34, 0x12};

	insn_init(&insn, mov, sizeof(mov), 1);
	insn_get_length(&insn);
	VEXPECT_EQ((u32)insn.immediate1.value, 0x9abcdef0u);
	VEXPECT_EQ((u32)insn.immediate2.value, 0x12345678u);
	VEXPECT_EQ((int)insn.rex_prefix.nbytes, 1);

	/* Displacements and immediates are sign-extended; a far pointer's segment is not. */
	const u8 neg[] = {0x83, 0x44, 0x24, 0xf8, 0xff};
	insn_init(&insn, neg, sizeof(neg), 1);
	insn_get_length(&insn);
	VEXPECT_EQ(insn.displacement.value, -8);
	VEXPECT_EQ(insn.immediate.value, -1);

	const u8 far[] = {0xea, 0x78, 0x56, 0x34, 0x12, 0xf0, 0xff};
	insn_init(&insn, far, sizeof(far), 0);
	insn_get_length(&insn);
	VEXPECT_EQ((u32)insn.immediate1.value, 0x12345678u);
	VEXPECT_EQ(insn.immediate2.value, 0xfff0);

	const u8 rip[] = {0x8b, 0x05, 1, 2, 3, 4};
	insn_init(&insn, rip, sizeof(rip), 1);
	VEXPECT_EQ(insn_rip_relative(&insn), 1);
	insn_init(&insn, rip, sizeof(rip), 0);
	VEXPECT_EQ(insn_rip_relative(&insn), 0);

	const u8 marker[] = {0x0f, 0x0b, 0x78, 0x65, 0x6e, 0x0f, 0xa2};
	insn_init(&insn, marker, sizeof(marker), 1);
	insn_get_length(&insn);
	VEXPECT_EQ(insn.emulate_prefix_size, 5);
	VEXPECT_TRUE(insn_has_emulate_prefix(&insn));
	VEXPECT_EQ(insn.opcode.bytes[0], 0x0f);
	VEXPECT_EQ(insn.opcode.bytes[1], 0xa2);
}

/* Every step is lazy and stops at the end of a short buffer without reading past it. */
VTEST(insn, steps_stop_at_the_end)
{
	const u8 full[] = {0x48, 0x81, 0x84, 0x88, 1, 2, 3, 4, 5, 6, 7, 8};

	for (int n = 0; n <= (int)sizeof(full); n++) {
		struct insn insn;

		insn_init(&insn, full, n, 1);
		insn_get_length(&insn);
		VEXPECT_LE((int)insn.length, n) << "buffer " << n;
		VEXPECT_EQ((bool)insn_complete(&insn), n == (int)sizeof(full)) << "buffer " << n;
		VEXPECT_TRUE(insn.next_byte <= insn.end_kaddr) << "buffer " << n;
	}
}

} // namespace
