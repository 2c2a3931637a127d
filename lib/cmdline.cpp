/* Helpers for parsing the boot command line and option lists. */
#include <vemro/ctype.h>
#include <vemro/kstrtox.h>
#include <vemro/string.h>

int get_option(char **str, int *pint)
{
	char *cur = *str;
	int value;

	if (!cur || !*cur)
		return 0;
	/* A "-" without digits after it is no number. */
	if (*cur == '-')
		value = (int)(0ULL - simple_strtoull(++cur, str, 0));
	else
		value = (int)simple_strtoull(cur, str, 0);
	if (pint)
		*pint = value;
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

/*
 * A range "a-b" whose a is already in *pint: stores a, a + 1, ... b - 1
 * into at most room elements and returns how many it stored, or -1 when
 * b < a. The cursor stops on b, which the caller parses next.
 */
static int get_range(char **str, int *pint, int room)
{
	int x = *pint, upper, stored = 0;

	(*str)++;
	upper = (int)simple_strtol(*str, nullptr, 0);
	if (upper < x)
		return -1;
	for (; stored < room && x < upper; x++, stored++)
		*pint++ = x;
	return stored;
}

char *get_options(const char *str, int nints, int *ints)
{
	int i = 1;

	while (i < nints) {
		int res = get_option((char **)&str, ints + i);

		if (res == 0)
			break;
		if (res == 3) {
			int stored = get_range((char **)&str, ints + i, nints - i);
			if (stored < 0)
				break;
			/* The upper bound is parsed as the next element. */
			i += stored;
			continue;
		}
		i++;
		if (res == 1)
			break;
	}
	ints[0] = i - 1;
	return (char *)str;
}

unsigned long long memparse(const char *ptr, char **retptr)
{
	char *endptr;
	unsigned long long ret = simple_strtoull(ptr, &endptr, 0);

	switch (*endptr) {
	case 'E':
	case 'e':
		ret <<= 10;
		[[fallthrough]];
	case 'P':
	case 'p':
		ret <<= 10;
		[[fallthrough]];
	case 'T':
	case 't':
		ret <<= 10;
		[[fallthrough]];
	case 'G':
	case 'g':
		ret <<= 10;
		[[fallthrough]];
	case 'M':
	case 'm':
		ret <<= 10;
		[[fallthrough]];
	case 'K':
	case 'k':
		ret <<= 10;
		endptr++;
		[[fallthrough]];
	default:
		break;
	}
	if (retptr)
		*retptr = endptr;
	return ret;
}

bool parse_option_str(const char *str, const char *option)
{
	size_t len = strlen(option);

	while (*str) {
		if (!strncmp(str, option, len)) {
			str += len;
			if (!*str || *str == ',')
				return true;
		}
		while (*str && *str != ',')
			str++;
		if (*str == ',')
			str++;
	}
	return false;
}

char *next_arg(char *args, char **param, char **val)
{
	size_t i, equals = 0;
	bool in_quote = false, quoted = false;

	if (*args == '"') {
		args++;
		in_quote = true;
		quoted = true;
	}

	for (i = 0; args[i]; i++) {
		if (isspace(args[i]) && !in_quote)
			break;
		/* An "=" at the very start does not split the word. */
		if (equals == 0 && args[i] == '=')
			equals = i;
		if (args[i] == '"')
			in_quote = !in_quote;
	}

	*param = args;
	if (!equals) {
		*val = nullptr;
	} else {
		args[equals] = '\0';
		*val = args + equals + 1;
		/* The value's quotes are not part of it. */
		if (**val == '"') {
			(*val)++;
			if (args[i - 1] == '"')
				args[i - 1] = '\0';
		}
	}
	if (quoted && i > 0 && args[i - 1] == '"')
		args[i - 1] = '\0';

	if (args[i]) {
		args[i] = '\0';
		args += i + 1;
	} else {
		args += i;
	}
	return skip_spaces(args);
}
