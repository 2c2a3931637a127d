/* Interrupt set-up of the platform. */
#pragma once

#include <vemro/compiler.h>

__BEGIN_DECLS
/* Sets up the interrupt controllers and their vectors; before interrupts are first enabled. */
void init_IRQ(void);
__END_DECLS
