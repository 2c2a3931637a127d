/* A place in the tree of mounts: a mount and a directory entry in it. */
#pragma once

#include <vemro/compiler.h>

struct dentry;
struct vfsmount;

struct path {
	struct vfsmount *mnt;
	struct dentry *dentry;
};

__BEGIN_DECLS
/* Take or drop a reference on both halves. */
void path_get(const struct path *path);
void path_put(const struct path *path);
__END_DECLS

static inline bool path_equal(const struct path *a, const struct path *b)
{
	return a->dentry == b->dentry && a->mnt == b->mnt;
}
