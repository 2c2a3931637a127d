/* The legacy 8259 pair and the replaceable record through which it is driven. */
#pragma once

#include <vemro/types.h>
#include <vemro/spinlock.h>

struct irq_chip;

#define PIC_MASTER_CMD 0x20
#define PIC_MASTER_IMR 0x21
#define PIC_MASTER_ISR PIC_MASTER_CMD
#define PIC_MASTER_POLL PIC_MASTER_ISR
#define PIC_MASTER_OCW3 PIC_MASTER_ISR
#define PIC_SLAVE_CMD 0xa0
#define PIC_SLAVE_IMR 0xa1
#define PIC_ELCR1 0x4d0
#define PIC_ELCR2 0x4d1

/* The input of the master the slave is wired to. */
#define PIC_CASCADE_IR 2

struct legacy_pic {
	int nr_legacy_irqs;
	struct irq_chip *chip;
	void (*mask)(unsigned int irq);
	void (*unmask)(unsigned int irq);
	void (*mask_all)(void);
	void (*restore_mask)(void);
	void (*init)(int auto_eoi);
	int (*probe)(void);
	int (*irq_pending)(unsigned int irq);
	void (*make_irq)(unsigned int irq);
};

__BEGIN_DECLS
extern struct legacy_pic *legacy_pic;
extern struct legacy_pic null_legacy_pic;
extern struct legacy_pic default_legacy_pic;
extern struct irq_chip i8259A_chip;
extern raw_spinlock_t i8259A_lock;
/* Low byte the master's mask register, high byte the slave's; a set bit masks. */
extern unsigned int cached_irq_mask __guarded_by(i8259A_lock);

/* System-core suspend, resume and shutdown of the pair. */
int i8259A_suspend(void);
void i8259A_resume(void);
void i8259A_shutdown(void);
__END_DECLS

static inline int nr_legacy_irqs(void) { return legacy_pic->nr_legacy_irqs; }
