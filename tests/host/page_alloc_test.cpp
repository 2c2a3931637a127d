/* The page allocator over a synthetic machine (tests/host/mm_machine.h). */
#include <vtest.h>
#include <vemro/mm.h>
#include <vemro/vmstat.h>
#include "../../mm/internal.h"
#include "mm_machine.h"
#include "shim/printk_shim.h"

namespace {

TEST(page_alloc_boot, smoke)
{
	vemro_host_printk_clear();
	host_mm_boot(&host_mm_two_nodes);
	printf("%s\n", vemro_host_printk_log());
	show_free_areas(0, nullptr);
	printf("%s\n", vemro_host_printk_log());
}

} // namespace
