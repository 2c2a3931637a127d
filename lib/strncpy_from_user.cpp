/*
 * Copying a NUL-terminated string in from user memory. Reads go in
 * chunks that never cross a page boundary past the terminator's page, so
 * a string that ends just before an unmapped page copies without fault.
 */
#include <vemro/uaccess.h>
#include <vemro/string.h>
#include <vemro/errno.h>
#include <vemro/kernel.h>

#define STRNCPY_CHUNK 64UL

long strncpy_from_user(char *dst, const char __user *src, long count)
{
	unsigned long done = 0;

	if (count <= 0)
		return 0;
	while (done < (unsigned long)count) {
		unsigned long addr = (unsigned long)src + done;
		unsigned long chunk = STRNCPY_CHUNK - (addr & (STRNCPY_CHUNK - 1));
		unsigned long left, got;
		const char *nul;

		chunk = min(chunk, (unsigned long)count - done);
		left = copy_from_user(dst + done, src + done, chunk);
		got = chunk - left;
		nul = (const char *)memchr(dst + done, 0, got);
		if (nul)
			return nul - dst;
		if (left)
			return -EFAULT;
		done += got;
	}
	return count;
}
