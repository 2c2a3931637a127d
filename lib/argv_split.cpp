/* Splitting a command string into an argument vector. */
#include <vemro/ctype.h>
#include <vemro/slab.h>
#include <vemro/string.h>
#include <vemro/string_helpers.h>

/* The longest string copied: the largest allocation, less its NUL. */
#define ARGV_MAX_LEN (4u * 1024 * 1024 - 1)

static int count_argc(const char *str)
{
	int count = 0;
	bool was_space;

	for (was_space = true; *str; str++) {
		if (isspace(*str)) {
			was_space = true;
		} else if (was_space) {
			was_space = false;
			count++;
		}
	}
	return count;
}

char **argv_split(gfp_t gfp, const char *str, int *argcp)
{
	char *argv_str = kmemdup_nul(str, strnlen(str, ARGV_MAX_LEN), gfp);
	if (!argv_str)
		return nullptr;

	int argc = count_argc(argv_str);
	/* slot 0 keeps the copy for argv_free(); the vector starts at slot 1 */
	char **argv = (char **)kmalloc(((size_t)argc + 2) * sizeof(*argv), gfp);
	if (!argv) {
		kfree(argv_str);
		return nullptr;
	}
	*argv = argv_str;
	char **argv_ret = ++argv;
	bool was_space = true;
	for (; *argv_str; argv_str++) {
		if (isspace(*argv_str)) {
			was_space = true;
			*argv_str = '\0';
		} else if (was_space) {
			was_space = false;
			*argv++ = argv_str;
		}
	}
	*argv = nullptr;
	if (argcp)
		*argcp = argc;
	return argv_ret;
}

void argv_free(char **argv)
{
	argv--;
	kfree(argv[0]);
	kfree(argv);
}
