/* System calls, kernel side. */
#pragma once

#include <vemro/compiler.h>

__BEGIN_DECLS
/* The answer of every call number without a call: -ENOSYS, nothing changed. */
long sys_ni_syscall(void);
__END_DECLS
