/*
 * The length of a user string, read in chunks that never cross a page
 * boundary past the terminator's page, as strncpy_from_user does.
 */
#include <vemro/uaccess.h>
#include <vemro/string.h>
#include <vemro/kernel.h>

#define STRNLEN_CHUNK 64UL

long strnlen_user(const char __user *str, long count)
{
	char chunk_buf[STRNLEN_CHUNK];
	unsigned long done = 0;

	if (count <= 0)
		return 0;
	while (done < (unsigned long)count) {
		unsigned long addr = (unsigned long)str + done;
		unsigned long chunk = STRNLEN_CHUNK - (addr & (STRNLEN_CHUNK - 1));
		unsigned long left, got;
		const char *nul;

		chunk = min(chunk, (unsigned long)count - done);
		left = copy_from_user(chunk_buf, str + done, chunk);
		got = chunk - left;
		nul = (const char *)memchr(chunk_buf, 0, got);
		if (nul)
			return (long)(done + (unsigned long)(nul - chunk_buf) + 1);
		if (left)
			return 0;
		done += got;
	}
	return count + 1;
}
