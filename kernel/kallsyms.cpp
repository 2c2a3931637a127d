/*
 * Lookups in the image's symbol table, which scripts/kallsyms.py builds
 * at link time. Entries are sorted by address; each is a length byte and
 * that many codes of a 256-token dictionary, and expands to the type
 * letter followed by the name. Every 256th entry's offset is kept in the
 * markers, so reaching an entry costs at most 255 length-byte skips.
 *
 * Only addresses inside the image are looked up here: no module, program
 * or trampoline provider exists to ask about the others.
 */
#include <vemro/kallsyms.h>
#include <vemro/kernel.h>
#include <vemro/string.h>
#include <vemro/errno.h>
#include <asm/sections.h>

extern "C" {
extern const u64 kallsyms_relative_base;
extern const u32 kallsyms_num_syms;
extern const int kallsyms_offsets[];
extern const u8 kallsyms_names[];
extern const u32 kallsyms_markers[];
extern const u8 kallsyms_token_table[];
extern const u16 kallsyms_token_index[];
}

/* Non-negative entries are absolute values (the per-CPU offsets); negative ones count down from the base. */
static unsigned long kallsyms_sym_address(unsigned int idx)
{
	long e = kallsyms_offsets[idx];

	if (e >= 0)
		return (unsigned long)e;
	return (unsigned long)(kallsyms_relative_base - 1 - e);
}

/*
 * Expands the entry at @off into @result (@maxlen bytes, the type letter
 * dropped), truncating to what fits; returns the next entry's offset.
 */
static unsigned int kallsyms_expand_symbol(unsigned int off, char *result, size_t maxlen)
{
	const u8 *data = &kallsyms_names[off];
	unsigned int len = *data++;
	bool skipped_first = false;

	off += len + 1;
	while (len--) {
		for (const char *tptr = (const char *)&kallsyms_token_table[kallsyms_token_index[*data]]; *tptr;
		     tptr++) {
			if (!skipped_first) {
				skipped_first = true;
				continue;
			}
			if (maxlen <= 1)
				goto tail;
			*result++ = *tptr;
			maxlen--;
		}
		data++;
	}
tail:
	if (maxlen)
		*result = '\0';
	return off;
}

static unsigned int get_symbol_offset(unsigned long pos)
{
	const u8 *name = &kallsyms_names[kallsyms_markers[pos >> 8]];

	for (unsigned long i = 0; i < (pos & 0xff); i++)
		name += *name + 1;
	return (unsigned int)(name - kallsyms_names);
}

static bool is_ksym_addr(unsigned long addr)
{
	return addr >= (unsigned long)_stext && addr <= (unsigned long)_end;
}

static bool is_kernel_inittext(unsigned long addr)
{
	return addr >= (unsigned long)_sinittext && addr <= (unsigned long)_einittext;
}

/*
 * The last symbol at or below @addr (the first of its aliases), its size
 * up to the next higher symbol, and the offset of @addr in it. -1 when
 * the table has nothing at or below @addr.
 */
static long get_symbol_pos(unsigned long addr, unsigned long *symbolsize, unsigned long *offset)
{
	unsigned long low = 0, high = kallsyms_num_syms, symbol_start, symbol_end = 0;

	if (!high || kallsyms_sym_address(0) > addr)
		return -1;
	while (high - low > 1) {
		unsigned long mid = low + (high - low) / 2;

		if (kallsyms_sym_address(mid) <= addr)
			low = mid;
		else
			high = mid;
	}
	while (low && kallsyms_sym_address(low - 1) == kallsyms_sym_address(low))
		low--;

	symbol_start = kallsyms_sym_address(low);
	for (unsigned long i = low + 1; i < kallsyms_num_syms; i++) {
		if (kallsyms_sym_address(i) > symbol_start) {
			symbol_end = kallsyms_sym_address(i);
			break;
		}
	}
	if (!symbol_end)
		symbol_end = is_kernel_inittext(addr) ? (unsigned long)_einittext : (unsigned long)_end;

	if (symbolsize)
		*symbolsize = symbol_end - symbol_start;
	if (offset)
		*offset = addr - symbol_start;
	return (long)low;
}

int kallsyms_lookup_size_offset(unsigned long addr, unsigned long *symbolsize, unsigned long *offset)
{
	return is_ksym_addr(addr) && get_symbol_pos(addr, symbolsize, offset) >= 0;
}

const char *kallsyms_lookup(unsigned long addr, unsigned long *symbolsize, unsigned long *offset,
			    char **modname, char *namebuf)
{
	long pos;

	namebuf[KSYM_NAME_LEN - 1] = '\0';
	namebuf[0] = '\0';
	if (!is_ksym_addr(addr))
		return nullptr;
	pos = get_symbol_pos(addr, symbolsize, offset);
	if (pos < 0)
		return nullptr;
	kallsyms_expand_symbol(get_symbol_offset(pos), namebuf, KSYM_NAME_LEN);
	if (modname)
		*modname = nullptr;
	return namebuf;
}

unsigned long kallsyms_lookup_name(const char *name)
{
	char namebuf[KSYM_NAME_LEN];
	unsigned int off = 0;

	for (unsigned long i = 0; i < kallsyms_num_syms; i++) {
		off = kallsyms_expand_symbol(off, namebuf, sizeof(namebuf));
		if (!strcmp(namebuf, name))
			return kallsyms_sym_address(i);
	}
	return 0;
}

int lookup_symbol_name(unsigned long addr, char *symname)
{
	return lookup_symbol_attrs(addr, nullptr, nullptr, nullptr, symname);
}

int lookup_symbol_attrs(unsigned long addr, unsigned long *size, unsigned long *offset, char *modname,
			char *name)
{
	name[0] = '\0';
	name[KSYM_NAME_LEN - 1] = '\0';
	if (!is_ksym_addr(addr))
		return -ERANGE;
	long pos = get_symbol_pos(addr, size, offset);
	if (pos < 0)
		return -ERANGE;
	kallsyms_expand_symbol(get_symbol_offset(pos), name, KSYM_NAME_LEN);
	if (modname)
		modname[0] = '\0';
	return 0;
}

int kallsyms_on_each_symbol(int (*fn)(void *data, const char *name, struct module *mod, unsigned long addr),
			    void *data)
{
	char namebuf[KSYM_NAME_LEN];
	unsigned int off = 0;

	for (unsigned long i = 0; i < kallsyms_num_syms; i++) {
		off = kallsyms_expand_symbol(off, namebuf, sizeof(namebuf));
		int ret = fn(data, namebuf, nullptr, kallsyms_sym_address(i));
		if (ret)
			return ret;
	}
	return 0;
}

/*
 * @symbol_offset is 0 for plain addresses and -1 for return addresses,
 * whose call lies just before them.
 */
static int __sprint_symbol(char *buffer, unsigned long address, int symbol_offset, bool add_offset)
{
	char *modname;
	unsigned long offset, size;
	int len;

	const char *name = kallsyms_lookup(address + symbol_offset, &size, &offset, &modname, buffer);
	if (!name)
		return sprintf(buffer, "0x%lx", address);

	len = (int)strlen(buffer);
	if (add_offset)
		len += sprintf(buffer + len, "+%#lx/%#lx", offset - symbol_offset, size);
	if (modname)
		len += sprintf(buffer + len, " [%s]", modname);
	return len;
}

int sprint_symbol(char *buffer, unsigned long address)
{
	return __sprint_symbol(buffer, address, 0, true);
}

int sprint_symbol_no_offset(char *buffer, unsigned long address)
{
	return __sprint_symbol(buffer, address, 0, false);
}

int sprint_backtrace(char *buffer, unsigned long address)
{
	return __sprint_symbol(buffer, address, -1, true);
}
