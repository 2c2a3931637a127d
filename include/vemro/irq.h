/*
 * Interrupts: the per-level interrupt data, chips, the settings and state
 * words of a line, flow handlers, and the vector bookkeeping.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/bitmap.h>
#include <vemro/cpumask.h>
#include <vemro/irqreturn.h>

struct irq_desc;
struct irq_domain;
struct msi_desc;
struct msi_msg;
struct device;
struct seq_file;
struct module;

typedef void (*irq_flow_handler_t)(struct irq_desc *desc);

/* Trigger types (the low four bits of a request's flags and of the settings word). */
enum {
	IRQ_TYPE_NONE = 0x00000000,
	IRQ_TYPE_EDGE_RISING = 0x00000001,
	IRQ_TYPE_EDGE_FALLING = 0x00000002,
	IRQ_TYPE_EDGE_BOTH = (IRQ_TYPE_EDGE_FALLING | IRQ_TYPE_EDGE_RISING),
	IRQ_TYPE_LEVEL_HIGH = 0x00000004,
	IRQ_TYPE_LEVEL_LOW = 0x00000008,
	IRQ_TYPE_LEVEL_MASK = (IRQ_TYPE_LEVEL_LOW | IRQ_TYPE_LEVEL_HIGH),
	IRQ_TYPE_SENSE_MASK = 0x0000000f,
	IRQ_TYPE_DEFAULT = IRQ_TYPE_SENSE_MASK,
	IRQ_TYPE_PROBE = 0x00000010,

	/* The settings word of a descriptor. */
	IRQ_LEVEL = (1 << 8),
	IRQ_PER_CPU = (1 << 9),
	IRQ_NOPROBE = (1 << 10),
	IRQ_NOREQUEST = (1 << 11),
	IRQ_NOAUTOEN = (1 << 12),
	IRQ_NO_BALANCING = (1 << 13),
	IRQ_MOVE_PCNTXT = (1 << 14),
	IRQ_NESTED_THREAD = (1 << 15),
	IRQ_NOTHREAD = (1 << 16),
	IRQ_PER_CPU_DEVID = (1 << 17),
	IRQ_IS_POLLED = (1 << 18),
	IRQ_DISABLE_UNLAZY = (1 << 19),
};

#define _IRQF_MODIFY_MASK 0xfff0f
static_assert(_IRQF_MODIFY_MASK ==
	      (IRQ_TYPE_SENSE_MASK | IRQ_PER_CPU | IRQ_NOPROBE | IRQ_NOREQUEST | IRQ_NOAUTOEN | IRQ_MOVE_PCNTXT |
	       IRQ_LEVEL | IRQ_NO_BALANCING | IRQ_NESTED_THREAD | IRQ_NOTHREAD | IRQ_PER_CPU_DEVID |
	       IRQ_IS_POLLED | IRQ_DISABLE_UNLAZY));

#define IRQ_NO_BALANCING_MASK (IRQ_PER_CPU | IRQ_NO_BALANCING)

/* Results of a chip's set_affinity and set_type. */
enum {
	IRQ_SET_MASK_OK = 0,
	IRQ_SET_MASK_OK_NOCOPY,
	IRQ_SET_MASK_OK_DONE,
};

/* Data shared by every level of a chip hierarchy. */
struct irq_common_data {
	unsigned int state_use_accessors;
	unsigned int node;
	void *handler_data;
	struct msi_desc *msi_desc;
	struct cpumask affinity;
	struct cpumask effective_affinity;
};

/* One level of the chip hierarchy of an interrupt. */
struct irq_data {
	u32 mask;
	unsigned int irq;
	unsigned long hwirq;
	struct irq_common_data *common;
	struct irq_chip *chip;
	struct irq_domain *domain;
	struct irq_data *parent_data;
	void *chip_data;
};

/* The state word (state_use_accessors). */
enum {
	IRQD_TRIGGER_MASK = 0xf,
	IRQD_SETAFFINITY_PENDING = (1 << 8),
	IRQD_ACTIVATED = (1 << 9),
	IRQD_NO_BALANCING = (1 << 10),
	IRQD_PER_CPU = (1 << 11),
	IRQD_AFFINITY_SET = (1 << 12),
	IRQD_LEVEL = (1 << 13),
	IRQD_WAKEUP_STATE = (1 << 14),
	IRQD_MOVE_PCNTXT = (1 << 15),
	IRQD_IRQ_DISABLED = (1 << 16),
	IRQD_IRQ_MASKED = (1 << 17),
	IRQD_IRQ_INPROGRESS = (1 << 18),
	IRQD_WAKEUP_ARMED = (1 << 19),
	IRQD_FORWARDED_TO_VCPU = (1 << 20),
	IRQD_AFFINITY_MANAGED = (1 << 21),
	IRQD_IRQ_STARTED = (1 << 22),
	IRQD_MANAGED_SHUTDOWN = (1 << 23),
	IRQD_SINGLE_TARGET = (1 << 24),
	IRQD_DEFAULT_TRIGGER_SET = (1 << 25),
	IRQD_CAN_RESERVE = (1 << 26),
	IRQD_MSI_NOMASK_QUIRK = (1 << 27),
};
static_assert(IRQD_MSI_NOMASK_QUIRK == 0x8000000);

#define __irqd_to_state(d) ((d)->common->state_use_accessors)

static inline unsigned int irqd_state(const struct irq_data *d) { return __irqd_to_state(d); }
static inline bool irqd_test(const struct irq_data *d, unsigned int bits) { return __irqd_to_state(d) & bits; }
static inline void irqd_set(struct irq_data *d, unsigned int bits) { __irqd_to_state(d) |= bits; }
static inline void irqd_clear(struct irq_data *d, unsigned int bits) { __irqd_to_state(d) &= ~bits; }

static inline bool irqd_irq_disabled(const struct irq_data *d) { return irqd_test(d, IRQD_IRQ_DISABLED); }
static inline bool irqd_irq_masked(const struct irq_data *d) { return irqd_test(d, IRQD_IRQ_MASKED); }
static inline bool irqd_irq_inprogress(const struct irq_data *d) { return irqd_test(d, IRQD_IRQ_INPROGRESS); }
static inline bool irqd_is_started(const struct irq_data *d) { return irqd_test(d, IRQD_IRQ_STARTED); }
static inline bool irqd_is_activated(const struct irq_data *d) { return irqd_test(d, IRQD_ACTIVATED); }
static inline bool irqd_affinity_is_managed(const struct irq_data *d) { return irqd_test(d, IRQD_AFFINITY_MANAGED); }
static inline bool irqd_is_per_cpu(const struct irq_data *d) { return irqd_test(d, IRQD_PER_CPU); }
static inline bool irqd_is_level_type(const struct irq_data *d) { return irqd_test(d, IRQD_LEVEL); }
static inline bool irqd_is_setaffinity_pending(const struct irq_data *d) { return irqd_test(d, IRQD_SETAFFINITY_PENDING); }
static inline bool irqd_can_move_in_process_context(const struct irq_data *d) { return irqd_test(d, IRQD_MOVE_PCNTXT); }
static inline bool irqd_is_wakeup_set(const struct irq_data *d) { return irqd_test(d, IRQD_WAKEUP_STATE); }
static inline bool irqd_can_balance(const struct irq_data *d) { return !irqd_test(d, IRQD_PER_CPU | IRQD_NO_BALANCING); }
static inline u32 irqd_get_trigger_type(const struct irq_data *d) { return __irqd_to_state(d) & IRQD_TRIGGER_MASK; }
static inline void irqd_set_trigger_type(struct irq_data *d, u32 type)
{
	__irqd_to_state(d) &= ~IRQD_TRIGGER_MASK;
	__irqd_to_state(d) |= type & IRQD_TRIGGER_MASK;
	__irqd_to_state(d) |= IRQD_DEFAULT_TRIGGER_SET;
}
static inline unsigned long irqd_to_hwirq(const struct irq_data *d) { return d->hwirq; }
static inline struct cpumask *irq_data_get_affinity_mask(struct irq_data *d) { return &d->common->affinity; }
static inline struct cpumask *irq_data_get_effective_affinity_mask(struct irq_data *d)
{
	return &d->common->effective_affinity;
}
static inline void irq_data_update_effective_affinity(struct irq_data *d, const struct cpumask *m)
{
	cpumask_copy(&d->common->effective_affinity, m);
}
static inline void *irq_data_get_irq_chip_data(struct irq_data *d) { return d->chip_data; }
static inline void *irq_data_get_irq_handler_data(struct irq_data *d) { return d->common->handler_data; }

/* Hardware states a chip may read or write. */
enum irqchip_irq_state {
	IRQCHIP_STATE_PENDING,
	IRQCHIP_STATE_ACTIVE,
	IRQCHIP_STATE_MASKED,
	IRQCHIP_STATE_LINE_LEVEL,
};

/* The operations with which the core drives one kind of controller; every slot may be null. */
struct irq_chip {
	struct device *parent_device;
	const char *name;
	unsigned int (*irq_startup)(struct irq_data *data);
	void (*irq_shutdown)(struct irq_data *data);
	void (*irq_enable)(struct irq_data *data);
	void (*irq_disable)(struct irq_data *data);
	void (*irq_ack)(struct irq_data *data);
	void (*irq_mask)(struct irq_data *data);
	void (*irq_mask_ack)(struct irq_data *data);
	void (*irq_unmask)(struct irq_data *data);
	void (*irq_eoi)(struct irq_data *data);
	int (*irq_set_affinity)(struct irq_data *data, const struct cpumask *dest, bool force);
	int (*irq_retrigger)(struct irq_data *data);
	int (*irq_set_type)(struct irq_data *data, unsigned int flow_type);
	int (*irq_set_wake)(struct irq_data *data, unsigned int on);
	void (*irq_bus_lock)(struct irq_data *data);
	void (*irq_bus_sync_unlock)(struct irq_data *data);
	void (*irq_cpu_online)(struct irq_data *data);
	void (*irq_cpu_offline)(struct irq_data *data);
	void (*irq_suspend)(struct irq_data *data);
	void (*irq_resume)(struct irq_data *data);
	void (*irq_pm_shutdown)(struct irq_data *data);
	void (*irq_calc_mask)(struct irq_data *data);
	void (*irq_print_chip)(struct irq_data *data, struct seq_file *p);
	int (*irq_request_resources)(struct irq_data *data);
	void (*irq_release_resources)(struct irq_data *data);
	void (*irq_compose_msi_msg)(struct irq_data *data, struct msi_msg *msg);
	void (*irq_write_msi_msg)(struct irq_data *data, struct msi_msg *msg);
	int (*irq_get_irqchip_state)(struct irq_data *data, enum irqchip_irq_state which, bool *state);
	int (*irq_set_irqchip_state)(struct irq_data *data, enum irqchip_irq_state which, bool state);
	int (*irq_set_vcpu_affinity)(struct irq_data *data, void *vcpu_info);
	void (*ipi_send_single)(struct irq_data *data, unsigned int cpu);
	void (*ipi_send_mask)(struct irq_data *data, const struct cpumask *dest);
	int (*irq_nmi_setup)(struct irq_data *data);
	void (*irq_nmi_teardown)(struct irq_data *data);
	unsigned long flags;
};

enum {
	IRQCHIP_SET_TYPE_MASKED = (1 << 0),
	IRQCHIP_EOI_IF_HANDLED = (1 << 1),
	IRQCHIP_MASK_ON_SUSPEND = (1 << 2),
	IRQCHIP_ONOFFLINE_ENABLED = (1 << 3),
	IRQCHIP_SKIP_SET_WAKE = (1 << 4),
	IRQCHIP_ONESHOT_SAFE = (1 << 5),
	IRQCHIP_EOI_THREADED = (1 << 6),
	IRQCHIP_SUPPORTS_LEVEL_MSI = (1 << 7),
	IRQCHIP_SUPPORTS_NMI = (1 << 8),
};

/* Allocation input: a mask per interrupt, managed or not. */
struct irq_affinity_desc {
	struct cpumask mask;
	unsigned int is_managed : 1;
};

__BEGIN_DECLS
extern struct irq_chip no_irq_chip;
extern struct irq_chip dummy_irq_chip;

/* Chip and handler set-up; -EINVAL for an absent number. */
int irq_set_chip(unsigned int irq, struct irq_chip *chip);
int irq_set_chip_data(unsigned int irq, void *data);
int irq_set_handler_data(unsigned int irq, void *data);
int irq_set_irq_type(unsigned int irq, unsigned int type);
int irq_set_msi_desc_off(unsigned int irq_base, unsigned int irq_offset, struct msi_desc *entry);
int irq_set_msi_desc(unsigned int irq, struct msi_desc *entry);
/* May take a slow chip's bus lock: process context. */
void __irq_set_handler(unsigned int irq, irq_flow_handler_t handle, int is_chained, const char *name);
void irq_set_chip_and_handler_name(unsigned int irq, struct irq_chip *chip, irq_flow_handler_t handle,
				   const char *name);
void irq_set_chained_handler_and_data(unsigned int irq, irq_flow_handler_t handle, void *data);
void irq_modify_status(unsigned int irq, unsigned long clr, unsigned long set);
struct irq_data *irq_get_irq_data(unsigned int irq);
struct irq_chip *irq_get_chip(unsigned int irq);
void *irq_get_chip_data(unsigned int irq);
void *irq_get_handler_data(unsigned int irq);

/* Flow handlers: called with interrupts disabled, with the descriptor of the interrupt. */
void handle_level_irq(struct irq_desc *desc);
void handle_edge_irq(struct irq_desc *desc);
void handle_fasteoi_irq(struct irq_desc *desc);
void handle_simple_irq(struct irq_desc *desc);
void handle_untracked_irq(struct irq_desc *desc);
void handle_percpu_irq(struct irq_desc *desc);
void handle_percpu_devid_irq(struct irq_desc *desc);
void handle_fasteoi_nmi(struct irq_desc *desc);
void handle_percpu_devid_fasteoi_nmi(struct irq_desc *desc);
void handle_bad_irq(struct irq_desc *desc);
/* From a parent interrupt's thread; may sleep. */
void handle_nested_irq(unsigned int irq);

/* Parent-level forwarding for chips in a hierarchy. */
void irq_chip_ack_parent(struct irq_data *data);
void irq_chip_mask_parent(struct irq_data *data);
void irq_chip_mask_ack_parent(struct irq_data *data);
void irq_chip_unmask_parent(struct irq_data *data);
void irq_chip_eoi_parent(struct irq_data *data);
void irq_chip_enable_parent(struct irq_data *data);
void irq_chip_disable_parent(struct irq_data *data);
int irq_chip_set_affinity_parent(struct irq_data *data, const struct cpumask *dest, bool force);
int irq_chip_set_type_parent(struct irq_data *data, unsigned int type);
int irq_chip_set_wake_parent(struct irq_data *data, unsigned int on);
int irq_chip_set_vcpu_affinity_parent(struct irq_data *data, void *vcpu_info);
int irq_chip_request_resources_parent(struct irq_data *data);
void irq_chip_release_resources_parent(struct irq_data *data);
int irq_chip_get_parent_state(struct irq_data *data, enum irqchip_irq_state which, bool *state);
int irq_chip_set_parent_state(struct irq_data *data, enum irqchip_irq_state which, bool val);
int irq_chip_retrigger_hierarchy(struct irq_data *data);
int irq_chip_compose_msi_msg(struct irq_data *data, struct msi_msg *msg);
int irq_chip_pm_get(struct irq_data *data);
int irq_chip_pm_put(struct irq_data *data);

/* CPU hot-plug: run on the CPU concerned. */
void irq_cpu_online(void);
void irq_cpu_offline(void);

/* Deferred affinity moves, from a chip's acknowledgement with the descriptor lock held. */
void irq_move_masked_irq(struct irq_data *data);
void __irq_move_irq(struct irq_data *data);

/* The architecture's acknowledgement of an interrupt without a handler. */
void ack_bad_irq(unsigned int irq);

/* Start-up: the descriptors, then the architecture's share. */
int early_irq_init(void);
int arch_probe_nr_irqs(void);
int arch_early_irq_init(void);
unsigned int arch_dynirq_lower_bound(unsigned int from);

extern unsigned int nr_irqs;
extern struct cpumask irq_default_affinity;
__END_DECLS

static inline void irq_set_chip_and_handler(unsigned int irq, struct irq_chip *chip, irq_flow_handler_t handle)
{
	irq_set_chip_and_handler_name(irq, chip, handle, nullptr);
}
static inline void irq_set_handler(unsigned int irq, irq_flow_handler_t handle)
{
	__irq_set_handler(irq, handle, 0, nullptr);
}
static inline void irq_set_status_flags(unsigned int irq, unsigned long set) { irq_modify_status(irq, 0, set); }
static inline void irq_clear_status_flags(unsigned int irq, unsigned long clr) { irq_modify_status(irq, clr, 0); }
static inline void irq_set_noprobe(unsigned int irq) { irq_modify_status(irq, 0, IRQ_NOPROBE); }
static inline void irq_set_nested_thread(unsigned int irq, bool nest)
{
	if (nest)
		irq_modify_status(irq, 0, IRQ_NESTED_THREAD);
	else
		irq_modify_status(irq, IRQ_NESTED_THREAD, 0);
}

/*
 * The vector matrix: every CPU has its own set of up to 256 vectors, of
 * which the window [alloc_start, alloc_end) is handed out. System vectors
 * are taken from every CPU; managed interrupts reserve one vector on each
 * CPU of their affinity ahead of time. No lock of its own: run-time
 * callers hold the vector lock, start-up callers run before the other
 * CPUs are up.
 */
#define IRQ_MATRIX_BITS 256
#define IRQ_MATRIX_SIZE BITS_TO_LONGS(IRQ_MATRIX_BITS)

struct cpumap {
	unsigned int available;		/* free window vectors of this CPU */
	unsigned int allocated;		/* managed and not */
	unsigned int managed;		/* managed reservations */
	unsigned int managed_allocated;	/* managed reservations in use */
	bool initialized;		/* available computed once */
	bool online;
	DECLARE_BITMAP(alloc_map, IRQ_MATRIX_BITS);
	DECLARE_BITMAP(managed_map, IRQ_MATRIX_BITS);
};

struct irq_matrix {
	unsigned int matrix_bits;
	unsigned int alloc_start;
	unsigned int alloc_end;
	unsigned int alloc_size;
	unsigned int global_available;	/* sum of the online maps' available */
	unsigned int global_reserved;	/* promised a vector, holding none yet */
	unsigned int systembits_inalloc;
	unsigned int total_allocated;
	unsigned int online_maps;
	struct cpumap *maps;		/* per CPU */
	DECLARE_BITMAP(scratch_map, IRQ_MATRIX_BITS);
	DECLARE_BITMAP(system_map, IRQ_MATRIX_BITS);
};

__BEGIN_DECLS
struct irq_matrix *irq_alloc_matrix(unsigned int matrix_bits, unsigned int alloc_start, unsigned int alloc_end);
void irq_matrix_online(struct irq_matrix *m);
void irq_matrix_offline(struct irq_matrix *m);
void irq_matrix_assign_system(struct irq_matrix *m, unsigned int bit, bool replace);
int irq_matrix_reserve_managed(struct irq_matrix *m, const struct cpumask *msk);
void irq_matrix_remove_managed(struct irq_matrix *m, const struct cpumask *msk);
int irq_matrix_alloc_managed(struct irq_matrix *m, const struct cpumask *msk, unsigned int *mapped_cpu);
void irq_matrix_assign(struct irq_matrix *m, unsigned int bit);
void irq_matrix_reserve(struct irq_matrix *m);
void irq_matrix_remove_reserved(struct irq_matrix *m);
int irq_matrix_alloc(struct irq_matrix *m, const struct cpumask *msk, bool reserved, unsigned int *mapped_cpu);
void irq_matrix_free(struct irq_matrix *m, unsigned int cpu, unsigned int bit, bool managed);
unsigned int irq_matrix_available(struct irq_matrix *m, bool cpudown);
unsigned int irq_matrix_reserved(struct irq_matrix *m);
unsigned int irq_matrix_allocated(struct irq_matrix *m);
__END_DECLS
