/*
 * File notification before any group can watch: no inode, mount or super
 * block carries a mark, so an event reaches no one and vetoes nothing.
 */
#include <vemro/fsnotify.h>

int fsnotify(struct inode *, u32, const void *, int, const struct qstr *, u32)
{
	return 0;
}

int __fsnotify_parent(const struct path *, struct dentry *, u32)
{
	return 0;
}
