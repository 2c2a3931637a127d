/*
 * Device-managed resources: records attached to a device and released
 * with it, newest first, when its driver is unbound or its probe fails.
 * Lookups go from the newest record to the oldest. The payload follows a
 * small header that links the record into the device's list.
 */
#include "base.h"
#include <vemro/slab.h>
#include <vemro/string.h>
#include <vemro/kernel.h>
#include <vemro/errno.h>
#include <vemro/bug.h>
#include <vemro/gfp.h>
#include <vemro/mm.h>

struct devres_node {
	struct list_head entry;
	dr_release_t release;
};

struct devres {
	struct devres_node node;
	unsigned long long data[]; /* payloads get 8-byte alignment */
};

static struct devres *devres_of(void *res)
{
	return container_of((unsigned long long(*)[])res, struct devres, data);
}

void *devres_alloc_node(dr_release_t release, size_t size, gfp_t gfp, int nid)
{
	size_t total;

	if (__builtin_add_overflow(sizeof(struct devres), size, &total))
		return nullptr;
	struct devres *dr = (struct devres *)kmalloc_node(total, gfp | __GFP_ZERO, nid);
	if (!dr)
		return nullptr;
	INIT_LIST_HEAD(&dr->node.entry);
	dr->node.release = release;
	return dr->data;
}

void devres_free(void *res)
{
	if (res) {
		struct devres *dr = devres_of(res);

		BUG_ON(!list_empty(&dr->node.entry));
		kfree(dr);
	}
}

static void add_dr(struct device *dev, struct devres_node *node) __requires(dev->devres_lock)
{
	BUG_ON(!list_empty(&node->entry));
	list_add_tail(&node->entry, &dev->devres_head);
}

void devres_add(struct device *dev, void *res)
{
	struct devres *dr = devres_of(res);
	spin_irqsave_guard g(&dev->devres_lock);

	add_dr(dev, &dr->node);
}

static struct devres *find_dr(struct device *dev, dr_release_t release, dr_match_t match, void *match_data)
	__requires(dev->devres_lock)
{
	struct devres_node *node;

	list_for_each_entry_reverse (node, &dev->devres_head, entry) {
		struct devres *dr = container_of(node, struct devres, node);

		if (node->release != release)
			continue;
		if (match && !match(dev, dr->data, match_data))
			continue;
		return dr;
	}
	return nullptr;
}

void *devres_find(struct device *dev, dr_release_t release, dr_match_t match, void *match_data)
{
	spin_irqsave_guard g(&dev->devres_lock);
	struct devres *dr = find_dr(dev, release, match, match_data);

	return dr ? dr->data : nullptr;
}

void *devres_get(struct device *dev, void *new_res, dr_match_t match, void *match_data)
{
	struct devres *new_dr = devres_of(new_res);
	struct devres *dr;

	{
		spin_irqsave_guard g(&dev->devres_lock);
		dr = find_dr(dev, new_dr->node.release, match, match_data);
		if (!dr) {
			add_dr(dev, &new_dr->node);
			dr = new_dr;
			new_res = nullptr;
		}
	}
	devres_free(new_res);
	return dr->data;
}

void *devres_remove(struct device *dev, dr_release_t release, dr_match_t match, void *match_data)
{
	spin_irqsave_guard g(&dev->devres_lock);
	struct devres *dr = find_dr(dev, release, match, match_data);

	if (dr) {
		list_del_init(&dr->node.entry);
		return dr->data;
	}
	return nullptr;
}

int devres_destroy(struct device *dev, dr_release_t release, dr_match_t match, void *match_data)
{
	void *res = devres_remove(dev, release, match, match_data);

	if (unlikely(!res))
		return -ENOENT;
	devres_free(res);
	return 0;
}

int devres_release(struct device *dev, dr_release_t release, dr_match_t match, void *match_data)
{
	void *res = devres_remove(dev, release, match, match_data);

	if (unlikely(!res))
		return -ENOENT;
	(*release)(dev, res);
	devres_free(res);
	return 0;
}

void devres_for_each_res(struct device *dev, dr_release_t release, dr_match_t match, void *match_data,
			 void (*fn)(struct device *, void *, void *), void *data)
{
	struct devres_node *node;

	if (!fn)
		return;
	spin_irqsave_guard g(&dev->devres_lock);
	list_for_each_entry_reverse (node, &dev->devres_head, entry) {
		struct devres *dr = container_of(node, struct devres, node);

		if (node->release != release)
			continue;
		if (match && !match(dev, dr->data, match_data))
			continue;
		fn(dev, dr->data, data);
	}
}

int devres_release_all(struct device *dev)
{
	struct list_head todo;
	int n = 0;

	/* Detach the records first: a release function may not take the device's lock. */
	INIT_LIST_HEAD(&todo);
	{
		spin_irqsave_guard g(&dev->devres_lock);
		/* A device that was never initialised has no list to walk. */
		if (WARN_ON(dev->devres_head.next == nullptr))
			return -ENODEV;
		list_splice_init(&dev->devres_head, &todo);
	}
	while (!list_empty(&todo)) {
		struct devres *dr = list_last_entry(&todo, struct devres, node.entry);

		list_del_init(&dr->node.entry);
		dr->node.release(dev, dr->data);
		kfree(dr);
		n++;
	}
	return n;
}

static void devm_kmalloc_release(struct device *dev, void *res)
{
}

static int devm_kmalloc_match(struct device *dev, void *res, void *data)
{
	return res == data;
}

void *devm_kmalloc(struct device *dev, size_t size, gfp_t gfp)
{
	size_t total;

	if (__builtin_add_overflow(sizeof(struct devres), size, &total))
		return nullptr;
	/* Zeroed only when the caller asks for it. */
	struct devres *dr = (struct devres *)kmalloc_node(total, gfp, dev_to_node(dev));
	if (!dr)
		return nullptr;
	INIT_LIST_HEAD(&dr->node.entry);
	dr->node.release = devm_kmalloc_release;
	devres_add(dev, dr->data);
	return dr->data;
}

void devm_kfree(struct device *dev, const void *p)
{
	if (unlikely(is_kernel_rodata(p)))
		return;
	int rc = devres_destroy(dev, devm_kmalloc_release, devm_kmalloc_match, (void *)p);
	WARN_ON(rc);
}

void *devm_kmemdup(struct device *dev, const void *src, size_t len, gfp_t gfp)
{
	void *p = devm_kmalloc(dev, len, gfp);

	if (p)
		memcpy(p, src, len);
	return p;
}

char *devm_kstrdup(struct device *dev, const char *s, gfp_t gfp)
{
	if (!s)
		return nullptr;
	return (char *)devm_kmemdup(dev, s, strlen(s) + 1, gfp);
}

const char *devm_kstrdup_const(struct device *dev, const char *s, gfp_t gfp)
{
	if (is_kernel_rodata(s))
		return s;
	return devm_kstrdup(dev, s, gfp);
}

char *devm_kvasprintf(struct device *dev, gfp_t gfp, const char *fmt, va_list ap)
{
	unsigned int len;
	char *p;
	va_list aq;

	va_copy(aq, ap);
	len = vsnprintf(nullptr, 0, fmt, aq);
	va_end(aq);
	p = (char *)devm_kmalloc(dev, len + 1, gfp);
	if (!p)
		return nullptr;
	vsnprintf(p, len + 1, fmt, ap);
	return p;
}

char *devm_kasprintf(struct device *dev, gfp_t gfp, const char *fmt, ...)
{
	va_list ap;
	char *p;

	va_start(ap, fmt);
	p = devm_kvasprintf(dev, gfp, fmt, ap);
	va_end(ap);
	return p;
}

struct pages_devres {
	unsigned long addr;
	unsigned int order;
};

static int devm_pages_match(struct device *dev, void *res, void *p)
{
	return ((struct pages_devres *)res)->addr == ((struct pages_devres *)p)->addr;
}

static void devm_pages_release(struct device *dev, void *res)
{
	struct pages_devres *devres = (struct pages_devres *)res;

	free_pages(devres->addr, devres->order);
}

unsigned long devm_get_free_pages(struct device *dev, gfp_t gfp_mask, unsigned int order)
{
	unsigned long addr = __get_free_pages(gfp_mask, order);
	struct pages_devres *devres;

	if (unlikely(!addr))
		return 0;
	devres = (struct pages_devres *)devres_alloc(devm_pages_release, sizeof(struct pages_devres), GFP_KERNEL);
	if (unlikely(!devres)) {
		free_pages(addr, order);
		return 0;
	}
	devres->addr = addr;
	devres->order = order;
	devres_add(dev, devres);
	return addr;
}

void devm_free_pages(struct device *dev, unsigned long addr)
{
	struct pages_devres devres = {.addr = addr};

	WARN_ON(devres_release(dev, devm_pages_release, devm_pages_match, &devres));
}

struct action_devres {
	void *data;
	void (*action)(void *);
};

static int devm_action_match(struct device *dev, void *res, void *p)
{
	struct action_devres *devres = (struct action_devres *)res;
	struct action_devres *target = (struct action_devres *)p;

	return devres->action == target->action && devres->data == target->data;
}

static void devm_action_release(struct device *dev, void *res)
{
	struct action_devres *devres = (struct action_devres *)res;

	devres->action(devres->data);
}

int devm_add_action(struct device *dev, void (*action)(void *), void *data)
{
	struct action_devres *devres;

	devres = (struct action_devres *)devres_alloc(devm_action_release, sizeof(struct action_devres), GFP_KERNEL);
	if (!devres)
		return -ENOMEM;
	devres->data = data;
	devres->action = action;
	devres_add(dev, devres);
	return 0;
}

void devm_remove_action(struct device *dev, void (*action)(void *), void *data)
{
	struct action_devres devres = {.data = data, .action = action};

	WARN_ON(devres_destroy(dev, devm_action_release, devm_action_match, &devres));
}

void devm_release_action(struct device *dev, void (*action)(void *), void *data)
{
	struct action_devres devres = {.data = data, .action = action};

	WARN_ON(devres_release(dev, devm_action_release, devm_action_match, &devres));
}
