/*
 * Kernel user, group and project ids: numbers in the global id space (that
 * of the initial user namespace), kept apart from the ids a caller sees by
 * their types. Conversions go through a user namespace's maps.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>

typedef unsigned int projid_t;

typedef struct {
	uid_t val;
} kuid_t;
typedef struct {
	gid_t val;
} kgid_t;
typedef struct {
	projid_t val;
} kprojid_t;

#define KUIDT_INIT(value) (kuid_t{(uid_t)(value)})
#define KGIDT_INIT(value) (kgid_t{(gid_t)(value)})
#define KPROJIDT_INIT(value) (kprojid_t{(projid_t)(value)})

#define GLOBAL_ROOT_UID KUIDT_INIT(0)
#define GLOBAL_ROOT_GID KGIDT_INIT(0)
/* The all-ones id is never a real one. */
#define INVALID_UID KUIDT_INIT(-1)
#define INVALID_GID KGIDT_INIT(-1)
#define INVALID_PROJID KPROJIDT_INIT(-1)

/* What an id without a mapping reads as, unless the administrator changed it. */
#define DEFAULT_OVERFLOWUID 65534
#define DEFAULT_OVERFLOWGID 65534
#define OVERFLOW_PROJID 65534

static inline uid_t __kuid_val(kuid_t uid) { return uid.val; }
static inline gid_t __kgid_val(kgid_t gid) { return gid.val; }
static inline projid_t __kprojid_val(kprojid_t projid) { return projid.val; }

static inline bool uid_eq(kuid_t left, kuid_t right) { return __kuid_val(left) == __kuid_val(right); }
static inline bool gid_eq(kgid_t left, kgid_t right) { return __kgid_val(left) == __kgid_val(right); }
static inline bool uid_gt(kuid_t left, kuid_t right) { return __kuid_val(left) > __kuid_val(right); }
static inline bool gid_gt(kgid_t left, kgid_t right) { return __kgid_val(left) > __kgid_val(right); }
static inline bool uid_gte(kuid_t left, kuid_t right) { return __kuid_val(left) >= __kuid_val(right); }
static inline bool gid_gte(kgid_t left, kgid_t right) { return __kgid_val(left) >= __kgid_val(right); }
static inline bool uid_lt(kuid_t left, kuid_t right) { return __kuid_val(left) < __kuid_val(right); }
static inline bool gid_lt(kgid_t left, kgid_t right) { return __kgid_val(left) < __kgid_val(right); }
static inline bool uid_lte(kuid_t left, kuid_t right) { return __kuid_val(left) <= __kuid_val(right); }
static inline bool gid_lte(kgid_t left, kgid_t right) { return __kgid_val(left) <= __kgid_val(right); }
static inline bool uid_valid(kuid_t uid) { return !uid_eq(uid, INVALID_UID); }
static inline bool gid_valid(kgid_t gid) { return !gid_eq(gid, INVALID_GID); }
static inline bool projid_valid(kprojid_t projid) { return __kprojid_val(projid) != (projid_t)-1; }
static inline bool projid_eq(kprojid_t left, kprojid_t right)
{
	return __kprojid_val(left) == __kprojid_val(right);
}

struct user_namespace;

__BEGIN_DECLS
/* Read by the munged conversions; 65534 unless changed. */
extern int overflowuid;
extern int overflowgid;

/*
 * Conversions between the ids a namespace's members see and global ids.
 * make_*: the global id, or the invalid id when @id is not mapped in @ns.
 * from_*: the id as @ns sees it, or (uid_t)-1 when unmapped; the _munged
 * forms give the overflow id instead. Lock-free; any context.
 */
kuid_t make_kuid(struct user_namespace *ns, uid_t uid);
kgid_t make_kgid(struct user_namespace *ns, gid_t gid);
kprojid_t make_kprojid(struct user_namespace *ns, projid_t projid);
uid_t from_kuid(struct user_namespace *to, kuid_t uid);
gid_t from_kgid(struct user_namespace *to, kgid_t gid);
projid_t from_kprojid(struct user_namespace *to, kprojid_t projid);
uid_t from_kuid_munged(struct user_namespace *to, kuid_t uid);
gid_t from_kgid_munged(struct user_namespace *to, kgid_t gid);
projid_t from_kprojid_munged(struct user_namespace *to, kprojid_t projid);
__END_DECLS

static inline bool kuid_has_mapping(struct user_namespace *ns, kuid_t uid)
{
	return from_kuid(ns, uid) != (uid_t)-1;
}
static inline bool kgid_has_mapping(struct user_namespace *ns, kgid_t gid)
{
	return from_kgid(ns, gid) != (gid_t)-1;
}
