/*
 * Device-managed resources: records attached to a device, released with
 * it, newest first. The payload follows a small header that links the
 * record into the device's list.
 */
#include <vemro/device.h>
#include <vemro/slab.h>
#include <vemro/kernel.h>

struct devres {
	struct list_head entry;
	dr_release_t release;
	unsigned long long data[]; /* payloads get 8-byte alignment */
};

static struct devres *devres_of(void *res)
{
	return (struct devres *)((u8 *)res - __builtin_offsetof(struct devres, data));
}

void device_initialize(struct device *dev)
{
	spin_lock_init(&dev->devres_lock);
	INIT_LIST_HEAD(&dev->devres_head);
}

void *devres_alloc_node(dr_release_t release, size_t size, gfp_t gfp, int nid)
{
	size_t total;

	if (__builtin_add_overflow(sizeof(struct devres), size, &total))
		return nullptr;
	struct devres *dr = (struct devres *)kmalloc_node(total, gfp | __GFP_ZERO, nid);
	if (!dr)
		return nullptr;
	INIT_LIST_HEAD(&dr->entry);
	dr->release = release;
	return dr->data;
}

void devres_free(void *res)
{
	if (res)
		kfree(devres_of(res));
}

void devres_add(struct device *dev, void *res)
{
	struct devres *dr = devres_of(res);
	unsigned long flags;

	spin_lock_irqsave(&dev->devres_lock, flags);
	list_add_tail(&dr->entry, &dev->devres_head);
	spin_unlock_irqrestore(&dev->devres_lock, flags);
}

void *devres_find(struct device *dev, dr_release_t release, dr_match_t match, void *match_data)
{
	struct devres *dr;
	void *found = nullptr;
	unsigned long flags;

	spin_lock_irqsave(&dev->devres_lock, flags);
	list_for_each_entry (dr, &dev->devres_head, entry) {
		if (dr->release != release)
			continue;
		if (match && !match(dev, dr->data, match_data))
			continue;
		found = dr->data;
		break;
	}
	spin_unlock_irqrestore(&dev->devres_lock, flags);
	return found;
}

int devres_release_all(struct device *dev)
{
	struct list_head todo;
	unsigned long flags;
	int n = 0;

	/* Detach the records first: a release function may not take the device's lock. */
	INIT_LIST_HEAD(&todo);
	spin_lock_irqsave(&dev->devres_lock, flags);
	list_splice_init(&dev->devres_head, &todo);
	spin_unlock_irqrestore(&dev->devres_lock, flags);

	while (!list_empty(&todo)) {
		struct devres *dr = list_last_entry(&todo, struct devres, entry);

		list_del(&dr->entry);
		dr->release(dev, dr->data);
		kfree(dr);
		n++;
	}
	return n;
}
