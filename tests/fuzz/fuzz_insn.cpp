/*
 * The instruction decoder on arbitrary bytes, in both modes: it reads only
 * inside the buffer it is given (the copy sits at the very end of its heap
 * block, so AddressSanitizer catches one byte more), and what it reports
 * fits what it consumed.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include "fuzz_check.h"
#include "host_names.h"
#include <vemro/string.h>
#include <asm/insn.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size == 0)
		return 0;
	int x86_64 = data[0] & 1;
	size_t len = size - 1;
	if (len > 32)
		len = 32;
	uint8_t *buf = (uint8_t *)malloc(len ? len : 1);
	memcpy(buf, data + 1, len);

	struct insn insn;
	insn_init(&insn, buf, (int)len, x86_64);
	insn_get_length(&insn);
	CHECK(insn.next_byte >= insn.kaddr && insn.next_byte <= insn.end_kaddr);
	CHECK(insn.length <= MAX_INSN_SIZE && insn.length <= len);
	CHECK(insn.length == insn.next_byte - insn.kaddr);
	CHECK(insn.opnd_bytes == 2 || insn.opnd_bytes == 4 || insn.opnd_bytes == 8);
	CHECK(insn.addr_bytes == 2 || insn.addr_bytes == 4 || insn.addr_bytes == 8);
	if (insn_complete(&insn)) {
		/* The parts add up to the whole. */
		int parts = insn.emulate_prefix_size + insn.prefixes.nbytes + insn.rex_prefix.nbytes +
			    insn.vex_prefix.nbytes + insn.opcode.nbytes + insn.modrm.nbytes +
			    insn.sib.nbytes + insn.displacement.nbytes + insn.immediate1.nbytes +
			    insn.immediate2.nbytes;
		CHECK(parts == insn.length);
	}

	/* The lazy steps, taken one at a time, end where the whole decode does. */
	struct insn step;
	insn_init(&step, buf, (int)len, x86_64);
	insn_get_prefixes(&step);
	insn_get_opcode(&step);
	insn_get_modrm(&step);
	insn_get_sib(&step);
	insn_get_displacement(&step);
	insn_get_immediate(&step);
	insn_get_length(&step);
	CHECK(step.length == insn.length);
	CHECK(insn_rip_relative(&step) == insn_rip_relative(&insn));
	free(buf);
	return 0;
}
