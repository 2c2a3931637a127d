/*
 * What the attribute changes need of vmalloc until it lands: there are no
 * lazily freed vmalloc mappings whose stale attributes would need purging.
 */
#include <vemro/kernel.h>

extern "C" void vm_unmap_aliases(void)
{
}
