/*
 * Credentials, until they are built: every task shares the boot task's
 * record, root in the initial namespace, and the only user is root.
 */
#include <vemro/cred.h>
#include <vemro/capability.h>

struct user_struct root_user = {
	.__count = REFCOUNT_INIT(1),
	.processes = ATOMIC_INIT(1),
	.sigpending = ATOMIC_INIT(0),
	.uid = GLOBAL_ROOT_UID,
};

struct cred init_cred = {
	.usage = ATOMIC_INIT(4),
	.uid = GLOBAL_ROOT_UID,
	.gid = GLOBAL_ROOT_GID,
	.suid = GLOBAL_ROOT_UID,
	.sgid = GLOBAL_ROOT_GID,
	.euid = GLOBAL_ROOT_UID,
	.egid = GLOBAL_ROOT_GID,
	.fsuid = GLOBAL_ROOT_UID,
	.fsgid = GLOBAL_ROOT_GID,
	.user = &root_user,
	.user_ns = nullptr,
};

/* No user record is ever freed: root's is static, and nothing creates others. */
__stub void free_uid(struct user_struct *up)
{
	if (up)
		refcount_dec(&up->__count);
}

/* One namespace: every id maps to itself. */
__stub uid_t from_kuid_munged(struct user_namespace *to, kuid_t kuid)
{
	return __kuid_val(kuid);
}

__stub kuid_t make_kuid(struct user_namespace *from, uid_t uid)
{
	return KUIDT_INIT(uid);
}
