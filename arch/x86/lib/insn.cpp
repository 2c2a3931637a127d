/*
 * The instruction decoder. Every read is checked against end_kaddr first,
 * so a truncated or hostile buffer only leaves parts unexamined.
 */
#include <asm/insn.h>
#include <vemro/string.h>

static const insn_byte_t xen_prefix[] = {XEN_EMULATE_PREFIX};
static const insn_byte_t zyn_prefix[] = {ZYN_EMULATE_PREFIX};

static inline bool insn_avail(const struct insn *insn, int n)
{
	return insn->end_kaddr - insn->next_byte >= n;
}

/* Little-endian, sign-extended from n bytes (1, 2 or 4); the caller checked room. */
static insn_value_t insn_take(struct insn *insn, int n)
{
	u32 v = 0;

	for (int i = 0; i < n; i++)
		v |= (u32)insn->next_byte[i] << (8 * i);
	insn->next_byte += n;
	if (n == 1)
		return (s8)v;
	if (n == 2)
		return (s16)v;
	return (s32)v;
}

static u32 insn_take_unsigned(struct insn *insn, int n)
{
	u32 v = 0;

	for (int i = 0; i < n; i++)
		v |= (u32)insn->next_byte[i] << (8 * i);
	insn->next_byte += n;
	return v;
}

static inline insn_byte_t insn_peek(const struct insn *insn, int off)
{
	return insn->next_byte[off];
}

void insn_init(struct insn *insn, const void *kaddr, int buf_len, int x86_64)
{
	memset(insn, 0, sizeof(*insn));
	if (buf_len < 0)
		buf_len = 0;
	if (buf_len > MAX_INSN_SIZE)
		buf_len = MAX_INSN_SIZE;
	insn->kaddr = (const insn_byte_t *)kaddr;
	insn->end_kaddr = insn->kaddr + buf_len;
	insn->next_byte = insn->kaddr;
	insn->x86_64 = x86_64 ? 1 : 0;
	insn->opnd_bytes = 4;
	insn->addr_bytes = x86_64 ? 8 : 4;
}

static bool insn_match_prefix(const struct insn *insn, const insn_byte_t *marker, int len)
{
	if (!insn_avail(insn, len))
		return false;
	return memcmp(insn->next_byte, marker, len) == 0;
}

static void insn_get_emulate_prefix(struct insn *insn)
{
	if (insn_match_prefix(insn, xen_prefix, sizeof(xen_prefix)) ||
	    insn_match_prefix(insn, zyn_prefix, sizeof(zyn_prefix))) {
		insn->emulate_prefix_size = sizeof(xen_prefix);
		insn->next_byte += sizeof(xen_prefix);
	}
}

void insn_get_prefixes(struct insn *insn)
{
	struct insn_field *prefixes = &insn->prefixes;
	insn_byte_t b, lb = 0;
	insn_attr_t attr;
	int nb = 0;

	if (prefixes->got)
		return;

	insn_get_emulate_prefix(insn);

	for (;;) {
		if (!insn_avail(insn, 1))
			return;
		b = insn_peek(insn, 0);
		attr = inat_get_opcode_attribute(b);
		if (!inat_is_legacy_prefix(attr))
			break;
		int i;
		for (i = 0; i < nb; i++)
			if (prefixes->bytes[i] == b)
				break;
		if (i == nb) {
			/* A fifth distinct prefix is decoded as the opcode. */
			if (nb == 4)
				break;
			prefixes->bytes[nb++] = b;
			if (inat_is_address_size_prefix(attr))
				insn->addr_bytes ^= insn->x86_64 ? 12 : 6;
			else if (inat_is_operand_size_prefix(attr))
				insn->opnd_bytes ^= 6;
		}
		prefixes->nbytes++;
		insn->next_byte++;
		lb = b;
	}

	/* bytes[3] holds the last prefix; whatever sat there takes the last one's old slot. */
	if (lb && lb != prefixes->bytes[3]) {
		insn_byte_t other = prefixes->bytes[3];

		if (other)
			for (int i = 0; i < 3; i++)
				if (prefixes->bytes[i] == lb)
					prefixes->bytes[i] = other;
		prefixes->bytes[3] = lb;
	}

	if (insn->x86_64) {
		if (!insn_avail(insn, 1))
			return;
		b = insn_peek(insn, 0);
		if (inat_is_rex_prefix(inat_get_opcode_attribute(b))) {
			insn->rex_prefix.value = b;
			insn->rex_prefix.nbytes = 1;
			insn->next_byte++;
			if (X86_REX_W(b))
				insn->opnd_bytes = 8;
		}
	}
	insn->rex_prefix.got = 1;

	if (!insn_avail(insn, 1))
		return;
	b = insn_peek(insn, 0);
	attr = inat_get_opcode_attribute(b);
	if (inat_is_vex_prefix(attr)) {
		if (!insn_avail(insn, 2))
			return;
		insn_byte_t b2 = insn_peek(insn, 1);

		/* Outside 64-bit mode these bytes are LES, LDS or BOUND unless mod is 3. */
		if (!insn->x86_64 && X86_MODRM_MOD(b2) != 3)
			goto vex_end;
		if (inat_is_evex_prefix(attr)) {
			if (!insn_avail(insn, 4))
				return;
			for (int i = 0; i < 4; i++)
				insn->vex_prefix.bytes[i] = insn_peek(insn, i);
			insn->vex_prefix.nbytes = 4;
			insn->next_byte += 4;
			if (insn->x86_64 && X86_VEX_W(insn->vex_prefix.bytes[2]))
				insn->opnd_bytes = 8;
		} else if (inat_is_vex3_prefix(attr)) {
			if (!insn_avail(insn, 3))
				return;
			for (int i = 0; i < 3; i++)
				insn->vex_prefix.bytes[i] = insn_peek(insn, i);
			insn->vex_prefix.nbytes = 3;
			insn->next_byte += 3;
			if (insn->x86_64 && X86_VEX_W(insn->vex_prefix.bytes[2]))
				insn->opnd_bytes = 8;
		} else {
			/* VEX2: make a third byte so that W, vvvv, L and pp always sit in bytes[2]. */
			insn->vex_prefix.bytes[0] = b;
			insn->vex_prefix.bytes[1] = b2;
			insn->vex_prefix.bytes[2] = b2 & 0x7f;
			insn->vex_prefix.nbytes = 2;
			insn->next_byte += 2;
		}
	}
vex_end:
	insn->vex_prefix.got = 1;
	prefixes->got = 1;
}

void insn_get_opcode(struct insn *insn)
{
	struct insn_field *opcode = &insn->opcode;
	insn_byte_t op;

	if (opcode->got)
		return;
	if (!insn->prefixes.got) {
		insn_get_prefixes(insn);
		if (!insn->prefixes.got)
			return;
	}
	if (!insn_avail(insn, 1))
		return;
	op = insn_peek(insn, 0);
	insn->next_byte++;
	opcode->bytes[0] = op;
	opcode->nbytes = 1;

	if (insn_is_avx(insn)) {
		insn_attr_t attr = inat_get_avx_attribute(op, insn_vex_m_bits(insn), insn_vex_p_bits(insn));

		if ((inat_must_evex(attr) && !insn_is_evex(insn)) ||
		    (!inat_accept_vex(attr) && !inat_is_group(attr)))
			attr = 0;
		insn->attr = attr;
		opcode->got = 1;
		return;
	}

	insn->attr = inat_get_opcode_attribute(op);
	while (inat_is_escape(insn->attr)) {
		if (!insn_avail(insn, 1))
			return;
		op = insn_peek(insn, 0);
		insn->next_byte++;
		opcode->bytes[opcode->nbytes++] = op;
		insn->attr = inat_get_escape_attribute(op, insn_last_prefix_id(insn), insn->attr);
	}
	if (inat_must_vex(insn->attr))
		insn->attr = 0;
	opcode->got = 1;
}

void insn_get_modrm(struct insn *insn)
{
	struct insn_field *modrm = &insn->modrm;

	if (modrm->got)
		return;
	if (!insn->opcode.got) {
		insn_get_opcode(insn);
		if (!insn->opcode.got)
			return;
	}
	if (inat_has_modrm(insn->attr)) {
		if (!insn_avail(insn, 1))
			return;
		insn_byte_t mod = insn_peek(insn, 0);

		insn->next_byte++;
		modrm->value = mod;
		modrm->nbytes = 1;
		if (inat_is_group(insn->attr)) {
			insn->attr = inat_get_group_attribute(mod, insn_last_prefix_id(insn), insn->attr);
			if (insn_is_avx(insn) && !inat_accept_vex(insn->attr))
				insn->attr = 0;
		}
	}
	if (insn->x86_64 && inat_is_force64(insn->attr))
		insn->opnd_bytes = 8;
	modrm->got = 1;
}

int insn_rip_relative(struct insn *insn)
{
	struct insn_field *modrm = &insn->modrm;

	if (!insn->x86_64)
		return 0;
	if (!modrm->got)
		insn_get_modrm(insn);
	return modrm->nbytes && (modrm->bytes[0] & 0xc7) == 0x05;
}

void insn_get_sib(struct insn *insn)
{
	if (insn->sib.got)
		return;
	if (!insn->modrm.got) {
		insn_get_modrm(insn);
		if (!insn->modrm.got)
			return;
	}
	if (insn->modrm.nbytes) {
		insn_byte_t modrm = insn->modrm.bytes[0];

		if (insn->addr_bytes != 2 && X86_MODRM_MOD(modrm) != 3 && X86_MODRM_RM(modrm) == 4) {
			if (!insn_avail(insn, 1))
				return;
			insn->sib.value = insn_peek(insn, 0);
			insn->sib.nbytes = 1;
			insn->next_byte++;
		}
	}
	insn->sib.got = 1;
}

static void insn_field_take(struct insn *insn, struct insn_field *f, int n)
{
	f->value = insn_take(insn, n);
	f->nbytes = n;
}

void insn_get_displacement(struct insn *insn)
{
	int n = 0;

	if (insn->displacement.got)
		return;
	if (!insn->sib.got) {
		insn_get_sib(insn);
		if (!insn->sib.got)
			return;
	}
	if (insn->modrm.nbytes) {
		insn_byte_t modrm = insn->modrm.bytes[0];
		int mod = X86_MODRM_MOD(modrm), rm = X86_MODRM_RM(modrm);

		if (mod == 1)
			n = 1;
		else if (mod == 3)
			n = 0;
		else if (insn->addr_bytes == 2)
			n = (mod == 2 || (mod == 0 && rm == 6)) ? 2 : 0;
		else if (mod == 2 || (mod == 0 && rm == 5) ||
			 (mod == 0 && insn->sib.nbytes && X86_SIB_BASE(insn->sib.bytes[0]) == 5))
			n = 4;
	}
	if (n) {
		if (!insn_avail(insn, n))
			return;
		insn_field_take(insn, &insn->displacement, n);
	}
	insn->displacement.got = 1;
}

/* Memory offset sized by the address size; false when the bytes are not there. */
static bool insn_get_moffset(struct insn *insn)
{
	switch (insn->addr_bytes) {
	case 2:
	case 4:
		if (!insn_avail(insn, insn->addr_bytes))
			return false;
		insn_field_take(insn, &insn->moffset1, insn->addr_bytes);
		break;
	case 8:
		if (!insn_avail(insn, 8))
			return false;
		insn_field_take(insn, &insn->moffset1, 4);
		insn_field_take(insn, &insn->moffset2, 4);
		break;
	default:
		return false;
	}
	insn->moffset1.got = insn->moffset2.got = 1;
	return true;
}

/* Bytes of the first immediate by its size code and the operand size; 0 for none, -1 for none possible. */
static int insn_immediate_bytes(const struct insn *insn)
{
	switch (inat_immediate_size(insn->attr)) {
	case 0:
		return 0;
	case INAT_IMM_BYTE:
		return 1;
	case INAT_IMM_WORD:
		return 2;
	case INAT_IMM_DWORD:
		return 4;
	case INAT_IMM_QWORD:
		return 8;
	case INAT_IMM_PTR:
		/* offset:segment; there is no 16:64 pointer. */
		if (insn->opnd_bytes == 2 || insn->opnd_bytes == 4)
			return insn->opnd_bytes + 2;
		return -1;
	case INAT_IMM_VWORD32:
		return insn->opnd_bytes == 2 ? 2 : 4;
	case INAT_IMM_VWORD:
		return insn->opnd_bytes;
	default:
		return -1;
	}
}

void insn_get_immediate(struct insn *insn)
{
	int n, total;

	if (insn->immediate.got)
		return;
	if (!insn->displacement.got) {
		insn_get_displacement(insn);
		if (!insn->displacement.got)
			return;
	}

	if (inat_has_moffset(insn->attr)) {
		insn_get_moffset(insn);
		return;
	}

	n = insn_immediate_bytes(insn);
	if (n < 0)
		return;
	total = n + (inat_has_second_immediate(insn->attr) ? 1 : 0);
	/* All or nothing, so a short buffer never leaves half an immediate consumed. */
	if (!insn_avail(insn, total))
		return;

	if (inat_immediate_size(insn->attr) == INAT_IMM_PTR) {
		insn_field_take(insn, &insn->immediate1, n - 2);
		insn->immediate2.value = (insn_value_t)insn_take_unsigned(insn, 2);
		insn->immediate2.nbytes = 2;
	} else if (n == 8) {
		insn_field_take(insn, &insn->immediate1, 4);
		insn_field_take(insn, &insn->immediate2, 4);
	} else if (n) {
		insn_field_take(insn, &insn->immediate, n);
	}
	if (inat_has_second_immediate(insn->attr))
		insn_field_take(insn, &insn->immediate2, 1);
	insn->immediate1.got = insn->immediate2.got = 1;
}

void insn_get_length(struct insn *insn)
{
	if (insn->length)
		return;
	if (!insn->immediate.got)
		insn_get_immediate(insn);
	insn->length = (u8)(insn->next_byte - insn->kaddr);
}
