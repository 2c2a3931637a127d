/*
 * The kernel-object file system's tree: directories, attribute files and
 * links kept in memory, each node named below its parent and optionally
 * tagged with a namespace. Changes are serialised by kernfs_mutex; every
 * function here may sleep unless said otherwise.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/atomic.h>
#include <vemro/list.h>
#include <vemro/mutex.h>
#include <vemro/uidgid.h>
#include <vemro/fs.h>

struct seq_file;
struct kernfs_open_file;

enum kernfs_node_type {
	KERNFS_DIR = 0x0001,
	KERNFS_FILE = 0x0002,
	KERNFS_LINK = 0x0004,
};
#define KERNFS_TYPE_MASK 0x000f

enum kernfs_node_flag {
	KERNFS_ACTIVATED = 0x0010,
	KERNFS_NS = 0x0020,
	KERNFS_HAS_SEQ_SHOW = 0x0040,
	KERNFS_HAS_MMAP = 0x0080,
	KERNFS_LOCKDEP = 0x0100,
	KERNFS_SUICIDAL = 0x0400,
	KERNFS_SUICIDED = 0x0800,
	KERNFS_EMPTY_DIR = 0x1000,
	KERNFS_HAS_RELEASE = 0x2000,
	KERNFS_REMOVED = 0x4000,
};

enum kernfs_root_flag {
	KERNFS_ROOT_CREATE_DEACTIVATED = 0x0001,
	KERNFS_ROOT_EXTRA_OPEN_PERM_CHECK = 0x0002,
	KERNFS_ROOT_SUPPORT_EXPORTOP = 0x0004,
};

struct kernfs_ops {
	int (*open)(struct kernfs_open_file *of);
	void (*release)(struct kernfs_open_file *of);
	int (*seq_show)(struct seq_file *sf, void *v);
	ssize_t (*read)(struct kernfs_open_file *of, char *buf, size_t bytes, loff_t off);
	size_t atomic_write_len;
	bool prealloc;
	ssize_t (*write)(struct kernfs_open_file *of, char *buf, size_t bytes, loff_t off);
	int (*mmap)(struct kernfs_open_file *of, void *vma);
};

struct kernfs_root;

struct kernfs_node {
	atomic_t count;
	struct kernfs_node *parent;
	const char *name;
	struct list_head sibling; /* in the parent's children, guarded by kernfs_mutex */
	struct list_head children;
	const void *ns;
	void *priv;
	struct kernfs_root *root;
	struct kernfs_node *target_kn; /* links */
	const struct kernfs_ops *ops;  /* files */
	loff_t size;                   /* files */
	unsigned short flags;
	umode_t mode;
	kuid_t uid;
	kgid_t gid;
};

struct kernfs_root {
	struct kernfs_node *kn;
	unsigned int flags;
};

/* One open file of a node: what read and write handlers see. */
struct kernfs_open_file {
	struct kernfs_node *kn;
	/* Held while a handler runs, so one open file serves one read or write at a time. */
	struct mutex mutex;
	struct seq_file *seq_file __guarded_by(mutex);
	char *prealloc_buf;
	size_t atomic_write_len;
	void *priv;
};

extern struct mutex kernfs_mutex;

static inline enum kernfs_node_type kernfs_type(const struct kernfs_node *kn)
{
	return (enum kernfs_node_type)(kn->flags & KERNFS_TYPE_MASK);
}

__BEGIN_DECLS
struct kernfs_root *kernfs_create_root(void *syscall_ops, unsigned int flags, void *priv);
void kernfs_destroy_root(struct kernfs_root *root);
struct kernfs_node *kernfs_root_to_node(struct kernfs_root *root);

void kernfs_get(struct kernfs_node *kn);
void kernfs_put(struct kernfs_node *kn);

struct kernfs_node *kernfs_create_dir_ns(struct kernfs_node *parent, const char *name, umode_t mode,
					 kuid_t uid, kgid_t gid, void *priv, const void *ns);
struct kernfs_node *kernfs_create_empty_dir(struct kernfs_node *parent, const char *name);
struct kernfs_node *__kernfs_create_file(struct kernfs_node *parent, const char *name, umode_t mode,
					 kuid_t uid, kgid_t gid, loff_t size,
					 const struct kernfs_ops *ops, void *priv, const void *ns,
					 void *key);
struct kernfs_node *kernfs_create_link(struct kernfs_node *parent, const char *name,
				       struct kernfs_node *target);
/* The child of that name and tag, referenced, or null. */
struct kernfs_node *kernfs_find_and_get_ns(struct kernfs_node *parent, const char *name, const void *ns);
void kernfs_remove(struct kernfs_node *kn);
int kernfs_remove_by_name_ns(struct kernfs_node *parent, const char *name, const void *ns);
bool kernfs_remove_self(struct kernfs_node *kn);
int kernfs_rename_ns(struct kernfs_node *kn, struct kernfs_node *new_parent, const char *new_name,
		     const void *new_ns);
void kernfs_enable_ns(struct kernfs_node *kn);
bool kernfs_ns_enabled(struct kernfs_node *kn);
/* Whether the directory has a sub-directory. */
bool kernfs_has_subdirs(struct kernfs_node *kn);
/* Writes the node's path from the root ("/" for the root) into buf; its length or -E2BIG. */
int kernfs_path_from_node(struct kernfs_node *to, struct kernfs_node *from, char *buf, size_t buflen);
int kernfs_name(struct kernfs_node *kn, char *buf, size_t buflen);
int kernfs_setattr_mode(struct kernfs_node *kn, umode_t mode);
void kernfs_notify(struct kernfs_node *kn);
void kernfs_break_active_protection(struct kernfs_node *kn);
void kernfs_unbreak_active_protection(struct kernfs_node *kn);

/*
 * Reads and writes of an attribute file as a read or write from offset 0
 * of a freshly opened file: the file layer's entry points. Read gives the
 * bytes copied or an error; write the handler's result.
 */
/* The open file whose text a seq_show handler is producing. */
struct kernfs_open_file *kernfs_of(struct seq_file *sf);
ssize_t kernfs_file_read(struct kernfs_node *kn, char *buf, size_t count, loff_t pos);
ssize_t kernfs_file_write(struct kernfs_node *kn, const char *buf, size_t count);
__END_DECLS

static inline int kernfs_path(struct kernfs_node *kn, char *buf, size_t buflen)
{
	return kernfs_path_from_node(kn, nullptr, buf, buflen);
}

static inline struct kernfs_node *kernfs_find_and_get(struct kernfs_node *kn, const char *name)
{
	return kernfs_find_and_get_ns(kn, name, nullptr);
}

static inline int kernfs_remove_by_name(struct kernfs_node *parent, const char *name)
{
	return kernfs_remove_by_name_ns(parent, name, nullptr);
}
