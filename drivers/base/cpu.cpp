/*
 * The CPU bus: /sys/devices/system/cpu with the processor masks, the
 * vulnerability report and the module alias of the boot processor, and a
 * device per processor whose "online" file takes it up and down.
 */
#include "base.h"
#include <vemro/cpu.h>
#include <vemro/cpu_device.h>
#include <vemro/cpumask.h>
#include <vemro/percpu.h>
#include <vemro/topology.h>
#include <vemro/sched/isolation.h>
#include <vemro/kobject.h>
#include <vemro/sysfs.h>
#include <vemro/kernel.h>
#include <vemro/nodemask.h>
#include <vemro/string.h>
#include <vemro/slab.h>
#include <vemro/mm.h>
#include <vemro/errno.h>
#include <vemro/bug.h>
#include <asm/cpufeature.h>
#include <asm/processor.h>
#include <asm/spec-ctrl.h>

static DEFINE_PER_CPU(struct device *, cpu_sys_devices);

/* Drivers bind to processors only through firmware tables, which this system does not match on. */
static int cpu_subsys_match(struct device *dev, struct device_driver *drv)
{
	return 0;
}

static int cpu_subsys_online(struct device *dev)
{
	struct cpu *cpu = container_of(dev, struct cpu, dev);
	int ret;

	if (cpu_to_node(dev->id) == NUMA_NO_NODE)
		return -ENODEV;
	ret = cpu_up(dev->id);
	cpu->node_id = cpu_to_node(dev->id);
	return ret;
}

static int cpu_subsys_offline(struct device *dev)
{
	return cpu_down(dev->id);
}

static int cpu_uevent(struct device *dev, struct kobj_uevent_env *env)
{
	char *buf = (char *)kzalloc(PAGE_SIZE, GFP_KERNEL);

	if (buf) {
		print_cpu_modalias(nullptr, nullptr, buf);
		add_uevent_var(env, "MODALIAS=%s", buf);
		kfree(buf);
	}
	return 0;
}

struct bus_type cpu_subsys = {
	.name = "cpu",
	.dev_name = "cpu",
	.match = cpu_subsys_match,
	.online = cpu_subsys_online,
	.offline = cpu_subsys_offline,
};

ssize_t print_cpu_modalias(struct device *dev, struct device_attribute *attr, char *buf)
{
	ssize_t n = sprintf(buf, "cpu:type:x86,ven%04Xfam%04Xmod%04X:feature:", boot_cpu_data.x86_vendor,
			    boot_cpu_data.x86, boot_cpu_data.x86_model);

	for (unsigned int i = 0; i < NCAPINTS * 32; i++) {
		if (!boot_cpu_has(i))
			continue;
		/* Room for one more entry and the newline. */
		if (n + (ssize_t)sizeof(",XXXX\n") > (ssize_t)PAGE_SIZE) {
			WARN(1, "CPU features overflow page\n");
			break;
		}
		n += sprintf(&buf[n], ",%04X", i);
	}
	buf[n++] = '\n';
	return n;
}

ssize_t cpu_offline_text(char *buf, const struct cpumask *possible, const struct cpumask *online,
			 unsigned int nr_ids, unsigned int total)
{
	const size_t limit = PAGE_SIZE - 2;
	struct cpumask offline;
	size_t len;

	cpumask_andnot(&offline, possible, online);
	len = scnprintf(buf, limit, "%*pbl", (int)nr_ids, cpumask_bits(&offline));
	if (total > nr_ids) {
		if (len && len < limit)
			buf[len++] = ',';
		if (nr_ids == total - 1)
			len += scnprintf(&buf[len], limit - len, "%u", nr_ids);
		else
			len += scnprintf(&buf[len], limit - len, "%u-%u", nr_ids, total - 1);
	}
	len += scnprintf(&buf[len], PAGE_SIZE - len, "\n");
	return len;
}

/* Files of the bus root. */

static ssize_t print_cpus_map(char *buf, const struct cpumask *map, bool list)
{
	return cpumap_print_to_pagebuf(list, buf, map);
}

static ssize_t cpu_possible_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	return print_cpus_map(buf, cpu_possible_mask, true);
}

static ssize_t cpu_online_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	return print_cpus_map(buf, cpu_online_mask, true);
}

static ssize_t cpu_present_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	return print_cpus_map(buf, cpu_present_mask, true);
}

static ssize_t kernel_max_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	return sprintf(buf, "%d\n", NR_CPUS - 1);
}

static ssize_t offline_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	/* The enumeration keeps no count of disabled processors: nothing follows nr_cpu_ids. */
	return cpu_offline_text(buf, cpu_possible_mask, cpu_online_mask, nr_cpu_ids, 0);
}

static ssize_t isolated_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	struct cpumask isolated;

	cpumask_andnot(&isolated, cpu_possible_mask, housekeeping_cpumask(HK_FLAG_DOMAIN));
	return scnprintf(buf, PAGE_SIZE - 2, "%*pbl\n", (int)nr_cpu_ids, cpumask_bits(&isolated));
}

static struct device_attribute dev_attr_possible = __ATTR(possible, 0444, cpu_possible_show, nullptr);
static struct device_attribute dev_attr_online = __ATTR(online, 0444, cpu_online_show, nullptr);
static struct device_attribute dev_attr_present = __ATTR(present, 0444, cpu_present_show, nullptr);
static DEVICE_ATTR_RO(kernel_max);
static DEVICE_ATTR_RO(offline);
static DEVICE_ATTR_RO(isolated);
static struct device_attribute dev_attr_modalias = __ATTR(modalias, 0444, print_cpu_modalias, nullptr);

static struct attribute *cpu_root_attrs[] = {
	&dev_attr_possible.attr,
	&dev_attr_online.attr,
	&dev_attr_present.attr,
	&dev_attr_kernel_max.attr,
	&dev_attr_offline.attr,
	&dev_attr_isolated.attr,
	&dev_attr_modalias.attr,
	nullptr,
};
static const struct attribute_group cpu_root_attr_group = {.attrs = cpu_root_attrs};
static const struct attribute_group *cpu_root_attr_groups[] = {&cpu_root_attr_group, nullptr};

/* The vulnerability report: one file per known weakness, its text from the processor code. */
#define VULN_ATTR(_name)                                                                           \
	static ssize_t _name##_show(struct device *dev, struct device_attribute *attr, char *buf) \
	{                                                                                          \
		return cpu_show_##_name(buf);                                                      \
	}                                                                                          \
	static struct device_attribute dev_attr_vuln_##_name = __ATTR(_name, 0444, _name##_show, nullptr)

VULN_ATTR(meltdown);
VULN_ATTR(spectre_v1);
VULN_ATTR(spectre_v2);
VULN_ATTR(spec_store_bypass);
VULN_ATTR(l1tf);
VULN_ATTR(mds);
VULN_ATTR(tsx_async_abort);
VULN_ATTR(itlb_multihit);

static struct attribute *cpu_root_vulnerabilities_attrs[] = {
	&dev_attr_vuln_meltdown.attr,
	&dev_attr_vuln_spectre_v1.attr,
	&dev_attr_vuln_spectre_v2.attr,
	&dev_attr_vuln_spec_store_bypass.attr,
	&dev_attr_vuln_l1tf.attr,
	&dev_attr_vuln_mds.attr,
	&dev_attr_vuln_tsx_async_abort.attr,
	&dev_attr_vuln_itlb_multihit.attr,
	nullptr,
};
static const struct attribute_group cpu_root_vulnerabilities_group = {
	.name = "vulnerabilities",
	.attrs = cpu_root_vulnerabilities_attrs,
};

void cpu_dev_init(void)
{
	if (subsys_system_register(&cpu_subsys, cpu_root_attr_groups))
		panic("Failed to register CPU subsystem");
	if (sysfs_create_group(&cpu_subsys.dev_root->kobj, &cpu_root_vulnerabilities_group))
		pr_err("Unable to register CPU vulnerabilities\n");
}

/* Processor devices. */

static void cpu_device_release(struct device *dev)
{
	/* The record belongs to the architecture, not to the device. */
}

int register_cpu(struct cpu *cpu, int num)
{
	int error;

	cpu->node_id = cpu_to_node(num);
	memset(&cpu->dev, 0, sizeof(cpu->dev));
	device_initialize(&cpu->dev);
	cpu->dev.id = num;
	cpu->dev.bus = &cpu_subsys;
	cpu->dev.release = cpu_device_release;
	cpu->dev.offline_disabled = !cpu->hotpluggable;
	device_lock(&cpu->dev);
	cpu->dev.offline = !cpu_online(num);
	device_unlock(&cpu->dev);
	cpu_subsys.uevent = cpu_uevent;
	error = device_add(&cpu->dev);
	if (error) {
		put_device(&cpu->dev);
		return error;
	}
	per_cpu(cpu_sys_devices, num) = &cpu->dev;
	return 0;
}

void unregister_cpu(struct cpu *cpu)
{
	int num = cpu->dev.id;

	device_unregister(&cpu->dev);
	per_cpu(cpu_sys_devices, num) = nullptr;
}

struct device *get_cpu_device(unsigned int cpu)
{
	if (cpu < nr_cpu_ids && cpu_possible(cpu))
		return per_cpu(cpu_sys_devices, cpu);
	return nullptr;
}

bool cpu_is_hotpluggable(unsigned int cpu)
{
	struct device *dev = get_cpu_device(cpu);

	return dev && container_of(dev, struct cpu, dev)->hotpluggable;
}
