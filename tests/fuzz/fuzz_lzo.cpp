/*
 * The LZO1X decoder on arbitrary input: no read outside the input, no
 * write beyond the capacity (both exactly sized heap blocks), the reported
 * length within the capacity; and compressing the input round-trips.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include "host_names.h"
#include <vemro/lzo.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1)
		return 0;
	/* The first byte picks the capacity: small ones reach the slow paths. */
	size_t cap = data[0] < 200 ? data[0] : (size_t)(data[0] - 199) * 4096;
	data++;
	size--;
	unsigned char *in = (unsigned char *)malloc(size ? size : 1);
	unsigned char *out = (unsigned char *)malloc(cap ? cap : 1);
	__builtin_memcpy(in, data, size);
	size_t len = cap;
	int rc = lzo1x_decompress_safe(in, size, out, &len);
	if (len > cap || rc > 0 || (rc && rc != LZO_E_ERROR && rc != LZO_E_INPUT_OVERRUN &&
				     rc != LZO_E_OUTPUT_OVERRUN && rc != LZO_E_LOOKBEHIND_OVERRUN &&
				     rc != LZO_E_INPUT_NOT_CONSUMED))
		abort();

	static unsigned char wrk[LZO1X_1_MEM_COMPRESS];
	size_t clen = 0, worst = lzo1x_worst_compress(size);
	unsigned char *comp = (unsigned char *)malloc(worst);
	unsigned char *back = (unsigned char *)malloc(size ? size : 1);
	for (int rle = 0; rle < 2; rle++) {
		if (rle)
			lzorle1x_1_compress(in, size, comp, &clen, wrk);
		else
			lzo1x_1_compress(in, size, comp, &clen, wrk);
		len = size;
		if (clen > worst || lzo1x_decompress_safe(comp, clen, back, &len) != LZO_E_OK || len != size ||
		    __builtin_memcmp(back, in, size))
			abort();
	}
	free(comp);
	free(back);
	free(in);
	free(out);
	return 0;
}
