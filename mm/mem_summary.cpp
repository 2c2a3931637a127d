/* The boot summary of memory: free over present, and what the image uses. */
#include <vemro/mm.h>
#include <vemro/vmstat.h>
#include <vemro/printk.h>
#include <asm/sections.h>

void __init mem_init_print_info(const char *str)
{
	unsigned long physpages = 0, codesize, datasize, rosize, bss_size;
	unsigned long init_code_size, init_data_size;
	int nid;

	for_each_online_node(nid)
		physpages += NODE_DATA(nid)->node_present_pages;

	codesize = (unsigned long)(_etext - _stext);
	datasize = (unsigned long)(_edata - _sdata);
	rosize = (unsigned long)(__end_rodata - __start_rodata);
	bss_size = (unsigned long)(__bss_stop - __bss_start);
	init_data_size = (unsigned long)(__init_end - __init_begin);
	init_code_size = (unsigned long)(_einittext - _sinittext);

	/* A section that starts inside another is not counted twice. */
#define adj_init_size(start, end, size, pos, adj)            \
	do {                                                 \
		if ((unsigned long)(start) <= (unsigned long)(pos) &&   \
		    (unsigned long)(pos) < (unsigned long)(end) && (size) > (adj)) \
			(size) -= (adj);                     \
	} while (0)
	adj_init_size(__init_begin, __init_end, init_data_size, _sinittext, init_code_size);
	adj_init_size(_stext, _etext, codesize, _sinittext, init_code_size);
	adj_init_size(_sdata, _edata, datasize, __init_begin, init_data_size);
	adj_init_size(_stext, _etext, codesize, __start_rodata, rosize);
	adj_init_size(_sdata, _edata, datasize, __start_rodata, rosize);
#undef adj_init_size

	pr_info("Memory: %luK/%luK available (%luK kernel code, %luK rwdata, %luK rodata, %luK init, %luK bss, "
		"%luK reserved, %luK cma-reserved%s%s)\n",
		global_zone_page_state(NR_FREE_PAGES) << (PAGE_SHIFT - 10), physpages << (PAGE_SHIFT - 10),
		codesize >> 10, datasize >> 10, rosize >> 10, (init_data_size + init_code_size) >> 10,
		bss_size >> 10, (physpages - totalram_pages() - totalcma_pages) << (PAGE_SHIFT - 10),
		totalcma_pages << (PAGE_SHIFT - 10), str ? ", " : "", str ? str : "");
}
