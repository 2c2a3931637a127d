/*
 * Mounts as other subsystems see them: the mounted tree's root and super
 * block and the per-mount flags. The full record and the namespaces are
 * the file-system core's own (fs/mount.h).
 */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>

struct super_block;
struct dentry;
struct file_system_type;
struct path;
struct fs_context;
struct mnt_namespace;
struct user_namespace;
struct fs_struct;

#define MNT_NOSUID        0x1
#define MNT_NODEV         0x2
#define MNT_NOEXEC        0x4
#define MNT_NOATIME       0x8
#define MNT_NODIRATIME    0x10
#define MNT_RELATIME      0x20
#define MNT_READONLY      0x40
#define MNT_SHRINKABLE    0x100
#define MNT_WRITE_HOLD    0x200
#define MNT_SHARED        0x1000
#define MNT_UNBINDABLE    0x2000
#define MNT_INTERNAL      0x4000
#define MNT_LOCK_ATIME    0x40000
#define MNT_LOCK_NOEXEC   0x80000
#define MNT_LOCK_NOSUID   0x100000
#define MNT_LOCK_NODEV    0x200000
#define MNT_LOCK_READONLY 0x400000
#define MNT_LOCKED        0x800000
#define MNT_DOOMED        0x1000000
#define MNT_SYNC_UMOUNT   0x2000000
#define MNT_MARKED        0x4000000
#define MNT_UMOUNT        0x8000000

#define MNT_ATIME_MASK         (MNT_NOATIME | MNT_NODIRATIME | MNT_RELATIME)
#define MNT_USER_SETTABLE_MASK 0x7F
#define MNT_INTERNAL_FLAGS \
	(MNT_SHARED | MNT_WRITE_HOLD | MNT_INTERNAL | MNT_DOOMED | MNT_SYNC_UMOUNT | MNT_MARKED)

struct vfsmount {
	struct dentry *mnt_root;
	struct super_block *mnt_sb;
	int mnt_flags;
};

__BEGIN_DECLS
struct vfsmount *mntget(struct vfsmount *mnt);
void mntput(struct vfsmount *mnt);
struct vfsmount *vfs_create_mount(struct fs_context *fc);
struct vfsmount *fc_mount(struct fs_context *fc);
struct vfsmount *vfs_kern_mount(struct file_system_type *type, int flags, const char *name, void *data);
struct vfsmount *kern_mount(struct file_system_type *type);
void kern_unmount(struct vfsmount *mnt);
struct vfsmount *vfs_submount(const struct dentry *mountpoint, struct file_system_type *type,
			      const char *name, void *data);
struct vfsmount *lookup_mnt(const struct path *path);
struct path;
/* Attach an automounted @m on @path; consumes the reference on failure. -EBUSY: someone else mounted. */
int finish_automount(struct vfsmount *m, struct path *path);
bool path_is_mountpoint(const struct path *path);
int mnt_want_write(struct vfsmount *mnt);
void mnt_drop_write(struct vfsmount *mnt);
int __mnt_want_write(struct vfsmount *mnt);
void __mnt_drop_write(struct vfsmount *mnt);
int mnt_clone_write(struct vfsmount *mnt);
bool __mnt_is_readonly(struct vfsmount *mnt);
int sb_prepare_remount_readonly(struct super_block *sb);
bool path_is_under(const struct path *path1, const struct path *path2);
bool our_mnt(struct vfsmount *mnt);
bool current_chrooted(void);
struct mnt_namespace *copy_mnt_ns(unsigned long flags, struct mnt_namespace *ns, struct user_namespace *user_ns,
				  struct fs_struct *new_fs);
void put_mnt_ns(struct mnt_namespace *ns);
struct vfsmount *clone_private_mount(const struct path *path);
bool may_umount_tree(struct vfsmount *mnt);
bool may_umount(struct vfsmount *mnt);
void mnt_init(void);
extern int sysctl_mount_max;
__END_DECLS
