/* Task credentials, as far as namespaces use them. */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>
#include <vemro/uidgid.h>

struct user_namespace;

struct cred {
	kuid_t euid;
	struct user_namespace *user_ns;
};

__BEGIN_DECLS
/* The caller's effective user id. */
kuid_t current_euid(void);
__END_DECLS
