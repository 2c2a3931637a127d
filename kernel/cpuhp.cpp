/*
 * CPU hot-plug states, least form: the registered callbacks are kept in a
 * table by state. Bringing CPUs up and down through the states comes with
 * the hot-plug machinery; until then no callback runs.
 */
#include <vemro/cpuhotplug.h>
#include <vemro/errno.h>
#include <vemro/mutex.h>

struct cpuhp_step {
	const char *name;
	int (*startup)(unsigned int cpu);
	int (*teardown)(unsigned int cpu);
};

static DEFINE_MUTEX(cpuhp_state_mutex);
static struct cpuhp_step cpuhp_steps[CPUHP_ONLINE + 1] __guarded_by(cpuhp_state_mutex);

int cpuhp_setup_state_nocalls(enum cpuhp_state state, const char *name,
			      int (*startup)(unsigned int cpu), int (*teardown)(unsigned int cpu))
{
	int ret = 0;

	if (state <= CPUHP_OFFLINE || state > CPUHP_ONLINE || !name)
		return -EINVAL;
	mutex_lock(&cpuhp_state_mutex);
	if (cpuhp_steps[state].name) {
		ret = -EBUSY;
	} else {
		cpuhp_steps[state].name = name;
		cpuhp_steps[state].startup = startup;
		cpuhp_steps[state].teardown = teardown;
	}
	mutex_unlock(&cpuhp_state_mutex);
	return ret;
}

int (*cpuhp_state_teardown(enum cpuhp_state state))(unsigned int cpu)
{
	int (*fn)(unsigned int cpu) = nullptr;

	if (state <= CPUHP_OFFLINE || state > CPUHP_ONLINE)
		return nullptr;
	mutex_lock(&cpuhp_state_mutex);
	fn = cpuhp_steps[state].teardown;
	mutex_unlock(&cpuhp_state_mutex);
	return fn;
}
