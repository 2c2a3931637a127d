/*
 * The device of each processor on the "cpu" system bus. The architecture
 * owns the records and registers one per present processor; writing a
 * device's "online" file takes the processor up or down.
 */
#pragma once

#include <vemro/device.h>
#include <vemro/cpumask.h>

struct cpu {
	int node_id;		/* the processor's node, refreshed when it comes online */
	int hotpluggable;	/* non-zero: the processor may be taken offline */
	struct device dev;	/* not owned: its release does nothing */
};

extern struct bus_type cpu_subsys;

__BEGIN_DECLS
int register_cpu(struct cpu *cpu, int num);
void unregister_cpu(struct cpu *cpu);
/* The registered device of a processor, or null (unregistered, not possible, out of range). */
struct device *get_cpu_device(unsigned int cpu);
bool cpu_is_hotpluggable(unsigned int cpu);
/* The module alias of the boot processor's features, newline-terminated; at most a page. */
ssize_t print_cpu_modalias(struct device *dev, struct device_attribute *attr, char *buf);
/*
 * The "offline" text: possible processors below nr_ids that are not
 * online, then nr_ids up to total - 1 when total is above nr_ids; at most
 * a page less 2 bytes.
 */
ssize_t cpu_offline_text(char *buf, const struct cpumask *possible, const struct cpumask *online,
			 unsigned int nr_ids, unsigned int total);

int arch_register_cpu(int num);
void arch_unregister_cpu(int num);
__END_DECLS
