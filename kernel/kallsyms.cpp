/*
 * Symbol texts for code addresses. The image carries no symbol table yet,
 * so every address is one that no symbol contains and prints as itself.
 */
#include <vemro/kallsyms.h>
#include <vemro/kernel.h>

/*
 * @symbol_offset is 0 for plain addresses and -1 for return addresses,
 * whose call lies just before them.
 */
static int symbol_text(char *buffer, unsigned long address, int symbol_offset, bool add_offset)
{
	/* No symbol to look up @address + @symbol_offset in: the address as given. */
	return sprintf(buffer, "0x%lx", address);
}

int sprint_symbol(char *buffer, unsigned long address)
{
	return symbol_text(buffer, address, 0, true);
}

int sprint_symbol_no_offset(char *buffer, unsigned long address)
{
	return symbol_text(buffer, address, 0, false);
}

int sprint_backtrace(char *buffer, unsigned long address)
{
	return symbol_text(buffer, address, -1, true);
}
