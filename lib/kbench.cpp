/* The in-kernel benchmark runner (see <vemro/kbench.h>). */
#include <vemro/kbench.h>
#include <vemro/init.h>
#include <vemro/kernel.h>
#include <vemro/printk.h>
#include <vemro/string.h>
#include <asm/special_insns.h>

static char kbench_filter[128];

static int __init kbench_setup(char *str)
{
	strscpy(kbench_filter, str, sizeof(kbench_filter));
	return 1;
}
__setup("kbench=", kbench_setup);

bool kbench_requested(void)
{
	return kbench_filter[0] != '\0';
}

u64 kbench_clock(void)
{
	return rdtsc();
}

void kbench_report(const char *what, u64 ticks, u64 ops)
{
	u64 per = ops ? ticks / ops : 0;
	u64 frac = ops ? (ticks % ops) * 10 / ops : 0;
	printk("BENCH %s: %llu.%llu ticks per operation (%llu operations)\n", what, per, frac, ops);
}

void kbench_run_requested(void)
{
	bool all = !strcmp(kbench_filter, "all");
	for (const struct kbench_case *c = __start_kbench_cases; c < __stop_kbench_cases; c++) {
		if (all || strstr(kbench_filter, c->name))
			c->run();
	}
	printk("BENCH done\n");
}
