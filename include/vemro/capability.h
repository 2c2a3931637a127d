/* Capability checks. */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>

/* System administration: the catch-all of privileged operations. */
#define CAP_SYS_ADMIN 21
/* Scheduling control: raise priorities, real-time policies, others' affinity. */
#define CAP_SYS_NICE 23

__BEGIN_DECLS
/* Whether the current task holds @cap in the initial user namespace; records the use. Any context. */
bool capable(int cap);
__END_DECLS
