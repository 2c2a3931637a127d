/*
 * Code patching in the running image: alternatives chosen by CPU features,
 * the record rules of apply_alternatives on scratch bytes, text_poke
 * through the patching address space and the breakpoint protocol.
 */
#include <vtest.h>
#include <vemro/kernel.h>
#include <vemro/mutex.h>
#include <vemro/string.h>
#include <asm/alternative.h>
#include <asm/cpufeature.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/text-patching.h>

/* Code with known bytes: "mov $1, %eax; ret", one copy straddling a page boundary. */
extern "C" int tp_fn(void);
extern "C" int tp_fn_cross(void);
extern "C" int tp_call_target(void);
asm(".pushsection .text\n"
    ".globl tp_fn\n"
    ".type tp_fn, @function\n"
    "tp_fn:\n\t"
    "movl $1, %eax\n\t"
    "ret\n"
    ".globl tp_call_target\n"
    ".type tp_call_target, @function\n"
    "tp_call_target:\n\t"
    "movl $42, %eax\n\t"
    "ret\n"
    ".p2align 12\n\t"
    ".skip 4093, 0xcc\n"
    ".globl tp_fn_cross\n"
    ".type tp_fn_cross, @function\n"
    "tp_fn_cross:\n\t"
    "movl $1, %eax\n\t"
    "ret\n"
    ".popsection\n");

namespace {

bool cpuid_has_xsave(void)
{
	return (cpuid_ecx(1) >> 26) & 1;
}

/* The replacement is the same size as the default. */
noinline int alt_same_size(void)
{
	int v;

	asm volatile(ALTERNATIVE("movl $1, %0", "movl $2, %0", X86_FEATURE_XSAVE) : "=r"(v));
	return v;
}

/* The replacement is longer: the default is padded. */
noinline int alt_padded(void)
{
	int v = 7;

	asm volatile(ALTERNATIVE("", "movl $3, %0", X86_FEATURE_XSAVE) : "+r"(v));
	return v;
}

/* A call moved out of the replacement section still reaches its target. */
noinline int alt_call(void)
{
	int v;

	asm volatile(ALTERNATIVE("movl $5, %%eax", "call tp_call_target", X86_FEATURE_FPU)
		     : "=a"(v)
		     :
		     : "rcx", "rdx", "rsi", "rdi", "r8", "r9", "r10", "r11", "memory", "cc");
	return v;
}

} // namespace

VTEST(text_patching, alternatives_take_effect)
{
	bool xsave = cpuid_has_xsave();

	VEXPECT_EQ(alternatives_patched, 1);
	VEXPECT_EQ(boot_cpu_has(X86_FEATURE_XSAVE), xsave);
	VEXPECT_EQ(alt_same_size(), xsave ? 2 : 1);
	VEXPECT_EQ(alt_padded(), xsave ? 3 : 7);
	VEXPECT_EQ(alt_call(), 42);
}

namespace {

/* Nothing sets word 2 on this system; word 0 bit 0 (an FPU) every CPU here has. */
constexpr u16 feat_absent = 2 * 32 + 0;
constexpr u16 feat_present = X86_FEATURE_FPU;

struct alt_fixture {
	u8 site[32];
	u8 repl[16];
	struct alt_instr rec[2];
};

void set_rec(struct alt_fixture *f, int i, int site_off, int instrlen, int repl_off, int repllen,
	     int padlen, u16 feature)
{
	struct alt_instr *a = &f->rec[i];

	a->instr_offset = (s32)((unsigned long)&f->site[site_off] - (unsigned long)&a->instr_offset);
	a->repl_offset = (s32)((unsigned long)&f->repl[repl_off] - (unsigned long)&a->repl_offset);
	a->cpuid = feature;
	a->instrlen = (u8)instrlen;
	a->replacementlen = (u8)repllen;
	a->padlen = (u8)padlen;
}

/* A rel32 jump or call into buf, for an instruction that will stand at site. */
void put_rel32_for(u8 *buf, unsigned long site, u8 opcode, unsigned long target)
{
	s32 d = (s32)(target - (site + 5));

	buf[0] = opcode;
	memcpy(buf + 1, &d, 4);
}

void put_rel32(u8 *at, u8 opcode, unsigned long target)
{
	put_rel32_for(at, (unsigned long)at, opcode, target);
}

unsigned long rel32_target(const u8 *at)
{
	s32 d;

	memcpy(&d, at + 1, 4);
	return (unsigned long)at + 5 + d;
}

} // namespace

VTEST(text_patching, alternative_records)
{
	/* In the image, within a 32-bit displacement of the kernel text (task stacks are not). */
	static struct alt_fixture f;
	const u8 *nop3 = ideal_nops[3], *nop5 = ideal_nops[5];

	/* A call keeps its absolute target. */
	memset(&f, 0xcc, sizeof(f));
	put_rel32(f.repl, 0xe8, (unsigned long)&tp_call_target);
	set_rec(&f, 0, 0, 5, 0, 5, 0, feat_present);
	apply_alternatives(f.rec, f.rec + 1);
	VEXPECT_EQ(f.site[0], 0xe8);
	VEXPECT_EQ(rel32_target(f.site), (unsigned long)&tp_call_target);

	/* A jump that reaches from the site in a byte becomes EB disp8 and a 3-byte NOP. */
	memset(&f, 0xcc, sizeof(f));
	put_rel32(f.repl, 0xe9, (unsigned long)&f.site[20]);
	set_rec(&f, 0, 0, 5, 0, 5, 0, feat_present);
	apply_alternatives(f.rec, f.rec + 1);
	VEXPECT_EQ(f.site[0], 0xeb);
	VEXPECT_EQ(f.site[1], 18);
	VEXPECT_EQ(memcmp(&f.site[2], nop3, 3), 0);

	/* Farther targets, forward and backward, keep the rel32 form. */
	static const long far_targets[] = {4096, -4096, 130, -126};
	for (long delta : far_targets) {
		memset(&f, 0xcc, sizeof(f));
		put_rel32(f.repl, 0xe9, (unsigned long)&f.site[0] + delta);
		set_rec(&f, 0, 0, 5, 0, 5, 0, feat_present);
		apply_alternatives(f.rec, f.rec + 1);
		bool short_form = delta - 2 >= -128 && delta - 2 <= 127;
		VEXPECT_EQ(f.site[0], short_form ? 0xeb : 0xe9) << delta;
		if (short_form) {
			VEXPECT_EQ((s8)f.site[1] + 2, delta) << delta;
		} else {
			VEXPECT_EQ(rel32_target(f.site), (unsigned long)&f.site[0] + delta) << delta;
		}
	}

	/* A short jump inside a 5-byte replacement moves with it, unchanged. */
	memset(&f, 0xcc, sizeof(f));
	f.repl[0] = 0xeb, f.repl[1] = 0x01, f.repl[2] = 0x90, f.repl[3] = 0x90, f.repl[4] = 0x90;
	set_rec(&f, 0, 0, 5, 0, 5, 0, feat_present);
	apply_alternatives(f.rec, f.rec + 1);
	VEXPECT_EQ(memcmp(f.site, f.repl, 5), 0);

	/* An empty replacement with the feature present: the site is all NOPs. */
	memset(&f, 0xcc, sizeof(f));
	set_rec(&f, 0, 0, 5, 0, 0, 0, feat_present);
	apply_alternatives(f.rec, f.rec + 1);
	VEXPECT_EQ(memcmp(f.site, nop5, 5), 0);

	/* Absent feature: a site that is all single-byte 0x90 padding becomes ideal NOPs... */
	memset(&f, 0xcc, sizeof(f));
	memset(f.site, 0x90, 5);
	set_rec(&f, 0, 0, 5, 0, 5, 5, feat_absent);
	apply_alternatives(f.rec, f.rec + 1);
	VEXPECT_EQ(memcmp(f.site, nop5, 5), 0);
	VEXPECT_EQ(f.site[5], 0xcc);

	/* ...padding of one byte, or a site that is not all 0x90, stays as it is. */
	memset(&f, 0xcc, sizeof(f));
	f.site[0] = 0x90;
	set_rec(&f, 0, 0, 1, 0, 2, 1, feat_absent);
	apply_alternatives(f.rec, f.rec + 1);
	VEXPECT_EQ(f.site[0], 0x90);
	memset(&f, 0xcc, sizeof(f));
	f.site[0] = 0x31, f.site[1] = 0xc0; /* xor %eax, %eax */
	memset(&f.site[2], 0x90, 3);
	set_rec(&f, 0, 0, 5, 0, 5, 3, feat_absent);
	apply_alternatives(f.rec, f.rec + 1);
	VEXPECT_EQ(f.site[0], 0x31);
	VEXPECT_EQ(f.site[2], 0x90);
	VEXPECT_EQ(f.site[4], 0x90);

	/* Two records for one site: the later one wins. */
	memset(&f, 0xcc, sizeof(f));
	f.repl[0] = 0xb8, f.repl[1] = 1, f.repl[2] = f.repl[3] = f.repl[4] = 0;
	f.repl[5] = 0xb8, f.repl[6] = 2, f.repl[7] = f.repl[8] = f.repl[9] = 0;
	set_rec(&f, 0, 0, 5, 0, 5, 0, feat_present);
	set_rec(&f, 1, 0, 5, 5, 5, 0, feat_present);
	apply_alternatives(f.rec, f.rec + 2);
	VEXPECT_EQ(f.site[1], 2);
}

VTEST(text_patching, nop_tables)
{
	u8 buf[13];

	/* 13 bytes: an 8-byte NOP then a 5-byte one. */
	add_nops(buf, sizeof(buf));
	VEXPECT_EQ(memcmp(buf, ideal_nops[8], 8), 0);
	VEXPECT_EQ(memcmp(buf + 8, ideal_nops[5], 5), 0);
	/* qemu64 (AMD family 15) takes the prefix NOPs; later families the long ones. */
	if (boot_cpu_data.x86_vendor == X86_VENDOR_AMD) {
		VEXPECT_EQ(ideal_nops[3][0], boot_cpu_data.x86 <= 0xf ? 0x66 : 0x0f);
	}
}

namespace {

void poke_imm(int (*fn)(void), u32 value)
{
	mutex_guard guard(&text_mutex);
	text_poke((u8 *)fn + 1, &value, 4);
}

} // namespace

VTEST(text_patching, text_poke_live_code)
{
	VASSERT_TRUE(poking_mm != nullptr);
	VEXPECT_LT(poking_addr, 0x800000000000UL);

	VEXPECT_EQ(tp_fn(), 1);
	poke_imm(tp_fn, 2);
	VEXPECT_EQ(tp_fn(), 2);
	poke_imm(tp_fn, 1);
	VEXPECT_EQ(tp_fn(), 1);

	/* The immediate straddles a page boundary: both pages are mapped for the write. */
	/* Hidden from the compiler, which takes function addresses to be aligned. */
	unsigned long cross = (unsigned long)tp_fn_cross;
	asm("" : "+r"(cross));
	VASSERT_EQ((cross + 3) & 0xfff, 0UL);
	VEXPECT_EQ(tp_fn_cross(), 1);
	poke_imm(tp_fn_cross, 0x01020304);
	VEXPECT_EQ(tp_fn_cross(), 0x01020304);
	poke_imm(tp_fn_cross, 1);
	VEXPECT_EQ(tp_fn_cross(), 1);
}

VTEST(text_patching, poke_loc_decoding)
{
	struct text_poke_loc tp;
	u8 call[5];

	put_rel32_for(call, (unsigned long)tp_fn, 0xe8, (unsigned long)&tp_call_target);
	text_poke_loc_init(&tp, (void *)tp_fn, call, 5, nullptr);
	VEXPECT_EQ(tp.opcode, 0xe8);
	VEXPECT_EQ((unsigned long)tp_fn + 5 + tp.rel32, (unsigned long)&tp_call_target);

	/* The two NOPs are emulated as jumps to the next instruction. */
	text_poke_loc_init(&tp, (void *)tp_fn, ideal_nops[NOP_ATOMIC5], 5, nullptr);
	VEXPECT_EQ(tp.opcode, 0xe9);
	VEXPECT_EQ(tp.rel32, 0);
	text_poke_loc_init(&tp, (void *)tp_fn, ideal_nops[2], 2, nullptr);
	VEXPECT_EQ(tp.opcode, 0xeb);
	VEXPECT_EQ(tp.rel32, 0);

	const u8 int3 = 0xcc;
	text_poke_loc_init(&tp, (void *)tp_fn, &int3, 1, nullptr);
	VEXPECT_EQ(tp.opcode, 0xcc);
}

VTEST(text_patching, text_poke_bp_replaces_code)
{
	u8 jmp[5];

	/* tp_fn becomes a jump to tp_call_target and back. */
	u8 saved[5];
	memcpy(saved, (void *)tp_fn, 5);
	put_rel32_for(jmp, (unsigned long)tp_fn, 0xe9, (unsigned long)&tp_call_target);
	{
		mutex_guard guard(&text_mutex);
		text_poke_bp((void *)tp_fn, jmp, 5, nullptr);
	}
	VEXPECT_EQ(tp_fn(), 42);

	/* The old bytes are no instruction the protocol emulates: a plain write puts them back. */
	{
		mutex_guard guard(&text_mutex);
		text_poke((void *)tp_fn, saved, 5);
	}
	VEXPECT_EQ(tp_fn(), 1);

	/* Outside a batch no breakpoint is the patcher's. */
	struct pt_regs regs = {};
	regs.ip = (unsigned long)tp_fn + 1;
	VEXPECT_EQ(poke_int3_handler(&regs), 0);
}
