/*
 * Cost of the descriptor paths: borrowing a file by number and giving it
 * back (a table of two users, so a reference is taken), and opening a
 * file on a cached dentry into a descriptor and closing it again.
 */
#include <vemro/kbench.h>
#include <vemro/fs.h>
#include <vemro/file.h>
#include <vemro/fdtable.h>
#include <vemro/fs_struct.h>
#include <vemro/sched.h>
#include <vemro/err.h>
#include <uapi/vemro/fcntl.h>
#include "../../fs/internal.h"

namespace {

struct file *open_root()
{
	struct path root;

	get_fs_root(&init_fs, &root);
	struct file *f = alloc_file(&root, O_RDONLY, &simple_dir_operations);

	if (IS_ERR(f)) {
		path_put(&root);
		return nullptr;
	}
	return f;
}

} // namespace

KBENCH(vfs_fd)
{
	const u64 ops = 20000;
	struct files_struct *files = files_struct_alloc();
	struct files_struct *saved = current->files;

	if (!files)
		return;
	current->files = files;
	/* A second user: lookups take and drop a reference. */
	atomic_inc(&files->count);

	struct file *f = open_root();
	int fd = f ? get_unused_fd_flags(0) : -1;

	if (fd >= 0) {
		fd_install((unsigned int)fd, f);
		u64 t0 = kbench_clock();
		for (u64 i = 0; i < ops; i++)
			fput(fget((unsigned int)fd));
		kbench_report("fget+fput", kbench_clock() - t0, ops);
		__close_fd(files, (unsigned int)fd);

		t0 = kbench_clock();
		for (u64 i = 0; i < ops; i++) {
			struct file *g = open_root();
			int nfd = get_unused_fd_flags(0);

			fd_install((unsigned int)nfd, g);
			__close_fd(files, (unsigned int)nfd);
		}
		kbench_report("open+close (cached dentry)", kbench_clock() - t0, ops);
	}
	current->files = saved;
	atomic_dec(&files->count);
	put_files_struct(files);
}
