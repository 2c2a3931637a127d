/* The kernel's own address space: its top level is the reference table every process copies. */
#include <vemro/mm_struct.h>
#include <asm/pgtable.h>

struct mm_struct init_mm = {
	.pgd = init_top_pgt,
	.mm_count = ATOMIC_INIT(1),
	.page_table_lock = {0},
	.context = {},
	.cpu_bitmap = {},
};
