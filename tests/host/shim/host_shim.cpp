/* Host stand-ins for state that the image keeps in hardware or per CPU. */
#include <vemro/types.h>

extern "C" {
__thread unsigned long vemro_host_eflags = 0x200;
char __start_rodata[1];
__thread unsigned int __preempt_count = 0x80000000u;
}

static thread_local int host_cpu;
extern "C" int vemro_host_cpu_id(void)
{
	return host_cpu;
}
extern "C" void vemro_host_set_cpu(int cpu)
{
	host_cpu = cpu;
}

/* The tests run on the boot CPU: make it online before any test does. */
#include "host_names.h"
#include <vemro/cpumask.h>
#include <vemro/cpuhotplug.h>
__attribute__((constructor)) static void host_boot_cpu(void)
{
	boot_cpu_init();
	boot_cpu_hotplug_init();
}

/* Busy waits: the host has no timer to poll, and no test waits for real time. */
extern "C" void mdelay(unsigned long ms)
{
}

/* No security module runs on the host: lockdown forbids nothing. */
#include <vemro/security.h>
int security_locked_down(enum lockdown_reason what)
{
	return 0;
}
