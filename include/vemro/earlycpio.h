/*
 * Finding a file in a cpio "newc" archive (an initial RAM disk image) before
 * any file system exists, for early start-up code such as microcode loading.
 */
#pragma once

#include <vemro/types.h>

#define MAX_CPIO_FILE_NAME 18

struct cpio_data {
	void *data;                     /* the file's contents in the archive; null if not found */
	size_t size;
	char name[MAX_CPIO_FILE_NAME];  /* the rest of the name after the prefix */
};

__BEGIN_DECLS
/*
 * The first regular file whose name starts with path, in the archive of len
 * bytes at data. When nextoff is given it receives the offset of the member
 * after the match, to continue a search from there.
 */
struct cpio_data find_cpio_data(const char *path, void *data, size_t len, long *nextoff);
__END_DECLS
