/*
 * Device interrupt entry: from a vector to the descriptor bound to it on
 * this CPU; the system vectors of this layer; the per-CPU interrupt
 * statistics; the interrupt stacks; and rescuing interrupts still pending
 * on a CPU that goes offline.
 */
#include <vemro/irqdesc.h>
#include <vemro/interrupt.h>
#include <vemro/hardirq.h>
#include <vemro/irq_work.h>
#include <vemro/printk.h>
#include <vemro/ratelimit.h>
#include <vemro/seq_file.h>
#include <vemro/smp.h>
#include <vemro/mm.h>
#include <vemro/vmalloc.h>
#include <vemro/percpu.h>
#include <vemro/delay.h>
#include <vemro/errno.h>
#include <asm/hw_irq.h>
#include <asm/hardirq.h>
#include <asm/apic.h>
#include <asm/desc.h>
#include <asm/ptrace.h>
#include <asm/cpufeature.h>
#include <asm/pgtable_types.h>

DEFINE_PER_CPU(struct irq_cpustat_t, irq_stat);
DEFINE_PER_CPU(vector_irq_t, vector_irq);
DEFINE_PER_CPU(struct pt_regs *, irq_regs);
DEFINE_PER_CPU(unsigned long, hardirq_stack_ptr);
/* Interrupt nesting; the entry switches to the interrupt stack when it becomes 0. */
DEFINE_PER_CPU(int, irq_count) = -1;

#define IRQ_STACK_SIZE (4 * PAGE_SIZE)
struct irq_stack {
	char stack[IRQ_STACK_SIZE];
} __aligned(PAGE_SIZE);
static struct irq_stack irq_stack_backing_store PER_CPU_SECTION("..page_aligned");

atomic_t irq_err_count;
atomic_t irq_mis_count;

void (*x86_platform_ipi_callback)(void);

static void dummy_handler(void) {}
static void (*zyn_posted_intr_wakeup_handler)(void) = dummy_handler;

void zyn_set_posted_intr_wakeup_handler(void (*handler)(void))
{
	zyn_posted_intr_wakeup_handler = handler ? handler : dummy_handler;
}

void ack_bad_irq(unsigned int irq)
{
	if (printk_ratelimit())
		pr_err("unexpected IRQ trap at vector %02x\n", irq);
	/* Whatever sent it may wait for the acknowledgement. */
	apic_eoi();
}

static DEFINE_RATELIMIT_STATE(no_handler_rs, 5 * HZ, 10);

__visible unsigned int do_IRQ(struct pt_regs *regs)
{
	struct pt_regs *old_regs = set_irq_regs(regs);
	unsigned int vector = (unsigned int)~regs->orig_ax;
	struct irq_desc *desc;

	irq_enter();
	zyn_set_cpu_l1tf_flush_l1d();

	desc = this_cpu_var(vector_irq)[vector];
	if (likely(!IS_ERR_OR_NULL(desc))) {
		generic_handle_irq_desc(desc);
	} else {
		apic_eoi();
		if (desc == VECTOR_UNUSED) {
			if (__ratelimit(&no_handler_rs))
				pr_emerg("%s: %d.%d No irq handler for vector\n", __func__, smp_processor_id(),
					 vector);
		} else {
			/* A marker: report the next arrival. */
			this_cpu_var(vector_irq)[vector] = VECTOR_UNUSED;
		}
	}

	irq_exit();
	set_irq_regs(old_regs);
	return 1;
}

__visible void smp_x86_platform_ipi(struct pt_regs *regs)
{
	struct pt_regs *old_regs = set_irq_regs(regs);

	irq_enter();
	zyn_set_cpu_l1tf_flush_l1d();
	apic_eoi();
	inc_irq_stat(x86_platform_ipis);
	if (x86_platform_ipi_callback)
		x86_platform_ipi_callback();
	irq_exit();
	set_irq_regs(old_regs);
}

/* Leaves irq_regs alone: the work does not belong to the interrupted context. */
__visible void smp_irq_work_interrupt(struct pt_regs *regs)
{
	irq_enter();
	zyn_set_cpu_l1tf_flush_l1d();
	apic_eoi();
	inc_irq_stat(apic_irq_work_irqs);
	irq_work_run();
	irq_exit();
}

__visible void smp_zyn_posted_intr_ipi(struct pt_regs *regs)
{
	struct pt_regs *old_regs = set_irq_regs(regs);

	irq_enter();
	zyn_set_cpu_l1tf_flush_l1d();
	apic_eoi();
	inc_irq_stat(zyn_posted_intr_ipis);
	irq_exit();
	set_irq_regs(old_regs);
}

__visible void smp_zyn_posted_intr_wakeup_ipi(struct pt_regs *regs)
{
	struct pt_regs *old_regs = set_irq_regs(regs);

	irq_enter();
	zyn_set_cpu_l1tf_flush_l1d();
	apic_eoi();
	inc_irq_stat(zyn_posted_intr_wakeup_ipis);
	zyn_posted_intr_wakeup_handler();
	irq_exit();
	set_irq_regs(old_regs);
}

__visible void smp_zyn_posted_intr_nested_ipi(struct pt_regs *regs)
{
	struct pt_regs *old_regs = set_irq_regs(regs);

	irq_enter();
	zyn_set_cpu_l1tf_flush_l1d();
	apic_eoi();
	inc_irq_stat(zyn_posted_intr_nested_ipis);
	irq_exit();
	set_irq_regs(old_regs);
}

void arch_irq_work_raise(void)
{
	if (!boot_cpu_has(X86_FEATURE_APIC))
		return;
	apic->send_IPI_self(IRQ_WORK_VECTOR);
	apic->wait_icr_idle();
}

static bool vector_is_system(unsigned int vector)
{
	return test_bit(vector, system_vectors);
}

#define irq_stats(x) (&per_cpu(irq_stat, x))

static void show_row(struct seq_file *p, int prec, const char *label, size_t offset, const char *desc)
{
	int j;

	seq_printf(p, "%*s: ", prec, label);
	for_each_online_cpu(j)
		seq_printf(p, "%10u ", *(const unsigned int *)((const char *)irq_stats(j) + offset));
	seq_puts(p, desc);
}

static void show_zero_row(struct seq_file *p, int prec, const char *label, const char *desc)
{
	int j;

	seq_printf(p, "%*s: ", prec, label);
	for_each_online_cpu(j)
		seq_printf(p, "%10u ", 0u);
	seq_puts(p, desc);
}

int arch_show_interrupts(struct seq_file *p, int prec)
{
#define ROW(label, field, desc) show_row(p, prec, label, offsetof(struct irq_cpustat_t, field), desc)
	ROW("NMI", __nmi_count, "  Non-maskable interrupts\n");
	ROW("LOC", apic_timer_irqs, "  Local timer interrupts\n");
	ROW("SPU", irq_spurious_count, "  Spurious interrupts\n");
	ROW("PMI", apic_perf_irqs, "  Performance monitoring interrupts\n");
	ROW("IWI", apic_irq_work_irqs, "  IRQ work interrupts\n");
	ROW("RTR", icr_read_retry_count, "  APIC ICR read retries\n");
	if (x86_platform_ipi_callback)
		ROW("PLT", x86_platform_ipis, "  Platform interrupts\n");
	ROW("RES", irq_resched_count, "  Rescheduling interrupts\n");
	ROW("CAL", irq_call_count, "  Function call interrupts\n");
	ROW("TLB", irq_tlb_count, "  TLB shootdowns\n");
	ROW("TRM", irq_thermal_count, "  Thermal event interrupts\n");
	ROW("THR", irq_threshold_count, "  Threshold APIC interrupts\n");
	ROW("DFR", irq_deferred_error_count, "  Deferred Error APIC interrupts\n");
	/* No machine-check handling counts exceptions or polls yet. */
	show_zero_row(p, prec, "MCE", "  Machine check exceptions\n");
	show_zero_row(p, prec, "MCP", "  Machine check polls\n");
	if (vector_is_system(HYPERVISOR_CALLBACK_VECTOR))
		ROW("HYP", irq_hv_callback_count, "  Hypervisor callback interrupts\n");
	if (vector_is_system(HYPERV_REENLIGHTENMENT_VECTOR))
		ROW("HRE", irq_hv_reenlightenment_count, "  Hyper-V reenlightenment interrupts\n");
	if (vector_is_system(HYPERV_STIMER0_VECTOR))
		ROW("HVS", hyperv_stimer0_count, "  Hyper-V stimer0 interrupts\n");
	seq_printf(p, "%*s: %10u\n", prec, "ERR", (unsigned int)atomic_read(&irq_err_count));
	seq_printf(p, "%*s: %10u\n", prec, "MIS", (unsigned int)atomic_read(&irq_mis_count));
	ROW("PIN", zyn_posted_intr_ipis, "  Posted-interrupt notification event\n");
	ROW("NPI", zyn_posted_intr_nested_ipis, "  Nested posted-interrupt event\n");
	ROW("PIW", zyn_posted_intr_wakeup_ipis, "  Posted-interrupt wakeup event\n");
#undef ROW
	return 0;
}

u64 arch_irq_stat_cpu(unsigned int cpu)
{
	const struct irq_cpustat_t *s = irq_stats(cpu);
	u64 sum = s->__nmi_count;

	sum += s->apic_timer_irqs;
	sum += s->irq_spurious_count;
	sum += s->apic_perf_irqs;
	sum += s->apic_irq_work_irqs;
	sum += s->icr_read_retry_count;
	if (x86_platform_ipi_callback)
		sum += s->x86_platform_ipis;
	sum += s->irq_resched_count;
	sum += s->irq_call_count;
	sum += s->irq_thermal_count;
	sum += s->irq_threshold_count;
	return sum;
}

u64 arch_irq_stat(void)
{
	return (u64)(s64)atomic_read(&irq_err_count);
}

int irq_init_percpu_irqstack(unsigned int cpu)
{
	struct page *pages[IRQ_STACK_SIZE / PAGE_SIZE];
	char *base = per_cpu(irq_stack_backing_store, cpu).stack;
	void *va;

	if (per_cpu(hardirq_stack_ptr, cpu))
		return 0;
	for (unsigned int i = 0; i < IRQ_STACK_SIZE / PAGE_SIZE; i++)
		pages[i] = pfn_to_page(per_cpu_ptr_to_phys(base + i * PAGE_SIZE) >> PAGE_SHIFT);
	va = vmap(pages, IRQ_STACK_SIZE / PAGE_SIZE, VM_AREA_MAP, PAGE_KERNEL);
	if (!va)
		return -ENOMEM;
	per_cpu(hardirq_stack_ptr, cpu) = (unsigned long)va + IRQ_STACK_SIZE;
	return 0;
}

void fixup_irqs(void)
{
	unsigned int vector;

	/* Nothing migrates the interrupts of a dying CPU elsewhere yet: only pending ones are rescued. */
	mdelay(1);
	for (vector = FIRST_EXTERNAL_VECTOR; vector < NR_VECTORS; vector++) {
		struct irq_desc *desc = this_cpu_var(vector_irq)[vector];

		if (IS_ERR_OR_NULL(desc))
			continue;
		u32 irr = apic_read(APIC_IRR + (vector / 32 * 0x10));
		if (irr & (1U << (vector % 32))) {
			raw_spin_guard g(&desc->lock);
			struct irq_chip *chip = desc->irq_data.chip;
			if (chip && chip->irq_retrigger) {
				chip->irq_retrigger(&desc->irq_data);
				this_cpu_var(vector_irq)[vector] = VECTOR_RETRIGGERED;
			}
		}
		if (this_cpu_var(vector_irq)[vector] != VECTOR_RETRIGGERED)
			this_cpu_var(vector_irq)[vector] = VECTOR_UNUSED;
	}
}
