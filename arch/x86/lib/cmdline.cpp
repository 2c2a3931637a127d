/*
 * The early command-line scanner, usable before the option passes: it
 * examines at most COMMAND_LINE_SIZE characters even without a terminator.
 */
#include <vemro/init.h>
#include <vemro/string.h>
#include <asm/setup.h>

static bool myisspace(u8 c)
{
	return c <= ' ';
}

/* The 1-based position of the first whole-word occurrence, 0 when absent. */
int cmdline_find_option_bool(const char *cmdline, const char *option)
{
	if (!cmdline)
		return -1;
	size_t len = strlen(option);
	int pos = 0;
	bool word_start = true;
	for (; pos < COMMAND_LINE_SIZE && cmdline[pos]; pos++) {
		u8 c = cmdline[pos];
		if (myisspace(c)) {
			word_start = true;
			continue;
		}
		if (word_start && pos + len <= COMMAND_LINE_SIZE && !strncmp(cmdline + pos, option, len)) {
			u8 next = pos + len < COMMAND_LINE_SIZE ? cmdline[pos + len] : 0;
			if (!next || myisspace(next))
				return pos + 1;
		}
		word_start = false;
	}
	return 0;
}

/*
 * The value of the last word "option=value": its full length (counting what
 * did not fit), -1 when absent. The buffer gets the value, cut to fit.
 */
int cmdline_find_option(const char *cmdline, const char *option, char *buffer, int bufsize)
{
	if (!cmdline)
		return -1;
	size_t len = strlen(option);
	int found = -1;
	bool word_start = true;
	for (int pos = 0; pos < COMMAND_LINE_SIZE && cmdline[pos]; pos++) {
		u8 c = cmdline[pos];
		if (myisspace(c)) {
			word_start = true;
			continue;
		}
		if (word_start && pos + len + 1 <= COMMAND_LINE_SIZE && !strncmp(cmdline + pos, option, len) &&
		    cmdline[pos + len] == '=') {
			int vpos = pos + len + 1, n = 0;
			while (vpos + n < COMMAND_LINE_SIZE && cmdline[vpos + n] && !myisspace(cmdline[vpos + n])) {
				if (n < bufsize - 1)
					buffer[n] = cmdline[vpos + n];
				n++;
			}
			if (bufsize > 0)
				buffer[n < bufsize - 1 ? n : bufsize - 1] = '\0';
			found = n;
			pos = vpos + n - 1;
		}
		word_start = false;
	}
	return found;
}
