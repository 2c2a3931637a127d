/* A task's root, working directory and file-creation mask. */
#include <vemro/fs.h>
#include <vemro/fs_struct.h>
#include <vemro/dcache.h>
#include <vemro/mount.h>
#include <vemro/slab.h>
#include <vemro/sched.h>
#include <vemro/sched/task.h>
#include <vemro/sched/signal.h>
#include <vemro/init.h>
#include <vemro/errno.h>
#include "internal.h"

struct fs_struct init_fs = {
	.users = 1,
	.lock = __SPIN_LOCK_UNLOCKED(init_fs.lock),
	.seq = 0,
	.umask = 0022,
	.in_exec = 0,
	.root = {},
	.pwd = {},
};

static struct kmem_cache *fs_cachep __read_mostly;

/* Readers of root and pwd retry while seq is odd. */
static void write_seq_begin(struct fs_struct *fs) __requires(fs->lock)
{
	WRITE_ONCE(fs->seq, fs->seq + 1);
	smp_wmb();
}

static void write_seq_end(struct fs_struct *fs) __requires(fs->lock)
{
	smp_wmb();
	WRITE_ONCE(fs->seq, fs->seq + 1);
}

/* Replace the root; the old one's references are dropped. */
void set_fs_root(struct fs_struct *fs, const struct path *path)
{
	struct path old_root;

	path_get(path);
	spin_lock(&fs->lock);
	write_seq_begin(fs);
	old_root = fs->root;
	fs->root = *path;
	write_seq_end(fs);
	spin_unlock(&fs->lock);
	if (old_root.dentry)
		path_put(&old_root);
}

void set_fs_pwd(struct fs_struct *fs, const struct path *path)
{
	struct path old_pwd;

	path_get(path);
	spin_lock(&fs->lock);
	write_seq_begin(fs);
	old_pwd = fs->pwd;
	fs->pwd = *path;
	write_seq_end(fs);
	spin_unlock(&fs->lock);
	if (old_pwd.dentry)
		path_put(&old_pwd);
}

void get_fs_root(struct fs_struct *fs, struct path *root)
{
	spin_lock(&fs->lock);
	*root = fs->root;
	path_get(root);
	spin_unlock(&fs->lock);
}

void get_fs_pwd(struct fs_struct *fs, struct path *pwd)
{
	spin_lock(&fs->lock);
	*pwd = fs->pwd;
	path_get(pwd);
	spin_unlock(&fs->lock);
}

static inline int replace_path(struct path *p, const struct path *old, const struct path *newp)
{
	if (likely(p->dentry != old->dentry || p->mnt != old->mnt))
		return 0;
	*p = *newp;
	return 1;
}

/* Every task rooted or standing at @old_root moves to @new_root. */
void chroot_fs_refs(const struct path *old_root, const struct path *new_root)
{
	struct task_struct *g, *p;
	struct fs_struct *fs;
	int count = 0;

	read_lock(&tasklist_lock);
	for_each_process_thread(g, p) {
		spin_lock(&p->alloc_lock);
		fs = p->fs;
		if (fs) {
			int hits = 0;

			spin_lock(&fs->lock);
			write_seq_begin(fs);
			hits += replace_path(&fs->root, old_root, new_root);
			hits += replace_path(&fs->pwd, old_root, new_root);
			write_seq_end(fs);
			while (hits--) {
				count++;
				path_get(new_root);
			}
			spin_unlock(&fs->lock);
		}
		spin_unlock(&p->alloc_lock);
	}
	read_unlock(&tasklist_lock);
	while (count--)
		path_put(old_root);
}

void free_fs_struct(struct fs_struct *fs)
{
	if (fs->root.dentry)
		path_put(&fs->root);
	if (fs->pwd.dentry)
		path_put(&fs->pwd);
	if (fs != &init_fs)
		kmem_cache_free(fs_cachep, fs);
}

void exit_fs(struct task_struct *tsk)
{
	struct fs_struct *fs = tsk->fs;

	if (fs) {
		int kill;

		spin_lock(&tsk->alloc_lock);
		spin_lock(&fs->lock);
		tsk->fs = nullptr;
		kill = !--fs->users;
		spin_unlock(&fs->lock);
		spin_unlock(&tsk->alloc_lock);
		if (kill)
			free_fs_struct(fs);
	}
}

struct fs_struct *copy_fs_struct(struct fs_struct *old)
{
	struct fs_struct *fs = (struct fs_struct *)kmem_cache_alloc(fs_cachep, GFP_KERNEL);

	if (fs) {
		spin_lock_init(&fs->lock);
		spin_lock(&fs->lock);
		fs->users = 1;
		spin_unlock(&fs->lock);
		fs->in_exec = 0;
		fs->seq = 0;
		fs->umask = old->umask;

		spin_lock(&old->lock);
		fs->root = old->root;
		if (fs->root.dentry)
			path_get(&fs->root);
		fs->pwd = old->pwd;
		if (fs->pwd.dentry)
			path_get(&fs->pwd);
		spin_unlock(&old->lock);
	}
	return fs;
}

/* Give the caller a private copy of its fs_struct. */
int unshare_fs_struct(void)
{
	struct fs_struct *fs = current->fs;
	struct fs_struct *new_fs = copy_fs_struct(fs);
	int kill;

	if (!new_fs)
		return -ENOMEM;

	spin_lock(&current->alloc_lock);
	spin_lock(&fs->lock);
	kill = !--fs->users;
	current->fs = new_fs;
	spin_unlock(&fs->lock);
	spin_unlock(&current->alloc_lock);

	if (kill)
		free_fs_struct(fs);
	return 0;
}

int current_umask(void)
{
	return current->fs->umask;
}

void __init fs_struct_cache_init(void)
{
	fs_cachep = kmem_cache_create("fs_cache", sizeof(struct fs_struct), 0,
				      SLABF_HWCACHE_ALIGN | SLABF_PANIC | SLABF_ACCOUNT, nullptr);
}
