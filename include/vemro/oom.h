/* The out-of-memory killer. */
#pragma once

#include <vemro/types.h>
#include <vemro/gfp.h>
#include <vemro/nodemask.h>
#include <vemro/sched.h>

struct zonelist;
struct mem_cgroup;
struct task_struct;

/* One out-of-memory situation, as the allocator reports it. */
struct oom_control {
	struct zonelist *zonelist;
	nodemask_t *nodemask;
	struct mem_cgroup *memcg;
	gfp_t gfp_mask;
	int order;
	unsigned long totalpages;
	struct task_struct *chosen;
	unsigned long chosen_points;
	int constraint;
};

__BEGIN_DECLS
/* Frees memory by killing a task; true when that made progress. */
bool out_of_memory(struct oom_control *oc);
__END_DECLS

/*
 * Whether the current task is being killed to free memory: its signal
 * record names an OOM address space. No task has a signal record before
 * the signal code exists, so none is a victim.
 */
static inline bool tsk_is_oom_victim_current(void) { return false; }
