/*
 * The cpio file finder over arbitrary archives: whatever it returns lies
 * inside the archive, and it reads nothing outside it (the archive is
 * copied into a heap buffer of exactly its size). The first input byte
 * picks the name prefix; matches are followed through the next offset.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include "host_names.h"
#include "host_hooks.h"
#include <vemro/earlycpio.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static const char *const prefixes[] = {"kernel/x86/microcode/", "", "a", "kernel/",
					       "TRAILER!!!"};
	if (size < 1)
		return 0;
	vemro_host_set_quiet(1);
	const char *prefix = prefixes[data[0] % (sizeof(prefixes) / sizeof(prefixes[0]))];
	size--;
	data++;

	char *buf = (char *)malloc(size ? size : 1);
	__builtin_memcpy(buf, data, size);

	size_t off = 0;
	for (int rounds = 0; rounds < 64 && off < size; rounds++) {
		long next = -1;
		cpio_data cd = find_cpio_data(prefix, buf + off, size - off, &next);
		if (__builtin_memchr(cd.name, 0, sizeof(cd.name)) == nullptr)
			abort();
		if (!cd.data)
			break;
		char *d = (char *)cd.data;
		if (d < buf + off || d > buf + size || cd.size > (size_t)(buf + size - d))
			abort();
		if (next <= 0 || (size_t)next > size - off)
			abort();
		off += next;
	}
	free(buf);
	return 0;
}
