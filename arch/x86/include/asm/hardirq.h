/* Per-CPU interrupt statistics of the architecture, with the pending softirqs. */
#pragma once

#include <vemro/types.h>
#include <vemro/percpu-defs.h>
#include <vemro/atomic.h>

struct irq_cpustat_t {
	u16 __softirq_pending;
	u8 zyn_cpu_l1tf_flush_l1d;
	unsigned int __nmi_count;
	unsigned int apic_timer_irqs;
	unsigned int irq_spurious_count;
	unsigned int icr_read_retry_count;
	unsigned int zyn_posted_intr_ipis;
	unsigned int zyn_posted_intr_wakeup_ipis;
	unsigned int zyn_posted_intr_nested_ipis;
	unsigned int x86_platform_ipis;
	unsigned int apic_perf_irqs;
	unsigned int apic_irq_work_irqs;
	unsigned int irq_resched_count;
	unsigned int irq_call_count;
	unsigned int irq_tlb_count;
	unsigned int irq_thermal_count;
	unsigned int irq_threshold_count;
	unsigned int irq_deferred_error_count;
	unsigned int irq_hv_callback_count;
	unsigned int irq_hv_reenlightenment_count;
	unsigned int hyperv_stimer0_count;
};

__BEGIN_DECLS
DECLARE_PER_CPU(struct irq_cpustat_t, irq_stat);
/* Any CPU counts these. */
extern atomic_t irq_err_count;
extern atomic_t irq_mis_count;
__END_DECLS

#define inc_irq_stat(member) (this_cpu_var(irq_stat).member++)

/* Tells a hypervisor-host module that an interrupt ran on this CPU. */
static inline void zyn_set_cpu_l1tf_flush_l1d(void) { this_cpu_var(irq_stat).zyn_cpu_l1tf_flush_l1d = 1; }
