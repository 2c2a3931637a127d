/*
 * Security-layer hooks. Until the security layer exists the system is
 * never locked down.
 */
#pragma once

#include <vemro/compiler.h>
#include <vemro/types.h>
#include <vemro/gfp.h>

enum lockdown_reason {
	LOCKDOWN_NONE = 0,
	LOCKDOWN_MODULE_PARAMETERS = 12,
};

/* 0 when the action is allowed, a negative error when lockdown forbids it. */
static inline int security_locked_down(enum lockdown_reason what)
{
	return 0;
}

struct task_struct;

/*
 * The security modules' verdicts on scheduling changes and queries: 0, or
 * a negative error. No module is registered yet, so everything is allowed.
 */
static inline __stub int security_task_setscheduler(struct task_struct *p)
{
	return 0;
}
static inline __stub int security_task_getscheduler(struct task_struct *p)
{
	return 0;
}
static inline __stub int security_task_setnice(struct task_struct *p, int nice)
{
	return 0;
}

struct cred;
struct user_namespace;
struct inode;

/*
 * The capability module's answer: whether @cred holds @cap in @ns, or owns
 * @ns or one of its ancestors below its own namespace. 0 or -EPERM.
 */
__BEGIN_DECLS
int cap_capable(const struct cred *cred, struct user_namespace *ns, int cap, unsigned int opts);
__END_DECLS

/*
 * Whether every security module grants @cap in @ns: the capability module
 * is first and, with no other module registered, decides alone.
 */
static inline __stub int security_capable(const struct cred *cred, struct user_namespace *ns, int cap,
					  unsigned int opts)
{
	return cap_capable(cred, ns, cap, opts);
}

/* The security modules' data of credential records: none is registered, so there is none. */
static inline __stub int security_prepare_creds(struct cred *new_cred, const struct cred *old, gfp_t gfp)
{
	return 0;
}
static inline __stub int security_cred_alloc_blank(struct cred *cred, gfp_t gfp)
{
	return 0;
}
static inline __stub void security_cred_free(struct cred *cred)
{
}
static inline __stub int security_kernel_act_as(struct cred *new_cred, u32 secid)
{
	return 0;
}
static inline __stub int security_kernel_create_files_as(struct cred *new_cred, struct inode *inode)
{
	return 0;
}
/* No module understands security contexts yet. */
static inline __stub int security_secctx_to_secid(const char *secdata, u32 seclen, u32 *secid)
{
	*secid = 0;
	return 0;
}
