/*
 * Interrupt domains: the domain list and lookup by firmware node, the
 * linear and tree reverse maps, one-level mappings and specifier
 * translation; and hierarchies, where every level of an interrupt keeps
 * its own irq_data, allocated, activated and freed through the stack.
 */
#include "internals.h"
#include <vemro/irqdomain.h>
#include <vemro/slab.h>
#include <vemro/string.h>
#include <vemro/printk.h>
#include <vemro/bug.h>
#include <vemro/errno.h>
#include <vemro/kernel.h>
#include <vemro/barrier.h>
#include <vemro/rcupdate.h>

static LIST_HEAD(irq_domain_list);
static DEFINE_MUTEX(irq_domain_mutex);
/* Set at start-up under the mutex, read without it on the lookup paths. */
static struct irq_domain *irq_default_domain;
static int unknown_domains __guarded_by(irq_domain_mutex);

static const struct fwnode_operations *const irqchip_fwnode_ops =
	(const struct fwnode_operations *)&irqchip_fwnode_ops;

bool is_fwnode_irqchip(struct fwnode_handle *fwnode)
{
	return fwnode && fwnode->ops == irqchip_fwnode_ops;
}

struct fwnode_handle *__irq_domain_alloc_fwnode(unsigned int type, int id, const char *name, phys_addr_t *pa)
{
	struct irqchip_fwid *fwid = (struct irqchip_fwid *)kzalloc(sizeof(*fwid), GFP_KERNEL);
	char *n;

	switch (type) {
	case IRQCHIP_FWNODE_NAMED:
		n = kasprintf(GFP_KERNEL, "%s", name);
		break;
	case IRQCHIP_FWNODE_NAMED_ID:
		n = kasprintf(GFP_KERNEL, "%s-%d", name, id);
		break;
	default:
		n = kasprintf(GFP_KERNEL, "irqchip@%pa", pa);
		break;
	}
	if (!fwid || !n) {
		kfree(n);
		kfree(fwid);
		return nullptr;
	}
	fwid->type = type;
	fwid->name = n;
	fwid->pa = pa;
	fwid->fwnode.ops = irqchip_fwnode_ops;
	return &fwid->fwnode;
}

void irq_domain_free_fwnode(struct fwnode_handle *fwnode)
{
	if (WARN_ON_ONCE(!is_fwnode_irqchip(fwnode)))
		return;
	struct irqchip_fwid *fwid = container_of(fwnode, struct irqchip_fwid, fwnode);
	kfree(fwid->name);
	kfree(fwid);
}

struct irq_domain *__irq_domain_add(struct fwnode_handle *fwnode, int size, irq_hw_number_t hwirq_max,
				    int direct_max, const struct irq_domain_ops *ops, void *host_data)
{
	struct irq_domain *domain = (struct irq_domain *)kzalloc(
		sizeof(*domain) + sizeof(unsigned int) * (size_t)size, GFP_KERNEL);

	if (!domain)
		return nullptr;
	if (is_fwnode_irqchip(fwnode)) {
		struct irqchip_fwid *fwid = container_of(fwnode, struct irqchip_fwid, fwnode);

		if (fwid->type == IRQCHIP_FWNODE_NAMED || fwid->type == IRQCHIP_FWNODE_NAMED_ID) {
			domain->name = kstrdup(fwid->name, GFP_KERNEL);
			if (!domain->name) {
				kfree(domain);
				return nullptr;
			}
			domain->flags |= IRQ_DOMAIN_NAME_ALLOCATED;
		} else {
			domain->name = fwid->name;
		}
		domain->fwnode = fwnode;
	}

	mutex_guard g(&irq_domain_mutex);
	if (!domain->name) {
		if (fwnode)
			pr_err("irq: Invalid fwnode type for irqdomain\n");
		domain->name = kasprintf(GFP_KERNEL, "unknown-%d", ++unknown_domains);
		if (!domain->name) {
			kfree(domain);
			return nullptr;
		}
		domain->flags |= IRQ_DOMAIN_NAME_ALLOCATED;
	}
	INIT_RADIX_TREE(&domain->revmap_tree, GFP_KERNEL);
	mutex_init(&domain->revmap_tree_mutex);
	domain->ops = ops;
	domain->host_data = host_data;
	domain->hwirq_max = hwirq_max;
	domain->revmap_size = (unsigned int)size;
	domain->revmap_direct_max_irq = (unsigned int)direct_max;
	if (ops && ops->alloc)
		domain->flags |= IRQ_DOMAIN_FLAG_HIERARCHY;
	list_add(&domain->link, &irq_domain_list);
	pr_debug("irq: Added domain %s\n", domain->name);
	return domain;
}

struct irq_domain *irq_domain_create_hierarchy(struct irq_domain *parent, unsigned int flags,
					       unsigned int size, struct fwnode_handle *fwnode,
					       const struct irq_domain_ops *ops, void *host_data)
{
	struct irq_domain *domain;

	if (size)
		domain = __irq_domain_add(fwnode, (int)size, size, 0, ops, host_data);
	else
		domain = __irq_domain_add(fwnode, 0, ~0UL, 0, ops, host_data);
	if (domain) {
		domain->parent = parent;
		domain->flags |= flags;
	}
	return domain;
}

struct irq_domain *irq_domain_add_simple(struct device_node *of_node, unsigned int size,
					 unsigned int first_irq, const struct irq_domain_ops *ops,
					 void *host_data)
{
	struct irq_domain *domain = __irq_domain_add(nullptr, (int)size, size, 0, ops, host_data);

	if (!domain)
		return nullptr;
	if (first_irq > 0) {
		if (irq_alloc_descs((int)first_irq, first_irq, size, 0) < 0)
			pr_info("Cannot allocate irq_descs @ IRQ%d, assuming pre-allocated\n", first_irq);
		irq_domain_associate_many(domain, first_irq, 0, (int)size);
	}
	return domain;
}

struct irq_domain *irq_domain_add_legacy(struct device_node *of_node, unsigned int size,
					 unsigned int first_irq, irq_hw_number_t first_hwirq,
					 const struct irq_domain_ops *ops, void *host_data)
{
	struct irq_domain *domain = __irq_domain_add(nullptr, (int)(first_hwirq + size), first_hwirq + size, 0,
						     ops, host_data);

	if (domain)
		irq_domain_associate_many(domain, first_irq, first_hwirq, (int)size);
	return domain;
}

void irq_domain_remove(struct irq_domain *domain)
{
	{
		mutex_guard g(&irq_domain_mutex);
		WARN_ON_ONCE(!radix_tree_empty(&domain->revmap_tree));
		list_del(&domain->link);
		if (irq_default_domain == domain)
			irq_default_domain = nullptr;
	}
	if (domain->flags & IRQ_DOMAIN_NAME_ALLOCATED)
		kfree((void *)domain->name);
	kfree(domain);
}

void irq_domain_update_bus_token(struct irq_domain *domain, enum irq_domain_bus_token bus_token)
{
	if (domain->bus_token == bus_token)
		return;
	mutex_guard g(&irq_domain_mutex);
	domain->bus_token = bus_token;
	char *name = kasprintf(GFP_KERNEL, "%s-%d", domain->name, bus_token);
	if (!name)
		return;
	if (domain->flags & IRQ_DOMAIN_NAME_ALLOCATED)
		kfree((void *)domain->name);
	else
		domain->flags |= IRQ_DOMAIN_NAME_ALLOCATED;
	domain->name = name;
}

void irq_set_default_host(struct irq_domain *domain)
{
	mutex_guard g(&irq_domain_mutex);
	irq_default_domain = domain;
}

static struct irq_domain *default_domain(void)
{
	return READ_ONCE(irq_default_domain);
}

struct irq_domain *irq_get_default_host(void)
{
	return default_domain();
}

struct irq_domain *irq_find_matching_fwspec(struct irq_fwspec *fwspec, enum irq_domain_bus_token bus_token)
{
	struct irq_domain *h;

	mutex_guard g(&irq_domain_mutex);
	list_for_each_entry (h, &irq_domain_list, link) {
		int rc;

		if (h->ops->select && fwspec->param_count)
			rc = h->ops->select(h, fwspec, bus_token);
		else if (h->ops->match)
			rc = h->ops->match(h, nullptr, bus_token);
		else
			rc = fwspec->fwnode && h->fwnode == fwspec->fwnode &&
			     (bus_token == DOMAIN_BUS_ANY || h->bus_token == bus_token);
		if (rc)
			return h;
	}
	return nullptr;
}

bool irq_domain_hierarchical_is_msi_remap(struct irq_domain *domain)
{
	for (; domain; domain = domain->parent)
		if (domain->flags & IRQ_DOMAIN_FLAG_MSI_REMAP)
			return true;
	return false;
}

bool irq_domain_check_msi_remap(void)
{
	struct irq_domain *h;

	mutex_guard g(&irq_domain_mutex);
	list_for_each_entry (h, &irq_domain_list, link)
		if ((h->flags & IRQ_DOMAIN_FLAG_MSI) && !irq_domain_hierarchical_is_msi_remap(h))
			return false;
	return true;
}

struct irq_data *irq_domain_get_irq_data(struct irq_domain *domain, unsigned int virq)
{
	for (struct irq_data *d = irq_get_irq_data(virq); d; d = d->parent_data)
		if (d->domain == domain)
			return d;
	return nullptr;
}

unsigned int irq_find_mapping(struct irq_domain *domain, irq_hw_number_t hwirq)
{
	struct irq_data *data;

	if (!domain)
		domain = default_domain();
	if (!domain)
		return 0;
	if (hwirq < domain->revmap_direct_max_irq) {
		data = irq_domain_get_irq_data(domain, (unsigned int)hwirq);
		if (data && data->hwirq == hwirq)
			return (unsigned int)hwirq;
	}
	if (hwirq < domain->revmap_size)
		return READ_ONCE(domain->linear_revmap[hwirq]);
	/* Tree nodes are freed after a grace period. */
	rcu_read_lock();
	data = (struct irq_data *)radix_tree_lookup(&domain->revmap_tree, hwirq);
	unsigned int virq = data ? data->irq : 0;
	rcu_read_unlock();
	return virq;
}

/* Tree entries change under the domain's tree mutex; lookups read them under RCU. */
static void irq_domain_tree_store(struct irq_domain *domain, irq_hw_number_t hwirq, struct irq_data *irq_data)
	__requires(&domain->revmap_tree_mutex)
{
	if (irq_data)
		radix_tree_insert(&domain->revmap_tree, hwirq, irq_data);
	else
		radix_tree_delete(&domain->revmap_tree, hwirq);
}

static void irq_domain_set_mapping(struct irq_domain *domain, irq_hw_number_t hwirq, struct irq_data *irq_data)
{
	if (hwirq < domain->revmap_size) {
		domain->linear_revmap[hwirq] = irq_data->irq;
	} else {
		mutex_guard g(&domain->revmap_tree_mutex);
		irq_domain_tree_store(domain, hwirq, irq_data);
	}
}

static void irq_domain_clear_mapping(struct irq_domain *domain, irq_hw_number_t hwirq)
{
	if (hwirq < domain->revmap_size) {
		domain->linear_revmap[hwirq] = 0;
	} else {
		mutex_guard g(&domain->revmap_tree_mutex);
		irq_domain_tree_store(domain, hwirq, nullptr);
	}
}

/*
 * Point an existing tree entry at another irq_data of the same interrupt,
 * in place: a delete and insert could fail for memory and lose the entry.
 */
static void irq_domain_fix_revmap(struct irq_data *d)
{
	struct irq_domain *domain = d->domain;
	void **slot;

	if (d->hwirq < domain->revmap_size)
		return;
	mutex_guard g(&domain->revmap_tree_mutex);
	slot = radix_tree_lookup_slot(&domain->revmap_tree, d->hwirq);
	if (slot)
		radix_tree_replace_slot(&domain->revmap_tree, slot, d);
}

static void irq_domain_take_chip_name(struct irq_domain *domain, struct irq_data *d)
{
	if (!domain->name && d->chip)
		domain->name = d->chip->name;
}

int irq_domain_associate(struct irq_domain *domain, unsigned int virq, irq_hw_number_t hwirq)
{
	struct irq_data *irq_data = irq_get_irq_data(virq);
	int ret;

	if (WARN(hwirq >= domain->hwirq_max, "error: hwirq 0x%x is too large for %s\n", (int)hwirq,
		 domain->name))
		return -EINVAL;
	if (WARN(!irq_data, "error: virq%i is not allocated", virq))
		return -EINVAL;
	if (WARN(irq_data->domain, "error: virq%i is already associated", virq))
		return -EINVAL;

	{
		mutex_guard g(&irq_domain_mutex);
		irq_data->hwirq = hwirq;
		irq_data->domain = domain;
		if (domain->ops->map) {
			ret = domain->ops->map(domain, virq, hwirq);
			if (ret) {
				/* A refusal the controller expects stays quiet. */
				if (ret != -EPERM)
					pr_info("irq: %s didn't like hwirq-0x%lx to VIRQ%i mapping (rc=%d)\n",
						domain->name, hwirq, virq, ret);
				irq_data->domain = nullptr;
				irq_data->hwirq = 0;
				return ret;
			}
			irq_domain_take_chip_name(domain, irq_data);
		}
		domain->mapcount++;
		irq_domain_set_mapping(domain, hwirq, irq_data);
	}
	irq_clear_status_flags(virq, IRQ_NOREQUEST);
	return 0;
}

void irq_domain_associate_many(struct irq_domain *domain, unsigned int irq_base, irq_hw_number_t hwirq_base,
			       int count)
{
	for (int i = 0; i < count; i++)
		irq_domain_associate(domain, irq_base + (unsigned int)i, hwirq_base + (irq_hw_number_t)i);
}

static void irq_domain_disassociate(struct irq_domain *domain, unsigned int irq)
{
	struct irq_data *irq_data = irq_get_irq_data(irq);

	if (WARN(!irq_data || irq_data->domain != domain, "virq%i doesn't exist; cannot disassociate\n", irq))
		return;
	irq_hw_number_t hwirq = irq_data->hwirq;

	irq_set_status_flags(irq, IRQ_NOREQUEST);
	irq_set_chip_and_handler(irq, nullptr, nullptr);
	synchronize_irq(irq);
	if (domain->ops->unmap)
		domain->ops->unmap(domain, irq);
	smp_mb();
	irq_data->domain = nullptr;
	irq_data->hwirq = 0;
	mutex_guard g(&irq_domain_mutex);
	domain->mapcount--;
	irq_domain_clear_mapping(domain, hwirq);
}

int irq_domain_alloc_descs(int virq, unsigned int cnt, irq_hw_number_t hwirq, int node,
			   const struct irq_affinity_desc *affinity)
{
	if (virq >= 0)
		return __irq_alloc_descs(virq, (unsigned int)virq, cnt, node, nullptr, affinity);
	/* Numbers tend to equal hardware numbers. */
	unsigned int hint = (unsigned int)(hwirq % nr_irqs);
	if (hint == 0)
		hint = 1;
	virq = __irq_alloc_descs(-1, hint, cnt, node, nullptr, affinity);
	if (virq <= 0 && hint > 1)
		virq = __irq_alloc_descs(-1, 1, cnt, node, nullptr, affinity);
	return virq;
}

unsigned int irq_create_mapping(struct irq_domain *domain, irq_hw_number_t hwirq)
{
	int virq;

	if (!domain)
		domain = default_domain();
	if (!domain) {
		WARN(1, "%s(, %lx) called with NULL domain\n", __func__, hwirq);
		return 0;
	}
	virq = (int)irq_find_mapping(domain, hwirq);
	if (virq)
		return (unsigned int)virq;
	virq = irq_domain_alloc_descs(-1, 1, hwirq, 0, nullptr);
	if (virq <= 0)
		return 0;
	if (irq_domain_associate(domain, (unsigned int)virq, hwirq)) {
		irq_free_desc((unsigned int)virq);
		return 0;
	}
	return (unsigned int)virq;
}

int irq_create_strict_mappings(struct irq_domain *domain, unsigned int irq_base, irq_hw_number_t hwirq_base,
			       int count)
{
	int ret = irq_alloc_descs((int)irq_base, irq_base, (unsigned int)count, 0);

	if (ret < 0)
		return ret;
	irq_domain_associate_many(domain, irq_base, hwirq_base, count);
	return 0;
}

unsigned int irq_create_direct_mapping(struct irq_domain *domain)
{
	int virq;

	if (!domain)
		domain = default_domain();
	if (!domain)
		return 0;
	virq = irq_alloc_desc_from(1, 0);
	if (virq <= 0 || (unsigned int)virq >= domain->revmap_direct_max_irq) {
		pr_err("irq: ERROR: no free irqs available below %i maximum\n", domain->revmap_direct_max_irq);
		if (virq > 0)
			irq_free_desc((unsigned int)virq);
		return 0;
	}
	if (irq_domain_associate(domain, (unsigned int)virq, (irq_hw_number_t)virq)) {
		irq_free_desc((unsigned int)virq);
		return 0;
	}
	return (unsigned int)virq;
}

static int irq_domain_translate(struct irq_domain *d, struct irq_fwspec *fwspec, irq_hw_number_t *hwirq,
				unsigned int *type)
{
	if (d->ops->translate)
		return d->ops->translate(d, fwspec, hwirq, type);
	if (d->ops->xlate)
		return d->ops->xlate(d, nullptr, fwspec->param, (unsigned int)fwspec->param_count, hwirq, type);
	*hwirq = fwspec->param[0];
	return 0;
}

unsigned int irq_create_fwspec_mapping(struct irq_fwspec *fwspec)
{
	struct irq_domain *domain;
	irq_hw_number_t hwirq;
	unsigned int type = IRQ_TYPE_NONE;
	int virq;

	if (fwspec->fwnode) {
		domain = irq_find_matching_fwspec(fwspec, DOMAIN_BUS_WIRED);
		if (!domain)
			domain = irq_find_matching_fwspec(fwspec, DOMAIN_BUS_ANY);
	} else {
		domain = default_domain();
	}
	if (!domain) {
		pr_warn("irq: no irq domain found for %s !\n", "<no-node>");
		return 0;
	}
	if (irq_domain_translate(domain, fwspec, &hwirq, &type))
		return 0;
	if (WARN_ON(type & ~IRQ_TYPE_SENSE_MASK))
		type &= IRQ_TYPE_SENSE_MASK;

	virq = (int)irq_find_mapping(domain, hwirq);
	if (virq) {
		struct irq_data *d = irq_get_irq_data((unsigned int)virq);
		unsigned int cur = irqd_get_trigger_type(d);

		if (type == IRQ_TYPE_NONE || type == cur)
			return (unsigned int)virq;
		if (cur == IRQ_TYPE_NONE) {
			irqd_set_trigger_type(d, type);
			return (unsigned int)virq;
		}
		pr_warn("irq: type mismatch, failed to map hwirq-%lu for %s!\n", hwirq, domain->name);
		return 0;
	}

	if (irq_domain_is_hierarchy(domain)) {
		virq = __irq_domain_alloc_irqs(domain, -1, 1, NUMA_NO_NODE, fwspec, false, nullptr);
		if (virq <= 0)
			return 0;
	} else {
		virq = (int)irq_create_mapping(domain, hwirq);
		if (!virq)
			return 0;
	}
	struct irq_data *d = irq_get_irq_data((unsigned int)virq);
	if (!d) {
		if (irq_domain_is_hierarchy(domain))
			irq_domain_free_irqs((unsigned int)virq, 1);
		else
			irq_dispose_mapping((unsigned int)virq);
		return 0;
	}
	irqd_set_trigger_type(d, type);
	return (unsigned int)virq;
}

void irq_dispose_mapping(unsigned int virq)
{
	struct irq_data *irq_data = irq_get_irq_data(virq);
	struct irq_domain *domain;

	if (!virq || !irq_data)
		return;
	domain = irq_data->domain;
	if (WARN_ON_ONCE(!domain))
		return;
	if (irq_domain_is_hierarchy(domain)) {
		irq_domain_free_irqs(virq, 1);
	} else {
		irq_domain_disassociate(domain, virq);
		irq_free_desc(virq);
	}
}

int irq_domain_xlate_onecell(struct irq_domain *d, struct device_node *ctrlr, const u32 *intspec,
			     unsigned int intsize, unsigned long *out_hwirq, unsigned int *out_type)
{
	if (WARN_ON(intsize < 1))
		return -EINVAL;
	*out_hwirq = intspec[0];
	*out_type = IRQ_TYPE_NONE;
	return 0;
}

int irq_domain_xlate_twocell(struct irq_domain *d, struct device_node *ctrlr, const u32 *intspec,
			     unsigned int intsize, unsigned long *out_hwirq, unsigned int *out_type)
{
	if (WARN_ON(intsize < 2))
		return -EINVAL;
	*out_hwirq = intspec[0];
	*out_type = intspec[1] & IRQ_TYPE_SENSE_MASK;
	return 0;
}

int irq_domain_xlate_onetwocell(struct irq_domain *d, struct device_node *ctrlr, const u32 *intspec,
				unsigned int intsize, unsigned long *out_hwirq, unsigned int *out_type)
{
	if (WARN_ON(intsize < 1))
		return -EINVAL;
	*out_hwirq = intspec[0];
	*out_type = intsize > 1 ? intspec[1] & IRQ_TYPE_SENSE_MASK : (unsigned int)IRQ_TYPE_NONE;
	return 0;
}

int irq_domain_translate_twocell(struct irq_domain *d, struct irq_fwspec *fwspec, unsigned long *out_hwirq,
				 unsigned int *out_type)
{
	if (WARN_ON(fwspec->param_count < 2))
		return -EINVAL;
	*out_hwirq = fwspec->param[0];
	*out_type = fwspec->param[1] & IRQ_TYPE_SENSE_MASK;
	return 0;
}

const struct irq_domain_ops irq_domain_simple_ops = {
	.xlate = irq_domain_xlate_onetwocell,
};

/* Hierarchies. */

static void irq_domain_free_irq_data(unsigned int virq, unsigned int nr_irqs)
{
	for (unsigned int i = 0; i < nr_irqs; i++) {
		struct irq_data *irq_data = irq_get_irq_data(virq + i);
		struct irq_data *tmp = irq_data->parent_data;

		irq_data->parent_data = nullptr;
		irq_data->domain = nullptr;
		while (tmp) {
			irq_data = tmp;
			tmp = tmp->parent_data;
			kfree(irq_data);
		}
	}
}

static int irq_domain_alloc_irq_data(struct irq_domain *domain, unsigned int virq, unsigned int nr_irqs)
{
	for (unsigned int i = 0; i < nr_irqs; i++) {
		struct irq_data *irq_data = irq_get_irq_data(virq + i);

		irq_data->domain = domain;
		for (struct irq_domain *parent = domain->parent; parent; parent = parent->parent) {
			struct irq_data *p = (struct irq_data *)kzalloc(sizeof(*p), GFP_KERNEL);
			if (!p) {
				irq_domain_free_irq_data(virq, i + 1);
				return -ENOMEM;
			}
			p->irq = irq_data->irq;
			p->common = irq_data->common;
			p->domain = parent;
			irq_data->parent_data = p;
			irq_data = p;
		}
	}
	return 0;
}

static void irq_domain_insert_irq(unsigned int virq) __requires(irq_domain_mutex)
{
	for (struct irq_data *data = irq_get_irq_data(virq); data; data = data->parent_data) {
		struct irq_domain *domain = data->domain;

		domain->mapcount++;
		irq_domain_set_mapping(domain, data->hwirq, data);
		irq_domain_take_chip_name(domain, data);
	}
	irq_clear_status_flags(virq, IRQ_NOREQUEST);
}

static void irq_domain_remove_irq(unsigned int virq) __requires(irq_domain_mutex)
{
	irq_set_status_flags(virq, IRQ_NOREQUEST);
	irq_set_chip_and_handler(virq, nullptr, nullptr);
	synchronize_irq(virq);
	smp_mb();
	for (struct irq_data *data = irq_get_irq_data(virq); data; data = data->parent_data) {
		data->domain->mapcount--;
		irq_domain_clear_mapping(data->domain, data->hwirq);
	}
}

int __irq_domain_alloc_irqs(struct irq_domain *domain, int irq_base, unsigned int nr_irqs, int node, void *arg,
			    bool realloc, const struct irq_affinity_desc *affinity)
{
	int virq, ret;

	if (!domain)
		domain = default_domain();
	if (!domain) {
		WARN(1, "domain is NULL; cannot allocate IRQ\n");
		return -EINVAL;
	}
	if (!domain->ops->alloc) {
		pr_debug("irq: domain->ops->alloc() is NULL\n");
		return -ENOSYS;
	}
	if (realloc && irq_base >= 0) {
		virq = irq_base;
	} else {
		virq = irq_domain_alloc_descs(irq_base, nr_irqs, 0, node, affinity);
		if (virq < 0) {
			pr_debug("irq: cannot allocate IRQ(base %d, count %d)\n", irq_base, nr_irqs);
			return virq;
		}
	}
	if (irq_domain_alloc_irq_data(domain, (unsigned int)virq, nr_irqs)) {
		pr_debug("irq: cannot allocate memory for IRQ%d\n", virq);
		ret = -ENOMEM;
		goto out_free_desc;
	}

	{
		mutex_guard g(&irq_domain_mutex);
		ret = domain->ops->alloc(domain, (unsigned int)virq, nr_irqs, arg);
		if (ret >= 0) {
			for (unsigned int i = 0; i < nr_irqs; i++)
				irq_domain_insert_irq((unsigned int)virq + i);
			return virq;
		}
	}
	irq_domain_free_irq_data((unsigned int)virq, nr_irqs);
out_free_desc:
	/* Descriptors the caller brought stay. */
	if (!(realloc && irq_base >= 0))
		irq_free_descs((unsigned int)virq, nr_irqs);
	return ret;
}

void irq_domain_free_irqs(unsigned int virq, unsigned int nr_irqs)
{
	struct irq_data *data = irq_get_irq_data(virq);

	if (WARN(!data || !data->domain || !data->domain->ops->free, "NULL pointer, cannot free irq\n"))
		return;
	{
		mutex_guard g(&irq_domain_mutex);
		for (unsigned int i = 0; i < nr_irqs; i++)
			irq_domain_remove_irq(virq + i);
		data->domain->ops->free(data->domain, virq, nr_irqs);
	}
	irq_domain_free_irq_data(virq, nr_irqs);
	irq_free_descs(virq, nr_irqs);
}

int irq_domain_alloc_irqs_parent(struct irq_domain *domain, unsigned int irq_base, unsigned int nr_irqs,
				 void *arg)
{
	if (!domain->parent)
		return -ENOSYS;
	return domain->parent->ops->alloc(domain->parent, irq_base, nr_irqs, arg);
}

void irq_domain_free_irqs_parent(struct irq_domain *domain, unsigned int irq_base, unsigned int nr_irqs)
{
	if (domain->parent && domain->parent->ops->free)
		domain->parent->ops->free(domain->parent, irq_base, nr_irqs);
}

int irq_domain_set_hwirq_and_chip(struct irq_domain *domain, unsigned int virq, irq_hw_number_t hwirq,
				  struct irq_chip *chip, void *chip_data)
{
	struct irq_data *irq_data = irq_domain_get_irq_data(domain, virq);

	if (!irq_data)
		return -ENOENT;
	irq_data->hwirq = hwirq;
	irq_data->chip = chip ? chip : &no_irq_chip;
	irq_data->chip_data = chip_data;
	return 0;
}

void irq_domain_set_info(struct irq_domain *domain, unsigned int virq, irq_hw_number_t hwirq,
			 struct irq_chip *chip, void *chip_data, irq_flow_handler_t handler, void *handler_data,
			 const char *handler_name)
{
	irq_domain_set_hwirq_and_chip(domain, virq, hwirq, chip, chip_data);
	__irq_set_handler(virq, handler, 0, handler_name);
	irq_set_handler_data(virq, handler_data);
}

void irq_domain_reset_irq_data(struct irq_data *irq_data)
{
	irq_data->hwirq = 0;
	irq_data->chip = &no_irq_chip;
	irq_data->chip_data = nullptr;
}

void irq_domain_free_irqs_common(struct irq_domain *domain, unsigned int virq, unsigned int nr_irqs)
{
	for (unsigned int i = 0; i < nr_irqs; i++) {
		struct irq_data *irq_data = irq_domain_get_irq_data(domain, virq + i);
		if (irq_data)
			irq_domain_reset_irq_data(irq_data);
	}
	irq_domain_free_irqs_parent(domain, virq, nr_irqs);
}

void irq_domain_free_irqs_top(struct irq_domain *domain, unsigned int virq, unsigned int nr_irqs)
{
	for (unsigned int i = 0; i < nr_irqs; i++) {
		irq_set_handler_data(virq + i, nullptr);
		irq_set_handler(virq + i, nullptr);
	}
	irq_domain_free_irqs_common(domain, virq, nr_irqs);
}

static void __irq_domain_deactivate_irq(struct irq_data *irq_data)
{
	if (irq_data && irq_data->domain) {
		struct irq_domain *domain = irq_data->domain;

		if (domain->ops->deactivate)
			domain->ops->deactivate(domain, irq_data);
		if (irq_data->parent_data)
			__irq_domain_deactivate_irq(irq_data->parent_data);
	}
}

static int __irq_domain_activate_irq(struct irq_data *irqd, bool reserve)
{
	int ret = 0;

	if (irqd && irqd->domain) {
		struct irq_domain *domain = irqd->domain;

		if (irqd->parent_data)
			ret = __irq_domain_activate_irq(irqd->parent_data, reserve);
		if (!ret && domain->ops->activate) {
			ret = domain->ops->activate(domain, irqd, reserve);
			/* The levels below are active: undo them. */
			if (ret && irqd->parent_data)
				__irq_domain_deactivate_irq(irqd->parent_data);
		}
	}
	return ret;
}

int irq_domain_activate_irq(struct irq_data *irq_data, bool reserve)
{
	int ret = 0;

	if (!irqd_is_activated(irq_data))
		ret = __irq_domain_activate_irq(irq_data, reserve);
	if (!ret)
		irqd_set(irq_data, IRQD_ACTIVATED);
	return ret;
}

void irq_domain_deactivate_irq(struct irq_data *irq_data)
{
	if (irqd_is_activated(irq_data)) {
		__irq_domain_deactivate_irq(irq_data);
		irqd_clear(irq_data, IRQD_ACTIVATED);
	}
}

int irq_domain_push_irq(struct irq_domain *domain, int virq, void *arg)
{
	struct irq_desc *desc = irq_to_desc((unsigned int)virq);
	struct irq_data *child_irq_data, *root_irq_data;
	int rv;

	if (!desc)
		return -EINVAL;
	if (WARN_ON(desc->action))
		return -EBUSY;
	if (!domain)
		return -EINVAL;
	if (WARN_ON(!irq_domain_is_hierarchy(domain)))
		return -EINVAL;
	root_irq_data = irq_get_irq_data((unsigned int)virq);
	if (!root_irq_data || domain->parent != root_irq_data->domain)
		return -EINVAL;

	child_irq_data = (struct irq_data *)kzalloc(sizeof(*child_irq_data), GFP_KERNEL);
	if (!child_irq_data)
		return -ENOMEM;

	mutex_guard g(&irq_domain_mutex);
	/* The old first level moves one level down, into the copy. */
	*child_irq_data = *root_irq_data;
	root_irq_data->parent_data = child_irq_data;
	root_irq_data->domain = domain;
	root_irq_data->mask = 0;
	root_irq_data->hwirq = 0;
	root_irq_data->chip = nullptr;
	root_irq_data->chip_data = nullptr;

	rv = domain->ops->alloc(domain, (unsigned int)virq, 1, arg);
	if (rv) {
		*root_irq_data = *child_irq_data;
		kfree(child_irq_data);
		return rv;
	}
	irq_domain_fix_revmap(child_irq_data);
	domain->mapcount++;
	irq_domain_set_mapping(domain, root_irq_data->hwirq, root_irq_data);
	return 0;
}

int irq_domain_pop_irq(struct irq_domain *domain, int virq)
{
	struct irq_desc *desc = irq_to_desc((unsigned int)virq);
	struct irq_data *root_irq_data, *child_irq_data, *tmp_irq_data;

	if (!desc || !domain)
		return -EINVAL;
	root_irq_data = irq_get_irq_data((unsigned int)virq);
	if (!root_irq_data)
		return -EINVAL;
	if (WARN_ON(desc->action))
		return -EBUSY;
	tmp_irq_data = irq_domain_get_irq_data(domain, (unsigned int)virq);
	if (WARN_ON(tmp_irq_data != root_irq_data))
		return -EINVAL;
	if (WARN_ON(!root_irq_data->parent_data))
		return -EINVAL;

	mutex_guard g(&irq_domain_mutex);
	child_irq_data = root_irq_data->parent_data;
	root_irq_data->parent_data = nullptr;
	domain->mapcount--;
	irq_domain_clear_mapping(domain, root_irq_data->hwirq);
	if (domain->ops->free)
		domain->ops->free(domain, (unsigned int)virq, 1);
	*root_irq_data = *child_irq_data;
	irq_domain_fix_revmap(root_irq_data);
	kfree(child_irq_data);
	return 0;
}
