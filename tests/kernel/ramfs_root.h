/*
 * A fresh RAM file system as the calling task's root and working
 * directory for the life of the object, with the user-copy limit widened
 * so that the system-call workers take kernel strings.
 */
#pragma once

#include <vemro/fs.h>
#include <vemro/fs_struct.h>
#include <vemro/mount.h>
#include <vemro/ramfs.h>
#include <vemro/sched.h>
#include <vemro/uaccess.h>
#include <vemro/err.h>

struct ramfs_root {
	struct vfsmount *mnt;
	struct fs_struct *fs, *saved;
	mm_segment_t oldfs;

	explicit ramfs_root(const char *options = nullptr)
		: mnt(vfs_kern_mount(&ramfs_fs_type, SBF_KERNMOUNT, "ramfs", (void *)options)), fs(nullptr),
		  saved(current->fs), oldfs(get_fs())
	{
		if (IS_ERR(mnt))
			return;
		fs = copy_fs_struct(current->fs);
		if (!fs)
			return;
		struct path p = {mnt, mnt->mnt_root};
		set_fs_root(fs, &p);
		set_fs_pwd(fs, &p);
		current->fs = fs;
		set_fs(KERNEL_DS);
	}
	~ramfs_root()
	{
		set_fs(oldfs);
		current->fs = saved;
		if (fs)
			free_fs_struct(fs);
		if (!IS_ERR(mnt))
			kern_unmount(mnt);
	}
	bool ok() const { return !IS_ERR(mnt) && fs; }
	struct super_block *sb() const { return mnt->mnt_sb; }
};
