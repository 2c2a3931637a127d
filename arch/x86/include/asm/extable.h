/*
 * The exception table: for each kernel instruction that may fault, where to
 * continue and which handler decides how. Entries are 12 bytes of offsets
 * relative to their own fields, so the table needs no relocation.
 */
#pragma once

#ifdef __ASSEMBLER__
#define _ASM_EXTABLE_HANDLE(from, to, handler) \
	.pushsection "__ex_table", "a";        \
	.balign 4;                             \
	.long (from) - .;                      \
	.long (to) - .;                        \
	.long (handler) - .;                   \
	.popsection
#define _ASM_EXTABLE(from, to) _ASM_EXTABLE_HANDLE(from, to, ex_handler_default)
#else
#include <vemro/types.h>

#define _ASM_EXTABLE_HANDLE(from, to, handler)      \
	" .pushsection \"__ex_table\",\"a\"\n"      \
	" .balign 4\n"                              \
	" .long (" #from ") - .\n"                  \
	" .long (" #to ") - .\n"                    \
	" .long (" #handler ") - .\n"               \
	" .popsection\n"
#define _ASM_EXTABLE(from, to) _ASM_EXTABLE_HANDLE(from, to, ex_handler_default)
#define _ASM_EXTABLE_FAULT(from, to) _ASM_EXTABLE_HANDLE(from, to, ex_handler_fault)

struct pt_regs;

struct exception_table_entry {
	int insn, fixup, handler;
};
static_assert(sizeof(struct exception_table_entry) == 12, "extable entry layout");

typedef bool (*ex_handler_t)(const struct exception_table_entry *, struct pt_regs *, int,
			     unsigned long, unsigned long);

static inline unsigned long ex_insn_addr(const struct exception_table_entry *x)
{
	return (unsigned long)&x->insn + x->insn;
}
static inline unsigned long ex_fixup_addr(const struct exception_table_entry *x)
{
	return (unsigned long)&x->fixup + x->fixup;
}
static inline ex_handler_t ex_fixup_handler(const struct exception_table_entry *x)
{
	return (ex_handler_t)((unsigned long)&x->handler + x->handler);
}

__BEGIN_DECLS
extern struct exception_table_entry __start___ex_table[], __stop___ex_table[];
extern int main_extable_sort_needed;

int fixup_exception(struct pt_regs *regs, int trapnr, unsigned long error_code, unsigned long fault_addr);
bool ex_has_fault_handler(unsigned long ip);
void early_fixup_exception(struct pt_regs *regs, int trapnr);
const struct exception_table_entry *search_exception_tables(unsigned long addr);
const struct exception_table_entry *search_extable(const struct exception_table_entry *base,
						   size_t num, unsigned long value);
void sort_extable(struct exception_table_entry *start, struct exception_table_entry *finish);
void sort_main_extable(void);

bool ex_handler_default(const struct exception_table_entry *e, struct pt_regs *regs, int trapnr,
			unsigned long error_code, unsigned long fault_addr);
bool ex_handler_fault(const struct exception_table_entry *e, struct pt_regs *regs, int trapnr,
		      unsigned long error_code, unsigned long fault_addr);
bool ex_handler_uaccess(const struct exception_table_entry *e, struct pt_regs *regs, int trapnr,
			unsigned long error_code, unsigned long fault_addr);
bool ex_handler_ext(const struct exception_table_entry *e, struct pt_regs *regs, int trapnr,
		    unsigned long error_code, unsigned long fault_addr);
bool ex_handler_rdmsr_unsafe(const struct exception_table_entry *e, struct pt_regs *regs, int trapnr,
			     unsigned long error_code, unsigned long fault_addr);
bool ex_handler_wrmsr_unsafe(const struct exception_table_entry *e, struct pt_regs *regs, int trapnr,
			     unsigned long error_code, unsigned long fault_addr);
bool ex_handler_clear_fs(const struct exception_table_entry *e, struct pt_regs *regs, int trapnr,
			 unsigned long error_code, unsigned long fault_addr);
__END_DECLS
#endif
