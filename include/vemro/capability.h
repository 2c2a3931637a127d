/* Capability checks. */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>

struct user_namespace;

/* Sending signals to any process. */
#define CAP_KILL 5
/* Scheduling control: raise priorities, real-time policies, others' affinity. */
#define CAP_SYS_NICE 23

__BEGIN_DECLS
/* Whether the current task holds @cap in the initial user namespace; records the use. Any context. */
bool capable(int cap);
/* The same in @ns (a user namespace). */
bool ns_capable(struct user_namespace *ns, int cap);
__END_DECLS
