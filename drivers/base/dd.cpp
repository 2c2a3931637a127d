/*
 * Binding drivers to devices: the probe of one pair, the walks over a
 * bus's drivers for a device and over its devices for a driver, deferred
 * probing with its retry work, and unbinding with the resources released
 * in a fixed order. There is no asynchronous-call service: drivers that
 * allow asynchronous probing are probed in the caller's context.
 */
#include "base.h"
#include <vemro/slab.h>
#include <vemro/string.h>
#include <vemro/kstrtox.h>
#include <vemro/errno.h>
#include <vemro/bug.h>
#include <vemro/wait.h>
#include <vemro/workqueue.h>
#include <vemro/init.h>
#include <vemro/jiffies.h>

static DEFINE_MUTEX(deferred_probe_mutex);
static struct list_head deferred_probe_pending_list
	__guarded_by(deferred_probe_mutex) = LIST_HEAD_INIT(deferred_probe_pending_list);
static struct list_head deferred_probe_active_list
	__guarded_by(deferred_probe_mutex) = LIST_HEAD_INIT(deferred_probe_active_list);
static atomic_t deferred_trigger_count = ATOMIC_INIT(0);
static bool initcalls_done;
static bool driver_deferred_probe_enable;
static bool defer_all_probes;
static int deferred_probe_timeout = -1;
static atomic_t probe_count = ATOMIC_INIT(0);
static DECLARE_WAIT_QUEUE_HEAD(probe_waitqueue);
static char async_probe_drv_names[256];

static void deferred_probe_work_func(struct work_struct *work)
{
	struct device *dev;
	struct device_private *priv;

	mutex_lock(&deferred_probe_mutex);
	while (!list_empty(&deferred_probe_active_list)) {
		priv = list_first_entry(&deferred_probe_active_list, typeof(*dev->p), deferred_probe);
		dev = priv->device;
		list_del_init(&priv->deferred_probe);
		get_device(dev);
		mutex_unlock(&deferred_probe_mutex);
		device_pm_move_to_tail(dev);
		dev_dbg(dev, "Retrying from deferred list\n");
		bus_probe_device(dev);
		mutex_lock(&deferred_probe_mutex);
		put_device(dev);
	}
	mutex_unlock(&deferred_probe_mutex);
}
static DECLARE_WORK(deferred_probe_work, deferred_probe_work_func);

void driver_deferred_probe_add(struct device *dev)
{
	mutex_guard g(&deferred_probe_mutex);

	if (list_empty(&dev->p->deferred_probe)) {
		dev_dbg(dev, "Added to deferred list\n");
		list_add_tail(&dev->p->deferred_probe, &deferred_probe_pending_list);
	}
}

void driver_deferred_probe_del(struct device *dev)
{
	mutex_guard g(&deferred_probe_mutex);

	if (!list_empty(&dev->p->deferred_probe)) {
		dev_dbg(dev, "Removed from deferred list\n");
		list_del_init(&dev->p->deferred_probe);
	}
}

static void driver_deferred_probe_trigger(void)
{
	if (!driver_deferred_probe_enable)
		return;
	{
		mutex_guard g(&deferred_probe_mutex);
		atomic_inc(&deferred_trigger_count);
		list_splice_tail_init(&deferred_probe_pending_list, &deferred_probe_active_list);
	}
	schedule_work(&deferred_probe_work);
}

void device_block_probing(void)
{
	defer_all_probes = true;
	wait_for_device_probe();
}

void device_unblock_probing(void)
{
	defer_all_probes = false;
	driver_deferred_probe_trigger();
}

static int __init save_async_options(char *buf)
{
	if (strlen(buf) >= sizeof(async_probe_drv_names))
		pr_warn("Too long list of driver names for 'driver_async_probe'!\n");
	strscpy(async_probe_drv_names, buf, sizeof(async_probe_drv_names));
	return 0;
}
__setup("driver_async_probe=", save_async_options);

static int __init deferred_probe_timeout_setup(char *str)
{
	int timeout;

	if (!kstrtoint(str, 10, &timeout))
		deferred_probe_timeout = timeout;
	return 1;
}
__setup("deferred_probe_timeout=", deferred_probe_timeout_setup);

static int __driver_deferred_probe_check_state(struct device *dev)
{
	if (!initcalls_done)
		return -EPROBE_DEFER;
	if (!deferred_probe_timeout) {
		WARN(1, "%s %s: deferred probe timeout, ignoring dependency", dev_driver_string(dev), dev_name(dev));
		return -ETIMEDOUT;
	}
	return 0;
}

int driver_deferred_probe_check_state(struct device *dev)
{
	int ret = __driver_deferred_probe_check_state(dev);

	if (ret < 0)
		return ret;
	dev_warn(dev, "ignoring dependency for device, assuming no driver");
	return -ENODEV;
}

int driver_deferred_probe_check_state_continue(struct device *dev)
{
	int ret = __driver_deferred_probe_check_state(dev);

	return ret < 0 ? ret : -EPROBE_DEFER;
}

static void deferred_probe_timeout_work_func(struct work_struct *work)
{
	struct device_private *priv;

	deferred_probe_timeout = 0;
	driver_deferred_probe_trigger();
	flush_work(&deferred_probe_work);
	mutex_guard g(&deferred_probe_mutex);
	list_for_each_entry (priv, &deferred_probe_pending_list, deferred_probe)
		dev_info(priv->device, "deferred probe pending");
}
static DECLARE_DELAYED_WORK(deferred_probe_timeout_work, deferred_probe_timeout_work_func);

extern "C" int __init deferred_probe_initcall(void)
{
	driver_deferred_probe_enable = true;
	driver_deferred_probe_trigger();
	flush_work(&deferred_probe_work);
	initcalls_done = true;
	/* Optional dependencies stop deferring now: retry once more. */
	driver_deferred_probe_trigger();
	flush_work(&deferred_probe_work);
	if (deferred_probe_timeout > 0)
		schedule_delayed_work(&deferred_probe_timeout_work, deferred_probe_timeout * HZ);
	return 0;
}
late_initcall(deferred_probe_initcall);

bool device_is_bound(struct device *dev)
{
	return dev->p && klist_node_attached(&dev->p->knode_driver);
}

static void driver_bound(struct device *dev)
{
	if (device_is_bound(dev)) {
		pr_warn("%s: device %s already bound\n", __func__, kobject_name(&dev->kobj));
		return;
	}
	pr_debug("driver: '%s': %s: bound to device '%s'\n", dev->driver->name, __func__, dev_name(dev));
	klist_add_tail(&dev->p->knode_driver, &dev->driver->p->klist_devices);
	device_links_driver_bound(dev);
	device_pm_check_callbacks(dev);
	driver_deferred_probe_del(dev);
	driver_deferred_probe_trigger();
	if (dev->bus)
		blocking_notifier_call_chain(&dev->bus->p->bus_notifier, BUS_NOTIFY_BOUND_DRIVER, dev);
	kobject_uevent(&dev->kobj, KOBJ_BIND);
}

static ssize_t coredump_store(struct device *dev, struct device_attribute *attr, const char *buf, size_t count)
{
	device_lock(dev);
	if (dev->driver && dev->driver->coredump)
		dev->driver->coredump(dev);
	device_unlock(dev);
	return count;
}
static DEVICE_ATTR_WO(coredump);

static int driver_sysfs_add(struct device *dev)
{
	int ret;

	if (dev->bus)
		blocking_notifier_call_chain(&dev->bus->p->bus_notifier, BUS_NOTIFY_BIND_DRIVER, dev);
	ret = sysfs_create_link(&dev->driver->p->kobj, &dev->kobj, kobject_name(&dev->kobj));
	if (ret)
		goto fail;
	ret = sysfs_create_link(&dev->kobj, &dev->driver->p->kobj, "driver");
	if (ret)
		goto rm_dev;
	if (!dev->driver->coredump)
		return 0;
	ret = device_create_file(dev, &dev_attr_coredump);
	if (!ret)
		return 0;
	sysfs_remove_link(&dev->kobj, "driver");
rm_dev:
	sysfs_remove_link(&dev->driver->p->kobj, kobject_name(&dev->kobj));
fail:
	return ret;
}

static void driver_sysfs_remove(struct device *dev)
{
	struct device_driver *drv = dev->driver;

	if (drv) {
		if (drv->coredump)
			device_remove_file(dev, &dev_attr_coredump);
		sysfs_remove_link(&drv->p->kobj, kobject_name(&dev->kobj));
		sysfs_remove_link(&dev->kobj, "driver");
	}
}

int device_bind_driver(struct device *dev)
{
	int ret = driver_sysfs_add(dev);

	if (!ret)
		driver_bound(dev);
	else if (dev->bus)
		blocking_notifier_call_chain(&dev->bus->p->bus_notifier, BUS_NOTIFY_DRIVER_NOT_BOUND, dev);
	return ret;
}

static int really_probe(struct device *dev, struct device_driver *drv)
{
	int ret = -EPROBE_DEFER;
	int local_trigger_count = atomic_read(&deferred_trigger_count);

	if (defer_all_probes) {
		dev_dbg(dev, "Driver %s force probe deferral\n", drv->name);
		driver_deferred_probe_add(dev);
		return ret;
	}
	ret = device_links_check_suppliers(dev);
	if (ret == -EPROBE_DEFER) {
		driver_deferred_probe_add(dev);
		if (local_trigger_count != atomic_read(&deferred_trigger_count))
			driver_deferred_probe_trigger();
	}
	if (ret)
		return ret;

	atomic_inc(&probe_count);
	pr_debug("bus: '%s': %s: probing driver %s with device %s\n", drv->bus->name, __func__, drv->name,
		 dev_name(dev));
	{
		bool busy;
		spin_irqsave_guard g(&dev->devres_lock);
		busy = !list_empty(&dev->devres_head);
		if (busy) {
			ret = -EBUSY;
		}
	}
	if (ret == -EBUSY) {
		dev_crit(dev, "Resources present before probing\n");
		goto done;
	}
	dev->driver = drv;

	ret = pinctrl_bind_pins(dev);
	if (ret)
		goto pinctrl_bind_failed;
	if (dev->bus->dma_configure) {
		ret = dev->bus->dma_configure(dev);
		if (ret)
			goto probe_failed;
	}
	if (driver_sysfs_add(dev)) {
		pr_err("%s: driver_sysfs_add(%s) failed\n", __func__, dev_name(dev));
		goto probe_failed;
	}
	if (dev->pm_domain && dev->pm_domain->activate) {
		ret = dev->pm_domain->activate(dev);
		if (ret)
			goto probe_failed;
	}
	if (dev->bus->probe) {
		ret = dev->bus->probe(dev);
		if (ret)
			goto probe_failed;
	} else if (drv->probe) {
		ret = drv->probe(dev);
		if (ret)
			goto probe_failed;
	}
	if (device_add_groups(dev, drv->dev_groups)) {
		dev_err(dev, "device_add_groups() failed\n");
		if (dev->bus->remove)
			dev->bus->remove(dev);
		else if (drv->remove)
			drv->remove(dev);
		goto probe_failed;
	}
	if (dev->pm_domain && dev->pm_domain->sync)
		dev->pm_domain->sync(dev);
	driver_bound(dev);
	ret = 1;
	pr_debug("bus: '%s': %s: bound device %s to driver %s\n", drv->bus->name, __func__, dev_name(dev),
		 drv->name);
	goto done;

probe_failed:
	if (dev->bus)
		blocking_notifier_call_chain(&dev->bus->p->bus_notifier, BUS_NOTIFY_DRIVER_NOT_BOUND, dev);
pinctrl_bind_failed:
	device_links_no_driver(dev);
	devres_release_all(dev);
	driver_sysfs_remove(dev);
	dev->driver = nullptr;
	dev_set_drvdata(dev, nullptr);
	if (dev->pm_domain && dev->pm_domain->dismiss)
		dev->pm_domain->dismiss(dev);
	dev->power.driver_flags = 0;
	switch (ret) {
	case -EPROBE_DEFER:
		dev_dbg(dev, "Driver %s requests probe deferral\n", drv->name);
		driver_deferred_probe_add(dev);
		if (local_trigger_count != atomic_read(&deferred_trigger_count))
			driver_deferred_probe_trigger();
		break;
	case -ENODEV:
	case -ENXIO:
		pr_debug("%s: probe of %s rejects match %d\n", drv->name, dev_name(dev), ret);
		break;
	default:
		pr_warn("%s: probe of %s failed with error %d\n", drv->name, dev_name(dev), ret);
	}
	ret = 0;
done:
	atomic_dec(&probe_count);
	wake_up_all(&probe_waitqueue);
	return ret;
}

int driver_probe_done(void)
{
	int local_probe_count = atomic_read(&probe_count);

	pr_debug("%s: probe_count = %d\n", __func__, local_probe_count);
	return local_probe_count ? -EBUSY : 0;
}

void wait_for_device_probe(void)
{
	flush_work(&deferred_probe_work);
	wait_event(probe_waitqueue, atomic_read(&probe_count) == 0);
}

int driver_probe_device(struct device_driver *drv, struct device *dev)
{
	if (!device_is_registered(dev))
		return -ENODEV;
	pr_debug("bus: '%s': %s: matched device %s with driver %s\n", drv->bus->name, __func__, dev_name(dev),
		 drv->name);
	return really_probe(dev, drv);
}

static bool driver_allows_async_probing(struct device_driver *drv)
{
	switch (drv->probe_type) {
	case PROBE_PREFER_ASYNCHRONOUS:
		return true;
	case PROBE_FORCE_SYNCHRONOUS:
		return false;
	default:
		return parse_option_str(async_probe_drv_names, drv->name);
	}
}

static int driver_match_device(struct device_driver *drv, struct device *dev)
{
	return drv->bus->match ? drv->bus->match(dev, drv) : 1;
}

/* Matches; a deferral request counts as a match and queues the device. >0 match, 0 none, <0 error. */
static int driver_match_checked(struct device_driver *drv, struct device *dev)
{
	int ret = driver_match_device(drv, dev);

	if (ret == -EPROBE_DEFER) {
		dev_dbg(dev, "Device match requests probe deferral\n");
		driver_deferred_probe_add(dev);
		return 1;
	}
	if (ret < 0)
		dev_dbg(dev, "Bus failed to match device: %d", ret);
	return ret;
}

struct device_attach_data {
	struct device *dev;
	bool check_async;
	bool want_async;
	bool have_async;
};

static int __device_attach_driver(struct device_driver *drv, void *_data)
{
	struct device_attach_data *data = (struct device_attach_data *)_data;
	struct device *dev = data->dev;
	bool async_allowed;
	int ret;

	ret = driver_match_checked(drv, dev);
	if (ret <= 0)
		return ret;
	async_allowed = driver_allows_async_probing(drv);
	if (async_allowed)
		data->have_async = true;
	if (data->check_async && async_allowed != data->want_async)
		return 0;
	return driver_probe_device(drv, dev);
}

static int __device_attach(struct device *dev, bool allow_async)
{
	int ret = 0;

	device_lock(dev);
	if (dev->p->dead) {
		goto out_unlock;
	} else if (dev->driver) {
		if (device_is_bound(dev)) {
			ret = 1;
			goto out_unlock;
		}
		ret = device_bind_driver(dev);
		if (ret == 0)
			ret = 1;
		else {
			dev->driver = nullptr;
			ret = 0;
		}
	} else {
		struct device_attach_data data = {
			.dev = dev,
			.check_async = allow_async,
			.want_async = false,
			.have_async = false,
		};

		ret = bus_for_each_drv(dev->bus, nullptr, &data, __device_attach_driver);
		if (!ret && allow_async && data.have_async) {
			/* Without asynchronous workers the async-capable drivers are tried here. */
			dev_dbg(dev, "scheduling asynchronous probe\n");
			data.check_async = true;
			data.want_async = true;
			ret = bus_for_each_drv(dev->bus, nullptr, &data, __device_attach_driver);
			dev_dbg(dev, "async probe completed\n");
		}
	}
out_unlock:
	device_unlock(dev);
	return ret;
}

int device_attach(struct device *dev)
{
	return __device_attach(dev, false);
}

void device_initial_probe(struct device *dev)
{
	__device_attach(dev, true);
}

/* The device's lock, after its parent's when the bus asks for it; a lock primitive, conditional on the bus. */
static void __device_driver_lock(struct device *dev, struct device *parent) __acquires(&dev->mutex)
	__no_thread_safety
{
	if (parent && dev->bus->need_parent_lock)
		device_lock(parent);
	device_lock(dev);
}

static void __device_driver_unlock(struct device *dev, struct device *parent) __releases(&dev->mutex)
	__no_thread_safety
{
	device_unlock(dev);
	if (parent && dev->bus->need_parent_lock)
		device_unlock(parent);
}

int device_driver_attach(struct device_driver *drv, struct device *dev)
{
	int ret = 0;

	__device_driver_lock(dev, dev->parent);
	if (!dev->p->dead && !dev->driver)
		ret = driver_probe_device(drv, dev);
	__device_driver_unlock(dev, dev->parent);
	return ret;
}

static int __driver_attach(struct device *dev, void *data)
{
	struct device_driver *drv = (struct device_driver *)data;
	int ret;

	ret = driver_match_checked(drv, dev);
	if (ret <= 0)
		return ret;
	device_driver_attach(drv, dev);
	return 0;
}

int driver_attach(struct device_driver *drv)
{
	return bus_for_each_dev(drv->bus, nullptr, drv, __driver_attach);
}

void device_release_driver_internal(struct device *dev, struct device_driver *drv, struct device *parent)
{
	__device_driver_lock(dev, parent);
	if (dev->driver && (!drv || drv == dev->driver)) {
		drv = dev->driver;
		while (device_links_busy(dev)) {
			__device_driver_unlock(dev, parent);
			device_links_unbind_consumers(dev);
			__device_driver_lock(dev, parent);
			if (dev->driver != drv) {
				__device_driver_unlock(dev, parent);
				return;
			}
		}
		driver_sysfs_remove(dev);
		if (dev->bus)
			blocking_notifier_call_chain(&dev->bus->p->bus_notifier, BUS_NOTIFY_UNBIND_DRIVER, dev);
		device_remove_groups(dev, drv->dev_groups);
		if (dev->bus && dev->bus->remove)
			dev->bus->remove(dev);
		else if (drv->remove)
			drv->remove(dev);
		device_links_driver_cleanup(dev);
		devres_release_all(dev);
		dev->driver = nullptr;
		dev_set_drvdata(dev, nullptr);
		if (dev->pm_domain && dev->pm_domain->dismiss)
			dev->pm_domain->dismiss(dev);
		dev->power.driver_flags = 0;
		klist_remove(&dev->p->knode_driver);
		device_pm_check_callbacks(dev);
		if (dev->bus)
			blocking_notifier_call_chain(&dev->bus->p->bus_notifier, BUS_NOTIFY_UNBOUND_DRIVER, dev);
		kobject_uevent(&dev->kobj, KOBJ_UNBIND);
	}
	__device_driver_unlock(dev, parent);
}

void device_release_driver(struct device *dev)
{
	device_release_driver_internal(dev, nullptr, nullptr);
}

void device_driver_detach(struct device *dev)
{
	device_release_driver_internal(dev, nullptr, dev->parent);
}

void driver_detach(struct device_driver *drv)
{
	struct device_private *dev_prv;
	struct device *dev;

	for (;;) {
		{
			spin_guard g(&drv->p->klist_devices.k_lock);
			if (list_empty(&drv->p->klist_devices.k_list))
				return;
			/* The most recently bound first. */
			dev_prv = list_last_entry(&drv->p->klist_devices.k_list, struct device_private,
						  knode_driver.n_node);
			dev = dev_prv->device;
			get_device(dev);
		}
		device_release_driver_internal(dev, drv, dev->parent);
		put_device(dev);
	}
}

/* No pin controllers exist: there is nothing to bind, so the probe goes on. */
int pinctrl_bind_pins(struct device *dev)
{
	return 0;
}
