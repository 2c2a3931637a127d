/* Interfaces between the pieces of the file-system core only. */
#pragma once

#include <vemro/fs.h>
#include <vemro/dcache.h>

struct fs_context;

__BEGIN_DECLS
/* Inode and entry caches. */
void inode_add_lru(struct inode *inode);
void dcache_init_early(void);
void dcache_init(void);
/* Super blocks. */
int legacy_init_fs_context(struct fs_context *fc);
/* Open files. */
struct file *alloc_file(const struct path *path, int flags, const struct file_operations *fop);
/* Mount-point marking of the entry cache. */
void d_clear_mounted(struct dentry *dentry);
/* Sequential files for the mount core: renders without a reader's root. */
void sb_umount_unlock_for_caller(struct super_block *sb);
int prepend_path_raw(const struct path *path, const struct path *root, char **buffer, int *buflen);
__END_DECLS

/* The root file system's type; a stand-in until the memory file systems come. */
extern struct file_system_type rootfs_fs_type;
__BEGIN_DECLS
int init_rootfs(void);
__END_DECLS

__BEGIN_DECLS
void files_cache_init(void);
void fs_struct_cache_init(void);
__END_DECLS
