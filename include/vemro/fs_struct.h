/* A task's root, working directory and file-creation mask. */
#pragma once

#include <vemro/path.h>
#include <vemro/spinlock.h>

struct task_struct;

struct fs_struct {
	int users __guarded_by(lock);
	spinlock_t lock;
	unsigned int seq; /* odd while root or pwd change */
	int umask;
	int in_exec;
	struct path root, pwd;
};

extern struct fs_struct init_fs;

__BEGIN_DECLS
void set_fs_root(struct fs_struct *fs, const struct path *path);
void set_fs_pwd(struct fs_struct *fs, const struct path *path);
void chroot_fs_refs(const struct path *old_root, const struct path *new_root);
struct fs_struct *copy_fs_struct(struct fs_struct *old);
void free_fs_struct(struct fs_struct *fs);
void exit_fs(struct task_struct *task);
int unshare_fs_struct(void);
int current_umask(void);
void get_fs_root(struct fs_struct *fs, struct path *root);
void get_fs_pwd(struct fs_struct *fs, struct path *pwd);
__END_DECLS
