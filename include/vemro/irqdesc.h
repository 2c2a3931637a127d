/*
 * Interrupt descriptors: one per interrupt number, found through a sparse
 * table with lock-free lookups and freed only after a grace period.
 */
#pragma once

#include <vemro/irq.h>
#include <vemro/spinlock.h>
#include <vemro/mutex.h>
#include <vemro/wait.h>
#include <vemro/atomic.h>

struct irqaction;
struct irq_affinity_notify;
struct module;

#define NR_IRQS 33024
/* Numbers at or above this are never handed out. */
#define IRQ_BITMAP_BITS (NR_IRQS + 8196)
static_assert(IRQ_BITMAP_BITS == 41220);

/*
 * The descriptor. Fields marked as guarded change only under lock; the
 * state bits in irq_data's common record and the core state word are
 * written under it as well, but the flow handlers and the detector read
 * some of them without it, by design.
 */
struct irq_desc {
	struct irq_common_data irq_common_data;
	struct irq_data irq_data;
	unsigned int *kstat_irqs;	/* per CPU */
	irq_flow_handler_t handle_irq;
	struct irqaction *action;
	unsigned int status_use_accessors;
	unsigned int core_internal_state__do_not_mess_with_it;
	unsigned int depth;
	unsigned int wake_depth __guarded_by(lock);
	unsigned int tot_count;
	unsigned int irq_count;
	unsigned long last_unhandled;
	unsigned int irqs_unhandled;
	atomic_t threads_handled;
	int threads_handled_last;
	raw_spinlock_t lock;
	struct cpumask *percpu_enabled;
	const struct cpumask *percpu_affinity;
	const struct cpumask *affinity_hint __guarded_by(lock);
	struct irq_affinity_notify *affinity_notify __guarded_by(lock);
	struct cpumask pending_mask __guarded_by(lock);
	unsigned long threads_oneshot;
	atomic_t threads_active;
	wait_queue_head_t wait_for_threads;
	unsigned int nr_actions __guarded_by(lock);
	unsigned int no_suspend_depth __guarded_by(lock);
	unsigned int cond_suspend_depth __guarded_by(lock);
	unsigned int force_resume_depth __guarded_by(lock);
	struct callback_head rcu;
	struct mutex request_mutex;
	int parent_irq;
	struct module *owner;
	const char *name;
};

/* Core state word bits (core_internal_state__do_not_mess_with_it). */
enum {
	IRQS_AUTODETECT = 0x00000001,
	IRQS_SPURIOUS_DISABLED = 0x00000002,
	IRQS_POLL_INPROGRESS = 0x00000008,
	IRQS_ONESHOT = 0x00000020,
	IRQS_REPLAY = 0x00000040,
	IRQS_WAITING = 0x00000080,
	IRQS_PENDING = 0x00000200,
	IRQS_SUSPENDED = 0x00000800,
	IRQS_TIMINGS = 0x00001000,
	IRQS_NMI = 0x00002000,
};

/* The check bits of __irq_get_desc_lock. */
#define IRQ_GET_DESC_CHECK_GLOBAL (1 << 0)
#define IRQ_GET_DESC_CHECK_PERCPU ((1 << 0) | (1 << 1))

__BEGIN_DECLS
/* Lock-free: the descriptor stays valid until a grace period after it is freed. */
struct irq_desc *irq_to_desc(unsigned int irq);
int generic_handle_irq(unsigned int irq);
int __irq_alloc_descs(int irq, unsigned int from, unsigned int cnt, int node, struct module *owner,
		      const struct irq_affinity_desc *affinity);
void irq_free_descs(unsigned int from, unsigned int cnt);
unsigned int irq_get_next_irq(unsigned int offset);
void irq_lock_sparse(void);
void irq_unlock_sparse(void);
/*
 * Looks up irq and locks its descriptor with interrupts saved (after the
 * chip's bus lock when bus is true, which may sleep); null when absent or
 * of the wrong kind for check. The unlock releases in reverse order.
 */
struct irq_desc *__irq_get_desc_lock(unsigned int irq, unsigned long *flags, bool bus, unsigned int check)
	__acquires(&irq_to_desc(irq)->lock);
void __irq_put_desc_unlock(struct irq_desc *desc, unsigned long flags, bool bus) __releases(&desc->lock);
int irq_set_percpu_devid_partition(unsigned int irq, const struct cpumask *affinity);
int irq_get_percpu_devid_partition(unsigned int irq, struct cpumask *affinity);
void kstat_incr_irq_this_cpu(unsigned int irq);
unsigned int kstat_irqs_cpu(unsigned int irq, int cpu);
unsigned int kstat_irqs(unsigned int irq);
unsigned int kstat_irqs_usr(unsigned int irq);
__END_DECLS

static inline int irq_set_percpu_devid(unsigned int irq) { return irq_set_percpu_devid_partition(irq, nullptr); }

#define irq_alloc_descs(irq, from, cnt, node) __irq_alloc_descs(irq, from, cnt, node, nullptr, nullptr)
#define irq_alloc_desc(node) irq_alloc_descs(-1, 0, 1, node)
#define irq_alloc_desc_at(at, node) irq_alloc_descs(at, at, 1, node)
#define irq_alloc_desc_from(from, node) irq_alloc_descs(-1, from, 1, node)
#define irq_free_desc(irq) irq_free_descs(irq, 1)
#define for_each_active_irq(irq) \
	for (irq = irq_get_next_irq(0); irq < nr_irqs; irq = irq_get_next_irq(irq + 1))
#define for_each_irq_desc(irq, desc) \
	for (irq = 0, desc = irq_to_desc(irq); irq < nr_irqs; irq++, desc = irq_to_desc(irq)) \
		if (!desc)                                                                   \
			;                                                                    \
		else

static inline struct irq_desc *irq_data_to_desc(struct irq_data *data)
{
	return container_of(data->common, struct irq_desc, irq_common_data);
}
static inline struct irq_data *irq_desc_get_irq_data(struct irq_desc *desc) { return &desc->irq_data; }
static inline struct irq_chip *irq_desc_get_chip(struct irq_desc *desc) { return desc->irq_data.chip; }
static inline void *irq_desc_get_chip_data(struct irq_desc *desc) { return desc->irq_data.chip_data; }
static inline void *irq_desc_get_handler_data(struct irq_desc *desc) { return desc->irq_common_data.handler_data; }
static inline unsigned int irq_desc_get_irq(struct irq_desc *desc) { return desc->irq_data.irq; }
static inline void generic_handle_irq_desc(struct irq_desc *desc) { desc->handle_irq(desc); }

/* Settings and core state accessors. */
static inline unsigned int irq_settings(const struct irq_desc *desc) { return desc->status_use_accessors; }
static inline bool irq_settings_test(const struct irq_desc *desc, unsigned int bits)
{
	return desc->status_use_accessors & bits;
}
static inline unsigned int irqs_state(const struct irq_desc *desc) { return desc->core_internal_state__do_not_mess_with_it; }
static inline bool irqs_test(const struct irq_desc *desc, unsigned int bits)
{
	return desc->core_internal_state__do_not_mess_with_it & bits;
}
static inline void irqs_set(struct irq_desc *desc, unsigned int bits) { desc->core_internal_state__do_not_mess_with_it |= bits; }
static inline void irqs_clear(struct irq_desc *desc, unsigned int bits)
{
	desc->core_internal_state__do_not_mess_with_it &= ~bits;
}
static inline bool irq_is_percpu_devid(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);
	return desc && irq_settings_test(desc, IRQ_PER_CPU_DEVID);
}
