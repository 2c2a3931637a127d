/*
 * Per-CPU memory before the per-CPU areas exist (see
 * <vemro/percpu_array.h>): one zeroed slot per possible CPU, from the
 * page allocator. The allocation's size is kept in front of slot 0.
 */
#include <vemro/mm.h>
#include <vemro/percpu_array.h>
#include <vemro/cpumask.h>

struct pcpu_array_header {
	size_t bytes;
	size_t pad;
};

void *pcpu_array_alloc(size_t size)
{
	size_t bytes = sizeof(struct pcpu_array_header) + size * nr_cpu_ids;
	struct pcpu_array_header *h = (struct pcpu_array_header *)alloc_pages_exact(bytes, GFP_KERNEL | __GFP_ZERO);

	if (!h)
		return nullptr;
	h->bytes = bytes;
	return h + 1;
}

void pcpu_array_free(void *ptr)
{
	if (ptr) {
		struct pcpu_array_header *h = (struct pcpu_array_header *)ptr - 1;

		free_pages_exact(h, h->bytes);
	}
}
