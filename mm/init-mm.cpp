/* The kernel's own address space: its top level is the reference table every process copies. */
#include <vemro/mm_struct.h>
#include <asm/pgtable.h>
#include <vemro/user_namespace.h>

struct mm_struct init_mm = {
	.mm_rb = RB_ROOT,
	.pgd = init_top_pgt,
	.mm_users = ATOMIC_INIT(2),
	.mm_count = ATOMIC_INIT(1),
	.page_table_lock = __SPIN_LOCK_UNLOCKED(init_mm.page_table_lock),
	.mmap_sem = __RWSEM_INITIALIZER(init_mm.mmap_sem),
	.mmlist = LIST_HEAD_INIT(init_mm.mmlist),
	.context = {
		.ctx_id = 0,
		.tlb_gen = {},
		.ldt = nullptr,
		.ia32_compat = 0,
	},
	.user_ns = &init_user_ns,
	.cpu_bitmap = {},
};
