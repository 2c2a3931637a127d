/*
 * The root file system until the RAM and shared-memory file systems
 * exist: a directory-only tree in memory, which is all the initial
 * mount tree needs.
 */
#include <vemro/fs.h>
#include <vemro/fs_context.h>
#include <vemro/dcache.h>
#include <vemro/init.h>
#include <vemro/errno.h>
#include "../fs/internal.h"

#define ROOTFS_MAGIC 0x858458f6

static int rootfs_fill_super(struct super_block *sb, struct fs_context *fc)
{
	struct inode *inode;

	sb->s_maxbytes = MAX_LFS_FILESIZE;
	sb->s_blocksize = 4096;
	sb->s_blocksize_bits = 12;
	sb->s_magic = ROOTFS_MAGIC;
	sb->s_op = &simple_super_operations;
	sb->s_time_gran = 1;
	inode = new_inode(sb);
	if (!inode)
		return -ENOMEM;
	inode->i_ino = get_next_ino();
	inode->i_mode = S_IFDIR | 0755;
	inode->i_op = &simple_dir_inode_operations;
	inode->i_fop = &simple_dir_operations;
	inc_nlink(inode);
	sb->s_root = d_make_root(inode);
	return sb->s_root ? 0 : -ENOMEM;
}

static int rootfs_get_tree(struct fs_context *fc)
{
	return get_tree_nodev(fc, rootfs_fill_super);
}

static const struct fs_context_operations rootfs_context_ops = {
	.free = nullptr,
	.dup = nullptr,
	.parse_param = nullptr,
	.parse_monolithic = nullptr,
	.get_tree = rootfs_get_tree,
	.reconfigure = nullptr,
};

static int rootfs_init_fs_context(struct fs_context *fc)
{
	fc->ops = &rootfs_context_ops;
	return 0;
}

struct file_system_type rootfs_fs_type = {
	.name = "rootfs",
	.fs_flags = 0,
	.init_fs_context = rootfs_init_fs_context,
	.parameters = nullptr,
	.mount = nullptr,
	.kill_sb = kill_litter_super,
};

__stub int __init init_rootfs(void)
{
	return register_filesystem(&rootfs_fs_type);
}
