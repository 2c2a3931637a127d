/* Hardware formats of descriptor-table entries; the constants serve assembly too. */
#pragma once

#define GATE_INTERRUPT 0xE
#define GATE_TRAP      0xF
#define GATE_CALL      0xC
#define GATE_TASK      0x5

#define DESC_TSS 0x9
#define DESC_LDT 0x2

#ifndef __ASSEMBLER__
#include <vemro/types.h>

/* An 8-byte code or data segment descriptor. */
struct desc_struct {
	u16 limit0;
	u16 base0;
	u16 base1 : 8, type : 4, s : 1, dpl : 2, p : 1;
	u16 limit1 : 4, avl : 1, l : 1, d : 1, g : 1, base2 : 8;
} __packed;
static_assert(sizeof(struct desc_struct) == 8, "desc_struct layout");

/* flags: bits 0-7 the access byte, bits 12-15 the AVL/L/D/G nibble. */
#define GDT_ENTRY_INIT(flags, base, limit)                                         \
	{                                                                          \
		.limit0 = (u16)(limit), .base0 = (u16)(base),                      \
		.base1 = (u16)(((base) >> 16) & 0xff), .type = (u16)((flags) & 0xf), \
		.s = (u16)(((flags) >> 4) & 1), .dpl = (u16)(((flags) >> 5) & 3),   \
		.p = (u16)(((flags) >> 7) & 1), .limit1 = (u16)(((limit) >> 16) & 0xf), \
		.avl = (u16)(((flags) >> 12) & 1), .l = (u16)(((flags) >> 13) & 1), \
		.d = (u16)(((flags) >> 14) & 1), .g = (u16)(((flags) >> 15) & 1),   \
		.base2 = (u16)(((base) >> 24) & 0xff),                             \
	}

/* The 16-byte system descriptor of a TSS or an LDT. */
struct ldttss_desc {
	u16 limit0;
	u16 base0;
	u16 base1 : 8, type : 5, dpl : 2, p : 1;
	u16 limit1 : 4, zero0 : 3, g : 1, base2 : 8;
	u32 base3;
	u32 zero1;
} __packed;
static_assert(sizeof(struct ldttss_desc) == 16, "ldttss_desc layout");
typedef struct ldttss_desc tss_desc;

struct idt_bits {
	u16 ist : 3, zero : 5, type : 5, dpl : 2, p : 1;
} __packed;

struct gate_struct {
	u16 offset_low;
	u16 segment;
	struct idt_bits bits;
	u16 offset_middle;
	u32 offset_high;
	u32 reserved;
} __packed;
static_assert(sizeof(struct gate_struct) == 16, "gate_struct layout");

typedef struct gate_struct gate_desc;

struct desc_ptr {
	unsigned short size;
	unsigned long address;
} __packed;
#endif
