/*
 * User namespaces: scopes for user, group and project ids and for
 * capabilities. Each has three maps between the ids its members see and
 * global ids; a map is written once and never changes afterwards.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>
#include <vemro/atomic.h>
#include <vemro/list.h>
#include <vemro/workqueue.h>
#include <vemro/mutex.h>
#include <vemro/uidgid.h>
#include <vemro/ns_common.h>

#define UID_GID_MAP_MAX_BASE_EXTENTS 5
#define UID_GID_MAP_MAX_EXTENTS 340

struct uid_gid_extent {
	u32 first;	 /* first id inside the namespace */
	u32 lower_first; /* first global id of the range */
	u32 count;
};

struct uid_gid_map {
	/* Published after the extents: read it first, then the extents. */
	u32 nr_extents;
	union {
		struct uid_gid_extent extent[UID_GID_MAP_MAX_BASE_EXTENTS];
		struct {
			struct uid_gid_extent *forward; /* sorted by first */
			struct uid_gid_extent *reverse; /* sorted by lower_first */
		};
	};
};

/* Setgroups is allowed in the namespace (bit 0 of flags); once cleared it stays clear. */
#define USERNS_SETGROUPS_ALLOWED 1UL
#define USERNS_INIT_FLAGS USERNS_SETGROUPS_ALLOWED

/* The deepest level that may still have a child. */
#define USERNS_MAX_PARENT_LEVEL 32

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

/* Serialises map writes, setgroups changes and the copying of flags at creation. */
extern "C" struct mutex userns_state_mutex;

struct user_namespace;

/* Use per (namespace, global uid): objects of each type counted at this level. */
struct ucounts {
	struct hlist_node node;		/* guarded by ucounts_lock */
	struct user_namespace *ns;
	kuid_t uid;
	int count;			/* references; guarded by ucounts_lock */
	atomic_t ucount[UCOUNT_COUNTS];
};

struct user_namespace {
	struct uid_gid_map uid_map;
	struct uid_gid_map gid_map;
	struct uid_gid_map projid_map;
	atomic_t count;
	struct user_namespace *parent;	/* null only for the initial namespace */
	int level;
	kuid_t owner;			/* the creator's effective ids */
	kgid_t group;
	struct ns_common ns;
	unsigned long flags __guarded_by(userns_state_mutex);
	struct work_struct work;	/* deferred freeing */
	struct ucounts *ucounts;	/* the owner's counts one level up */
	int ucount_max[UCOUNT_COUNTS];
};

#define PROC_USER_INIT_INO 0xEFFFFFFDU

struct cred;

__BEGIN_DECLS
extern struct user_namespace init_user_ns;

/* Start-up: the cache of namespace records; stops the system if it cannot. */
int __init user_namespaces_init(void);

/*
 * A new namespace below new_cred's, owned by its effective ids, installed
 * in @new_cred with the full capability set there. 0 or -ENOSPC (too deep,
 * or the owner's limit), -EPERM (the owner unmapped), -ENOMEM; @new_cred
 * is unchanged on failure. May sleep.
 */
int create_user_ns(struct cred *new_cred);
/* For unshare: without CLN_NEWUSER 0 and *new_cred untouched; else a prepared record in it. */
int unshare_userns(unsigned long unshare_flags, struct cred **new_cred);
/* The last reference is gone: frees the namespace (and unused ancestors) from a work item. */
void __put_user_ns(struct user_namespace *ns);

/* Whether @ancestor is @child or one of its ancestors. */
bool in_userns(const struct user_namespace *ancestor, const struct user_namespace *child);
bool current_in_userns(const struct user_namespace *target_ns);

/*
 * Range conversions: the global first id of [id, id + count) when a single
 * extent maps the whole range, else (u32)-1; map_id_up for one id.
 */
u32 map_id_range_down(struct uid_gid_map *map, u32 id, u32 count);
u32 map_id_up(struct uid_gid_map *map, u32 id);

/*
 * Counts one object of @type for @uid in @ns and each ancestor: the record
 * to hand to dec_ucount, or null when a level is at its limit or memory is
 * short (nothing counted then). May sleep.
 */
struct ucounts *inc_ucount(struct user_namespace *ns, kuid_t uid, enum ucount_type type);
void dec_ucount(struct ucounts *ucounts, enum ucount_type type);
void put_ucounts(struct ucounts *ucounts);
__END_DECLS

static inline struct user_namespace *get_user_ns(struct user_namespace *ns)
{
	if (ns)
		atomic_inc(&ns->count);
	return ns;
}

static inline void put_user_ns(struct user_namespace *ns)
{
	if (ns && atomic_dec_and_test(&ns->count))
		__put_user_ns(ns);
}
