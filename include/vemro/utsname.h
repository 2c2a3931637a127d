/*
 * Host names: the six strings of a UTS namespace. They are read under
 * uts_sem held shared and written under it held exclusively.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>
#include <vemro/kref.h>
#include <vemro/rwsem.h>

struct user_namespace;
struct ucounts;

#define __NEW_UTS_LEN 64

struct new_utsname {
	char sysname[__NEW_UTS_LEN + 1];
	char nodename[__NEW_UTS_LEN + 1];
	char release[__NEW_UTS_LEN + 1];
	char version[__NEW_UTS_LEN + 1];
	char machine[__NEW_UTS_LEN + 1];
	char domainname[__NEW_UTS_LEN + 1];
};
static_assert(sizeof(struct new_utsname) == 6 * 65, "new_utsname layout");

__BEGIN_DECLS
extern struct rw_semaphore uts_sem;
__END_DECLS

struct uts_namespace {
	struct kref kref;
	struct new_utsname name __guarded_by(uts_sem);
	struct user_namespace *user_ns;
	struct ucounts *ucounts;
};

__BEGIN_DECLS
extern struct uts_namespace init_uts_ns;

/* Start-up: the namespace cache. */
void uts_ns_init(void);
/* @old with one more reference without CLONE_NEWUTS, else a copy owned by @user_ns. May sleep. */
struct uts_namespace *copy_utsname(unsigned long flags, struct user_namespace *user_ns,
				   struct uts_namespace *old_ns);
/* The last reference's release. */
void free_uts_ns(struct kref *kref);
__END_DECLS

static inline void get_uts_ns(struct uts_namespace *ns)
{
	kref_get(&ns->kref);
}

static inline void put_uts_ns(struct uts_namespace *ns)
{
	kref_put(&ns->kref, free_uts_ns);
}

static inline struct new_utsname *init_utsname(void)
{
	return &init_uts_ns.name;
}
