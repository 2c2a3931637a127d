/*
 * Writing the running kernel's code: start-up copies, writes through a
 * private address space, and the breakpoint protocol for code other CPUs
 * may be executing.
 */
#pragma once

#include <vemro/compiler.h>
#include <vemro/types.h>

struct pt_regs;
struct mutex;
struct mm_struct;

#define POKE_MAX_OPCODE_SIZE 5
#define INT3_INSN_OPCODE 0xcc
#define CALL_INSN_OPCODE 0xe8
#define JMP32_INSN_OPCODE 0xe9
#define JMP8_INSN_OPCODE 0xeb

/* One instruction of a breakpoint batch; entries go in ascending address order. */
struct text_poke_loc {
	void *addr;
	int len;
	s32 rel32;
	u8 opcode;
	u8 text[POKE_MAX_OPCODE_SIZE];
};

/* Ideal NOPs of 1 to 8 bytes by index; index 9 is a single 5-byte instruction. */
#define ASM_NOP_MAX 8
#define NOP_ATOMIC5 (ASM_NOP_MAX + 1)

__BEGIN_DECLS
/* Serialises all run-time writers of text. */
extern struct mutex text_mutex;
extern const unsigned char *const *ideal_nops;
extern struct mm_struct *poking_mm;
extern unsigned long poking_addr;

/* Chooses the NOP table for the boot CPU; right after its early identification. */
void arch_init_ideal_nops(void);
/* Fills len bytes with the longest ideal NOPs. */
void add_nops(void *insns, unsigned int len);

/* Text no other CPU can be running: start-up, or code not yet live. */
void text_poke_early(void *addr, const void *opcode, size_t len);
/*
 * Live text through the patching address space; the caller holds
 * text_mutex and makes sure no CPU runs the bytes (or uses text_poke_bp).
 * Returns addr.
 */
void *text_poke(void *addr, const void *opcode, size_t len);
/* The same without the lock rule, for a debugger stub. */
void *text_poke_kgdb(void *addr, const void *opcode, size_t len);
void text_poke_loc_init(struct text_poke_loc *tp, void *addr, const void *opcode, size_t len,
			const void *emulate);
/* Caller holds text_mutex; may sleep (it waits for every CPU). */
void text_poke_bp_batch(struct text_poke_loc *tp, unsigned int nr_entries);
void text_poke_bp(void *addr, const void *opcode, size_t len, const void *emulate);

/* Start-up: the patching address space, before any run-time patching. */
void poking_init(void);

/*
 * Called first by the breakpoint trap: 1 when the trap was a patch site's
 * temporary breakpoint and has been emulated, 0 otherwise.
 */
int poke_int3_handler(struct pt_regs *regs);
__END_DECLS
