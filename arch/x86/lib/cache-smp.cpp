/* Cache write-back and invalidation on other CPUs. */
#include <vemro/smp.h>
#include <asm/cpu.h>
#include <asm/special_insns.h>

static void __wbinvd(void *dummy)
{
	native_wbinvd();
}

void wbinvd_on_cpu(int cpu)
{
	smp_call_function_single(cpu, __wbinvd, nullptr, 1);
}

int wbinvd_on_all_cpus(void)
{
	on_each_cpu(__wbinvd, nullptr, 1);
	return 0;
}
