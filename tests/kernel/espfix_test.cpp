/*
 * The espfix area: where each CPU's slot lies, and the boot CPU's stack
 * reached through every value of address bits 16-31.
 */
#include <vtest.h>
#include <vemro/percpu.h>
#include <vemro/smp.h>
#include <asm/espfix.h>

namespace {

/* The page part of a slot address: bits 12-15 and 32 up. */
unsigned long page_of(unsigned long addr)
{
	return addr & ~0xffff0fffUL;
}

} // namespace

VTEST(espfix, slots_keep_bits_16_to_31_clear_and_share_pages_per_64_cpus)
{
	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++) {
		unsigned long a = espfix_base_addr(cpu);

		VASSERT_EQ(0UL, a & 0xffff0000UL) << "cpu " << cpu;
		VASSERT_EQ(0UL, a % ESPFIX_STACK_SIZE) << "cpu " << cpu;
		/* Inside the one top-level entry of the area. */
		VASSERT_EQ(ESPFIX_BASE_ADDR, a & ~((1UL << 39) - 1)) << "cpu " << cpu;
		unsigned int first = cpu - cpu % ESPFIX_STACKS_PER_PAGE;
		for (unsigned int other = first; other < cpu; other++) {
			unsigned long b = espfix_base_addr(other);
			VASSERT_EQ(page_of(a), page_of(b)) << cpu << " and " << other;
			VASSERT_NE(a, b) << cpu << " and " << other;
		}
		if (cpu >= ESPFIX_STACKS_PER_PAGE) {
			VASSERT_NE(page_of(a), page_of(espfix_base_addr(cpu - ESPFIX_STACKS_PER_PAGE))) << "cpu " << cpu;
		}
	}
}

VTEST(espfix, the_boot_stack_is_the_same_memory_at_every_value_of_bits_16_to_31)
{
	int cpu = raw_smp_processor_id();
	unsigned long stack = per_cpu(espfix_stack, cpu);
	unsigned long *w = (unsigned long *)per_cpu(espfix_waddr, cpu);

	VASSERT_EQ(espfix_base_addr((unsigned int)cpu), stack);
	VASSERT_TRUE(w != nullptr);
	static const unsigned long highs[] = {0, 1, 0x10, 0x1234, 0x8000, 0xfffe, 0xffff};
	for (unsigned int word = 0; word < ESPFIX_STACK_SIZE / sizeof(long); word++) {
		w[word] = 0x5a5a0000UL + word;
		for (unsigned long high : highs) {
			const volatile unsigned long *r = (const unsigned long *)(stack | (high << 16));
			VEXPECT_EQ(0x5a5a0000UL + word, r[word]) << "bits 16-31 " << high;
		}
	}
}
