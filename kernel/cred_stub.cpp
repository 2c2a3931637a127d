/*
 * Credentials and user namespaces, until they exist: every task runs as
 * root in the one user namespace, which no count limits.
 */
#include <vemro/cred.h>
#include <vemro/user_namespace.h>

struct user_namespace {
	int level;
};

struct user_namespace init_user_ns = {0};

__stub struct user_namespace *get_user_ns(struct user_namespace *ns)
{
	return ns;
}

__stub void put_user_ns(struct user_namespace *ns)
{
}

__stub bool in_userns(const struct user_namespace *ancestor, const struct user_namespace *child)
{
	return ancestor == child;
}

/* Never dereferenced by its users: any non-null record means "counted". */
__stub struct ucounts *inc_ucount(struct user_namespace *ns, kuid_t uid, enum ucount_type type)
{
	return (struct ucounts *)&init_user_ns;
}

__stub void dec_ucount(struct ucounts *ucounts, enum ucount_type type)
{
}

__stub kuid_t current_euid(void)
{
	return GLOBAL_ROOT_UID;
}
