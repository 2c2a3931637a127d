/* Capability checks. */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>

/* Scheduling control: raise priorities, real-time policies, others' affinity. */
#define CAP_SYS_NICE 23
/* Administration: namespaces, among many other things. */
#define CAP_SYS_ADMIN 21

struct user_namespace;

__BEGIN_DECLS
/* Whether the current task holds @cap in the initial user namespace; records the use. Any context. */
bool capable(int cap);
/* The same in @ns (the caller's credentials' view of it). */
bool ns_capable(struct user_namespace *ns, int cap);
__END_DECLS
