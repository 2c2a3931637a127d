/*
 * Temporary host stand-in for the few command-line number parsers the
 * kernel log uses, over the host C library. Delete this file when the
 * kernel's own parsers join the host kernel sources.
 */
#include <cstdlib>

extern "C" {

unsigned long vemro_simple_strtoul(const char *cp, char **endp, unsigned int base)
{
	return std::strtoul(cp, endp, base);
}

unsigned long long memparse(const char *ptr, char **retptr)
{
	char *end;
	unsigned long long v = std::strtoull(ptr, &end, 0);

	switch (*end) {
	case 'E': case 'e': v <<= 10; [[fallthrough]];
	case 'P': case 'p': v <<= 10; [[fallthrough]];
	case 'T': case 't': v <<= 10; [[fallthrough]];
	case 'G': case 'g': v <<= 10; [[fallthrough]];
	case 'M': case 'm': v <<= 10; [[fallthrough]];
	case 'K': case 'k': v <<= 10; end++; [[fallthrough]];
	default: break;
	}
	if (retptr)
		*retptr = end;
	return v;
}

int get_option(char **str, int *pint)
{
	char *cur = *str;

	if (!cur || !*cur)
		return 0;
	*pint = (int)std::strtol(cur, str, 0);
	if (cur == *str)
		return 0;
	if (**str == ',') {
		(*str)++;
		return 2;
	}
	if (**str == '-')
		return 3;
	return 1;
}

}
