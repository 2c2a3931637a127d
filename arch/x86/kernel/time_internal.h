/* What the x86 clock drivers share. */
#pragma once

#include <vemro/types.h>

#define PMTMR_TICKS_PER_SEC 3579545
#define ACPI_PM_MASK 0xFFFFFF

__BEGIN_DECLS
/* The PM timer's I/O port; 0 when there is none. */
extern u32 pmtmr_ioport;
/* A verified read of the PM timer, 0 without one. */
u32 acpi_pm_read_early(void);
u32 acpi_pm_read_verified(void);
bool pit_timer_init(void);
__END_DECLS
