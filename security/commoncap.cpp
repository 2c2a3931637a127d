/*
 * The capability module: privilege is what a credential record's effective
 * set holds in its own user namespace, and everything in the namespaces its
 * effective uid created below it.
 */
#include <vemro/security.h>
#include <vemro/cred.h>
#include <vemro/user_namespace.h>
#include <vemro/errno.h>

extern "C" int cap_capable(const struct cred *cred, struct user_namespace *targ_ns, int cap, unsigned int opts)
{
	struct user_namespace *ns = targ_ns;

	/*
	 * Walk from the target up towards the credentials' own namespace; the
	 * creator of a namespace directly below it holds everything there.
	 */
	for (;;) {
		if (ns == cred->user_ns)
			return cap_raised(cred->cap_effective, cap) ? 0 : -EPERM;
		if (ns->level <= cred->user_ns->level)
			return -EPERM;
		if (ns->parent == cred->user_ns && uid_eq(ns->owner, cred->euid))
			return 0;
		ns = ns->parent;
	}
}
