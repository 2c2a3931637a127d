/* A task's process-wide records: resource limits. */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>

struct task_struct;

/* Resource limits, by index. */
#define RLIMIT_NICE   13
#define RLIMIT_RTPRIO 14

/*
 * The soft limit @limit of @p. Until process records hold limits every
 * task has the defaults: no nice below 20 - 0, no real-time priority.
 */
static inline __stub unsigned long task_rlimit(const struct task_struct *p, unsigned int limit)
{
	return 0;
}
