/* The table of CPU hot-plug states and their callbacks. */
#include <vemro/cpuhotplug.h>
#include <vemro/cpumask.h>
#include <vemro/errno.h>
#include <vemro/mutex.h>

struct cpuhp_step {
	const char *name;
	int (*startup)(unsigned int cpu);
	int (*teardown)(unsigned int cpu);
	bool multi_instance;
};

static DEFINE_MUTEX(cpuhp_state_mutex);
static struct cpuhp_step cpuhp_steps[CPUHP_ONLINE + 1] __guarded_by(cpuhp_state_mutex);

int __cpuhp_setup_state(enum cpuhp_state state, const char *name, bool invoke,
			int (*startup)(unsigned int cpu), int (*teardown)(unsigned int cpu),
			bool multi_instance)
{
	int ret = 0;

	if (state <= CPUHP_OFFLINE || state >= CPUHP_ONLINE || !name)
		return -EINVAL;

	mutex_lock(&cpuhp_state_mutex);
	if (state == CPUHP_AP_ONLINE_DYN) {
		int s;

		for (s = CPUHP_AP_ONLINE_DYN; s < CPUHP_AP_ONLINE_DYN_END; s++)
			if (!cpuhp_steps[s].name)
				break;
		if (s == CPUHP_AP_ONLINE_DYN_END) {
			ret = -ENOSPC;
			goto out;
		}
		state = (enum cpuhp_state)s;
		ret = s;
	} else if (cpuhp_steps[state].name) {
		ret = -EBUSY;
		goto out;
	}
	cpuhp_steps[state] = {name, startup, teardown, multi_instance};

	if (invoke && startup) {
		unsigned int cpu;

		for_each_online_cpu(cpu) {
			int err = startup(cpu);

			if (err) {
				cpuhp_steps[state] = {};
				ret = err;
				break;
			}
		}
	}
out:
	mutex_unlock(&cpuhp_state_mutex);
	return ret;
}
