/*
 * Cost of one device interrupt from the vector's entry to the return:
 * a self-raised vector bound to a line with an empty chip, the simple
 * flow handler and one handler.
 */
#include <vemro/kbench.h>
#include <vemro/irqdesc.h>
#include <vemro/interrupt.h>
#include <asm/hw_irq.h>

namespace {

constexpr unsigned int BENCH_VECTOR = 0x63;
unsigned long bench_irqs;

irqreturn_t bench_handler(int, void *) { bench_irqs++; return IRQ_HANDLED; }

u64 raise_vector(int rounds)
{
	u64 t0 = kbench_clock();

	for (int i = 0; i < rounds; i++)
		asm volatile("int %0" ::"i"(BENCH_VECTOR) : "memory");
	return kbench_clock() - t0;
}

} // namespace

KBENCH(irq_entry_to_return)
{
	constexpr int SHORT = 100, LONG = 10100;
	int irq = irq_alloc_desc(0);

	if (irq < 0)
		return;
	irq_set_chip_and_handler((unsigned int)irq, &dummy_irq_chip, handle_simple_irq);
	if (request_irq((unsigned int)irq, bench_handler, 0, "bench", &bench_irqs)) {
		irq_free_desc((unsigned int)irq);
		return;
	}
	this_cpu_var(vector_irq)[BENCH_VECTOR] = irq_to_desc((unsigned int)irq);
	u64 short_ticks = raise_vector(SHORT);
	u64 long_ticks = raise_vector(LONG);
	this_cpu_var(vector_irq)[BENCH_VECTOR] = nullptr;
	free_irq((unsigned int)irq, &bench_irqs);
	irq_free_desc((unsigned int)irq);
	kbench_report("one device interrupt, vector entry to return", long_ticks - short_ticks, LONG - SHORT);
}
