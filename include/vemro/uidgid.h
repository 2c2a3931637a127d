/* User and group ids in the kernel's global id space. */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>

typedef struct {
	uid_t val;
} kuid_t;
typedef struct {
	gid_t val;
} kgid_t;

#define KUIDT_INIT(value) ((kuid_t){value})
#define KGIDT_INIT(value) ((kgid_t){value})
#define GLOBAL_ROOT_UID KUIDT_INIT(0)
#define GLOBAL_ROOT_GID KGIDT_INIT(0)

static inline uid_t __kuid_val(kuid_t uid) { return uid.val; }
static inline bool uid_eq(kuid_t left, kuid_t right) { return left.val == right.val; }

struct user_namespace;

__BEGIN_DECLS
/* The global id of @uid as @from sees it; the invalid id when it has none. */
kuid_t make_kuid(struct user_namespace *from, uid_t uid);
/* @kuid as seen in @to; an id with no mapping there becomes the overflow uid. */
uid_t from_kuid_munged(struct user_namespace *to, kuid_t kuid);
__END_DECLS
