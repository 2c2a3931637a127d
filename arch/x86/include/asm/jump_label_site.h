/*
 * The x86 jump site: a 5-byte no-op or a 5-byte jump, and its table entry
 * in __jump_table (site, target and key, each relative to the field). The
 * sites need only the key's address, so headers below <vemro/jump_label.h>
 * can place them.
 */
#pragma once

#include <vemro/types.h>

struct static_key;

#define JUMP_LABEL_NOP_SIZE 5
/* What the build writes for every site that starts as a no-op. */
#define STATIC_KEY_INIT_NOP 0x0f, 0x1f, 0x44, 0x00, 0x00

#define JUMP_TABLE_ENTRY                                 \
	".pushsection __jump_table, \"aw\"\n\t"          \
	".balign 8\n\t"                                  \
	".long 1b - ., %l[l_yes] - .\n\t"                \
	".quad %c0 + %c1 - .\n\t"                        \
	".popsection\n\t"

static __always_inline bool arch_static_branch(struct static_key *key, bool branch)
{
	asm goto("1:\n\t"
		 ".byte 0x0f, 0x1f, 0x44, 0x00, 0x00\n\t" JUMP_TABLE_ENTRY
		 :
		 : "i"(key), "i"(branch)
		 :
		 : l_yes);
	return false;
l_yes:
	return true;
}

static __always_inline bool arch_static_branch_jump(struct static_key *key, bool branch)
{
	/* Always the rel32 form, so the site is 5 bytes whatever the distance. */
	asm goto("1:\n\t"
		 ".byte 0xe9\n\t"
		 ".long %l[l_yes] - 2f\n\t"
		 "2:\n\t" JUMP_TABLE_ENTRY
		 :
		 : "i"(key), "i"(branch)
		 :
		 : l_yes);
	return false;
l_yes:
	return true;
}
