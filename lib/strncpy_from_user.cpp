/*
 * Copying a NUL-terminated string in from user memory, and its length.
 * Reads go in chunks that never cross a page boundary past the
 * terminator's page, so a string that ends just before an unmapped page
 * copies without fault.
 */
#include <vemro/uaccess.h>
#include <vemro/string.h>
#include <vemro/errno.h>
#include <vemro/kernel.h>

#define USER_STRING_CHUNK 64UL

/*
 * Reads the user string into @dst (or, without one, a chunk at a time
 * into a scratch buffer) until its NUL or @count bytes: the NUL's offset,
 * @count when none came, or -EFAULT when the string ran into a fault.
 */
static long user_string_scan(char *dst, const char __user *src, long count)
{
	char scratch[USER_STRING_CHUNK];
	unsigned long done = 0;

	while (done < (unsigned long)count) {
		unsigned long addr = (unsigned long)src + done;
		unsigned long chunk = USER_STRING_CHUNK - (addr & (USER_STRING_CHUNK - 1));
		unsigned long left, got;
		char *to = dst ? dst + done : scratch;
		const char *nul;

		chunk = min(chunk, (unsigned long)count - done);
		left = copy_from_user(to, src + done, chunk);
		got = chunk - left;
		nul = (const char *)memchr(to, 0, got);
		if (nul)
			return (long)(done + (unsigned long)(nul - to));
		if (left)
			return -EFAULT;
		done += got;
	}
	return count;
}

long strncpy_from_user(char *dst, const char __user *src, long count)
{
	if (count <= 0)
		return 0;
	return user_string_scan(dst, src, count);
}

/* The length with its NUL, count + 1 when longer than count, 0 on a fault. */
long strnlen_user(const char __user *str, long count)
{
	long n;

	if (count <= 0)
		return 0;
	n = user_string_scan(nullptr, str, count);
	if (n < 0)
		return 0;
	return n + 1;
}
