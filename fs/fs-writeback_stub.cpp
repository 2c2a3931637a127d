/*
 * Dirty inodes, until write-back is built. The file systems in the image
 * keep everything in memory and never write back, so marking an inode
 * dirty only tells its file system.
 */
#include <vemro/fs.h>

__stub void __mark_inode_dirty(struct inode *inode, int flags)
{
	const struct super_operations *op = inode->i_sb->s_op;

	if ((flags & (I_DIRTY_INODE | I_DIRTY_TIME)) && op->dirty_inode)
		op->dirty_inode(inode, flags);
}
