/* The RAM file system, and the pieces other memory-only file systems build on. */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>

struct inode;
struct super_block;
struct fs_context;
struct file_system_type;

#define RAMFS_MAGIC 0x858458f6

extern struct file_system_type ramfs_fs_type;
extern const struct file_operations ramfs_file_operations;
extern const struct inode_operations ramfs_file_inode_operations;

__BEGIN_DECLS
/* A new inode of the given type under @dir (may be null), or null. */
struct inode *ramfs_get_inode(struct super_block *sb, const struct inode *dir, umode_t mode, dev_t dev);
int ramfs_fill_super(struct super_block *sb, struct fs_context *fc);
int ramfs_init_fs_context(struct fs_context *fc);
__END_DECLS
