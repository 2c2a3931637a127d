/*
 * In-place heap sort (bottom-up, about half the comparisons of the classic
 * sift-down) and binary search over arrays of fixed-size elements.
 */
#include <vemro/sort.h>
#include <vemro/string.h>

/* Built-in swaps, chosen by the element size: this machine handles unaligned words. */
static void swap_words_64(void *a, void *b, size_t n)
{
	do {
		u64 t, u;
		n -= 8;
		memcpy(&t, (char *)a + n, 8);
		memcpy(&u, (char *)b + n, 8);
		memcpy((char *)a + n, &u, 8);
		memcpy((char *)b + n, &t, 8);
	} while (n);
}

static void swap_words_32(void *a, void *b, size_t n)
{
	do {
		u32 t, u;
		n -= 4;
		memcpy(&t, (char *)a + n, 4);
		memcpy(&u, (char *)b + n, 4);
		memcpy((char *)a + n, &u, 4);
		memcpy((char *)b + n, &t, 4);
	} while (n);
}

static void swap_bytes(void *a, void *b, size_t n)
{
	do {
		char t = ((char *)a)[--n];
		((char *)a)[n] = ((char *)b)[n];
		((char *)b)[n] = t;
	} while (n);
}

enum swap_kind { SWAP_WORDS_64, SWAP_WORDS_32, SWAP_BYTES, SWAP_CALLER };

static void do_swap(void *a, void *b, size_t size, swap_kind kind, swap_func_t fn)
{
	switch (kind) {
	case SWAP_WORDS_64:
		swap_words_64(a, b, size);
		break;
	case SWAP_WORDS_32:
		swap_words_32(a, b, size);
		break;
	case SWAP_BYTES:
		swap_bytes(a, b, size);
		break;
	case SWAP_CALLER:
		fn(a, b, (int)size);
		break;
	}
}

/* A null comparison marks a two-argument comparison carried in priv. */
static int do_cmp(const void *a, const void *b, cmp_r_func_t cmp, const void *priv)
{
	if (!cmp)
		return ((cmp_func_t)priv)(a, b);
	return cmp(a, b, priv);
}

/*
 * Parent of the element at byte offset i, without a division: subtract one
 * element, and one more if that leaves the lowest set bit of size set, then
 * halve.
 */
static size_t parent(size_t i, unsigned int lsbit, size_t size)
{
	i -= size;
	i -= size & -(i & lsbit);
	return i / 2;
}

void sort_r(void *base, size_t num, size_t size, cmp_r_func_t cmp_func, swap_func_t swap_func,
	    const void *priv)
{
	size_t n = num * size, a = (num / 2) * size;
	const unsigned int lsbit = size & -size;
	char *bp = (char *)base;
	swap_kind kind;

	if (num < 2 || size == 0)
		return;
	if (swap_func)
		kind = SWAP_CALLER;
	else if (size % 8 == 0)
		kind = SWAP_WORDS_64;
	else if (size % 4 == 0)
		kind = SWAP_WORDS_32;
	else
		kind = SWAP_BYTES;

	for (;;) {
		size_t b, c, d;

		if (a) {
			a -= size;
		} else if (n -= size) {
			do_swap(bp, bp + n, size, kind, swap_func);
		} else {
			break;
		}

		/* Follow the larger child down to the bottom level. */
		for (b = a; c = 2 * b + size, (d = c + size) < n;)
			b = do_cmp(bp + c, bp + d, cmp_func, priv) >= 0 ? c : d;
		if (d == n)
			b = c;

		/* Climb back to where the element at a belongs. */
		while (b != a && do_cmp(bp + a, bp + b, cmp_func, priv) >= 0)
			b = parent(b, lsbit, size);
		c = b;
		/* Rotate a down to c, shifting the path up by one. */
		while (b != a) {
			b = parent(b, lsbit, size);
			do_swap(bp + b, bp + c, size, kind, swap_func);
		}
	}
}

void sort(void *base, size_t num, size_t size, cmp_func_t cmp_func, swap_func_t swap_func)
{
	sort_r(base, num, size, nullptr, swap_func, (const void *)cmp_func);
}

void *bsearch(const void *key, const void *base, size_t num, size_t size, cmp_func_t cmp)
{
	const char *pivot;
	int result;

	while (num > 0) {
		pivot = (const char *)base + (num >> 1) * size;
		result = cmp(key, pivot);
		if (result == 0)
			return (void *)pivot;
		if (result > 0) {
			base = pivot + size;
			num--;
		}
		num >>= 1;
	}
	return nullptr;
}
