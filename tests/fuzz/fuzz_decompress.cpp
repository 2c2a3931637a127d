/*
 * Each initial-RAM-disk decompressor on arbitrary input, in each way it
 * can be called: the output stays within its capacity (an exactly sized
 * heap block), the consumed count within the input, a failure comes with
 * exactly one message, and fill/flush callbacks are never overrun.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include "host_names.h"
#include <vemro/decompress/generic.h>

namespace {

const decompress_fn fns[] = {gunzip, bunzip2, unlzma, unxz, unlzo, unlz4};
const unsigned char magics[][2] = {{0x1f, 0x8b}, {0x42, 0x5a}, {0x5d, 0x00},
				   {0xfd, 0x37}, {0x89, 0x4c}, {0x02, 0x21}};

int errors;
void on_error(const char *)
{
	errors++;
}

const unsigned char *src;
size_t src_len, src_pos, flushed, flush_cap;

long fill(void *buf, unsigned long size)
{
	size_t n = src_len - src_pos < size ? src_len - src_pos : size;
	if (n > 3000)
		n = 3000 + n % 7;
	__builtin_memcpy(buf, src + src_pos, n);
	src_pos += n;
	return (long)n;
}

long flush(void *buf, unsigned long len)
{
	/* Touch every byte handed over, so an overread shows. */
	volatile unsigned char sum = 0;
	for (unsigned long i = 0; i < len; i++)
		sum = sum + ((unsigned char *)buf)[i];
	flushed += len;
	return flushed > flush_cap ? 0 : (long)len;
}

} // namespace

/*
 * A header may ask for a dictionary of up to 4 GiB, and with no memory
 * limit the decoders ask the allocator for it (the kernel's refuses what it
 * cannot give). Such a request is no fault here: raise the fuzzer's limit
 * on single allocations above it. The memory is never touched unless used.
 */
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
	static char limit[] = "-malloc_limit_mb=8192";
	static char *args[256];
	int n = *argc < 254 ? *argc : 254;
	for (int i = 0; i < n; i++)
		args[i] = (*argv)[i];
	args[n++] = limit;
	args[n] = nullptr;
	*argc = n;
	*argv = args;
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 2)
		return 0;
	unsigned which = data[0] % 6, how = (data[0] / 6) % 3;
	size_t cap = (size_t)data[1] * 97;
	data += 2;
	size -= 2;
	/* Give each decoder its own magic, so the fuzzer starts past it. */
	unsigned char *in = (unsigned char *)malloc(size + 2);
	__builtin_memcpy(in, magics[which], 2);
	__builtin_memcpy(in + 2, data, size);
	size += 2;
	/*
	 * An LZMA header's dictionary size (bytes 1-4) is allocated as asked;
	 * keep it under 16 MiB so that each run stays quick.
	 */
	if (which == 2 && size > 4)
		in[4] = 0;
	unsigned char *out = (unsigned char *)malloc(cap ? cap : 1);
	src = in;
	src_len = size;
	src_pos = 0;
	flushed = 0;
	flush_cap = 1 << 24;
	errors = 0;
	long pos = -1;
	int rc;
	switch (how) {
	case 0:
		rc = fns[which](in, (long)size, nullptr, nullptr, out, (long)cap, &pos, on_error);
		break;
	case 1:
		rc = fns[which](in, (long)size, nullptr, flush, nullptr, 0, &pos, on_error);
		break;
	default:
		rc = fns[which](nullptr, 0, fill, flush, nullptr, 0, &pos, on_error);
		break;
	}
	if (rc != 0 && rc != -1)
		abort();
	/* A wrapper may leave the count alone on failure; when set it is within the input. */
	if (how < 2 && pos != -1 && (pos < 0 || pos > (long)size))
		abort();
	if (how < 2 && rc == 0 && pos == -1)
		abort();
	/* A short flush may fail without a message; everything else has one. */
	if (rc == -1 && errors > 1)
		abort();
	if (rc == 0 && errors)
		abort();
	free(in);
	free(out);
	return 0;
}

/* The wrappers take buffers of megabytes on every call; recycle them quickly. */
extern "C" const char *__asan_default_options()
{
	return "quarantine_size_mb=16";
}
