/*
 * Host stand-ins for the neighbours of the kernel log: state that the
 * start-up, CPU, timer and panic code will own, and the
 * linker-script symbols the log looks at.
 */
#include <cstdarg>
#include "host_names.h"
#include <vemro/types.h>
#include <vemro/kernel.h>
#include <vemro/cpumask.h>
#include <vemro/printk.h>
#include <vemro/bug.h>
#include <vemro/sched/clock.h>
#include <vemro/ktime.h>

extern "C" {

enum system_states system_state = SYSTEM_BOOTING;
volatile unsigned long jiffies;
unsigned long preset_lpj;
int oops_in_progress;
u64 vemro_host_clock_ns;
s64 vemro_host_ktime_ns;

/*
 * The raw clocks. The tests set the time stamps of the records they store:
 * until the scheduler clock is started, it is the raw clock itself.
 */
u64 sched_clock(void)
{
	return vemro_host_clock_ns;
}

ktime_t ktime_get(void)
{
	return vemro_host_ktime_ns;
}
int vemro_host_con_initcalls;

int vemro_host_con_initcall(void)
{
	vemro_host_con_initcalls++;
	return 0;
}

}

/* The start-up memory range, and a console start-up table with one entry. */
__asm__(".pushsection .data\n"
	".balign 16\n"
	".globl __init_begin\n"
	"__init_begin:\n"
	".zero 256\n"
	".globl __init_end\n"
	"__init_end:\n"
	".balign 4\n"
	".globl __con_initcall_start\n"
	"__con_initcall_start:\n"
	".long vemro_host_con_initcall - .\n"
	".globl __con_initcall_end\n"
	"__con_initcall_end:\n"
	".popsection\n");
