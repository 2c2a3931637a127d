/*
 * Devices: for now only what device-managed resources need. A resource
 * record is attached to a device and released (its release function run,
 * then the record freed) when the device's resources are released, newest
 * first. The device model proper grows this structure.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/gfp.h>
#include <vemro/list.h>
#include <vemro/spinlock.h>
#include <vemro/nodemask.h>

struct device {
	spinlock_t devres_lock;
	struct list_head devres_head __guarded_by(devres_lock);
};

typedef void (*dr_release_t)(struct device *dev, void *res);
typedef int (*dr_match_t)(struct device *dev, void *res, void *match_data);

__BEGIN_DECLS
/* Prepares a device's resource list. */
void device_initialize(struct device *dev);
/* A record with a zeroed payload of size bytes, or null. May sleep if gfp allows. */
void *devres_alloc_node(dr_release_t release, size_t size, gfp_t gfp, int nid);
/* Attaches a record from devres_alloc_node. Any context. */
void devres_add(struct device *dev, void *res);
/* Frees a record that was never attached; null is ignored. */
void devres_free(void *res);
/*
 * The payload of the oldest attached record with this release function
 * for which match (when given) returns non-zero, or null. Any context.
 */
void *devres_find(struct device *dev, dr_release_t release, dr_match_t match, void *match_data);
/* Releases every record of the device, newest first; the number released. May sleep. */
int devres_release_all(struct device *dev);
__END_DECLS

#define devres_alloc(release, size, gfp) devres_alloc_node(release, size, gfp, NUMA_NO_NODE)
