/*
 * The device-number map: which kernel object serves a device number.
 * Ranges are registered with a probe; a lookup asks the probe of the
 * narrowest registered range holding the number. Each user has its own
 * map and mutex. May sleep.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/mutex.h>

struct kobject;
struct module;
typedef struct kobject *kobj_probe_t(dev_t dev, int *index, void *data);
struct kobj_map;

__BEGIN_DECLS
int kobj_map(struct kobj_map *domain, dev_t dev, unsigned long range, struct module *module,
	     kobj_probe_t *probe, int (*lock)(dev_t, void *), void *data);
void kobj_unmap(struct kobj_map *domain, dev_t dev, unsigned long range);
struct kobject *kobj_lookup(struct kobj_map *domain, dev_t dev, int *index);
struct kobj_map *kobj_map_init(kobj_probe_t *base_probe, struct mutex *lock);
__END_DECLS
