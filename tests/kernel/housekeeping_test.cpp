/*
 * Housekeeping CPUs: the answers without isolation, and the two boot
 * options' handlers on the CPUs this machine has, with the state put
 * back after each case.
 */
#include <vtest.h>
#include <vemro/sched/isolation.h>
#include <vemro/smp.h>
#include <vemro/string.h>

namespace {

/* Saves the options' state and clears it; puts it back at the end. */
struct hk_state {
	struct cpumask mask;
	unsigned int flags;
	hk_state() : mask(housekeeping_mask), flags(housekeeping_flags)
	{
		cpumask_clear(&housekeeping_mask);
		housekeeping_flags = 0;
	}
	~hk_state()
	{
		housekeeping_mask = mask;
		housekeeping_flags = flags;
	}
};

int setup(int (*fn)(char *), const char *text)
{
	char buf[64];
	strscpy(buf, text, sizeof(buf));
	return fn(buf);
}

} // namespace

VTEST(housekeeping, defaults_answer_every_cpu)
{
	if (housekeeping_flags)
		VSKIP("isolation was asked for on the command line");
	VEXPECT_FALSE(housekeeping_enabled(HK_FLAG_DOMAIN));
	VEXPECT_TRUE(cpumask_equal(housekeeping_cpumask(HK_FLAG_DOMAIN), cpu_possible_mask));
	VEXPECT_TRUE(cpumask_equal(housekeeping_cpumask(HK_FLAG_TIMER), cpu_possible_mask));
	VEXPECT_EQ(smp_processor_id(), housekeeping_any_cpu(HK_FLAG_MISC));
	int cpu;
	for_each_possible_cpu(cpu)
		VEXPECT_TRUE(housekeeping_cpu(cpu, HK_FLAG_DOMAIN));
}

VTEST(housekeeping, refused_options_leave_no_kind)
{
	hk_state saved;
	const struct {
		int (*fn)(char *);
		const char *text;
	} cases[] = {
		{housekeeping_isolcpus_setup, "nohz,0"},	/* full tick-less is not built */
		{housekeeping_isolcpus_setup, "bogus,0"},	/* unknown flag word */
		{housekeeping_isolcpus_setup, ""},		/* no CPU at all */
		{housekeeping_isolcpus_setup, "0-x"},		/* not a list */
		{housekeeping_nohz_full_setup, "0"},
	};
	for (auto &c : cases) {
		VEXPECT_EQ(0, setup(c.fn, c.text)) << c.text;
		VEXPECT_EQ(0u, housekeeping_flags) << c.text;
	}

	/* A CPU number beyond the possible ones. */
	char beyond[16];
	snprintf(beyond, sizeof(beyond), "%u", nr_cpu_ids);
	VEXPECT_EQ(0, setup(housekeeping_isolcpus_setup, beyond));
	VEXPECT_EQ(0u, housekeeping_flags);
}

/* Isolating every CPU keeps the boot CPU as the housekeeping one. */
VTEST(housekeeping, all_isolated_keeps_boot_cpu)
{
	hk_state saved;
	char list[16];
	snprintf(list, sizeof(list), "domain,0-%u", nr_cpu_ids - 1);
	VASSERT_EQ(1, setup(housekeeping_isolcpus_setup, list));
	VEXPECT_EQ((unsigned int)HK_FLAG_DOMAIN, housekeeping_flags);
	VEXPECT_TRUE(cpumask_test_cpu(smp_processor_id(), &housekeeping_mask));
	VEXPECT_EQ(1u, cpumask_weight(&housekeeping_mask));

	/* A second option must name the same CPUs; nohz_full= is refused anyway. */
	VEXPECT_EQ(0, setup(housekeeping_nohz_full_setup, list));
	VEXPECT_EQ((unsigned int)HK_FLAG_DOMAIN, housekeeping_flags);
}
