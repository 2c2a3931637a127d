/*
 * Host tests: CPUs brought online through the hot-plug states for the
 * length of a test, and threads that play them.
 */
#pragma once

#include <thread>
#include <utility>
#include "host_names.h"
#include <vemro/cpumask.h>
#include <vemro/cpuhotplug.h>
#include <vemro/cpu.h>
#include "host_hooks.h"

/* CPUs 1 to n - 1 online (CPU 0 is the tests' own); taken down again at the end. */
struct online_cpus {
	unsigned int n;
	bool was_online[VEMRO_HOST_CPUS] = {};

	explicit online_cpus(unsigned int count) : n(count)
	{
		vemro_host_percpu_startup();
		for (unsigned int cpu = 1; cpu < n; cpu++) {
			was_online[cpu] = cpu_online(cpu);
			cpu_up(cpu);
		}
	}
	~online_cpus()
	{
		for (unsigned int cpu = n - 1; cpu >= 1; cpu--)
			if (!was_online[cpu])
				cpu_down(cpu);
	}
};

/* Runs fn on a thread that plays CPU cpu, and waits for it. */
template <typename F> void on_cpu(int cpu, F &&fn)
{
	std::thread t([cpu, &fn] {
		vemro_host_set_cpu(cpu);
		fn();
	});
	t.join();
}
