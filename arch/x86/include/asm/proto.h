/* Set-up steps of the x86 memory code called from the architecture set-up. */
#pragma once

#include <vemro/types.h>

__BEGIN_DECLS
extern unsigned long __supported_pte_mask;
void x86_configure_nx(void);
void x86_report_nx(void);
__END_DECLS
