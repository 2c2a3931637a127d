/*
 * Security-layer hooks. Until the security layer exists the system is
 * never locked down.
 */
#pragma once

#include <vemro/compiler.h>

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

struct kernel_siginfo;
struct cred;

/* The verdict on sending @sig to @p: 0, or a negative error. */
static inline __stub int security_task_kill(struct task_struct *p, struct kernel_siginfo *info, int sig,
					    const struct cred *cred)
{
	return 0;
}
