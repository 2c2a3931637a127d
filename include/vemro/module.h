/* Loadable modules, as the reports see them. */
#pragma once

#include <vemro/compiler.h>

__BEGIN_DECLS
/* Prints the loaded modules, for a report. */
void print_modules(void);
__END_DECLS
