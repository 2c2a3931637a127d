/*
 * The unwinder's record format, shared by the image's tables, the
 * modules' tables and the build tool that writes them (scripts/orc.py).
 */
#pragma once

#ifndef __ASSEMBLER__
#include <vemro/types.h>
#endif

/* Base registers: of the caller's stack pointer (sp_reg) and of the saved frame pointer (bp_reg). */
#define ORC_REG_UNDEFINED   0
#define ORC_REG_PREV_SP     1	/* bp_reg only: relative to the caller's stack pointer */
#define ORC_REG_DX          2
#define ORC_REG_DI          3
#define ORC_REG_BP          4
#define ORC_REG_SP          5
#define ORC_REG_R10         6
#define ORC_REG_R13         7
#define ORC_REG_BP_INDIRECT 8
#define ORC_REG_SP_INDIRECT 9
#define ORC_REG_MAX         15

#define ORC_TYPE_CALL         0	/* the return address is just below the caller's stack pointer */
#define ORC_TYPE_REGS         1	/* a whole pt_regs at the computed address */
#define ORC_TYPE_REGS_PARTIAL 2	/* only the five words the processor pushes */

#ifndef __ASSEMBLER__
struct orc_entry {
	s16 sp_offset;
	s16 bp_offset;
	unsigned sp_reg : 4;
	unsigned bp_reg : 4;
	unsigned type : 2;
	unsigned end : 1;
	unsigned unused : 5;
} __attribute__((packed));
static_assert(sizeof(struct orc_entry) == 6, "an unwind record is 6 bytes");
#endif
