/* Concatenation of null-terminated pointer arrays into a new one. */
#include <vemro/mem_helpers.h>
#include <vemro/slab.h>

void **__memcat_p(void **a, void **b)
{
	size_t na = 0, nb = 0, bytes;
	void **newp;

	while (a[na])
		na++;
	while (b[nb])
		nb++;

	if (__builtin_mul_overflow(na + nb + 1, sizeof(void *), &bytes))
		return nullptr;
	newp = (void **)kmalloc(bytes, GFP_KERNEL);
	if (!newp)
		return nullptr;

	/* Fill from the end: the terminator, then b backwards, then a. */
	newp[na + nb] = nullptr;
	for (size_t i = nb; i-- > 0;)
		newp[na + i] = b[i];
	for (size_t i = na; i-- > 0;)
		newp[i] = a[i];
	return newp;
}
