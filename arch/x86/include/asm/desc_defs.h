/* Hardware formats of descriptor-table entries. */
#pragma once

#include <vemro/types.h>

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

#define GATE_INTERRUPT 0xE
#define GATE_TRAP      0xF
#define GATE_CALL      0xC
#define GATE_TASK      0x5
