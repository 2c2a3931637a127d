/* The CPU masks, the boot CPU's entry into them, and the hot-plug states. */
#include <vemro/cpumask.h>
#include <vemro/cpuhotplug.h>
#include <vemro/topology.h>
#include <vemro/mutex.h>
#include <vemro/errno.h>
#include <vemro/bug.h>
#include <vemro/init.h>

struct cpumask __cpu_possible_mask, __cpu_online_mask, __cpu_present_mask, __cpu_active_mask;
unsigned int __num_online_cpus;
unsigned int __boot_cpu_id;
unsigned int nr_cpu_ids = NR_CPUS;

static bool assign_bit(struct cpumask *m, unsigned int cpu, bool set)
{
	unsigned long bit = 1UL << (cpu % BITS_PER_LONG);
	unsigned long *word = &m->bits[cpu / BITS_PER_LONG];
	unsigned long old = set ? __atomic_fetch_or(word, bit, __ATOMIC_RELAXED)
				: __atomic_fetch_and(word, ~bit, __ATOMIC_RELAXED);
	return !!(old & bit) != set;
}

void set_cpu_online(unsigned int cpu, bool online)
{
	/* The count follows only real changes of the bit. */
	if (assign_bit(&__cpu_online_mask, cpu, online)) {
		if (online)
			__atomic_add_fetch(&__num_online_cpus, 1, __ATOMIC_RELAXED);
		else
			__atomic_sub_fetch(&__num_online_cpus, 1, __ATOMIC_RELAXED);
	}
}

void set_cpu_possible(unsigned int cpu, bool possible)
{
	assign_bit(&__cpu_possible_mask, cpu, possible);
}

void set_cpu_present(unsigned int cpu, bool present)
{
	assign_bit(&__cpu_present_mask, cpu, present);
}

void set_cpu_active(unsigned int cpu, bool active)
{
	assign_bit(&__cpu_active_mask, cpu, active);
}

void __init boot_cpu_init(void)
{
	int cpu = smp_processor_id();

	set_cpu_online(cpu, true);
	set_cpu_active(cpu, true);
	set_cpu_present(cpu, true);
	set_cpu_possible(cpu, true);
	__boot_cpu_id = cpu;
}

/*
 * Hyper-thread siblings and package siblings of each CPU. The CPU
 * enumeration fills them; until it does they are empty and each CPU
 * counts as alone in its core and package.
 */
DEFINE_PER_CPU(struct cpumask, cpu_sibling_map);
DEFINE_PER_CPU(struct cpumask, cpu_core_map);

/* ---- hot-plug states ---- */

struct cpuhp_step {
	const char *name;
	int (*startup)(unsigned int cpu);
	int (*teardown)(unsigned int cpu);
	bool multi_instance;
};

static DEFINE_MUTEX(cpuhp_state_mutex);
static struct cpuhp_step cpuhp_steps[CPUHP_ONLINE + 1] __guarded_by(cpuhp_state_mutex);

static int cpuhp_call(unsigned int cpu, int state, bool up) __requires(cpuhp_state_mutex)
{
	struct cpuhp_step *step = &cpuhp_steps[state];
	int (*cb)(unsigned int) = up ? step->startup : step->teardown;

	return cb ? cb(cpu) : 0;
}

int __cpuhp_setup_state(enum cpuhp_state state, const char *name, bool invoke,
			int (*startup)(unsigned int cpu), int (*teardown)(unsigned int cpu),
			bool multi_instance)
{
	int cpu, ret = 0, slot = state;

	if (state <= CPUHP_OFFLINE || state >= CPUHP_ONLINE || !name)
		return -EINVAL;

	mutex_lock(&cpuhp_state_mutex);
	if (state == CPUHP_AP_ONLINE_DYN) {
		for (slot = CPUHP_AP_ONLINE_DYN; slot <= CPUHP_AP_ONLINE_DYN_END; slot++)
			if (!cpuhp_steps[slot].name)
				break;
		if (slot > CPUHP_AP_ONLINE_DYN_END) {
			WARN(1, "No more dynamic states available for CPU hotplug\n");
			ret = -ENOSPC;
			goto out;
		}
	} else if (cpuhp_steps[slot].name) {
		ret = -EBUSY;
		goto out;
	}
	cpuhp_steps[slot] = {name, startup, teardown, multi_instance};

	if (invoke && startup) {
		for_each_online_cpu(cpu) {
			ret = startup((unsigned int)cpu);
			if (!ret)
				continue;
			/* Undo the CPUs done so far and forget the state. */
			int done;
			for_each_online_cpu(done) {
				if (done >= cpu)
					break;
				if (teardown)
					teardown((unsigned int)done);
			}
			cpuhp_steps[slot] = {};
			goto out;
		}
	}
	if (state == CPUHP_AP_ONLINE_DYN)
		ret = slot;
out:
	mutex_unlock(&cpuhp_state_mutex);
	return ret;
}

int (*cpuhp_state_teardown(enum cpuhp_state state))(unsigned int cpu)
{
	int (*fn)(unsigned int cpu) = nullptr;

	if (state <= CPUHP_OFFLINE || state >= CPUHP_ONLINE)
		return nullptr;
	mutex_lock(&cpuhp_state_mutex);
	fn = cpuhp_steps[state].teardown;
	mutex_unlock(&cpuhp_state_mutex);
	return fn;
}

/* The CPU's bits follow it past the states that start and activate it. */
static void cpuhp_set_bits(unsigned int cpu, int state, bool up)
{
	if (state == CPUHP_BRINGUP_CPU)
		set_cpu_online(cpu, up);
	else if (state == CPUHP_AP_ACTIVE)
		set_cpu_active(cpu, up);
}

/* Walks down from state from to the offline state; tear-down errors are reported and passed over. */
static void cpuhp_walk_down(unsigned int cpu, int from) __requires(cpuhp_state_mutex)
{
	for (int state = from; state > CPUHP_OFFLINE; state--) {
		WARN(cpuhp_call(cpu, state, false), "CPU %u: tear-down of %s failed\n", cpu,
		     cpuhp_steps[state].name);
		cpuhp_set_bits(cpu, state, false);
	}
}

int cpu_up(unsigned int cpu)
{
	int ret = 0;

	if (cpu >= nr_cpu_ids || !cpu_possible(cpu))
		return -EINVAL;
	mutex_lock(&cpuhp_state_mutex);
	if (!cpu_online(cpu)) {
		set_cpu_present(cpu, true);
		for (int state = CPUHP_OFFLINE + 1; state < CPUHP_ONLINE; state++) {
			cpuhp_set_bits(cpu, state, true);
			ret = cpuhp_call(cpu, state, true);
			if (ret) {
				cpuhp_set_bits(cpu, state, false);
				cpuhp_walk_down(cpu, state - 1);
				break;
			}
		}
	}
	mutex_unlock(&cpuhp_state_mutex);
	return ret;
}

int cpu_down(unsigned int cpu)
{
	int ret = 0;

	if (cpu >= nr_cpu_ids || !cpu_possible(cpu))
		return -EINVAL;
	mutex_lock(&cpuhp_state_mutex);
	if (cpu_online(cpu)) {
		if (num_online_cpus() == 1)
			ret = -EBUSY;
		else
			cpuhp_walk_down(cpu, CPUHP_ONLINE - 1);
	}
	mutex_unlock(&cpuhp_state_mutex);
	return ret;
}
