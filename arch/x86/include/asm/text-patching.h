/* Run-time patching of kernel text. */
#pragma once

#include <vemro/compiler.h>

struct pt_regs;

__BEGIN_DECLS
/*
 * Called first by the breakpoint trap: 1 when the trap was a patch site's
 * temporary breakpoint and has been emulated, 0 otherwise.
 */
int poke_int3_handler(struct pt_regs *regs);
__END_DECLS
