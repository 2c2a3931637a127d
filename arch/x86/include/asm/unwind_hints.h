/*
 * Unwind records for assembly code, which has no call-frame information
 * of its own: each hint gives the record in force from its address on,
 * until the next hint or the next compiled function. The build tool
 * (scripts/orc.py) reads them from the ".unwind_hints" section, which is
 * not loaded.
 */
#pragma once

#include <asm/orc_types.h>

#ifdef __ASSEMBLER__
/* Layout: u64 address, s16 stack-pointer offset, u8 base register, u8 type | end << 2, 4 bytes pad. */
.macro UNWIND_HINT sp_reg:req sp_offset=0 type:req end=0
.Lunwind_hint_\@:
	.pushsection .unwind_hints, "", @progbits
	.quad	.Lunwind_hint_\@
	.short	\sp_offset
	.byte	\sp_reg
	.byte	\type | (\end << 2)
	.long	0
	.popsection
.endm

/* The outermost frame: a walk that gets here is complete. */
.macro UNWIND_HINT_EMPTY
	UNWIND_HINT sp_reg=ORC_REG_UNDEFINED type=ORC_TYPE_CALL end=1
.endm

/* A pt_regs at the stack pointer plus @base. */
.macro UNWIND_HINT_REGS base=0
	UNWIND_HINT sp_reg=ORC_REG_SP sp_offset=\base type=ORC_TYPE_REGS
.endm

/* The processor's five-word interrupt frame at the stack pointer plus @base. */
.macro UNWIND_HINT_IRET_REGS base=0
	UNWIND_HINT sp_reg=ORC_REG_SP sp_offset=\base type=ORC_TYPE_REGS_PARTIAL
.endm

/* An ordinary function entry: the return address at the stack pointer. */
.macro UNWIND_HINT_FUNC sp_offset=8
	UNWIND_HINT sp_reg=ORC_REG_SP sp_offset=\sp_offset type=ORC_TYPE_CALL
.endm
#endif
