/*
 * The system file system's tree: object directories, links between
 * objects, and its start-up. The tree is one kernel-object file system
 * root whose top node holds the objects without a parent.
 */
#include <vemro/kobject.h>
#include <vemro/sysfs.h>
#include <vemro/slab.h>
#include <vemro/err.h>
#include <vemro/errno.h>
#include <vemro/bug.h>
#include <vemro/printk.h>
#include <vemro/mm.h>

static DEFINE_SPINLOCK(sysfs_symlink_target_lock);
static struct kernfs_root *sysfs_root;
struct kernfs_node *sysfs_root_kn;

void sysfs_warn_dup(struct kernfs_node *parent, const char *name)
{
	char *buf = (char *)kzalloc(PAGE_SIZE, GFP_KERNEL);

	if (buf)
		kernfs_path(parent, buf, PAGE_SIZE);
	pr_warn("sysfs: cannot create duplicate filename '%s/%s'\n", buf ? buf : "(null)", name);
	dump_stack();
	kfree(buf);
}

int sysfs_create_dir_ns(struct kobject *kobj, const void *ns)
{
	struct kernfs_node *parent, *kn;
	kuid_t uid;
	kgid_t gid;

	if (WARN_ON(!kobj))
		return -EINVAL;
	parent = kobj->parent ? kobj->parent->sd : sysfs_root_kn;
	if (!parent)
		return -ENOENT;
	kobject_get_ownership(kobj, &uid, &gid);
	kn = kernfs_create_dir_ns(parent, kobject_name(kobj), 0755, uid, gid, kobj, ns);
	if (IS_ERR(kn)) {
		if (PTR_ERR(kn) == -EEXIST)
			sysfs_warn_dup(parent, kobject_name(kobj));
		return PTR_ERR(kn);
	}
	kobj->sd = kn;
	return 0;
}

void sysfs_remove_dir(struct kobject *kobj)
{
	struct kernfs_node *kn = kobj->sd;

	/* Link creators read sd under the same lock: they see the directory or nothing. */
	{
		spin_guard g(&sysfs_symlink_target_lock);
		kobj->sd = nullptr;
	}
	if (kn) {
		WARN_ON_ONCE(kernfs_type(kn) != KERNFS_DIR);
		kernfs_remove(kn);
	}
}

int sysfs_rename_dir_ns(struct kobject *kobj, const char *new_name, const void *new_ns)
{
	struct kernfs_node *parent = kobj->sd->parent;
	int ret;

	kernfs_get(parent);
	ret = kernfs_rename_ns(kobj->sd, parent, new_name, new_ns);
	kernfs_put(parent);
	return ret;
}

int sysfs_move_dir_ns(struct kobject *kobj, struct kobject *new_parent_kobj, const void *new_ns)
{
	struct kernfs_node *kn = kobj->sd;
	struct kernfs_node *new_parent =
		new_parent_kobj && new_parent_kobj->sd ? new_parent_kobj->sd : sysfs_root_kn;

	return kernfs_rename_ns(kn, new_parent, kn->name, new_ns);
}

int sysfs_create_mount_point(struct kobject *parent_kobj, const char *name)
{
	struct kernfs_node *kn = kernfs_create_empty_dir(parent_kobj->sd, name);

	if (IS_ERR(kn)) {
		if (PTR_ERR(kn) == -EEXIST)
			sysfs_warn_dup(parent_kobj->sd, name);
		return PTR_ERR(kn);
	}
	return 0;
}

void sysfs_remove_mount_point(struct kobject *parent_kobj, const char *name)
{
	kernfs_remove_by_name_ns(parent_kobj->sd, name, nullptr);
}

/* The directory a new link points at, pinned; none once the object's directory is going away. */
static struct kernfs_node *sysfs_link_target_get(struct kobject *target_kobj)
	__requires(sysfs_symlink_target_lock)
{
	struct kernfs_node *target = target_kobj->sd;

	if (target)
		kernfs_get(target);
	return target;
}

static int sysfs_do_create_link_sd(struct kernfs_node *parent, struct kobject *target_kobj,
				   const char *name, bool warn)
{
	struct kernfs_node *kn, *target = nullptr;

	if (WARN_ON(!name || !parent))
		return -EINVAL;
	{
		spin_guard g(&sysfs_symlink_target_lock);
		target = sysfs_link_target_get(target_kobj);
	}
	if (!target)
		return -ENOENT;
	kn = kernfs_create_link(parent, name, target);
	kernfs_put(target);
	if (!IS_ERR(kn))
		return 0;
	if (warn && PTR_ERR(kn) == -EEXIST)
		sysfs_warn_dup(parent, name);
	return PTR_ERR(kn);
}

int sysfs_create_link_sd(struct kernfs_node *kn, struct kobject *target, const char *name)
{
	return sysfs_do_create_link_sd(kn, target, name, true);
}

static int sysfs_do_create_link(struct kobject *kobj, struct kobject *target, const char *name, bool warn)
{
	struct kernfs_node *parent = sysfs_root_kn;

	if (!kobj)
		parent = sysfs_root_kn;
	else
		parent = kobj->sd;
	if (!parent)
		return -EFAULT;
	return sysfs_do_create_link_sd(parent, target, name, warn);
}

int sysfs_create_link(struct kobject *kobj, struct kobject *target, const char *name)
{
	return sysfs_do_create_link(kobj, target, name, true);
}

int sysfs_create_link_nowarn(struct kobject *kobj, struct kobject *target, const char *name)
{
	return sysfs_do_create_link(kobj, target, name, false);
}

void sysfs_delete_link(struct kobject *kobj, struct kobject *targ, const char *name)
{
	const void *ns = nullptr;

	{
		spin_guard g(&sysfs_symlink_target_lock);
		if (targ->sd && kobj->sd && kernfs_ns_enabled(kobj->sd))
			ns = targ->sd->ns;
	}
	kernfs_remove_by_name_ns(kobj->sd, name, ns);
}

void sysfs_remove_link(struct kobject *kobj, const char *name)
{
	struct kernfs_node *parent = kobj ? kobj->sd : sysfs_root_kn;

	if (parent)
		kernfs_remove_by_name(parent, name);
}

int sysfs_rename_link_ns(struct kobject *kobj, struct kobject *targ, const char *old, const char *new_name,
			 const void *new_ns)
{
	struct kernfs_node *parent = kobj ? kobj->sd : sysfs_root_kn;
	struct kernfs_node *kn;
	const void *old_ns = nullptr;
	int result;

	if (!parent)
		return -EFAULT;
	if (targ->sd)
		old_ns = targ->sd->ns;
	kn = kernfs_find_and_get_ns(parent, old, old_ns);
	if (!kn)
		return -ENOENT;
	result = -EINVAL;
	if (kernfs_type(kn) == KERNFS_LINK && kn->target_kn->priv == targ)
		result = kernfs_rename_ns(kn, parent, new_name, new_ns);
	kernfs_put(kn);
	return result;
}

int sysfs_init(void)
{
	sysfs_root = kernfs_create_root(nullptr, KERNFS_ROOT_EXTRA_OPEN_PERM_CHECK, nullptr);
	if (IS_ERR(sysfs_root))
		return PTR_ERR(sysfs_root);
	sysfs_root_kn = sysfs_root->kn;
	/* The file-system type "sysfs" is registered here once the VFS can take it. */
	return 0;
}
