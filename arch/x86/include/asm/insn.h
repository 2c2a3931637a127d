/*
 * The instruction decoder: splits one x86 instruction in a byte buffer into
 * its parts and finds its length. Lazy: each insn_get_* step runs the steps
 * it needs first, and a step that runs out of buffer leaves its part
 * unexamined (insn_complete() then says so). Reads only inside the buffer
 * it is given; takes no locks and allocates nothing, so any context may call
 * it.
 */
#pragma once

#include <vemro/types.h>
#include <asm/inat.h>

#define MAX_INSN_SIZE 15

struct insn_field {
	union {
		insn_value_t value;
		insn_byte_t bytes[4];
	};
	/* Non-zero once examined, even when the part is absent. */
	u8 got;
	u8 nbytes;
};

struct insn {
	struct insn_field prefixes; /* distinct legacy prefixes; bytes[3] is the last one met */
	struct insn_field rex_prefix;
	struct insn_field vex_prefix; /* VEX2 gets a synthesised bytes[2] */
	struct insn_field opcode;
	struct insn_field modrm;
	struct insn_field sib;
	struct insn_field displacement;
	union {
		struct insn_field immediate;
		struct insn_field moffset1;
		struct insn_field immediate1;
	};
	union {
		struct insn_field moffset2;
		struct insn_field immediate2;
	};

	int emulate_prefix_size;
	insn_attr_t attr;
	u8 opnd_bytes;
	u8 addr_bytes;
	u8 length;
	u8 x86_64;

	const insn_byte_t *kaddr;
	const insn_byte_t *end_kaddr;
	const insn_byte_t *next_byte;
};

#define X86_MODRM_MOD(modrm) (((modrm) & 0xc0) >> 6)
#define X86_MODRM_REG(modrm) (((modrm) & 0x38) >> 3)
#define X86_MODRM_RM(modrm)  ((modrm) & 0x07)

#define X86_SIB_SCALE(sib) (((sib) & 0xc0) >> 6)
#define X86_SIB_INDEX(sib) (((sib) & 0x38) >> 3)
#define X86_SIB_BASE(sib)  ((sib) & 0x07)

#define X86_REX_W(rex) ((rex) & 8)

/* Fields of the VEX/EVEX payload, as stored in vex_prefix. */
#define X86_VEX_W(vex)     ((vex) & 0x80)
#define X86_VEX_P(vex)     ((vex) & 0x03)
#define X86_VEX3_M(vex)    ((vex) & 0x1f)
#define X86_EVEX_M(vex)    ((vex) & 0x03)
#define X86_VEX_M_MAX      0x1f

/* Hypervisor emulation markers: UD2 followed by three letters. */
#define XEN_EMULATE_PREFIX 0x0f, 0x0b, 0x78, 0x65, 0x6e
#define ZYN_EMULATE_PREFIX 0x0f, 0x0b, 0x7a, 0x79, 0x6e

__BEGIN_DECLS
void insn_init(struct insn *insn, const void *kaddr, int buf_len, int x86_64);
void insn_get_prefixes(struct insn *insn);
void insn_get_opcode(struct insn *insn);
void insn_get_modrm(struct insn *insn);
void insn_get_sib(struct insn *insn);
void insn_get_displacement(struct insn *insn);
void insn_get_immediate(struct insn *insn);
void insn_get_length(struct insn *insn);
int insn_rip_relative(struct insn *insn);
__END_DECLS

/* This system's kernel code is 64-bit. */
static inline void kernel_insn_init(struct insn *insn, const void *kaddr, int buf_len)
{
	insn_init(insn, kaddr, buf_len, 1);
}

static inline int insn_is_avx(struct insn *insn)
{
	if (!insn->prefixes.got)
		insn_get_prefixes(insn);
	return insn->vex_prefix.value != 0;
}

static inline int insn_is_evex(struct insn *insn)
{
	if (!insn->prefixes.got)
		insn_get_prefixes(insn);
	return insn->vex_prefix.nbytes == 4;
}

static inline int insn_has_emulate_prefix(struct insn *insn)
{
	return !!insn->emulate_prefix_size;
}

/* Decoding reached the end without running out of buffer. */
static inline int insn_complete(struct insn *insn)
{
	return insn->prefixes.got && insn->modrm.got && insn->sib.got && insn->displacement.got &&
	       insn->immediate.got;
}

static inline insn_byte_t insn_vex_m_bits(struct insn *insn)
{
	if (insn->vex_prefix.nbytes == 2)
		return 1; /* VEX2 implies the 0x0F map */
	if (insn->vex_prefix.nbytes == 3)
		return X86_VEX3_M(insn->vex_prefix.bytes[1]);
	return X86_EVEX_M(insn->vex_prefix.bytes[1]);
}

static inline insn_byte_t insn_vex_p_bits(struct insn *insn)
{
	if (insn->vex_prefix.nbytes == 2)
		return X86_VEX_P(insn->vex_prefix.bytes[1]);
	return X86_VEX_P(insn->vex_prefix.bytes[2]);
}

/* The prefix that selects a SIMD variant: VEX.pp, or the last legacy prefix. */
static inline int insn_last_prefix_id(struct insn *insn)
{
	if (insn_is_avx(insn))
		return insn_vex_p_bits(insn);
	if (insn->prefixes.bytes[3])
		return inat_get_last_prefix_id(insn->prefixes.bytes[3]);
	return 0;
}
