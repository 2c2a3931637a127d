/*
 * The kernel-object file system's tree. Nodes live in memory only; a
 * directory keeps its children on a list, and a name is unique among the
 * children that share a namespace tag. A node is freed when its last
 * reference goes; it holds a reference on its parent, a link one on its
 * target.
 */
#include <vemro/kernfs.h>
#include <vemro/slab.h>
#include <vemro/string.h>
#include <vemro/errno.h>
#include <vemro/err.h>
#include <vemro/kernel.h>
#include <vemro/bug.h>

DEFINE_MUTEX(kernfs_mutex);

static struct kernfs_node *kernfs_new_node(struct kernfs_root *root, struct kernfs_node *parent,
					   const char *name, umode_t mode, kuid_t uid, kgid_t gid,
					   unsigned short flags)
{
	struct kernfs_node *kn = (struct kernfs_node *)kzalloc(sizeof(*kn), GFP_KERNEL);

	if (!kn)
		return nullptr;
	kn->name = kstrdup_const(name, GFP_KERNEL);
	if (!kn->name) {
		kfree(kn);
		return nullptr;
	}
	atomic_set(&kn->count, 1);
	INIT_LIST_HEAD(&kn->sibling);
	INIT_LIST_HEAD(&kn->children);
	kn->root = root;
	kn->mode = mode;
	kn->flags = flags;
	kn->uid = uid;
	kn->gid = gid;
	if (parent) {
		kernfs_get(parent);
		kn->parent = parent;
	}
	return kn;
}

void kernfs_get(struct kernfs_node *kn)
{
	if (kn) {
		WARN_ON(!atomic_read(&kn->count));
		atomic_inc(&kn->count);
	}
}

void kernfs_put(struct kernfs_node *kn)
{
	/* Frees up the chain of parents whose last reference this was. */
	while (kn && atomic_dec_and_test(&kn->count)) {
		struct kernfs_node *parent = kn->parent;

		if (kernfs_type(kn) == KERNFS_LINK)
			kernfs_put(kn->target_kn);
		kfree_const(kn->name);
		kfree(kn);
		kn = parent;
	}
}

struct kernfs_root *kernfs_create_root(void *syscall_ops, unsigned int flags, void *priv)
{
	struct kernfs_root *root = (struct kernfs_root *)kzalloc(sizeof(*root), GFP_KERNEL);

	if (!root)
		return (struct kernfs_root *)ERR_PTR(-ENOMEM);
	root->flags = flags;
	root->kn = kernfs_new_node(root, nullptr, "", S_IFDIR | 0755, GLOBAL_ROOT_UID, GLOBAL_ROOT_GID,
				   KERNFS_DIR | (unsigned)KERNFS_ACTIVATED);
	if (!root->kn) {
		kfree(root);
		return (struct kernfs_root *)ERR_PTR(-ENOMEM);
	}
	root->kn->priv = priv;
	return root;
}

void kernfs_destroy_root(struct kernfs_root *root)
{
	kernfs_remove(root->kn);
	kernfs_put(root->kn);
	kfree(root);
}

struct kernfs_node *kernfs_root_to_node(struct kernfs_root *root)
{
	return root->kn;
}

static struct kernfs_node *kernfs_find_ns(struct kernfs_node *parent, const char *name, const void *ns)
	__requires(kernfs_mutex)
{
	struct kernfs_node *kn;
	bool has_ns = kernfs_ns_enabled(parent);

	list_for_each_entry (kn, &parent->children, sibling) {
		if (has_ns && kn->ns != ns)
			continue;
		if (!strcmp(kn->name, name))
			return kn;
	}
	return nullptr;
}

/* Links a new node below its parent; -EEXIST for a name already there, -ENOENT below a removed parent. */
static int kernfs_add_one(struct kernfs_node *kn, const void *ns)
{
	struct kernfs_node *parent = kn->parent;
	mutex_guard g(&kernfs_mutex);

	if (kernfs_type(parent) != KERNFS_DIR || (parent->flags & KERNFS_REMOVED))
		return -ENOENT;
	if (parent->flags & KERNFS_EMPTY_DIR)
		return -EPERM;
	WARN(!!ns != kernfs_ns_enabled(parent), "kernfs: ns %s in '%s' for '%s'\n",
	     kernfs_ns_enabled(parent) ? "required" : "invalid", parent->name, kn->name);
	kn->ns = ns;
	if (kernfs_find_ns(parent, kn->name, ns))
		return -EEXIST;
	/* Sorted by name, so listings come out in a stable order. */
	struct list_head *pos = &parent->children;
	struct kernfs_node *c;
	list_for_each_entry (c, &parent->children, sibling) {
		if (strcmp(kn->name, c->name) < 0) {
			pos = &c->sibling;
			break;
		}
	}
	list_add_tail(&kn->sibling, pos);
	kn->flags |= KERNFS_ACTIVATED;
	return 0;
}

static struct kernfs_node *kernfs_add_or_drop(struct kernfs_node *kn, const void *ns)
{
	int err = kernfs_add_one(kn, ns);

	if (err) {
		kernfs_put(kn);
		return (struct kernfs_node *)ERR_PTR(err);
	}
	return kn;
}

struct kernfs_node *kernfs_create_dir_ns(struct kernfs_node *parent, const char *name, umode_t mode,
					 kuid_t uid, kgid_t gid, void *priv, const void *ns)
{
	struct kernfs_node *kn =
		kernfs_new_node(parent->root, parent, name, S_IFDIR | mode, uid, gid, KERNFS_DIR);

	if (!kn)
		return (struct kernfs_node *)ERR_PTR(-ENOMEM);
	kn->priv = priv;
	return kernfs_add_or_drop(kn, ns);
}

struct kernfs_node *kernfs_create_empty_dir(struct kernfs_node *parent, const char *name)
{
	struct kernfs_node *kn = kernfs_new_node(parent->root, parent, name, S_IFDIR | 0555,
						 GLOBAL_ROOT_UID, GLOBAL_ROOT_GID,
						 KERNFS_DIR | (unsigned)KERNFS_EMPTY_DIR);

	if (!kn)
		return (struct kernfs_node *)ERR_PTR(-ENOMEM);
	return kernfs_add_or_drop(kn, nullptr);
}

struct kernfs_node *__kernfs_create_file(struct kernfs_node *parent, const char *name, umode_t mode,
					 kuid_t uid, kgid_t gid, loff_t size,
					 const struct kernfs_ops *ops, void *priv, const void *ns,
					 void *key)
{
	struct kernfs_node *kn = kernfs_new_node(parent->root, parent, name,
						 (mode & S_IALLUGO) | S_IFREG, uid, gid, KERNFS_FILE);

	if (!kn)
		return (struct kernfs_node *)ERR_PTR(-ENOMEM);
	kn->ops = ops;
	kn->size = size;
	kn->priv = priv;
	if (ops->seq_show)
		kn->flags |= KERNFS_HAS_SEQ_SHOW;
	if (ops->mmap)
		kn->flags |= KERNFS_HAS_MMAP;
	if (ops->release)
		kn->flags |= KERNFS_HAS_RELEASE;
	return kernfs_add_or_drop(kn, ns);
}

struct kernfs_node *kernfs_create_link(struct kernfs_node *parent, const char *name,
				       struct kernfs_node *target)
{
	struct kernfs_node *kn = kernfs_new_node(parent->root, parent, name, S_IFLNK | 0777,
						 GLOBAL_ROOT_UID, GLOBAL_ROOT_GID, KERNFS_LINK);

	if (!kn)
		return (struct kernfs_node *)ERR_PTR(-ENOMEM);
	kn->target_kn = target;
	kernfs_get(target);
	return kernfs_add_or_drop(kn, kernfs_ns_enabled(parent) ? target->ns : nullptr);
}

struct kernfs_node *kernfs_find_and_get_ns(struct kernfs_node *parent, const char *name, const void *ns)
{
	mutex_guard g(&kernfs_mutex);
	struct kernfs_node *kn = kernfs_find_ns(parent, name, ns);

	kernfs_get(kn);
	return kn;
}

/* Unlinks the subtree, children first; each node drops the reference its parent's list held. */
static void __kernfs_remove(struct kernfs_node *kn) __requires(kernfs_mutex)
{
	while (!list_empty(&kn->children))
		__kernfs_remove(list_first_entry(&kn->children, struct kernfs_node, sibling));
	kn->flags |= KERNFS_REMOVED;
	if (!list_empty(&kn->sibling)) {
		list_del_init(&kn->sibling);
		kernfs_put(kn);
	}
}

void kernfs_remove(struct kernfs_node *kn)
{
	if (!kn)
		return;
	mutex_guard g(&kernfs_mutex);
	/* A node that was never linked is only marked: its creator still holds it. */
	if (list_empty(&kn->sibling) && kn->parent) {
		kn->flags |= KERNFS_REMOVED;
		return;
	}
	kernfs_get(kn);
	if (!kn->parent) {
		while (!list_empty(&kn->children))
			__kernfs_remove(list_first_entry(&kn->children, struct kernfs_node, sibling));
		kn->flags |= KERNFS_REMOVED;
	} else {
		__kernfs_remove(kn);
	}
	kernfs_put(kn);
}

int kernfs_remove_by_name_ns(struct kernfs_node *parent, const char *name, const void *ns)
{
	if (!parent) {
		WARN(1, "kernfs: can not remove '%s', no directory\n", name);
		return -ENOENT;
	}
	mutex_guard g(&kernfs_mutex);
	struct kernfs_node *kn = kernfs_find_ns(parent, name, ns);

	if (!kn)
		return -ENOENT;
	__kernfs_remove(kn);
	return 0;
}

bool kernfs_remove_self(struct kernfs_node *kn)
{
	mutex_guard g(&kernfs_mutex);

	if (kn->flags & KERNFS_REMOVED)
		return false;
	__kernfs_remove(kn);
	return true;
}

int kernfs_rename_ns(struct kernfs_node *kn, struct kernfs_node *new_parent, const char *new_name,
		     const void *new_ns)
{
	if (!kn->parent)
		return -EINVAL;
	mutex_guard g(&kernfs_mutex);

	if ((kn->flags & KERNFS_REMOVED) || (new_parent->flags & KERNFS_REMOVED))
		return -ENOENT;
	if (kn->parent == new_parent && kn->ns == new_ns && !strcmp(kn->name, new_name))
		return 0;
	struct kernfs_node *other = kernfs_find_ns(new_parent, new_name, new_ns);
	if (other && other != kn)
		return -EEXIST;
	/* A directory cannot move below itself. */
	for (struct kernfs_node *p = new_parent; p; p = p->parent)
		if (p == kn)
			return -EINVAL;
	if (strcmp(kn->name, new_name)) {
		const char *name = kstrdup_const(new_name, GFP_KERNEL);
		if (!name)
			return -ENOMEM;
		kfree_const(kn->name);
		kn->name = name;
	}
	list_del_init(&kn->sibling);
	kn->ns = new_ns;
	if (kn->parent != new_parent) {
		kernfs_get(new_parent);
		struct kernfs_node *old = kn->parent;
		kn->parent = new_parent;
		kernfs_put(old);
	}
	struct list_head *pos = &new_parent->children;
	struct kernfs_node *c;
	list_for_each_entry (c, &new_parent->children, sibling) {
		if (strcmp(kn->name, c->name) < 0) {
			pos = &c->sibling;
			break;
		}
	}
	list_add_tail(&kn->sibling, pos);
	return 0;
}

void kernfs_enable_ns(struct kernfs_node *kn)
{
	WARN_ON_ONCE(kernfs_type(kn) != KERNFS_DIR);
	WARN_ON_ONCE(!list_empty(&kn->children));
	kn->flags |= KERNFS_NS;
}

bool kernfs_ns_enabled(struct kernfs_node *kn)
{
	return kn->flags & KERNFS_NS;
}

bool kernfs_has_subdirs(struct kernfs_node *kn)
{
	mutex_guard g(&kernfs_mutex);
	struct kernfs_node *c;

	list_for_each_entry (c, &kn->children, sibling)
		if (kernfs_type(c) == KERNFS_DIR)
			return true;
	return false;
}

int kernfs_name(struct kernfs_node *kn, char *buf, size_t buflen)
{
	if (!kn)
		return (int)strscpy(buf, "(null)", buflen);
	return (int)strscpy(buf, kn->parent ? kn->name : "/", buflen);
}

int kernfs_path_from_node(struct kernfs_node *to, struct kernfs_node *from, char *buf, size_t buflen)
{
	size_t len = 0;

	if (!buflen)
		return -E2BIG;
	if (!to || !to->parent || to == from)
		return (int)strscpy(buf, "/", buflen);
	/* Measure, then fill from the end. */
	for (struct kernfs_node *kn = to; kn->parent && kn != from; kn = kn->parent)
		len += strlen(kn->name) + 1;
	if (len + 1 > buflen) {
		buf[0] = 0;
		return -E2BIG;
	}
	buf[len] = 0;
	size_t end = len;
	for (struct kernfs_node *kn = to; kn->parent && kn != from; kn = kn->parent) {
		size_t n = strlen(kn->name);
		end -= n;
		memcpy(buf + end, kn->name, n);
		buf[--end] = '/';
	}
	return (int)len;
}

int kernfs_setattr_mode(struct kernfs_node *kn, umode_t mode)
{
	mutex_guard g(&kernfs_mutex);

	kn->mode = mode;
	return 0;
}

/* Nobody polls yet: the file layer wakes pollers here once it has them. */
void kernfs_notify(struct kernfs_node *kn)
{
}

/* Show and store run only from the file layer, which has no active references yet. */
void kernfs_break_active_protection(struct kernfs_node *kn)
{
}

void kernfs_unbreak_active_protection(struct kernfs_node *kn)
{
}
