/*
 * Driver-model start-up: the top-level objects of the system file system
 * in a fixed order, the "firmware" and "hypervisor" directories, the
 * "container" system bus, and the least forms of the power
 * and link bookkeeping that adding and binding devices call.
 */
#include "base.h"
#include <vemro/slab.h>
#include <vemro/string.h>
#include <vemro/errno.h>
#include <vemro/init.h>
#include <vemro/mm.h>

struct kobject *firmware_kobj;
struct kobject *hypervisor_kobj;

int firmware_init(void)
{
	firmware_kobj = kobject_create_and_add("firmware", nullptr);
	return firmware_kobj ? 0 : -ENOMEM;
}

int hypervisor_init(void)
{
	hypervisor_kobj = kobject_create_and_add("hypervisor", nullptr);
	return hypervisor_kobj ? 0 : -ENOMEM;
}

struct container_dev {
	struct device dev;
	int (*offline)(struct container_dev *cdev);
};

static int trivial_online(struct device *dev)
{
	return 0;
}

static int container_offline(struct device *dev)
{
	struct container_dev *cdev = container_of(dev, struct container_dev, dev);

	return cdev->offline ? cdev->offline(cdev) : 0;
}

static struct bus_type container_subsys = {
	.name = "container",
	.dev_name = "container",
	.online = trivial_online,
	.offline = container_offline,
};

void container_dev_init(void)
{
	int ret = subsys_system_register(&container_subsys, nullptr);

	if (ret)
		pr_err("%s() failed: %d\n", __func__, ret);
}

void driver_init(void)
{
	devtmpfs_init();
	devices_init();
	buses_init();
	classes_init();
	firmware_init();
	hypervisor_init();
	platform_bus_init();
	cpu_dev_init();
	/* Memory-block devices come with memory hot-plug. */
	container_dev_init();
}

/* The "power" directory every device gets; runtime power management is not enabled. */
static ssize_t runtime_status_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	return sprintf(buf, "unsupported\n");
}
static struct device_attribute dev_attr_runtime_status = __ATTR(runtime_status, 0444, runtime_status_show, nullptr);
static struct attribute *power_attrs[] = {
	&dev_attr_runtime_status.attr,
	nullptr,
};
static const struct attribute_group pm_attr_group = {.name = "power", .attrs = power_attrs};

int dpm_sysfs_add(struct device *dev)
{
	return sysfs_create_group(&dev->kobj, &pm_attr_group);
}

void dpm_sysfs_remove(struct device *dev)
{
	sysfs_remove_group(&dev->kobj, &pm_attr_group);
}

/* The system-sleep list: devices in the order they were added. */
static DEFINE_MUTEX(dpm_list_mtx);
static struct list_head dpm_list __guarded_by(dpm_list_mtx) = LIST_HEAD_INIT(dpm_list);

void device_pm_init(struct device *dev)
{
	if (!dev->power.early_init) {
		spin_lock_init(&dev->power.lock);
		dev->power.qos = nullptr;
		dev->power.early_init = true;
	}
	INIT_LIST_HEAD(&dev->power.entry);
	atomic_set(&dev->power.usage_count, 0);
	dev->power.disable_depth = 1;
}

void device_pm_add(struct device *dev)
{
	mutex_guard g(&dpm_list_mtx);
	list_add_tail(&dev->power.entry, &dpm_list);
	dev->power.in_dpm_list = true;
}

void device_pm_remove(struct device *dev)
{
	mutex_guard g(&dpm_list_mtx);
	if (dev->power.in_dpm_list)
		list_del_init(&dev->power.entry);
	dev->power.in_dpm_list = false;
}

void device_pm_move_to_tail(struct device *dev)
{
	mutex_guard g(&dpm_list_mtx);
	if (dev->power.in_dpm_list)
		list_move_tail(&dev->power.entry, &dpm_list);
	devices_kset_move_last(dev);
}

void device_pm_check_callbacks(struct device *dev)
{
	spin_irqsave_guard g(&dev->power.lock);
	dev->power.no_pm_callbacks =
		(!dev->bus || !dev->bus->pm) && (!dev->class_ || !dev->class_->pm) && (!dev->type || !dev->type->pm) &&
		!dev->pm_domain && (!dev->driver || !dev->driver->pm);
}

/* Device links: no caller creates any yet, so every device is free of suppliers and consumers. */
int device_links_check_suppliers(struct device *dev)
{
	dev->links.status = DL_DEV_PROBING;
	return 0;
}

void device_links_driver_bound(struct device *dev)
{
	dev->links.status = DL_DEV_DRIVER_BOUND;
}

void device_links_no_driver(struct device *dev)
{
	dev->links.status = DL_DEV_NO_DRIVER;
}

void device_links_driver_cleanup(struct device *dev)
{
	dev->links.status = DL_DEV_NO_DRIVER;
}

bool device_links_busy(struct device *dev)
{
	return false;
}

void device_links_unbind_consumers(struct device *dev)
{
}

void device_links_purge(struct device *dev)
{
}

/* The device file system comes with the file systems: until then no node is made. */
int devtmpfs_init(void)
{
	return 0;
}

int devtmpfs_create_node(struct device *dev)
{
	return 0;
}

int devtmpfs_delete_node(struct device *dev)
{
	return 0;
}
