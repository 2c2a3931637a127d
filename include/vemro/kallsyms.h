/*
 * The image's symbol table: address to name and name to address. The
 * table is read-only data built into the image, so every lookup here is
 * lock-free and safe in any context, NMI and oops included.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>

#define KSYM_NAME_LEN   128
#define MODULE_NAME_LEN 56
/* Longest text: name, "+0x" offset, "/0x" size, " [" module "]" and the NUL. */
#define KSYM_SYMBOL_LEN (KSYM_NAME_LEN + 3 + 16 + 3 + 16 + 2 + MODULE_NAME_LEN + 1 + 1)

struct module;

__BEGIN_DECLS
/*
 * The symbol containing @addr: its name copied into @namebuf
 * (KSYM_NAME_LEN bytes) and returned, its size and @addr's offset in it,
 * and in *@modname the module holding it (null for the image). Null when
 * no symbol contains @addr; @size, @offset and @modname may be null.
 */
const char *kallsyms_lookup(unsigned long addr, unsigned long *size, unsigned long *offset,
			    char **modname, char *namebuf);
/* 1 when a symbol contains @addr, with its size and the offset in it; else 0. */
int kallsyms_lookup_size_offset(unsigned long addr, unsigned long *size, unsigned long *offset);
/* The address of the first symbol named exactly @name, or 0. Slow: expands every entry. */
unsigned long kallsyms_lookup_name(const char *name);
/* 0 with the name of the symbol containing @addr in @symname (KSYM_NAME_LEN bytes), or -ERANGE. */
int lookup_symbol_name(unsigned long addr, char *symname);
/* As lookup_symbol_name(), with the size, offset and module name (empty for the image). */
int lookup_symbol_attrs(unsigned long addr, unsigned long *size, unsigned long *offset, char *modname,
			char *name);
/*
 * Calls @fn for every symbol in table order with its name, module (null
 * for the image) and address; returns the first non-zero result, or 0.
 */
int kallsyms_on_each_symbol(int (*fn)(void *data, const char *name, struct module *mod, unsigned long addr),
			    void *data);

/*
 * The symbol containing @address as "name+0xoff/0xsize", with " [module]"
 * for module code, or "0x" and the address in hex when no symbol contains
 * it. @buffer holds KSYM_SYMBOL_LEN bytes. Returns the length written.
 */
int sprint_symbol(char *buffer, unsigned long address);
/* As sprint_symbol(), without the offset and size. */
int sprint_symbol_no_offset(char *buffer, unsigned long address);
/*
 * For return addresses: the symbol is looked up one byte earlier, so a
 * call that ends its function is named for it; the offset printed is the
 * return address's own.
 */
int sprint_backtrace(char *buffer, unsigned long address);
__END_DECLS
