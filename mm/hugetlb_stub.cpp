/* Huge-page pools, until they are built: there are none. */
#include <vemro/hugetlb.h>
#include <vemro/compiler.h>

__stub unsigned long hugetlb_total_pages(void)
{
	return 0;
}
