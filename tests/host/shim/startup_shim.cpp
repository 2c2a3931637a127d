/*
 * The start-up functions that the image's start-up levels run and that the
 * per-CPU suites depend on, run once in the host test process, after the
 * CPUs the suites play have been made possible.
 */
#include <mutex>
#include "host_names.h"
#include <vemro/cpumask.h>
#include <vemro/irq_poll.h>
#include <vemro/percpu_counter.h>
#include "host_hooks.h"

void vemro_host_percpu_startup(void)
{
	static std::once_flag once;

	std::call_once(once, [] {
		/* Present too, so that the tests can bring them up. */
		for (unsigned int cpu = 0; cpu < VEMRO_HOST_CPUS; cpu++) {
			set_cpu_possible(cpu, true);
			set_cpu_present(cpu, true);
		}
		irq_poll_setup();
		percpu_counter_startup();
	});
}
