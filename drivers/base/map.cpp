/*
 * The device-number map: 255 chains indexed by major number modulo 255,
 * each sorted by range, narrowest first, ending in the user's fallback.
 */
#include <vemro/kobj_map.h>
#include <vemro/device.h>
#include <vemro/slab.h>
#include <vemro/errno.h>
#include <vemro/kernel.h>

/* No loadable modules exist here: every owner is built in and always present. */
static bool try_module_get(struct module *m)
{
	return true;
}

static void module_put(struct module *m)
{
}

struct kobj_map {
	struct probe {
		struct probe *next;
		dev_t dev;
		unsigned long range;
		struct module *owner;
		kobj_probe_t *get;
		int (*lock)(dev_t, void *);
		void *data;
	} *probes[255] __guarded_by(lock);
	struct mutex *lock;
};

/* The number of majors a range touches, at most 255; 0 for a range that wraps. */
static unsigned int kobj_map_span(dev_t dev, unsigned long range)
{
	dev_t last = (dev_t)(dev + range - 1);

	if (MAJOR(last) < MAJOR(dev))
		return 0;
	unsigned int n = MAJOR(last) - MAJOR(dev) + 1;

	return n > 255 ? 255 : n;
}

int kobj_map(struct kobj_map *domain, dev_t dev, unsigned long range, struct module *module,
	     kobj_probe_t *probe, int (*lock)(dev_t, void *), void *data)
{
	unsigned int n = kobj_map_span(dev, range);
	unsigned int index = MAJOR(dev);
	struct kobj_map::probe *p;

	if (n == 0)
		return 0;
	p = (struct kobj_map::probe *)kmalloc_array(n, sizeof(struct kobj_map::probe), GFP_KERNEL);
	if (!p)
		return -ENOMEM;
	for (unsigned int i = 0; i < n; i++) {
		p[i].owner = module;
		p[i].get = probe;
		p[i].lock = lock;
		p[i].dev = dev;
		p[i].range = range;
		p[i].data = data;
	}
	mutex_guard g(domain->lock);
	for (unsigned int i = 0; i < n; i++) {
		struct kobj_map::probe **s = &domain->probes[(index + i) % 255];
		while (*s && (*s)->range < range)
			s = &(*s)->next;
		p[i].next = *s;
		*s = &p[i];
	}
	return 0;
}

void kobj_unmap(struct kobj_map *domain, dev_t dev, unsigned long range)
{
	unsigned int n = kobj_map_span(dev, range);
	unsigned int index = MAJOR(dev);
	struct kobj_map::probe *found = nullptr;

	if (n == 0)
		return;
	{
		mutex_guard g(domain->lock);
		for (unsigned int i = 0, j = index; i < n; i++, j++) {
			for (struct kobj_map::probe **s = &domain->probes[j % 255]; *s; s = &(*s)->next) {
				struct kobj_map::probe *p = *s;
				if (p->dev == dev && p->range == range) {
					*s = p->next;
					if (!found)
						found = p;
					break;
				}
			}
		}
	}
	/* The records of one mapping are one array, whose first element sits in the first bucket. */
	kfree(found);
}

struct kobject *kobj_lookup(struct kobj_map *domain, dev_t dev, int *index)
{
	struct kobject *kobj;
	struct kobj_map::probe *p;
	unsigned long best = ~0UL;

retry:
	mutex_lock(domain->lock);
	for (p = domain->probes[MAJOR(dev) % 255]; p; p = p->next) {
		struct kobject *(*probe)(dev_t, int *, void *);
		struct module *owner;
		void *data;

		if (p->dev > dev || p->dev + p->range - 1 < dev)
			continue;
		if (p->range - 1 >= best)
			break;
		if (!try_module_get(p->owner))
			continue;
		owner = p->owner;
		data = p->data;
		probe = p->get;
		best = p->range - 1;
		*index = dev - p->dev;
		if (p->lock && p->lock(dev, data) < 0) {
			module_put(owner);
			continue;
		}
		mutex_unlock(domain->lock);
		kobj = probe(dev, index, data);
		module_put(owner);
		if (kobj)
			return kobj;
		goto retry;
	}
	mutex_unlock(domain->lock);
	return nullptr;
}

struct kobj_map *kobj_map_init(kobj_probe_t *base_probe, struct mutex *lock)
{
	struct kobj_map *p = (struct kobj_map *)kzalloc(sizeof(struct kobj_map), GFP_KERNEL);
	struct kobj_map::probe *base = (struct kobj_map::probe *)kzalloc(sizeof(*base), GFP_KERNEL);

	if ((p == nullptr) || (base == nullptr)) {
		kfree(p);
		kfree(base);
		return nullptr;
	}
	base->dev = 1;
	base->range = ~0UL;
	base->get = base_probe;
	p->lock = lock;
	mutex_guard g(p->lock);
	for (int i = 0; i < 255; i++)
		p->probes[i] = base;
	return p;
}
