/* Host stand-ins for state that the image keeps in hardware or per CPU. */
#include <vemro/types.h>

extern "C" {
unsigned long vemro_host_eflags = 0x200;
int __preempt_count;
}

/* The tests run on the boot CPU: make it online before any test does. */
#include "host_names.h"
#include <vemro/cpumask.h>
__attribute__((constructor)) static void host_boot_cpu(void)
{
	boot_cpu_init();
}
