/* User namespaces and the per-user counts of namespaces, as far as other namespaces use them. */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>
#include <vemro/uidgid.h>

struct user_namespace;
struct ucounts;

enum ucount_type {
	UCOUNT_USER_NAMESPACES,
	UCOUNT_PID_NAMESPACES,
	UCOUNT_UTS_NAMESPACES,
	UCOUNT_IPC_NAMESPACES,
	UCOUNT_NET_NAMESPACES,
	UCOUNT_MNT_NAMESPACES,
	UCOUNT_CGROUP_NAMESPACES,
	UCOUNT_INOTIFY_INSTANCES,
	UCOUNT_INOTIFY_WATCHES,
	UCOUNT_COUNTS,
};

__BEGIN_DECLS
extern struct user_namespace init_user_ns;

struct user_namespace *get_user_ns(struct user_namespace *ns);
void put_user_ns(struct user_namespace *ns);
/* Whether @ancestor is @child or above it. */
bool in_userns(const struct user_namespace *ancestor, const struct user_namespace *child);
/* Counts one object of @type for @uid in @ns and every namespace above; null at a limit. */
struct ucounts *inc_ucount(struct user_namespace *ns, kuid_t uid, enum ucount_type type);
void dec_ucount(struct ucounts *ucounts, enum ucount_type type);
__END_DECLS
