/*
 * Security-layer hooks. Until the security layer exists the system is
 * never locked down.
 */
#pragma once

enum lockdown_reason {
	LOCKDOWN_NONE = 0,
	LOCKDOWN_MODULE_PARAMETERS = 12,
};

/* 0 when the action is allowed, a negative error when lockdown forbids it. */
static inline int security_locked_down(enum lockdown_reason what)
{
	return 0;
}
