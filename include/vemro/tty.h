/* The terminal layer's interface to the rest of the kernel. */
#pragma once

#include <vemro/types.h>

__BEGIN_DECLS
/* Registers the default line discipline; start-up code. */
void n_tty_init(void);
__END_DECLS
