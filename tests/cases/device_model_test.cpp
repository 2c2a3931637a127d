/*
 * The device model and its object tree: object naming and paths, sets,
 * klist walks under removal, event variables and the "uevent" text,
 * attribute files and groups, buses, drivers, binding with deferral and
 * unbinding order, managed resources, platform devices and their store
 * handlers, and the device-number map.
 */
#include <vtest.h>
#include <vemro/device.h>
#include <vemro/platform_device.h>
#include <vemro/kobj_map.h>
#include <vemro/cpu_device.h>
#include <vemro/cpu.h>
#include <vemro/kobject.h>
#include <vemro/klist.h>
#include <vemro/sysfs.h>
#include <vemro/slab.h>
#include <vemro/string.h>
#include <vemro/errno.h>
#include <vemro/err.h>
#include <vemro/mm.h>
#if VTEST_ON_HOST
#include "shim/printk_shim.h"
#include "warn_hook.h"
#define EXPECT_LOGGED(text) \
	VEXPECT_TRUE(strstr(vemro_host_printk_log(), text) != nullptr) << "log: " << vemro_host_printk_log()
/* Warnings go to the warning record, not the log. */
#define EXPECT_WARNED(prefix) VEXPECT_GT(host_warn_count_prefix(prefix), (size_t)0) << (prefix)
#define RESET_LOG() vemro_host_printk_clear()
#else
/* The image has no log capture: messages are checked on the host only. */
#define EXPECT_LOGGED(text) do { } while (0)
#define EXPECT_WARNED(prefix) do { } while (0)
#define RESET_LOG() do { } while (0)
#endif

extern "C" int deferred_probe_initcall(void);

namespace {

/* The host has no start-up: build the tree once, as boot does in the image. */
void ensure_driver_model()
{
	if (!sysfs_root_kn) {
		VASSERT_EQ(0, sysfs_init());
		driver_init();
		deferred_probe_initcall();
	}
}

/* The node at a path below the root of the object tree, referenced, or null. */
struct kernfs_node *lookup(const char *path)
{
	char buf[256];
	struct kernfs_node *kn = sysfs_root_kn;

	strscpy(buf, path, sizeof(buf));
	kernfs_get(kn);
	for (char *s = buf, *part; kn && (part = strsep(&s, "/"));) {
		if (!*part)
			continue;
		struct kernfs_node *next = kernfs_find_and_get(kn, part);
		kernfs_put(kn);
		kn = next;
	}
	return kn;
}

bool exists(const char *path)
{
	struct kernfs_node *kn = lookup(path);

	kernfs_put(kn);
	return kn != nullptr;
}

ssize_t write_file(const char *path, const char *text)
{
	struct kernfs_node *kn = lookup(path);

	if (!kn)
		return -ENOENT;
	ssize_t r = kernfs_file_write(kn, text, strlen(text));
	kernfs_put(kn);
	return r;
}

/* Reads the whole file into buf (NUL-terminated); the length or an error. */
ssize_t read_file(const char *path, char *buf, size_t size)
{
	struct kernfs_node *kn = lookup(path);

	if (!kn)
		return -ENOENT;
	ssize_t r = kernfs_file_read(kn, buf, size - 1, 0);
	kernfs_put(kn);
	buf[r > 0 ? r : 0] = 0;
	return r;
}

/* The last event seen, flattened: "action@path|VAR|VAR...". */
char last_event[1024];
int events_seen;

void record_event(const char *action, const char *devpath, const struct kobj_uevent_env *env)
{
	size_t n = scnprintf(last_event, sizeof(last_event), "%s@%s", action, devpath);

	for (int i = 0; i < env->envp_idx; i++)
		n += scnprintf(last_event + n, sizeof(last_event) - n, "|%s", env->envp[i]);
	events_seen++;
}

struct event_watch {
	event_watch()
	{
		last_event[0] = 0;
		events_seen = 0;
		uevent_observer = record_event;
	}
	~event_watch() { uevent_observer = nullptr; }
};

} // namespace

VTEST(device_model, kobject_names_paths_and_duplicates)
{
	ensure_driver_model();
	struct kobject *top = kobject_create_and_add("dm_top", nullptr);
	VASSERT_NE(nullptr, top);

	/* A slash cannot be part of one directory's name. */
	struct kobject *slash = kobject_create_and_add("a/b", top);
	VASSERT_NE(nullptr, slash);
	VEXPECT_STREQ("a!b", kobject_name(slash));
	VEXPECT_TRUE(exists("dm_top/a!b"));

	char *path = kobject_get_path(slash, GFP_KERNEL);
	VEXPECT_STREQ("/dm_top/a!b", path);
	kfree(path);

	/* A second object of one name in one directory is refused; the first stays. */
	RESET_LOG();
	struct kobject *dup = kobject_create();
	VASSERT_NE(nullptr, dup);
	VEXPECT_EQ(-EEXIST, kobject_add(dup, top, "%s", "a!b"));
	EXPECT_LOGGED("sysfs: cannot create duplicate filename '/dm_top/a!b'");
	EXPECT_LOGGED("kobject_add_internal failed for a!b with -EEXIST, don't try to register things with the same name in the same directory.");
	VEXPECT_EQ(nullptr, dup->parent);
	kobject_put(dup);
	VEXPECT_TRUE(exists("dm_top/a!b"));

	/* An ancestor without a name makes the path unknown. */
	struct kobject orphan = {};
	orphan.parent = slash;
	VEXPECT_EQ(nullptr, kobject_get_path(&orphan, GFP_KERNEL));

	kobject_put(slash);
	VEXPECT_FALSE(exists("dm_top/a!b"));
	kobject_put(top);
	VEXPECT_FALSE(exists("dm_top"));
}

VTEST(device_model, system_bus_paths)
{
	ensure_driver_model();
	struct kernfs_node *kn = lookup("devices/system/cpu");
	VASSERT_NE(nullptr, kn);
	struct kobject *kobj = (struct kobject *)kn->priv;
	char *path = kobject_get_path(kobj, GFP_KERNEL);
	VEXPECT_STREQ("/devices/system/cpu", path);
	kfree(path);
	kernfs_put(kn);
	static const char *const top[] = {"devices", "dev/block", "dev/char", "bus/platform/drivers_probe",
					  "class", "firmware", "hypervisor", "devices/system/container",
					  "devices/platform"};
	for (const char *p : top)
		VEXPECT_TRUE(exists(p)) << p;
}

namespace {
int klist_puts;
struct knode_item {
	struct klist_node node;
	int value;
};
void count_put(struct klist_node *)
{
	klist_puts++;
}
} // namespace

VTEST(device_model, klist_walk_survives_removal)
{
	struct klist list;
	struct knode_item items[5];
	struct klist_iter iter;
	struct klist_node *n;
	int seen[8], nseen = 0;

	klist_init(&list, nullptr, count_put);
	klist_puts = 0;
	for (int i = 0; i < 5; i++) {
		items[i].value = i;
		klist_add_tail(&items[i].node, &list);
	}
	klist_iter_init(&list, &iter);
	n = klist_next(&iter);
	VASSERT_EQ(&items[0].node, n);
	seen[nseen++] = 0;
	/* The held node and the two after it go: the walk moves on past all three. */
	klist_del(&items[0].node);
	VEXPECT_TRUE(klist_node_attached(&items[0].node));
	VEXPECT_EQ(0, klist_puts);
	klist_del(&items[1].node);
	klist_del(&items[2].node);
	VEXPECT_EQ(2, klist_puts);
	while ((n = klist_next(&iter)))
		seen[nseen++] = container_of(n, struct knode_item, node)->value;
	klist_iter_exit(&iter);
	VEXPECT_EQ(3, klist_puts);
	VEXPECT_FALSE(klist_node_attached(&items[0].node));
	VASSERT_EQ(3, nseen);
	VEXPECT_EQ(3, seen[1]);
	VEXPECT_EQ(4, seen[2]);

	/* A node whose count is zero cannot be a starting point: the walk starts at the head. */
	klist_iter_init_node(&list, &iter, &items[0].node);
	VEXPECT_EQ(&items[3].node, klist_next(&iter));
	klist_iter_exit(&iter);
	klist_del(&items[3].node);
	klist_del(&items[4].node);
	VEXPECT_EQ(5, klist_puts);
}

VTEST(device_model, synthetic_uevent_text)
{
	static const struct {
		const char *text;
		int err;
		const char *msg;
		int action;
		const char *vars;
	} cases[] = {
		{"add", 0, nullptr, KOBJ_ADD, "SYNTH_UUID=0"},
		{"change\n", 0, nullptr, KOBJ_CHANGE, "SYNTH_UUID=0"},
		{"add 12345678-1234-1234-1234-123456789abc A=1 B=2", 0, nullptr, KOBJ_ADD,
		 "SYNTH_UUID=12345678-1234-1234-1234-123456789abc SYNTH_ARG_A=1 SYNTH_ARG_B=2"},
		{"unbind 12345678-1234-1234-1234-123456789abc\n", 0, nullptr, KOBJ_UNBIND,
		 "SYNTH_UUID=12345678-1234-1234-1234-123456789abc"},
		{"adds", -EINVAL, "unknown uevent action string", 0, nullptr},
		{"", -EINVAL, "unknown uevent action string", 0, nullptr},
		{"ad", -EINVAL, "unknown uevent action string", 0, nullptr},
		{"add ", -EINVAL, "incorrect uevent action arguments", 0, nullptr},
		{"add not-a-uuid", -EINVAL, "incorrect uevent action arguments", 0, nullptr},
		{"add 12345678-1234-1234-1234-123456789abc A_B=1", -EINVAL, "incorrect uevent action arguments", 0, nullptr},
		{"add 12345678-1234-1234-1234-123456789abc A=", -EINVAL, "incorrect uevent action arguments", 0, nullptr},
		{"add 12345678-1234-1234-1234-123456789abc =1", -EINVAL, "incorrect uevent action arguments", 0, nullptr},
		{"add 12345678-1234-1234-1234-123456789abc A1", -EINVAL, "incorrect uevent action arguments", 0, nullptr},
		{"add 12345678-1234-1234-1234-123456789abc  A=1", -EINVAL, "incorrect uevent action arguments", 0, nullptr},
		{"add 12345678-1234-1234-1234-123456789abcA=1", -EINVAL, "incorrect uevent action arguments", 0, nullptr},
	};
	for (const auto &c : cases) {
		struct kobj_uevent_env *env = (struct kobj_uevent_env *)kzalloc(sizeof(*env), GFP_KERNEL);
		enum kobject_action action = KOBJ_MAX;
		const char *msg;
		VASSERT_NE(nullptr, env);
		VEXPECT_EQ(c.err, kobject_synth_uevent_parse(c.text, strlen(c.text), &action, env, &msg)) << c.text;
		if (c.err) {
			VEXPECT_STREQ(c.msg, msg) << c.text;
		} else {
			char joined[512];
			size_t n = 0;
			joined[0] = 0;
			for (int i = 0; i < env->envp_idx; i++)
				n += scnprintf(joined + n, sizeof(joined) - n, "%s%s", i ? " " : "", env->envp[i]);
			VEXPECT_EQ(c.action, (int)action) << c.text;
			VEXPECT_STREQ(c.vars, joined) << c.text;
		}
		kfree(env);
	}
}

VTEST(device_model, uevent_variable_limits)
{
	struct kobj_uevent_env *env = (struct kobj_uevent_env *)kzalloc(sizeof(*env), GFP_KERNEL);
	VASSERT_NE(nullptr, env);
	for (int i = 0; i < UEVENT_NUM_ENVP; i++)
		VASSERT_EQ(0, add_uevent_var(env, "K%d=v", i));
	RESET_LOG();
	VEXPECT_EQ(-ENOMEM, add_uevent_var(env, "ONE=more"));
	EXPECT_WARNED("add_uevent_var: too many keys");
	VEXPECT_EQ(UEVENT_NUM_ENVP, env->envp_idx);

	/* A variable that would overrun the buffer is not added at all. */
	memset(env, 0, sizeof(*env));
	char big[UEVENT_BUFFER_SIZE];
	memset(big, 'x', sizeof(big) - 8);
	big[sizeof(big) - 8] = 0;
	VEXPECT_EQ(0, add_uevent_var(env, "A=%s", big));
	int used = env->buflen;
	VEXPECT_EQ(-ENOMEM, add_uevent_var(env, "BIGGER=%s", "0123456789"));
	EXPECT_WARNED("add_uevent_var: buffer size too small");
	VEXPECT_EQ(1, env->envp_idx);
	VEXPECT_EQ(used, env->buflen);
	kfree(env);
}

namespace {

/* A small bus with counting drivers, for binding and unbinding. */
char order[64];
int deferrals_left;

void note(char c)
{
	size_t n = strlen(order);
	if (n + 1 < sizeof(order)) {
		order[n] = c;
		order[n + 1] = 0;
	}
}

int test_bus_match(struct device *dev, struct device_driver *drv)
{
	/* A device matches the driver whose name is its name's first letter. */
	return dev_name(dev)[0] == drv->name[0];
}

int test_bus_online(struct device *dev)
{
	note('+');
	return 0;
}

int test_bus_offline(struct device *dev)
{
	note('-');
	return 0;
}

struct bus_type test_bus = {
	.name = "dmtest",
	.match = test_bus_match,
	.online = test_bus_online,
	.offline = test_bus_offline,
};

int probe_ok(struct device *dev)
{
	note(dev_name(dev)[1]);
	return 0;
}

int probe_defer(struct device *dev)
{
	if (deferrals_left > 0) {
		deferrals_left--;
		note('D');
		return -EPROBE_DEFER;
	}
	note('P');
	return 0;
}

int remove_note(struct device *dev)
{
	note(dev_name(dev)[1]);
	return 0;
}

struct device_driver drv_a = {.name = "a", .bus = &test_bus, .probe = probe_ok, .remove = remove_note};
struct device_driver drv_w = {.name = "w", .bus = &test_bus, .probe = probe_defer};

void release_test_dev(struct device *dev)
{
	kfree(dev);
}

struct device *new_dev(const char *name)
{
	struct device *dev = (struct device *)kzalloc(sizeof(*dev), GFP_KERNEL);

	if (!dev)
		return nullptr;
	device_initialize(dev);
	dev->bus = &test_bus;
	dev->release = release_test_dev;
	if (dev_set_name(dev, "%s", name) || device_add(dev)) {
		put_device(dev);
		return nullptr;
	}
	return dev;
}

void ensure_test_bus()
{
	ensure_driver_model();
	if (!test_bus.p) {
		VASSERT_EQ(0, bus_register(&test_bus));
	}
}

} // namespace

VTEST(device_model, unbind_runs_last_bound_first)
{
	ensure_test_bus();
	struct device *devs[3];
	VASSERT_EQ(1, write_file("bus/dmtest/drivers_autoprobe", "1"));
	order[0] = 0;
	VASSERT_EQ(0, driver_register(&drv_a));
	devs[0] = new_dev("a1");
	devs[1] = new_dev("a2");
	devs[2] = new_dev("a3");
	for (auto *d : devs) {
		VASSERT_NE(nullptr, d);
	}
	VEXPECT_STREQ("123", order);
	VEXPECT_TRUE(exists("bus/dmtest/drivers/a/a2"));
	VEXPECT_TRUE(exists("devices/a2/driver"));
	VEXPECT_TRUE(exists("devices/a2/power/runtime_status"));
	char buf[64];
	VEXPECT_EQ(12, read_file("devices/a2/power/runtime_status", buf, sizeof(buf)));
	VEXPECT_STREQ("unsupported\n", buf);

	/* The driver goes: its devices are unbound newest binding first. */
	order[0] = 0;
	driver_unregister(&drv_a);
	VEXPECT_STREQ("321", order);
	VEXPECT_FALSE(exists("devices/a2/driver"));
	for (auto *d : devs) {
		VEXPECT_EQ(nullptr, d->driver);
		device_unregister(d);
	}
	VEXPECT_FALSE(exists("devices/a2"));
}

VTEST(device_model, bind_unbind_and_autoprobe_files)
{
	ensure_test_bus();
	order[0] = 0;
	VASSERT_EQ(1, write_file("bus/dmtest/drivers_autoprobe", "0"));
	VASSERT_EQ(0, driver_register(&drv_a));
	struct device *dev = new_dev("a7");
	struct device *other = new_dev("b7");
	VASSERT_NE(nullptr, dev);
	VASSERT_NE(nullptr, other);
	char buf[16];
	VEXPECT_EQ(2, read_file("bus/dmtest/drivers_autoprobe", buf, sizeof(buf)));
	VEXPECT_STREQ("0\n", buf);
	VEXPECT_EQ(nullptr, dev->driver);

	static const struct {
		const char *file;
		const char *text;
		ssize_t result;
		bool bound_after;
	} steps[] = {
		{"bus/dmtest/drivers/a/bind", "nosuch", -ENODEV, false},
		{"bus/dmtest/drivers/a/bind", "b7", -ENODEV, false},   /* does not match */
		{"bus/dmtest/drivers/a/unbind", "a7", -ENODEV, false}, /* not bound */
		{"bus/dmtest/drivers/a/bind", "a7\n", 3, true},
		{"bus/dmtest/drivers/a/bind", "a7", -ENODEV, true}, /* already bound */
		{"bus/dmtest/drivers_probe", "a7", 2, true},        /* bound: nothing to do */
		{"bus/dmtest/drivers/a/unbind", "a7", 2, false},
		{"bus/dmtest/drivers_probe", "nosuch", -ENODEV, false},
		{"bus/dmtest/drivers_probe", "a7", 2, true},
	};
	for (const auto &s : steps) {
		VEXPECT_EQ(s.result, write_file(s.file, s.text)) << s.file << " " << s.text;
		VEXPECT_EQ(s.bound_after, dev->driver == &drv_a) << s.file << " " << s.text;
	}
	VEXPECT_EQ(1, write_file("bus/dmtest/drivers_autoprobe", "1"));
	device_unregister(other);
	device_unregister(dev);
	driver_unregister(&drv_a);
}

VTEST(device_model, deferred_probe_retried_after_another_binding)
{
	ensure_test_bus();
	order[0] = 0;
	deferrals_left = 1;
	VASSERT_EQ(0, driver_register(&drv_w));
	VASSERT_EQ(0, driver_register(&drv_a));
	struct device *waiting = new_dev("w1");
	VASSERT_NE(nullptr, waiting);
	VEXPECT_EQ(nullptr, waiting->driver);
	VEXPECT_STREQ("D", order);
	/* Another device binds: the deferred one is retried by the work item. */
	struct device *trigger = new_dev("a4");
	VASSERT_NE(nullptr, trigger);
	wait_for_device_probe();
	VEXPECT_STREQ("D4P", order);
	VEXPECT_EQ(&drv_w, waiting->driver);
	device_unregister(trigger);
	device_unregister(waiting);
	driver_unregister(&drv_a);
	driver_unregister(&drv_w);
}

VTEST(device_model, online_file_and_offline_rules)
{
	ensure_test_bus();
	struct device *parent = new_dev("c1");
	VASSERT_NE(nullptr, parent);
	struct device *child = (struct device *)kzalloc(sizeof(*child), GFP_KERNEL);
	VASSERT_NE(nullptr, child);
	device_initialize(child);
	child->bus = &test_bus;
	child->parent = parent;
	child->release = release_test_dev;
	VASSERT_EQ(0, dev_set_name(child, "c2"));
	VASSERT_EQ(0, device_add(child));

	char buf[8];
	order[0] = 0;
	VEXPECT_EQ(2, read_file("devices/c1/online", buf, sizeof(buf)));
	VEXPECT_STREQ("1\n", buf);
	/* An online child that can go offline keeps its parent online. */
	VEXPECT_EQ(-EBUSY, write_file("devices/c1/online", "0"));
	VEXPECT_EQ(-EINVAL, write_file("devices/c1/c2/online", "maybe"));
	VEXPECT_EQ(2, write_file("devices/c1/c2/online", "0\n"));
	lock_device_hotplug();
	VEXPECT_EQ(1, device_offline(child)); /* already offline */
	unlock_device_hotplug();
	VEXPECT_EQ(1, write_file("devices/c1/online", "n"));
	VEXPECT_EQ(2, read_file("devices/c1/online", buf, sizeof(buf)));
	VEXPECT_STREQ("0\n", buf);
	VEXPECT_EQ(1, write_file("devices/c1/online", "1"));
	VEXPECT_EQ(1, write_file("devices/c1/online", "y"));
	VEXPECT_STREQ("--+", order);
	child->offline_disabled = true;
	lock_device_hotplug();
	VEXPECT_EQ(-EPERM, device_offline(child));
	unlock_device_hotplug();
	device_unregister(child);
	device_unregister(parent);
}

namespace {
char release_order[16];
void devres_note(struct device *dev, void *res)
{
	size_t n = strlen(release_order);
	release_order[n] = *(char *)res;
	release_order[n + 1] = 0;
}
void action_note(void *data)
{
	size_t n = strlen(release_order);
	release_order[n] = *(char *)data;
	release_order[n + 1] = 0;
}
int match_char(struct device *dev, void *res, void *data)
{
	return *(char *)res == *(char *)data;
}
} // namespace

VTEST(device_model, devres_newest_first)
{
	static struct device dev;
	static char action_tag = 'X';
	device_initialize(&dev);
	release_order[0] = 0;
	static const char tags[] = "abac";
	for (char c : tags) {
		if (!c)
			break;
		char *p = (char *)devres_alloc(devres_note, 1, GFP_KERNEL);
		VASSERT_NE(nullptr, p);
		*p = c;
		devres_add(&dev, p);
	}
	VASSERT_EQ(0, devm_add_action(&dev, action_note, &action_tag));
	/* Of two equal records the newest is found: the one added third. */
	char want = 'a';
	char *found = (char *)devres_find(&dev, devres_note, match_char, &want);
	VASSERT_NE(nullptr, found);
	char *p = (char *)devres_remove(&dev, devres_note, match_char, &want);
	VEXPECT_EQ(found, p);
	VEXPECT_NE(found, (char *)devres_find(&dev, devres_note, match_char, &want));
	devres_free(p);
	VEXPECT_EQ(-ENOENT, devres_destroy(&dev, devres_note, match_char, (void *)"z"));
	void *blocks[3];
	for (auto &b : blocks) {
		b = devm_kmalloc(&dev, 32, GFP_KERNEL);
		VASSERT_NE(nullptr, b);
	}
	devm_kfree(&dev, blocks[1]);
	VEXPECT_EQ(6, devres_release_all(&dev));
	VEXPECT_STREQ("Xcba", release_order);
	VEXPECT_EQ(0, devres_release_all(&dev));
}

VTEST(device_model, platform_auto_ids_and_override)
{
	ensure_driver_model();
	struct platform_device *p0 = platform_device_alloc("dmserial", PLATFORM_DEVID_AUTO);
	struct platform_device *p1 = platform_device_alloc("dmserial", PLATFORM_DEVID_AUTO);
	VASSERT_NE(nullptr, p0);
	VASSERT_NE(nullptr, p1);
	VASSERT_EQ(0, platform_device_add(p0));
	VASSERT_EQ(0, platform_device_add(p1));
	VEXPECT_STREQ("dmserial.0.auto", dev_name(&p0->dev));
	VEXPECT_STREQ("dmserial.1.auto", dev_name(&p1->dev));
	VEXPECT_TRUE(exists("devices/platform/dmserial.1.auto"));
	VEXPECT_TRUE(exists("bus/platform/devices/dmserial.1.auto"));

	char buf[64];
	VEXPECT_EQ(18, read_file("devices/platform/dmserial.0.auto/modalias", buf, sizeof(buf)));
	VEXPECT_STREQ("platform:dmserial\n", buf);
	VEXPECT_EQ(7, read_file("devices/platform/dmserial.0.auto/driver_override", buf, sizeof(buf)));
	VEXPECT_STREQ("(null)\n", buf);
	VEXPECT_EQ(6, write_file("devices/platform/dmserial.0.auto/driver_override", "other\n"));
	VEXPECT_STREQ("other", p0->driver_override);
	VEXPECT_EQ(6, read_file("devices/platform/dmserial.0.auto/driver_override", buf, sizeof(buf)));
	VEXPECT_STREQ("other\n", buf);
	VEXPECT_EQ(1, write_file("devices/platform/dmserial.0.auto/driver_override", "\n"));
	VEXPECT_EQ(nullptr, p0->driver_override);
	char *huge = (char *)kmalloc(PAGE_SIZE, GFP_KERNEL);
	VASSERT_NE(nullptr, huge);
	memset(huge, 'x', PAGE_SIZE - 1);
	huge[PAGE_SIZE - 1] = 0;
	VEXPECT_EQ(-EINVAL, write_file("devices/platform/dmserial.0.auto/driver_override", huge));
	kfree(huge);

	/* A freed number is handed out again. */
	platform_device_unregister(p0);
	struct platform_device *p2 = platform_device_alloc("dmserial", PLATFORM_DEVID_AUTO);
	VASSERT_NE(nullptr, p2);
	VASSERT_EQ(0, platform_device_add(p2));
	VEXPECT_STREQ("dmserial.0.auto", dev_name(&p2->dev));
	struct platform_device *single = platform_device_alloc("dmsingle", PLATFORM_DEVID_NONE);
	VASSERT_NE(nullptr, single);
	VASSERT_EQ(0, platform_device_add(single));
	VEXPECT_STREQ("dmsingle", dev_name(&single->dev));
	platform_device_unregister(single);
	platform_device_unregister(p2);
	platform_device_unregister(p1);
}

namespace {
int pdrv_probed;
int pdrv_probe(struct platform_device *pdev)
{
	pdrv_probed++;
	return 0;
}
const struct platform_device_id dm_ids[] = {{"dmlisted", 0}, {"", 0}};
struct platform_driver dm_table_drv = {.probe = pdrv_probe, .driver = {.name = "dmtabled"}, .id_table = dm_ids};
} // namespace

VTEST(device_model, platform_matching_rules)
{
	ensure_driver_model();
	pdrv_probed = 0;
	VASSERT_EQ(0, platform_driver_register(&dm_table_drv));
	/* Named like the driver, but the driver has an id table: no match. */
	struct platform_device *by_name = platform_device_alloc("dmtabled", PLATFORM_DEVID_NONE);
	struct platform_device *listed = platform_device_alloc("dmlisted", 3);
	VASSERT_NE(nullptr, by_name);
	VASSERT_NE(nullptr, listed);
	VASSERT_EQ(0, platform_device_add(by_name));
	VASSERT_EQ(0, platform_device_add(listed));
	VEXPECT_EQ(nullptr, by_name->dev.driver);
	VEXPECT_EQ(&dm_table_drv.driver, listed->dev.driver);
	VEXPECT_EQ(&dm_ids[0], listed->id_entry);
	VEXPECT_STREQ("dmlisted.3", dev_name(&listed->dev));
	/* An override names the only driver allowed. */
	VEXPECT_EQ(9, write_file("devices/platform/dmtabled/driver_override", "dmtabled\n"));
	VEXPECT_EQ(9, write_file("bus/platform/drivers_probe", "dmtabled\n"));
	VEXPECT_EQ(&dm_table_drv.driver, by_name->dev.driver);
	VEXPECT_EQ(2, pdrv_probed);
	platform_device_unregister(by_name);
	platform_device_unregister(listed);
	platform_driver_unregister(&dm_table_drv);
}

namespace {
ssize_t big_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	memset(buf, 'q', PAGE_SIZE);
	return PAGE_SIZE;
}
ssize_t small_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	return sprintf(buf, "v\n");
}
int stores;
ssize_t small_store(struct kobject *kobj, struct kobj_attribute *attr, const char *buf, size_t count)
{
	stores++;
	return count;
}
struct kobj_attribute big_attr = __ATTR(big, 0444, big_show, nullptr);
struct kobj_attribute loose_attr = __ATTR(loose, 0777, small_show, small_store);
struct kobj_attribute hidden_attr = __ATTR(hidden, 0444, small_show, nullptr);
struct attribute *grp_attrs[] = {&big_attr.attr, &loose_attr.attr, &hidden_attr.attr, nullptr};
umode_t hide_third(struct kobject *kobj, struct attribute *attr, int n)
{
	return n == 2 ? 0 : attr->mode;
}
const struct attribute_group named_grp = {.name = "grp", .is_visible = hide_third, .attrs = grp_attrs};
} // namespace

VTEST(device_model, attribute_files_and_groups)
{
	ensure_driver_model();
	struct kobject *obj = kobject_create_and_add("dm_attrs", nullptr);
	VASSERT_NE(nullptr, obj);
	RESET_LOG();
	VASSERT_EQ(0, sysfs_create_group(obj, &named_grp));
	EXPECT_WARNED("Attribute loose: Invalid permissions 0777");
	VEXPECT_FALSE(exists("dm_attrs/grp/hidden"));
	struct kernfs_node *kn = lookup("dm_attrs/grp/loose");
	VASSERT_NE(nullptr, kn);
	VEXPECT_EQ(0664, kn->mode & 0777);
	kernfs_put(kn);

	/* A show that fills the whole page is cut to one byte less. */
	char *buf = (char *)kmalloc(2 * PAGE_SIZE, GFP_KERNEL);
	VASSERT_NE(nullptr, buf);
	RESET_LOG();
	VEXPECT_EQ((ssize_t)PAGE_SIZE - 1, read_file("dm_attrs/grp/big", buf, 2 * PAGE_SIZE));
	EXPECT_LOGGED("fill_read_buffer: ");
	EXPECT_LOGGED("returned bad count");
	kfree(buf);

	/* An empty write never reaches store. */
	stores = 0;
	kn = lookup("dm_attrs/grp/loose");
	VEXPECT_EQ(0, kernfs_file_write(kn, "", 0));
	VEXPECT_EQ(2, kernfs_file_write(kn, "ab", 2));
	kernfs_put(kn);
	VEXPECT_EQ(1, stores);

	/* A second file of one name is refused with the duplicate message. */
	VEXPECT_EQ(0, sysfs_create_file(obj, &big_attr.attr));
	RESET_LOG();
	VEXPECT_EQ(-EEXIST, sysfs_create_file(obj, &big_attr.attr));
	EXPECT_LOGGED("sysfs: cannot create duplicate filename '/dm_attrs/big'");
	VEXPECT_EQ(-EEXIST, sysfs_create_group(obj, &named_grp));
	sysfs_remove_group(obj, &named_grp);
	VEXPECT_FALSE(exists("dm_attrs/grp"));
	kobject_put(obj);
}

VTEST(device_model, device_events_and_uevent_file)
{
	ensure_test_bus();
	event_watch w;
	struct device *dev = new_dev("e1");
	VASSERT_NE(nullptr, dev);
	VEXPECT_EQ(1, events_seen);
	VEXPECT_TRUE(strstr(last_event, "add@/devices/e1|ACTION=add|DEVPATH=/devices/e1|SUBSYSTEM=dmtest|SEQNUM=") ==
		     last_event)
		<< last_event;

	/* Writing "add" sends an add event carrying SYNTH_UUID=0. */
	VEXPECT_EQ(4, write_file("devices/e1/uevent", "add\n"));
	VEXPECT_TRUE(strstr(last_event, "|SUBSYSTEM=dmtest|SYNTH_UUID=0|SEQNUM=") != nullptr) << last_event;
	RESET_LOG();
	VEXPECT_EQ(-EINVAL, write_file("devices/e1/uevent", "bogus"));
	EXPECT_LOGGED("synth uevent: /devices/e1: unknown uevent action string");
	EXPECT_LOGGED("uevent: failed to send synthetic uevent");

	/* A device without bus or class reads an empty "uevent" and sends nothing. */
	char buf[128];
	VEXPECT_EQ(0, read_file("devices/e1/uevent", buf, sizeof(buf)));
	struct device *plain = (struct device *)kzalloc(sizeof(*plain), GFP_KERNEL);
	VASSERT_NE(nullptr, plain);
	device_initialize(plain);
	plain->release = release_test_dev;
	plain->init_name = "dm_plain";
	int before = events_seen;
	VASSERT_EQ(0, device_add(plain));
	VEXPECT_EQ(nullptr, plain->init_name);
	VEXPECT_STREQ("dm_plain", dev_name(plain));
	VEXPECT_EQ(before, events_seen);
	VEXPECT_EQ(0, read_file("devices/dm_plain/uevent", buf, sizeof(buf)));
	device_unregister(plain);
	device_unregister(dev);
	VEXPECT_TRUE(strstr(last_event, "remove@/devices/e1") == last_event) << last_event;
}

namespace {
struct class_ dm_class = {.name = "dmclass"};
int intf_adds, intf_removes;
int intf_add(struct device *dev, struct class_interface *intf)
{
	intf_adds++;
	return 0;
}
void intf_remove(struct device *dev, struct class_interface *intf)
{
	intf_removes++;
}
struct class_interface dm_intf = {.class_ = &dm_class, .add_dev = intf_add, .remove_dev = intf_remove};
} // namespace

VTEST(device_model, class_devices_glue_and_numbers)
{
	ensure_driver_model();
	VASSERT_EQ(0, class_register(&dm_class));
	VEXPECT_EQ(sysfs_dev_char_kobj, dm_class.dev_kobj);
	struct device *a = device_create(&dm_class, nullptr, MKDEV(250, 1), nullptr, "dmc%d", 1);
	VASSERT_FALSE(IS_ERR(a));
	VEXPECT_TRUE(exists("devices/virtual/dmclass/dmc1"));
	VEXPECT_TRUE(exists("class/dmclass/dmc1"));
	VEXPECT_TRUE(exists("dev/char/250:1"));
	char buf[32];
	VEXPECT_EQ(6, read_file("devices/virtual/dmclass/dmc1/dev", buf, sizeof(buf)));
	VEXPECT_STREQ("250:1\n", buf);
	VASSERT_EQ(0, class_interface_register(&dm_intf));
	VEXPECT_EQ(1, intf_adds);
	struct device *b = device_create(&dm_class, nullptr, MKDEV(250, 2), nullptr, "dmc/two");
	VASSERT_FALSE(IS_ERR(b));
	VEXPECT_EQ(2, intf_adds);
	const char *tmp;
	umode_t mode = 0;
	kuid_t uid;
	kgid_t gid;
	VEXPECT_STREQ("dmc/two", device_get_devnode(b, &mode, &uid, &gid, &tmp));
	kfree(tmp);
	VEXPECT_STREQ("dmc!two", dev_name(b));
	dev_t devt = MKDEV(250, 2);
	struct device *found = class_find_device(&dm_class, nullptr, &devt, device_match_devt);
	VEXPECT_EQ(b, found);
	put_device(found);
	device_destroy(&dm_class, MKDEV(250, 9)); /* no such number: nothing happens */
	device_destroy(&dm_class, MKDEV(250, 2));
	VEXPECT_EQ(1, intf_removes);
	class_interface_unregister(&dm_intf);
	VEXPECT_EQ(2, intf_removes);
	device_destroy(&dm_class, MKDEV(250, 1));
	VEXPECT_FALSE(exists("devices/virtual/dmclass"));
	VEXPECT_FALSE(exists("dev/char/250:1"));
	class_unregister(&dm_class);
	VEXPECT_FALSE(exists("class/dmclass"));
	class_destroy((struct class_ *)ERR_PTR(-ENOMEM));
}

namespace {
struct kobject map_objs[4];
int probe_calls[4];
struct kobject *map_probe(dev_t dev, int *index, void *data)
{
	int which = (int)(long)data;
	probe_calls[which]++;
	return which == 2 ? nullptr : &map_objs[which];
}
} // namespace

VTEST(device_model, device_number_map_rules)
{
	/* Kept, with its lock: a map lives as long as its user. */
	static DEFINE_MUTEX(dm_map_lock);
	static struct kobj_map *map;
	int index = -1;

	map = kobj_map_init(map_probe, &dm_map_lock);
	VASSERT_NE(nullptr, map);
	memset(probe_calls, 0, sizeof(probe_calls));
	/* Nothing registered: the fallback answers. */
	VEXPECT_EQ(&map_objs[0], kobj_lookup(map, MKDEV(8, 1), &index));

	/* Major 1 and major 256 share a bucket; the range check tells them apart. */
	VASSERT_EQ(0, kobj_map(map, MKDEV(1, 0), 1U << MINORBITS, nullptr, map_probe, nullptr, (void *)1L));
	VEXPECT_EQ(&map_objs[0], kobj_lookup(map, MKDEV(256, 5), &index));
	VEXPECT_EQ(&map_objs[1], kobj_lookup(map, MKDEV(1, 5), &index));
	VEXPECT_EQ(5, index);

	/* Narrower first; when it answers nothing the wider one is not asked. */
	VASSERT_EQ(0, kobj_map(map, MKDEV(1, 4), 2, nullptr, map_probe, nullptr, (void *)2L));
	int before = probe_calls[1];
	VEXPECT_EQ(nullptr, kobj_lookup(map, MKDEV(1, 5), &index));
	VEXPECT_EQ(before, probe_calls[1]);
	VEXPECT_EQ(1, index);
	kobj_unmap(map, MKDEV(1, 4), 2);
	VEXPECT_EQ(&map_objs[1], kobj_lookup(map, MKDEV(1, 5), &index));

	/* A range over majors 8 and 9 is found from both; one that wraps adds nothing. */
	VASSERT_EQ(0, kobj_map(map, MKDEV(8, 0), 2U << MINORBITS, nullptr, map_probe, nullptr, (void *)3L));
	VEXPECT_EQ(&map_objs[3], kobj_lookup(map, MKDEV(9, 7), &index));
	VEXPECT_EQ((int)((1U << MINORBITS) + 7), index);
	VEXPECT_EQ(&map_objs[3], kobj_lookup(map, MKDEV(8, 7), &index));
	VEXPECT_EQ(0, kobj_map(map, MKDEV(4095, 0), 4U << MINORBITS, nullptr, map_probe, nullptr, (void *)3L));
	kobj_unmap(map, MKDEV(8, 0), 2U << MINORBITS);
	VEXPECT_EQ(&map_objs[0], kobj_lookup(map, MKDEV(9, 7), &index));
	kobj_unmap(map, MKDEV(1, 0), 1U << MINORBITS);
}

VTEST(device_model, cpu_offline_text)
{
	static const struct {
		unsigned int possible, online, nr_ids, total;
		const char *text;
	} cases[] = {
		{0xf, 0x3, 4, 0, "2-3\n"},
		{0xf, 0x3, 4, 8, "2-3,4-7\n"},
		{0xf, 0x3, 4, 5, "2-3,4\n"},
		/* Nothing offline below nr_ids: no leading comma. */
		{0xf, 0xf, 4, 6, "4-5\n"},
		{0xf, 0xf, 4, 4, "\n"},
		/* Bits at or above nr_ids are not this list's. */
		{0x3f, 0x1, 4, 0, "1-3\n"},
		{0xb, 0x1, 4, 0, "1,3\n"},
	};
	char *buf = (char *)kzalloc(PAGE_SIZE, GFP_KERNEL);
	VASSERT_NE(nullptr, buf);
	for (const auto &c : cases) {
		struct cpumask possible = {}, online = {};
		possible.bits[0] = c.possible;
		online.bits[0] = c.online;
		ssize_t n = cpu_offline_text(buf, &possible, &online, c.nr_ids, c.total);
		VEXPECT_STREQ(c.text, buf) << c.possible << "/" << c.online << " total " << c.total;
		VEXPECT_EQ((ssize_t)strlen(c.text), n);
	}
	kfree(buf);
}

VTEST(device_model, cpu_bus_root_files)
{
	ensure_driver_model();
	char *buf = (char *)kzalloc(PAGE_SIZE, GFP_KERNEL);
	VASSERT_NE(nullptr, buf);
	VEXPECT_EQ(4, read_file("devices/system/cpu/kernel_max", buf, PAGE_SIZE));
	VEXPECT_STREQ("511\n", buf);
	static const char *const vulns[] = {"meltdown", "spectre_v1", "spectre_v2", "spec_store_bypass",
					    "l1tf", "mds", "tsx_async_abort", "itlb_multihit"};
	for (const char *v : vulns) {
		char path[96];
		snprintf(path, sizeof(path), "devices/system/cpu/vulnerabilities/%s", v);
		ssize_t n = read_file(path, buf, PAGE_SIZE);
		VEXPECT_GT(n, (ssize_t)0) << v;
		VEXPECT_EQ('\n', n > 0 ? buf[n - 1] : 0) << v;
	}
	ssize_t n = read_file("devices/system/cpu/modalias", buf, PAGE_SIZE);
	VASSERT_GT(n, (ssize_t)0);
	VEXPECT_EQ(0, strncmp(buf, "cpu:type:x86,ven", 16)) << buf;
	VEXPECT_TRUE(strstr(buf, ":feature:") != nullptr) << buf;
	VEXPECT_EQ('\n', buf[n - 1]);
	VEXPECT_EQ(&buf[n - 1], strchr(buf, '\n')) << "one line";
	kfree(buf);
}

VTEST(device_model, cpu_devices_lookup_and_online)
{
	ensure_driver_model();
	VEXPECT_EQ(nullptr, get_cpu_device(nr_cpu_ids));
	VEXPECT_EQ(nullptr, get_cpu_device(~0U));
	VEXPECT_FALSE(cpu_is_hotpluggable(nr_cpu_ids));

	/* The image registers its processors at start-up; the host registers one here. */
	static struct cpu own;
	bool registered = false;
	if (!get_cpu_device(0)) {
		if (!cpu_possible(0))
			VSKIP("no possible CPU 0");
		own.hotpluggable = 0;
		VASSERT_EQ(0, register_cpu(&own, 0));
		registered = true;
	}
	struct device *dev = get_cpu_device(0);
	VASSERT_NE(nullptr, dev);
	VEXPECT_STREQ("cpu0", dev_name(dev));
	VEXPECT_FALSE(cpu_is_hotpluggable(0));
	/* A processor that is not hot-pluggable has no "online" file and refuses to go offline. */
	VEXPECT_TRUE(exists("devices/system/cpu/cpu0"));
	VEXPECT_FALSE(exists("devices/system/cpu/cpu0/online"));
	lock_device_hotplug();
	VEXPECT_EQ(-EPERM, device_offline(dev));
	unlock_device_hotplug();

	char *buf = (char *)kzalloc(PAGE_SIZE, GFP_KERNEL);
	VASSERT_NE(nullptr, buf);
	VEXPECT_GT(read_file("devices/system/cpu/cpu0/uevent", buf, PAGE_SIZE), (ssize_t)0);
	VEXPECT_TRUE(strstr(buf, "MODALIAS=cpu:type:x86,ven") != nullptr) << buf;

#if !VTEST_ON_HOST
	/* A hot-pluggable processor goes down and comes back through its file. */
	if (get_cpu_device(1) && cpu_online(1)) {
		VEXPECT_TRUE(cpu_is_hotpluggable(1));
		VEXPECT_EQ(1, write_file("devices/system/cpu/cpu1/online", "0"));
		VEXPECT_FALSE(cpu_online(1));
		VEXPECT_EQ(2, read_file("devices/system/cpu/cpu1/online", buf, PAGE_SIZE));
		VEXPECT_STREQ("0\n", buf);
		VEXPECT_GT(read_file("devices/system/cpu/offline", buf, PAGE_SIZE), (ssize_t)0);
		VEXPECT_TRUE(buf[0] == '1') << buf;
		VEXPECT_EQ(1, write_file("devices/system/cpu/cpu1/online", "1"));
		VEXPECT_TRUE(cpu_online(1));
		VEXPECT_EQ(2, read_file("devices/system/cpu/cpu1/online", buf, PAGE_SIZE));
		VEXPECT_STREQ("1\n", buf);
	}
#endif
	kfree(buf);
	if (registered) {
		unregister_cpu(&own);
		VEXPECT_EQ(nullptr, get_cpu_device(0));
		VEXPECT_FALSE(exists("devices/system/cpu/cpu0"));
	}
}
