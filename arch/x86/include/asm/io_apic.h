/* The I/O APIC interface the rest of the interrupt code sees. */
#pragma once

#include <vemro/types.h>

__BEGIN_DECLS
/* Legacy interrupts routed through an I/O APIC rather than the 8259, one bit each. */
extern unsigned long io_apic_irqs;
/* The first number after the I/O APICs' inputs. */
extern u32 gsi_top;
__END_DECLS
