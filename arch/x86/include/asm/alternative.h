/*
 * Alternatives: an instruction sequence the build marks as default, with a
 * replacement that start-up patches in when the boot CPU has a feature.
 * The default is padded with 0x90 to the replacement's length.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>

#ifndef __ASSEMBLER__

/* One patch site, 13 bytes in .altinstructions; offsets are relative to their own field. */
struct alt_instr {
	s32 instr_offset;
	s32 repl_offset;
	u16 cpuid;
	u8 instrlen;
	u8 replacementlen;
	u8 padlen;
} __attribute__((packed));
static_assert(sizeof(struct alt_instr) == 13, "alternative record layout");

/*
 * The default at 661, padding to 663 when the replacement (6641..6651) is
 * longer; gas compares to -1 for true, hence the negation.
 */
#define ALT_PAD_LEN "(-(((6651f - 6641f) - (662b - 661b)) > 0) * ((6651f - 6641f) - (662b - 661b)))"

#define ALTERNATIVE(oldinstr, newinstr, feature)                                   \
	"661:\n\t" oldinstr "\n662:\n\t"                                           \
	".skip " ALT_PAD_LEN ", 0x90\n"                                            \
	"663:\n\t"                                                                 \
	".pushsection .altinstructions, \"a\"\n\t"                                 \
	".long 661b - .\n\t"                                                       \
	".long 6641f - .\n\t"                                                      \
	".word " __stringify(feature) "\n\t"                                       \
	".byte 663b - 661b\n\t"                                                    \
	".byte 6651f - 6641f\n\t"                                                  \
	".byte 663b - 662b\n\t"                                                    \
	".popsection\n\t"                                                          \
	".pushsection .altinstr_replacement, \"ax\"\n"                             \
	"6641:\n\t" newinstr "\n6651:\n\t"                                         \
	".popsection\n"

/* Inputs and outputs as for a plain asm statement. */
#define alternative(oldinstr, newinstr, feature) \
	asm volatile(ALTERNATIVE(oldinstr, newinstr, feature) : : : "memory")
#define alternative_io(oldinstr, newinstr, feature, output, input...) \
	asm volatile(ALTERNATIVE(oldinstr, newinstr, feature) : output : input)

__BEGIN_DECLS
extern struct alt_instr __alt_instructions[], __alt_instructions_end[];
/* 1 once start-up patching is done. */
extern int alternatives_patched;

/* Start-up, boot CPU only: patch the image's alternatives. */
void alternative_instructions(void);
/* Patch the records in [start, end) into text no CPU is running yet. */
void apply_alternatives(struct alt_instr *start, struct alt_instr *end);
__END_DECLS

#endif /* __ASSEMBLER__ */
