/*
 * The initial root file system (rootfs): the RAM-based file system the
 * initial archives are unpacked into.
 */
#include <vemro/fs.h>
#include <vemro/fs_context.h>
#include <vemro/ramfs.h>
#include <vemro/init.h>
#include <vemro/errno.h>
#include "../fs/internal.h"

/*
 * A ramfs. Without "root=" the root is to be a tmpfs, which needs the
 * shared-memory file system: until that exists, always a ramfs.
 */
static int rootfs_init_fs_context(struct fs_context *fc)
{
	return ramfs_init_fs_context(fc);
}

struct file_system_type rootfs_fs_type = {
	.name = "rootfs",
	.fs_flags = 0,
	.init_fs_context = rootfs_init_fs_context,
	.parameters = nullptr,
	.mount = nullptr,
	.kill_sb = kill_litter_super,
};

int __init init_rootfs(void)
{
	return register_filesystem(&rootfs_fs_type);
}
