/* Symbol lookup: the text printed for a code address. */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>

#define KSYM_NAME_LEN   128
#define MODULE_NAME_LEN 56
/* Longest text: name, "+0x" offset, "/0x" size, " [" module "]" and the NUL. */
#define KSYM_SYMBOL_LEN (KSYM_NAME_LEN + 3 + 16 + 3 + 16 + 2 + MODULE_NAME_LEN + 1 + 1)

__BEGIN_DECLS
/*
 * The symbol containing @address as "name+0xoff/0xsize", with " [module]"
 * for module code, or "0x" and the address in hex when no symbol contains
 * it. @buffer holds KSYM_SYMBOL_LEN bytes. Returns the length written.
 */
int sprint_symbol(char *buffer, unsigned long address);
/* As sprint_symbol(), without the offset and size. */
int sprint_symbol_no_offset(char *buffer, unsigned long address);
/* For return addresses: looks up @address - 1 and reports the offset plus 1. */
int sprint_backtrace(char *buffer, unsigned long address);
__END_DECLS
