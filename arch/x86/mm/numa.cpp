/*
 * x86 NUMA discovery: which memory and which CPUs belong to which node,
 * from the ACPI SRAT and SLIT, from an AMD K8 northbridge's DRAM routing
 * registers, or as one fake node covering all memory. The result goes to
 * the boot allocator's regions and into one node record per node.
 */
#include <vemro/init.h>
#include <vemro/kernel.h>
#include <vemro/string.h>
#include <vemro/printk.h>
#include <vemro/bug.h>
#include <vemro/errno.h>
#include <vemro/memblock.h>
#include <vemro/mm.h>
#include <vemro/topology.h>
#include <vemro/cpumask.h>
#include <vemro/cache.h>
#include <asm/pgtable.h>
#include <asm/numa.h>
#include <asm/percpu.h>
#include <asm/pci-direct.h>
#include <asm/processor.h>

#define NODE_MIN_SIZE (4UL << 20)

int numa_off;
nodemask_t numa_nodes_parsed;
struct numa_meminfo numa_meminfo;
static int numa_distance_cnt;
static u8 *numa_distance;

struct pglist_data *node_data[MAX_NUMNODES];

/*
 * Both tables start out "no node" (-1 in every entry); a large constant
 * initialiser of that kind is simplest to emit directly.
 */
__asm__(".pushsection .data, \"aw\"\n"
	".balign 4\n"
	".globl __apicid_to_node\n"
	"__apicid_to_node:\n"
	".fill 32768, 2, 0xffff\n"
	".globl x86_cpu_to_node_map_early_map\n"
	"x86_cpu_to_node_map_early_map:\n"
	".fill 512, 4, 0xffffffff\n"
	".popsection\n");
static_assert(MAX_LOCAL_APIC == 32768 && NR_CPUS == 512, "the tables above");

/* Used until the per-CPU areas exist; null afterwards. */
int *x86_cpu_to_node_map_early_ptr = x86_cpu_to_node_map_early_map;
int x86_cpu_to_node_map PER_CPU_SECTION("") = NUMA_NO_NODE;
int numa_node PER_CPU_SECTION("");

/* "numa=": "off", "fake=..." (emulation) and "noacpi" are tested on the same value. */
static int __init numa_setup(char *opt)
{
	if (!opt)
		return -EINVAL;
	if (!strncmp(opt, "off", 3))
		numa_off = 1;
	if (!strncmp(opt, "noacpi", 6))
		acpi_numa = -1;
	return 0;
}
early_param("numa", numa_setup);

int acpi_numa __initdata;

int __node_distance(int from, int to)
{
	if (from >= numa_distance_cnt || to >= numa_distance_cnt || from < 0 || to < 0)
		return from == to ? LOCAL_DISTANCE : REMOTE_DISTANCE;
	return numa_distance[from * numa_distance_cnt + to];
}

int cpu_to_node(int cpu)
{
	return *per_cpu_addr(&numa_node, (unsigned int)cpu);
}

int early_cpu_to_node(int cpu)
{
	if (x86_cpu_to_node_map_early_ptr)
		return x86_cpu_to_node_map_early_ptr[cpu];
	return *per_cpu_addr(&x86_cpu_to_node_map, (unsigned int)cpu);
}

void numa_set_node(int cpu, int node)
{
	if (x86_cpu_to_node_map_early_ptr) {
		x86_cpu_to_node_map_early_ptr[cpu] = node;
		return;
	}
	*per_cpu_addr(&x86_cpu_to_node_map, (unsigned int)cpu) = node;
	*per_cpu_addr(&numa_node, (unsigned int)cpu) = node;
}

void numa_clear_node(int cpu)
{
	numa_set_node(cpu, NUMA_NO_NODE);
}

/*
 * The CPU's node from its local APIC id. The APIC-id tables come with the
 * APIC code; until then no CPU has an id and the answer is "no node".
 */
int numa_cpu_node(int cpu)
{
	int apicid = early_cpu_to_apicid(cpu);

	if (apicid != BAD_APICID && apicid < MAX_LOCAL_APIC)
		return __apicid_to_node[apicid];
	return NUMA_NO_NODE;
}

int __weak early_cpu_to_apicid(int cpu)
{
	return BAD_APICID;
}

static int __init numa_add_memblk_to(int nid, u64 start, u64 end, struct numa_meminfo *mi)
{
	if (start == end)
		return 0;
	if (start > end || nid < 0 || nid >= MAX_NUMNODES) {
		pr_warn("Warning: invalid memblk node %d [mem %#010Lx-%#010Lx]\n", nid,
			(unsigned long long)start, (unsigned long long)end - 1);
		return 0;
	}
	if (mi->nr_blks >= NR_NODE_MEMBLKS) {
		pr_err("too many memblk ranges\n");
		return -EINVAL;
	}
	mi->blk[mi->nr_blks].start = start;
	mi->blk[mi->nr_blks].end = end;
	mi->blk[mi->nr_blks].nid = nid;
	mi->nr_blks++;
	return 0;
}

void __init numa_remove_memblk_from(int idx, struct numa_meminfo *mi)
{
	mi->nr_blks--;
	memmove(&mi->blk[idx], &mi->blk[idx + 1], (mi->nr_blks - idx) * sizeof(mi->blk[0]));
}

int __init numa_add_memblk(int nid, u64 start, u64 end)
{
	return numa_add_memblk_to(nid, start, end, &numa_meminfo);
}

static void __init alloc_node_data(int nid)
{
	const size_t nd_size = ALIGN(sizeof(pg_data_t), PAGE_SIZE);
	u64 nd_pa;
	void *nd;
	int tnid;

	nd_pa = memblock_phys_alloc_try_nid(nd_size, SMP_CACHE_BYTES, nid);
	if (!nd_pa) {
		pr_err("Cannot find %zu bytes in any node (initial node: %d)\n", nd_size, nid);
		return;
	}
	nd = __va(nd_pa);

	printk(KERN_INFO "NODE_DATA(%d) allocated [mem %#010Lx-%#010Lx]\n", nid,
	       (unsigned long long)nd_pa, (unsigned long long)(nd_pa + nd_size - 1));
	tnid = early_pfn_to_nid(nd_pa >> PAGE_SHIFT);
	if (tnid != nid)
		printk(KERN_INFO "    NODE_DATA(%d) on node %d\n", nid, tnid);

	node_data[nid] = (struct pglist_data *)nd;
	memset(NODE_DATA(nid), 0, sizeof(pg_data_t));
	node_set_online(nid);
}

/* Trims blocks to the memory that exists, merges a node's blocks, refuses overlaps of two nodes. */
int __init numa_cleanup_meminfo(struct numa_meminfo *mi)
{
	const u64 low = 0;
	const u64 high = PFN_PHYS(max_pfn);
	int i, j, k;

	for (i = 0; i < mi->nr_blks; i++) {
		struct numa_memblk *bi = &mi->blk[i];

		bi->start = max(bi->start, low);
		bi->end = min(bi->end, high);

		/* A block that is empty or overlaps no memory goes. */
		if (bi->start >= bi->end ||
		    !memblock_overlaps_region(&memblock.memory, bi->start, bi->end - bi->start))
			numa_remove_memblk_from(i--, mi);
	}

	for (i = 0; i < mi->nr_blks; i++) {
		struct numa_memblk *bi = &mi->blk[i];

		for (j = i + 1; j < mi->nr_blks; j++) {
			struct numa_memblk *bj = &mi->blk[j];
			u64 start, end;

			if (bi->end > bj->start && bi->start < bj->end) {
				if (bi->nid != bj->nid) {
					pr_err("node %d [mem %#010Lx-%#010Lx] overlaps with node %d [mem %#010Lx-%#010Lx]\n",
					       bi->nid, bi->start, bi->end - 1, bj->nid, bj->start, bj->end - 1);
					return -EINVAL;
				}
				pr_warn("Warning: node %d [mem %#010Lx-%#010Lx] overlaps with itself [mem %#010Lx-%#010Lx]\n",
					bi->nid, bi->start, bi->end - 1, bj->start, bj->end - 1);
			}

			/* Blocks of one node merge unless another node's block lies between. */
			if (bi->nid != bj->nid)
				continue;
			start = min(bi->start, bj->start);
			end = max(bi->end, bj->end);
			for (k = 0; k < mi->nr_blks; k++) {
				struct numa_memblk *bk = &mi->blk[k];

				if (bi->nid == bk->nid)
					continue;
				if (start < bk->end && end > bk->start)
					break;
			}
			if (k < mi->nr_blks)
				continue;
			printk(KERN_INFO "NUMA: Node %d [mem %#010Lx-%#010Lx] + [mem %#010Lx-%#010Lx] -> [mem %#010Lx-%#010Lx]\n",
			       bi->nid, bi->start, bi->end - 1, bj->start, bj->end - 1, start, end - 1);
			bi->start = start;
			bi->end = end;
			numa_remove_memblk_from(j--, mi);
		}
	}

	for (i = mi->nr_blks; i < NR_NODE_MEMBLKS; i++) {
		mi->blk[i].start = mi->blk[i].end = 0;
		mi->blk[i].nid = NUMA_NO_NODE;
	}
	return 0;
}

static void __init numa_nodemask_from_meminfo(nodemask_t *nodemask, const struct numa_meminfo *mi)
{
	for (int i = 0; i < NR_NODE_MEMBLKS; i++)
		if (mi->blk[i].start != mi->blk[i].end && mi->blk[i].nid != NUMA_NO_NODE)
			node_set(mi->blk[i].nid, nodemask);
}

void __init numa_reset_distance(void)
{
	size_t size = (size_t)numa_distance_cnt * numa_distance_cnt * sizeof(numa_distance[0]);

	/* numa_distance may be the failure marker (1) with a count of 0. */
	if (numa_distance_cnt)
		memblock_free(__pa(numa_distance), size);
	numa_distance_cnt = 0;
	numa_distance = nullptr;
}

static int __init numa_alloc_distance(void)
{
	nodemask_t nodes_parsed;
	size_t size;
	int i, j, cnt = 0;
	u64 phys;

	nodes_parsed = numa_nodes_parsed;
	numa_nodemask_from_meminfo(&nodes_parsed, &numa_meminfo);

	for_each_node_mask(i, nodes_parsed)
		cnt = i;
	cnt++;
	size = (size_t)cnt * cnt * sizeof(numa_distance[0]);

	phys = memblock_find_in_range(0, PFN_PHYS(max_pfn_mapped), size, PAGE_SIZE);
	if (!phys) {
		pr_warn("Warning: can't allocate distance table!\n");
		/* Don't retry until explicitly reset. */
		numa_distance = (u8 *)1L;
		return -ENOMEM;
	}
	if (memblock_reserve(phys, size)) {
		numa_distance = (u8 *)1L;
		return -ENOMEM;
	}

	numa_distance = (u8 *)__va(phys);
	numa_distance_cnt = cnt;
	for (i = 0; i < cnt; i++)
		for (j = 0; j < cnt; j++)
			numa_distance[i * cnt + j] = i == j ? LOCAL_DISTANCE : REMOTE_DISTANCE;
	printk(KERN_DEBUG "NUMA: Initialized distance table, cnt=%d\n", cnt);
	return 0;
}

void __init numa_set_distance(int from, int to, int distance)
{
	static bool warned_bounds, warned_value;

	if (!numa_distance && numa_alloc_distance() < 0)
		return;

	if (from >= numa_distance_cnt || to >= numa_distance_cnt || from < 0 || to < 0) {
		if (!warned_bounds) {
			warned_bounds = true;
			pr_warn("Warning: node ids are out of bound, from=%d to=%d distance=%d\n", from, to, distance);
		}
		return;
	}
	if ((u8)distance != distance || (from == to && distance != LOCAL_DISTANCE)) {
		if (!warned_value) {
			warned_value = true;
			pr_warn("Warning: invalid distance parameter, from=%d to=%d distance=%d\n", from, to, distance);
		}
		return;
	}
	numa_distance[from * numa_distance_cnt + to] = (u8)distance;
}

/* Keep kernel memory hot-plug proof: whole nodes holding it become non-removable. */
static void __init numa_clear_kernel_node_hotplug(void)
{
	nodemask_t reserved_nodemask = NODE_MASK_NONE;
	struct memblock_region *mb_region;
	int i;

	for (i = 0; i < numa_meminfo.nr_blks; i++) {
		struct numa_memblk *mb = numa_meminfo.blk + i;
		int ret = memblock_set_node(mb->start, mb->end - mb->start, &memblock.reserved, mb->nid);

		WARN_ON_ONCE(ret);
	}

	for_each_memblock(reserved, mb_region) {
		int nid = memblock_get_region_node(mb_region);

		if (nid != MAX_NUMNODES)
			node_set(nid, &reserved_nodemask);
	}

	for (i = 0; i < numa_meminfo.nr_blks; i++) {
		struct numa_memblk *mb = numa_meminfo.blk + i;

		if (!node_isset(mb->nid, &reserved_nodemask))
			continue;
		memblock_clear_hotplug(mb->start, mb->end - mb->start);
	}
}

/* The nodes must cover the e820 RAM up to 1 MiB of slack. */
static bool __init numa_meminfo_cover_memory(const struct numa_meminfo *mi)
{
	unsigned long numaram = 0, e820ram;

	for (int i = 0; i < mi->nr_blks; i++) {
		unsigned long s = mi->blk[i].start >> PAGE_SHIFT;
		unsigned long e = mi->blk[i].end >> PAGE_SHIFT;
		unsigned long absent = __absent_pages_in_range(mi->blk[i].nid, s, e);

		numaram += e - s;
		numaram = numaram > absent ? numaram - absent : 0;
	}

	e820ram = max_pfn - absent_pages_in_range(0, max_pfn);

	if ((long)(e820ram - numaram) >= (1 << (20 - PAGE_SHIFT))) {
		printk(KERN_ERR "NUMA: nodes only cover %LuMB of your %LuMB e820 RAM. Not used.\n",
		       (unsigned long long)(numaram << PAGE_SHIFT) >> 20,
		       (unsigned long long)(e820ram << PAGE_SHIFT) >> 20);
		return false;
	}
	return true;
}

static int __init numa_register_memblks(struct numa_meminfo *mi)
{
	int i, nid;

	/* Nodes with CPUs but no memory count too. */
	node_states[N_POSSIBLE] = numa_nodes_parsed;
	numa_nodemask_from_meminfo(&node_states[N_POSSIBLE], mi);
	if (WARN_ON(nodes_empty(&node_states[N_POSSIBLE])))
		return -EINVAL;

	for (i = 0; i < mi->nr_blks; i++) {
		struct numa_memblk *mb = &mi->blk[i];

		memblock_set_node(mb->start, mb->end - mb->start, &memblock.memory, mb->nid);
	}

	numa_clear_kernel_node_hotplug();

	if (!numa_meminfo_cover_memory(mi))
		return -EINVAL;

	for_each_node_mask(nid, node_states[N_POSSIBLE]) {
		u64 start = PFN_PHYS(max_pfn);
		u64 end = 0;

		for (i = 0; i < mi->nr_blks; i++) {
			if (nid != mi->blk[i].nid)
				continue;
			start = min(mi->blk[i].start, start);
			end = max(mi->blk[i].end, end);
		}
		if (start >= end)
			continue;
		/* Too small to be worth a node record. */
		if (end && (end - start) < NODE_MIN_SIZE)
			continue;
		alloc_node_data(nid);
	}

	if (memblock_debug)
		__memblock_dump_all();
	return 0;
}

/* CPUs without a node get one round-robin over the online nodes. */
static void __init numa_init_array(void)
{
	int rr = first_node(&node_states[N_ONLINE]);

	for (unsigned int i = 0; i < nr_cpu_ids; i++) {
		if (early_cpu_to_node((int)i) != NUMA_NO_NODE)
			continue;
		numa_set_node((int)i, rr);
		rr = next_node(rr, &node_states[N_ONLINE]);
		if (rr == MAX_NUMNODES)
			rr = first_node(&node_states[N_ONLINE]);
	}
}

static int __init numa_init(int (*init_func)(void))
{
	int i, ret;

	for (i = 0; i < MAX_LOCAL_APIC; i++)
		__apicid_to_node[i] = NUMA_NO_NODE;

	nodes_clear(&numa_nodes_parsed);
	nodes_clear(&node_states[N_POSSIBLE]);
	nodes_clear(&node_states[N_ONLINE]);
	memset(&numa_meminfo, 0, sizeof(numa_meminfo));
	WARN_ON(memblock_set_node(0, PHYS_ADDR_MAX, &memblock.memory, MAX_NUMNODES));
	WARN_ON(memblock_set_node(0, PHYS_ADDR_MAX, &memblock.reserved, MAX_NUMNODES));
	/* In case a firmware source marked hot-pluggable memory before failing. */
	WARN_ON(memblock_clear_hotplug(0, PHYS_ADDR_MAX));
	numa_reset_distance();

	ret = init_func();
	if (ret < 0)
		return ret;

	/* Parsing the firmware tables may have switched to bottom-up allocation. */
	memblock_set_bottom_up(false);

	ret = numa_cleanup_meminfo(&numa_meminfo);
	if (ret < 0)
		return ret;

	ret = numa_register_memblks(&numa_meminfo);
	if (ret < 0)
		return ret;

	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++) {
		int nid = early_cpu_to_node((int)cpu);

		if (nid == NUMA_NO_NODE)
			continue;
		if (!node_online(nid))
			numa_clear_node((int)cpu);
	}
	numa_init_array();
	return 0;
}

static int __init dummy_numa_init(void)
{
	printk(KERN_INFO "%s\n", numa_off ? "NUMA turned off" : "No NUMA configuration found");
	printk(KERN_INFO "Faking a node at [mem %#018Lx-%#018Lx]\n", 0LLU,
	       (unsigned long long)PFN_PHYS(max_pfn) - 1);

	node_set(0, &numa_nodes_parsed);
	numa_add_memblk(0, 0, PFN_PHYS(max_pfn));
	return 0;
}

/* The ACPI table code replaces this: without it there is no SRAT to read. */
int __weak acpi_numa_init(void)
{
	return -ENOSYS;
}

int __init x86_acpi_numa_init(void)
{
	int ret = acpi_numa_init();

	if (ret < 0)
		return ret;
	return acpi_numa < 0 ? -EINVAL : 0;
}

void __init x86_numa_init(void)
{
	if (!numa_off) {
		if (!numa_init(x86_acpi_numa_init))
			return;
		if (!numa_init(amd_numa_init))
			return;
	}
	numa_init(dummy_numa_init);
}

void __init initmem_init(void)
{
	x86_numa_init();
	/*
	 * Every node was too small for a record (RAM cut below 4 MiB by
	 * "mem=" or "memmap="): nothing can describe the memory.
	 */
	if (nodes_empty(&node_states[N_ONLINE]))
		panic("No memory node of %luMB or more: too little memory (RAM ends at %#llx)\n",
		      NODE_MIN_SIZE >> 20, (unsigned long long)PFN_PHYS(max_pfn));
}

void __init init_cpu_to_node(void)
{
	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++) {
		int node;

		if (!cpu_possible(cpu))
			continue;
		node = numa_cpu_node((int)cpu);
		if (node == NUMA_NO_NODE)
			continue;
		/* A node with CPUs but no memory gets an empty record. */
		if (!node_online(node)) {
			unsigned long zones_size[MAX_NR_ZONES] = {0};
			unsigned long zholes_size[MAX_NR_ZONES] = {0};

			alloc_node_data(node);
			if (NODE_DATA(node))
				free_area_init_node(node, zones_size, 0, zholes_size);
		}
		numa_set_node((int)cpu, node);
	}
}

int memory_add_physaddr_to_nid(u64 start)
{
	struct numa_meminfo *mi = &numa_meminfo;
	int nid = mi->blk[0].nid;

	for (int i = 0; i < mi->nr_blks; i++)
		if (mi->blk[i].start <= start && mi->blk[i].end > start)
			nid = mi->blk[i].nid;
	return nid;
}

void __init setup_node_to_cpumask_map(void)
{
	/* The initial value: nobody has counted the node ids yet. */
	if (nr_node_ids == MAX_NUMNODES)
		setup_nr_node_ids();
	pr_debug("Node to cpumask map for %u nodes\n", nr_node_ids);
}

/* ---- AMD K8 northbridge ---- */

/* The boot CPU's core-id bit count (the APIC-id bits that number cores). */
static unsigned int __init cpu_has_leaf_amd_core_bits(void)
{
	if (cpuid_eax(0x80000000) < 0x80000008)
		return 0;
	return (cpuid_ecx(0x80000008) >> 12) & 0xf;
}

#define NB_VENDOR_AMD 0x1022

static bool __init is_k8_nb_func0(u32 id)
{
	return id == (0x1100U << 16 | NB_VENDOR_AMD) || id == (0x1200U << 16 | NB_VENDOR_AMD) ||
	       id == (0x1300U << 16 | NB_VENDOR_AMD);
}

static bool __init is_k8_nb_func1(u32 id)
{
	return id == (0x1101U << 16 | NB_VENDOR_AMD) || id == (0x1201U << 16 | NB_VENDOR_AMD) ||
	       id == (0x1301U << 16 | NB_VENDOR_AMD);
}

static int __init find_northbridge(void)
{
	for (int num = 0; num < 32; num++) {
		if (!is_k8_nb_func0(read_pci_config(0, (u8)num, 0, 0x00)))
			continue;
		if (!is_k8_nb_func1(read_pci_config(0, (u8)num, 1, 0x00)))
			continue;
		return num;
	}
	return -ENOENT;
}

int __init amd_numa_init(void)
{
	u64 start = PFN_PHYS(0);
	u64 end = PFN_PHYS(max_pfn);
	unsigned int numnodes, cores, bits, apicid_base;
	u64 prevbase;
	int i, j, nb;
	u32 nodeid, reg;

	/* Type-1 configuration access works from the start on this machine. */
	nb = find_northbridge();
	if (nb < 0)
		return nb;

	pr_info("Scanning NUMA topology in Northbridge %d\n", nb);

	reg = read_pci_config(0, (u8)nb, 0, 0x60);
	numnodes = ((reg >> 4) & 0xF) + 1;
	if (numnodes <= 1)
		return -ENOENT;

	pr_info("Number of physical nodes %d\n", numnodes);

	prevbase = 0;
	for (i = 0; i < 8; i++) {
		u64 base, limit;

		base = read_pci_config(0, (u8)nb, 1, (u8)(0x40 + i * 8));
		limit = read_pci_config(0, (u8)nb, 1, (u8)(0x44 + i * 8));

		nodeid = (u32)(limit & 7);
		if ((base & 3) == 0) {
			if (i < (int)numnodes)
				pr_info("Skipping disabled node %d\n", i);
			continue;
		}
		if (nodeid >= numnodes) {
			pr_info("Ignoring excess node %d (%Lx:%Lx)\n", nodeid, base, limit);
			continue;
		}
		if (!limit) {
			pr_info("Skipping node entry %d (base %Lx)\n", i, base);
			continue;
		}
		if ((base >> 8) & 3 || (limit >> 8) & 3) {
			pr_err("Node %d using interleaving mode %Lx/%Lx\n", nodeid, (base >> 8) & 3,
			       (limit >> 8) & 3);
			return -EINVAL;
		}
		if (node_isset((int)nodeid, &numa_nodes_parsed)) {
			pr_info("Node %d already present, skipping\n", nodeid);
			continue;
		}

		limit >>= 16;
		limit++;
		limit <<= 24;
		if (limit > end)
			limit = end;
		if (limit <= base)
			continue;

		base >>= 16;
		base <<= 24;
		if (base < start)
			base = start;
		if (limit > end)
			limit = end;
		if (limit == base) {
			pr_err("Empty node %d\n", nodeid);
			continue;
		}
		if (limit < base) {
			pr_err("Node %d bogus settings %Lx-%Lx.\n", nodeid, base, limit);
			continue;
		}
		if (prevbase > base) {
			pr_err("Node map not sorted %Lx,%Lx\n", prevbase, base);
			return -EINVAL;
		}

		pr_info("Node %d MemBase %016Lx Limit %016Lx\n", nodeid, base, limit);

		prevbase = base;
		numa_add_memblk((int)nodeid, base, limit);
		node_set((int)nodeid, &numa_nodes_parsed);
	}

	if (nodes_empty(&numa_nodes_parsed))
		return -ENOENT;

	/* APIC ids: the boot CPU's core-id bits give the cores per node. */
	bits = cpu_has_leaf_amd_core_bits();
	cores = 1U << bits;
	apicid_base = 0;
	{
		unsigned int boot_apicid = cpuid_ebx(1) >> 24;

		if (boot_apicid > 0) {
			pr_info("BSP APIC ID: %02x\n", boot_apicid);
			apicid_base = boot_apicid;
		}
	}

	for_each_node_mask(i, numa_nodes_parsed)
		for (j = (int)apicid_base; j < (int)(cores + apicid_base); j++)
			if (((unsigned int)i << bits) + j < MAX_LOCAL_APIC)
				__apicid_to_node[((unsigned int)i << bits) + j] = (s16)i;
	return 0;
}
