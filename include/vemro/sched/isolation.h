/*
 * Housekeeping CPUs: the CPUs that keep the kernel's background work of
 * each kind when others are isolated at boot ("isolcpus=", "nohz_full=").
 * The masks are fixed once the boot options are parsed; every query may
 * run in any context.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/cpumask.h>
#include <vemro/jump_label.h>

enum hk_flags {
	HK_FLAG_TIMER = 0x01,
	HK_FLAG_RCU = 0x02,
	HK_FLAG_MISC = 0x04,
	HK_FLAG_SCHED = 0x08,
	HK_FLAG_TICK = 0x10,
	HK_FLAG_DOMAIN = 0x20,
	HK_FLAG_WQ = 0x40,
};

struct task_struct;

__BEGIN_DECLS
extern struct static_key_false housekeeping_overridden;
extern struct cpumask housekeeping_mask;
extern unsigned int housekeeping_flags;

/* Whether any of @flags is isolated. */
bool housekeeping_enabled(enum hk_flags flags);
/* The housekeeping CPUs for @flags (the possible CPUs without isolation). */
const struct cpumask *housekeeping_cpumask(enum hk_flags flags);
/* False only if @cpu is isolated from @flags. */
bool housekeeping_test_cpu(int cpu, enum hk_flags flags);
/* A housekeeping CPU for @flags, the nearest one to the executing CPU. */
int housekeeping_any_cpu(enum hk_flags flags);
/* Keeps @t on the housekeeping CPUs for @flags. May sleep. */
void housekeeping_affine(struct task_struct *t, enum hk_flags flags);
/* Once, after the boot options are parsed. */
void housekeeping_init(void);

/*
 * The boot-option handlers ("nohz_full=", "isolcpus="): 1 if the option
 * was taken, 0 if refused (with a warning). Start-up only.
 */
int housekeeping_nohz_full_setup(char *str);
int housekeeping_isolcpus_setup(char *str);
__END_DECLS

static inline bool housekeeping_cpu(int cpu, enum hk_flags flags)
{
	if (static_branch_unlikely(&housekeeping_overridden))
		return housekeeping_test_cpu(cpu, flags);
	return true;
}
