/*
 * Housekeeping CPUs. Without "isolcpus=" or "nohz_full=" no kind is
 * isolated, the static key stays off and every query is a patched jump
 * to the answer "every CPU".
 */
#include <vemro/sched/isolation.h>
#include <vemro/sched/topology.h>
#include <vemro/sched.h>
#include <vemro/init.h>
#include <vemro/ctype.h>
#include <vemro/string.h>
#include <vemro/printk.h>
#include <vemro/bug.h>

DEFINE_STATIC_KEY_FALSE(housekeeping_overridden);
struct cpumask housekeeping_mask;
unsigned int housekeeping_flags;

bool housekeeping_enabled(enum hk_flags flags)
{
	return !!(housekeeping_flags & flags);
}

const struct cpumask *housekeeping_cpumask(enum hk_flags flags)
{
	if (static_branch_unlikely(&housekeeping_overridden) && (housekeeping_flags & flags))
		return &housekeeping_mask;
	return cpu_possible_mask;
}

bool housekeeping_test_cpu(int cpu, enum hk_flags flags)
{
	if (static_branch_unlikely(&housekeeping_overridden) && (housekeeping_flags & flags))
		return cpumask_test_cpu(cpu, &housekeeping_mask);
	return true;
}

int housekeeping_any_cpu(enum hk_flags flags)
{
	if (static_branch_unlikely(&housekeeping_overridden) && (housekeeping_flags & flags)) {
		int cpu = sched_numa_find_closest(&housekeeping_mask, smp_processor_id());
		if ((unsigned int)cpu < nr_cpu_ids)
			return cpu;
		return cpumask_next_and(-1, &housekeeping_mask, cpu_online_mask);
	}
	return smp_processor_id();
}

void housekeeping_affine(struct task_struct *t, enum hk_flags flags)
{
	if (static_branch_unlikely(&housekeeping_overridden) && (housekeeping_flags & flags))
		set_cpus_allowed_ptr(t, &housekeeping_mask);
}

void __init housekeeping_init(void)
{
	if (!housekeeping_flags)
		return;
	static_branch_enable(&housekeeping_overridden);
	/* The options always leave one present CPU, so this cannot be empty. */
	WARN_ON_ONCE(cpumask_empty(&housekeeping_mask));
}

/* Shared by both options: @flags are the kinds the CPUs of @str are isolated from. */
static int __init housekeeping_setup(char *str, unsigned int flags)
{
	struct cpumask non_housekeeping;
	struct cpumask tmp;

	cpumask_clear(&non_housekeeping);
	if (cpulist_parse(str, &non_housekeeping) < 0 ||
	    cpumask_last(&non_housekeeping) >= nr_cpu_ids) {
		pr_warn("Housekeeping: nohz_full= or isolcpus= incorrect CPU range\n");
		return 0;
	}

	if (!housekeeping_flags) {
		cpumask_andnot(&housekeeping_mask, cpu_possible_mask, &non_housekeeping);
		cpumask_andnot(&tmp, cpu_present_mask, &non_housekeeping);
		if (cpumask_empty(&tmp)) {
			int cpu = smp_processor_id();
			pr_warn("Housekeeping: must include one present CPU, using boot CPU:%d\n", cpu);
			cpumask_set_cpu(cpu, &housekeeping_mask);
			cpumask_clear_cpu(cpu, &non_housekeeping);
		}
	} else {
		cpumask_andnot(&tmp, cpu_present_mask, &non_housekeeping);
		if (cpumask_empty(&tmp))
			cpumask_clear_cpu(smp_processor_id(), &non_housekeeping);
		cpumask_andnot(&tmp, cpu_possible_mask, &non_housekeeping);
		if (!cpumask_equal(&tmp, &housekeeping_mask)) {
			pr_warn("Housekeeping: nohz_full= must match isolcpus=\n");
			return 0;
		}
	}

	/* Full tick-less operation is not built in. */
	if ((flags & HK_FLAG_TICK) && !(housekeeping_flags & HK_FLAG_TICK)) {
		pr_warn("Housekeeping: nohz unsupported. Build with CONFIG_NO_HZ_FULL\n");
		return 0;
	}

	housekeeping_flags |= flags;
	return 1;
}

int __init housekeeping_nohz_full_setup(char *str)
{
	unsigned int flags = HK_FLAG_TICK | HK_FLAG_WQ | HK_FLAG_TIMER | HK_FLAG_RCU | HK_FLAG_MISC;

	return housekeeping_setup(str, flags);
}
__setup("nohz_full=", housekeeping_nohz_full_setup);

int __init housekeeping_isolcpus_setup(char *str)
{
	unsigned int flags = 0;

	while (isalpha(*str)) {
		if (!strncmp(str, "nohz,", 5)) {
			str += 5;
			flags |= HK_FLAG_TICK;
			continue;
		}
		if (!strncmp(str, "domain,", 7)) {
			str += 7;
			flags |= HK_FLAG_DOMAIN;
			continue;
		}
		pr_warn("isolcpus: Error, unknown flag\n");
		return 0;
	}

	/* No flag word: isolation from the scheduling domains alone. */
	if (!flags)
		flags = HK_FLAG_DOMAIN;

	return housekeeping_setup(str, flags);
}
__setup("isolcpus=", housekeeping_isolcpus_setup);
