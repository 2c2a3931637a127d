/*
 * The per-CPU areas: every possible CPU gets a copy of the static per-CPU
 * section in the first per-CPU chunk, near its node's memory.
 */
#include <vemro/init.h>
#include <vemro/kernel.h>
#include <vemro/printk.h>
#include <vemro/smp.h>
#include <asm/percpu.h>
#include <vemro/memblock.h>
#include <vemro/percpu.h>
#include <vemro/cpumask.h>
#include <vemro/mm.h>
#include <vemro/topology.h>
#include <asm/numa.h>
#include <asm/msr.h>
#include <asm/msr-index.h>
#include <asm/page_types.h>
#include <vemro/errno.h>
#include <asm/pgtable.h>
#include <asm/sections.h>

/*
 * Until the areas exist every CPU's offset names the load copy in the
 * image (the per-CPU section is linked at 0, so the offset is its address).
 */
__asm__(".pushsection .data..read_mostly, \"aw\"\n"
	".balign 8\n"
	".globl __per_cpu_offset\n"
	"__per_cpu_offset:\n"
	".rept 512\n"
	".quad __per_cpu_load\n"
	".endr\n"
	".popsection\n"
	".pushsection .data..percpu..read_mostly, \"aw\"\n"
	".balign 8\n"
	".globl this_cpu_off\n"
	"this_cpu_off:\n"
	".quad __per_cpu_load\n"
	".popsection\n");
static_assert(NR_CPUS == 512, "the offset table above has one entry per possible CPU");

#define pr_fmt_sp(fmt) "setup_percpu: " fmt
/* Keep the first chunk out of the ISA DMA range. */
#define PCPU_BOOT_GOAL (16UL << 20)

extern "C" unsigned long this_cpu_off PER_CPU_SECTION("..read_mostly");
int cpu_number PER_CPU_SECTION("..read_mostly");

static void *__init pcpu_alloc_bootmem(unsigned int cpu, size_t size, size_t align)
{
	int node = early_cpu_to_node((int)cpu);
	void *ptr;

	if (node < 0 || !node_online(node) || !NODE_DATA(node)) {
		ptr = memblock_alloc_from(size, align, PCPU_BOOT_GOAL);
		pr_info(pr_fmt_sp("cpu %d has no node %d or node-local memory\n"), cpu, node);
		pr_debug(pr_fmt_sp("per cpu data for cpu%d %lu bytes at %016lx\n"), cpu, size,
			 ptr ? __pa(ptr) : 0UL);
	} else {
		ptr = memblock_alloc_try_nid(size, align, PCPU_BOOT_GOAL, MEMBLOCK_ALLOC_ACCESSIBLE, node);
		pr_debug(pr_fmt_sp("per cpu data for cpu%d %lu bytes on node%d at %016lx\n"), cpu, size, node,
			 ptr ? __pa(ptr) : 0UL);
	}
	return ptr;
}

static void __init pcpu_fc_free(void *ptr, size_t size)
{
	memblock_free(__pa(ptr), size);
}

static int __init pcpu_cpu_distance(unsigned int from, unsigned int to)
{
	return early_cpu_to_node((int)from) == early_cpu_to_node((int)to) ? LOCAL_DISTANCE
									     : REMOTE_DISTANCE;
}

static void __init pcpup_populate_pte(unsigned long addr)
{
	populate_extra_pte(addr);
}

void __init setup_per_cpu_areas(void)
{
	unsigned int cpu;
	unsigned long delta;
	int rc = -EINVAL;

	pr_info(pr_fmt_sp("NR_CPUS:%d nr_cpumask_bits:%d nr_cpu_ids:%u nr_node_ids:%u\n"), NR_CPUS, NR_CPUS,
		nr_cpu_ids, nr_node_ids);

	if (pcpu_chosen_fc != PCPU_FC_PAGE) {
		rc = pcpu_embed_first_chunk(PERCPU_MODULE_RESERVE, PERCPU_DYNAMIC_RESERVE, PMD_SIZE,
					    pcpu_cpu_distance, pcpu_alloc_bootmem, pcpu_fc_free);
		if (rc < 0)
			pr_warn(pr_fmt_sp("%s allocator failed (%d), falling back to page size\n"),
				pcpu_fc_names[pcpu_chosen_fc], rc);
	}
	if (rc < 0)
		rc = pcpu_page_first_chunk(PERCPU_MODULE_RESERVE, pcpu_alloc_bootmem, pcpu_fc_free,
					   pcpup_populate_pte);
	if (rc < 0)
		panic("cannot initialize percpu area (err=%d)", rc);

	delta = (unsigned long)pcpu_base_addr - (unsigned long)__per_cpu_start;
	for (cpu = 0; cpu < NR_CPUS; cpu++) {
		if (!cpu_possible(cpu))
			continue;
		__per_cpu_offset[cpu] = delta + pcpu_unit_offsets[cpu];
		*per_cpu_addr(&this_cpu_off, cpu) = __per_cpu_offset[cpu];
		*per_cpu_addr(&cpu_number, cpu) = (int)cpu;
		*per_cpu_addr(&x86_cpu_to_node_map, cpu) = x86_cpu_to_node_map_early_map[cpu];
		*per_cpu_addr(&numa_node, cpu) = early_cpu_to_node((int)cpu);
		/* The boot CPU has run on the load copy so far: its per-CPU base moves now. */
		if (!cpu)
			wrmsrl(MSR_GS_BASE, __per_cpu_offset[cpu]);
	}

	/* From now on only the per-CPU copies are read. */
	x86_cpu_to_node_map_early_ptr = nullptr;

	setup_node_to_cpumask_map();
}
