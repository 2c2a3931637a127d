/*
 * Executing a program in the calling task: the request, the opening of
 * the file, the copy of the arguments and environment into the stack of
 * a new address space, the search through the registered formats, and
 * the steps every loader calls once it has accepted a file (the point of
 * no return, the new stack and credentials, the task name).
 */
#include <vemro/binfmts.h>
#include <vemro/fs.h>
#include <vemro/fs_struct.h>
#include <vemro/fdtable.h>
#include <vemro/file.h>
#include <vemro/namei.h>
#include <vemro/mount.h>
#include <vemro/mm.h>
#include <vemro/mm_struct.h>
#include <vemro/tlb.h>
#include <vemro/sched.h>
#include <vemro/sched/signal.h>
#include <vemro/sched/task.h>
#include <vemro/signal.h>
#include <vemro/cred.h>
#include <vemro/security.h>
#include <vemro/fsnotify.h>
#include <vemro/uaccess.h>
#include <vemro/slab.h>
#include <vemro/vmalloc.h>
#include <vemro/string.h>
#include <vemro/printk.h>
#include <vemro/errno.h>
#include <vemro/err.h>
#include <vemro/init.h>
#include <vemro/kernel.h>
#include <vemro/spinlock.h>
#include <vemro/mutex.h>
#include <uapi/vemro/fcntl.h>
#include <uapi/vemro/mman.h>
#include <asm/processor.h>
#include <asm/pgtable.h>
#include <asm/tlbflush.h>
#include <asm/ptrace.h>
#include <vemro/syscalls.h>
#include <vemro/bitops.h>
#include <vemro/rcupdate.h>

int suid_dumpable;

static LIST_HEAD(formats);
static DEFINE_RWLOCK(binfmt_lock);

void __register_binfmt(struct vemro_binfmt *fmt, int insert)
{
	BUG_ON(!fmt);
	if (WARN_ON(!fmt->load_binary))
		return;
	write_lock(&binfmt_lock);
	if (insert)
		list_add(&fmt->lh, &formats);
	else
		list_add_tail(&fmt->lh, &formats);
	write_unlock(&binfmt_lock);
}

void unregister_binfmt(struct vemro_binfmt *fmt)
{
	write_lock(&binfmt_lock);
	list_del(&fmt->lh);
	write_unlock(&binfmt_lock);
}

/* Bit 0 of the task's atomic flags: set-id bits and file capabilities are not honoured. */
#define PFA_NO_NEW_PRIVS 0

static bool task_no_new_privs(struct task_struct *p)
{
	return test_bit(PFA_NO_NEW_PRIVS, &p->atomic_flags);
}

static bool close_on_exec(int fd, struct files_struct *files)
{
	struct fdtable *fdt;
	bool res;

	rcu_read_lock();
	fdt = rcu_dereference(files->fdt);
	res = fd >= 0 && (unsigned int)fd < fdt->max_fds && test_bit((unsigned int)fd, fdt->close_on_exec);
	rcu_read_unlock();
	return res;
}

static bool mnt_may_suid(struct vfsmount *mnt)
{
	return !(mnt->mnt_flags & MNT_NOSUID);
}

/* ---- opening ---- */

static struct file *do_open_execat(int fd, struct filename *name, int flags)
{
	struct open_flags open_exec_flags = {
		.open_flag = O_LARGEFILE | O_RDONLY | __FMODE_EXEC,
		.mode = 0,
		.acc_mode = MAY_EXEC,
		.intent = LOOKUP_OPEN,
		.lookup_flags = LOOKUP_FOLLOW,
	};
	struct file *file;
	int err;

	if ((flags & ~(AT_SYMLINK_NOFOLLOW | AT_EMPTY_PATH)) != 0)
		return (struct file *)ERR_PTR(-EINVAL);
	if (flags & AT_SYMLINK_NOFOLLOW)
		open_exec_flags.lookup_flags &= ~LOOKUP_FOLLOW;
	if (flags & AT_EMPTY_PATH)
		open_exec_flags.lookup_flags |= LOOKUP_EMPTY;

	file = do_filp_open(fd, name, &open_exec_flags);
	if (IS_ERR(file))
		return file;

	err = -EACCES;
	if (!S_ISREG(file_inode(file)->i_mode))
		goto exit;
	if (path_noexec(&file->f_path))
		goto exit;
	err = deny_write_access(file);
	if (err)
		goto exit;
	if (name->name[0] != '\0') {
		u32 mask = FS_OPEN | FS_OPEN_EXEC;

		if (!__fsnotify_parent(&file->f_path, nullptr, mask))
			fsnotify(file_inode(file), mask, &file->f_path, FSNOTIFY_EVENT_PATH, nullptr, 0);
	}
	return file;
exit:
	fput(file);
	return (struct file *)ERR_PTR(err);
}

struct file *open_exec(const char *name)
{
	struct filename *filename = getname_kernel(name);
	struct file *f = (struct file *)ERR_CAST(filename);

	if (!IS_ERR(filename)) {
		f = do_open_execat(AT_FDCWD, filename, 0);
		putname(filename);
	}
	return f;
}

ssize_t read_code(struct file *file, unsigned long addr, loff_t pos, size_t len)
{
	char *kbuf = (char *)kmalloc(PAGE_SIZE, GFP_KERNEL);
	ssize_t done = 0;

	if (!kbuf)
		return -ENOMEM;
	while ((size_t)done < len) {
		size_t chunk = min_t(size_t, len - (size_t)done, PAGE_SIZE);
		ssize_t got = kernel_read(file, kbuf, chunk, &pos);

		if (got < 0) {
			done = done ? done : got;
			break;
		}
		if (got == 0)
			break;
		if (copy_to_user((void __user *)(addr + (unsigned long)done), kbuf, (size_t)got)) {
			done = -EFAULT;
			break;
		}
		done += got;
	}
	kfree(kbuf);
	return done;
}

/* ---- the argument stack of the new address space ---- */

static void acct_arg_size(struct vemro_binprm *bprm, unsigned long pages)
{
	struct mm_struct *mm = current->mm;
	long diff = (long)(pages - bprm->vma_pages);

	if (!mm || !diff)
		return;
	bprm->vma_pages = pages;
	__atomic_add_fetch(&mm->stack_vm, diff, __ATOMIC_RELAXED);
}

static struct page *get_arg_page(struct vemro_binprm *bprm, unsigned long pos, int write)
{
	struct page *page;
	unsigned int gup_flags = FOLL_FORCE;
	long ret;

	if (write)
		gup_flags |= FOLL_WRITE;
	down_read(&bprm->mm->mmap_sem);
	ret = get_user_pages_remote(current, bprm->mm, pos, 1, gup_flags, &page, nullptr, nullptr);
	up_read(&bprm->mm->mmap_sem);
	if (ret <= 0)
		return nullptr;
	if (write)
		acct_arg_size(bprm, vma_pages(bprm->vma));
	return page;
}

static void put_arg_page(struct page *page)
{
	put_user_pages(&page, 1);
}

static int __bprm_mm_init(struct vemro_binprm *bprm)
{
	struct mm_struct *mm = bprm->mm;
	struct vm_area_struct *vma;
	int err;

	bprm->vma = vma = vm_area_alloc(mm);
	if (!vma)
		return -ENOMEM;
	vma_set_anonymous(vma);
	if (down_write_killable(&mm->mmap_sem)) {
		err = -EINTR;
		goto err_free;
	}
	/* One page at the top; setup_arg_pages moves it to its final place. */
	vma->vm_end = TASK_SIZE_MAX;
	vma->vm_start = vma->vm_end - PAGE_SIZE;
	vma->vm_flags = VM_SOFTDIRTY | VM_READ | VM_WRITE | VM_MAYREAD | VM_MAYWRITE | VM_MAYEXEC | VM_GROWSDOWN |
			VM_ACCOUNT | VM_SEQ_READ | VM_RAND_READ;
	if (current->personality & READ_IMPLIES_EXEC)
		vma->vm_flags |= VM_EXEC;
	vma->vm_page_prot = vm_get_page_prot(vma->vm_flags);
	err = insert_vm_struct(mm, vma);
	if (err) {
		up_write(&mm->mmap_sem);
		goto err_free;
	}
	mm->stack_vm = mm->total_vm = 1;
	up_write(&mm->mmap_sem);
	bprm->p = vma->vm_end - sizeof(void *);
	return 0;
err_free:
	bprm->vma = nullptr;
	vm_area_free(vma);
	return err;
}

static int bprm_mm_init(struct vemro_binprm *bprm)
{
	struct mm_struct *mm = mm_alloc();
	int err;

	bprm->mm = mm;
	if (!mm)
		return -ENOMEM;
	spin_lock(&current->group_leader->alloc_lock);
	bprm->rlim_stack = current->signal->rlim[RLIMIT_STACK];
	spin_unlock(&current->group_leader->alloc_lock);
	err = __bprm_mm_init(bprm);
	if (err) {
		bprm->mm = nullptr;
		mmput(mm);
	}
	return err;
}

/* A user array of string pointers, or a kernel one read under a widened limit. */
struct user_arg_ptr {
	const char __user *const __user *native;
};

static const char __user *get_user_arg_ptr(struct user_arg_ptr argv, int nr)
{
	unsigned long p;

	if (get_user(p, (unsigned long __user *)(argv.native + nr)))
		return (const char __user *)ERR_PTR(-EFAULT);
	if (IS_ERR_VALUE(p))
		return (const char __user *)ERR_PTR(-EFAULT);
	return (const char __user *)p;
}

static int count(struct user_arg_ptr argv, int max)
{
	int i = 0;

	if (!argv.native)
		return 0;
	for (;;) {
		const char __user *p = get_user_arg_ptr(argv, i);

		if (!p)
			break;
		if (IS_ERR(p))
			return -EFAULT;
		if (i >= max)
			return -E2BIG;
		++i;
		if (fatal_signal_pending(current))
			return -ERESTARTNOHAND;
		cond_resched();
	}
	return i;
}

static int prepare_arg_pages(struct vemro_binprm *bprm, struct user_arg_ptr argv, struct user_arg_ptr envp)
{
	unsigned long limit, ptr_size;

	bprm->argc = count(argv, MAX_ARG_STRINGS);
	if (bprm->argc < 0)
		return bprm->argc;
	bprm->envc = count(envp, MAX_ARG_STRINGS);
	if (bprm->envc < 0)
		return bprm->envc;

	limit = min(6UL << 20, bprm->rlim_stack.rlim_cur / 4);
	limit = max(limit, (unsigned long)MAX_ARG_STRLEN);
	ptr_size = ((unsigned long)bprm->argc + (unsigned long)bprm->envc) * sizeof(void *);
	if (limit <= ptr_size)
		return -E2BIG;
	bprm->argmin = bprm->p - (limit - ptr_size);
	return 0;
}

/* Copies strings from the last to the first, each backward, one stack page at a time. */
static int copy_strings(int argc, struct user_arg_ptr argv, struct vemro_binprm *bprm)
{
	struct page *kmapped_page = nullptr;
	char *kaddr = nullptr;
	unsigned long kpos = 0;
	int ret;

	while (argc-- > 0) {
		const char __user *str = get_user_arg_ptr(argv, argc);
		long len;
		unsigned long pos;

		ret = -EFAULT;
		if (IS_ERR(str))
			goto out;
		len = strnlen_user(str, MAX_ARG_STRLEN);
		if (!len)
			goto out;
		ret = -E2BIG;
		if (len > (long)MAX_ARG_STRLEN)
			goto out;
		pos = bprm->p;
		str += len;
		bprm->p -= (unsigned long)len;
		if (bprm->p < bprm->argmin)
			goto out;

		while (len > 0) {
			unsigned long offset, bytes_to_copy;

			if (fatal_signal_pending(current)) {
				ret = -ERESTARTNOHAND;
				goto out;
			}
			cond_resched();
			offset = pos % PAGE_SIZE;
			if (offset == 0)
				offset = PAGE_SIZE;
			bytes_to_copy = min(offset, (unsigned long)len);
			offset -= bytes_to_copy;
			pos -= bytes_to_copy;
			str -= bytes_to_copy;
			len -= (long)bytes_to_copy;

			if (!kmapped_page || kpos != (pos & PAGE_MASK)) {
				struct page *page = get_arg_page(bprm, pos, 1);

				if (!page) {
					ret = -E2BIG;
					goto out;
				}
				if (kmapped_page)
					put_arg_page(kmapped_page);
				kmapped_page = page;
				kaddr = (char *)page_address(kmapped_page);
				kpos = pos & PAGE_MASK;
			}
			if (copy_from_user(kaddr + offset, str, bytes_to_copy)) {
				ret = -EFAULT;
				goto out;
			}
		}
	}
	ret = 0;
out:
	if (kmapped_page)
		put_arg_page(kmapped_page);
	return ret;
}

int copy_strings_kernel(int argc, const char *const *__argv, struct vemro_binprm *bprm)
{
	mm_segment_t oldfs = get_fs();
	struct user_arg_ptr argv = {(const char __user *const __user *)__argv};
	int r;

	set_fs(KERNEL_DS);
	r = copy_strings(argc, argv, bprm);
	set_fs(oldfs);
	return r;
}

int remove_arg_zero(struct vemro_binprm *bprm)
{
	unsigned long offset;
	char *kaddr;
	struct page *page;

	if (!bprm->argc)
		return 0;
	do {
		offset = bprm->p & ~PAGE_MASK;
		page = get_arg_page(bprm, bprm->p, 0);
		if (!page)
			return -EFAULT;
		kaddr = (char *)page_address(page);
		for (; offset < PAGE_SIZE && kaddr[offset]; offset++, bprm->p++)
			;
		put_arg_page(page);
	} while (offset == PAGE_SIZE);
	bprm->p++;
	bprm->argc--;
	return 0;
}

int bprm_change_interp(const char *interp, struct vemro_binprm *bprm)
{
	char *copy = kstrdup(interp, GFP_KERNEL);

	if (!copy)
		return -ENOMEM;
	if (bprm->interp != bprm->filename)
		kfree(bprm->interp);
	bprm->interp = copy;
	return 0;
}

void would_dump(struct vemro_binprm *bprm, struct file *file)
{
	if (inode_permission(file_inode(file), MAY_READ) < 0)
		bprm->interp_flags |= BINPRM_FLAGS_ENFORCE_NONDUMP;
}

/* ---- the request ---- */

int prepare_binprm(struct vemro_binprm *bprm)
{
	struct inode *inode = file_inode(bprm->file);
	umode_t mode = inode->i_mode;
	loff_t pos = 0;
	int retval;

	bprm->cred->euid = current_euid();
	bprm->cred->egid = current_cred()->egid;
	if (mnt_may_suid(bprm->file->f_path.mnt) && !task_no_new_privs(current) && (mode & (S_ISUID | S_ISGID))) {
		inode_lock(inode);
		mode = inode->i_mode;
		kuid_t uid = inode->i_uid;
		kgid_t gid = inode->i_gid;
		inode_unlock(inode);
		if (mode & S_ISUID) {
			bprm->per_clear |= PER_CLEAR_ON_SETID;
			bprm->cred->euid = uid;
		}
		if ((mode & (S_ISGID | S_IXGRP)) == (S_ISGID | S_IXGRP)) {
			bprm->per_clear |= PER_CLEAR_ON_SETID;
			bprm->cred->egid = gid;
		}
	}
	retval = security_bprm_set_creds(bprm);
	if (retval)
		return retval;
	bprm->called_set_creds = 1;
	memset(bprm->buf, 0, BINPRM_BUF_SIZE);
	return (int)kernel_read(bprm->file, bprm->buf, BINPRM_BUF_SIZE, &pos);
}

static void free_bprm(struct vemro_binprm *bprm) __no_thread_safety
{
	if (bprm->cred) {
		mutex_unlock(&current->signal->cred_guard_mutex);
		abort_creds(bprm->cred);
	}
	if (bprm->file) {
		allow_write_access(bprm->file);
		fput(bprm->file);
	}
	if (bprm->interp != bprm->filename)
		kfree(bprm->interp);
	kfree(bprm);
}

int search_binary_handler(struct vemro_binprm *bprm)
{
	struct vemro_binfmt *fmt;
	int retval;

	if (bprm->recursion_depth > BINPRM_MAX_RECURSION)
		return -ELOOP;
	retval = security_bprm_check(bprm);
	if (retval)
		return retval;

	retval = -ENOENT;
	read_lock(&binfmt_lock);
	list_for_each_entry(fmt, &formats, lh) {
		read_unlock(&binfmt_lock);
		bprm->recursion_depth++;
		retval = fmt->load_binary(bprm);
		bprm->recursion_depth--;
		read_lock(&binfmt_lock);
		if (retval < 0 && !bprm->mm) {
			/* The old image is gone: nothing is left to return to. */
			read_unlock(&binfmt_lock);
			force_sigsegv(SIGSEGV);
			return retval;
		}
		if (retval != -ENOEXEC || !bprm->file) {
			read_unlock(&binfmt_lock);
			return retval;
		}
	}
	read_unlock(&binfmt_lock);
	/* No format loads on request: every format is built in. */
	return retval;
}

static int exec_binprm(struct vemro_binprm *bprm)
{
	return search_binary_handler(bprm);
}

/* A shared descriptor table becomes the task's own for the exec; *displaced gets the old one. */
static int unshare_files(struct files_struct **displaced)
{
	struct files_struct *files = current->files;
	struct files_struct *copy;
	int error = 0;

	*displaced = nullptr;
	if (!files || atomic_read(&files->count) == 1)
		return 0;
	copy = dup_fd(files, &error);
	if (!copy)
		return error;
	*displaced = files;
	spin_lock(&current->alloc_lock);
	current->files = copy;
	spin_unlock(&current->alloc_lock);
	return 0;
}

static void check_unsafe_exec(struct vemro_binprm *bprm)
{
	struct task_struct *p = current;
	struct fs_struct *fs = p->fs;
	int n_fs = 1;

	if (p->ptrace)
		bprm->unsafe |= LSM_UNSAFE_PTRACE;
	if (task_no_new_privs(current))
		bprm->unsafe |= LSM_UNSAFE_NO_NEW_PRIVS;
	if (!fs)
		return;
	rcu_read_lock();
	for (struct task_struct *t = next_thread(p); t != p; t = next_thread(t))
		if (t->fs == fs)
			n_fs++;
	rcu_read_unlock();
	spin_lock(&fs->lock);
	if (fs->users > n_fs)
		bprm->unsafe |= LSM_UNSAFE_SHARE;
	else
		fs->in_exec = 1;
	spin_unlock(&fs->lock);
}

static void clear_in_exec(void)
{
	if (current->fs) {
		spin_lock(&current->fs->lock);
		current->fs->in_exec = 0;
		spin_unlock(&current->fs->lock);
	}
	current->in_execve = 0;
}

static int __do_execve_file(int fd, struct filename *filename, struct user_arg_ptr argv, struct user_arg_ptr envp,
			    int flags, struct file *file) __no_thread_safety
{
	char *pathbuf = nullptr;
	struct vemro_binprm *bprm;
	struct files_struct *displaced;
	int retval;

	if (IS_ERR(filename))
		return (int)PTR_ERR(filename);

	if ((current->flags & PF_NPROC_EXCEEDED) &&
	    atomic_read(&current_cred()->user->processes) > (int)rlimit(RLIMIT_NPROC)) {
		retval = -EAGAIN;
		goto out_ret;
	}
	current->flags &= ~PF_NPROC_EXCEEDED;

	retval = unshare_files(&displaced);
	if (retval)
		goto out_ret;

	retval = -ENOMEM;
	bprm = (struct vemro_binprm *)kzalloc(sizeof(*bprm), GFP_KERNEL);
	if (!bprm)
		goto out_files;

	if (mutex_lock_interruptible(&current->signal->cred_guard_mutex)) {
		retval = -ERESTARTNOINTR;
		goto out_free;
	}
	bprm->cred = prepare_exec_creds();
	if (!bprm->cred) {
		mutex_unlock(&current->signal->cred_guard_mutex);
		retval = -ENOMEM;
		goto out_free;
	}

	check_unsafe_exec(bprm);
	current->in_execve = 1;

	if (!file)
		file = do_open_execat(fd, filename, flags);
	retval = (int)PTR_ERR(file);
	if (IS_ERR(file))
		goto out_unmark;
	sched_exec();
	bprm->file = file;

	if (!filename) {
		bprm->filename = "none";
	} else if (fd == AT_FDCWD || filename->name[0] == '/') {
		bprm->filename = filename->name;
	} else {
		if (filename->name[0] == '\0')
			pathbuf = kasprintf(GFP_KERNEL, "/dev/fd/%d", fd);
		else
			pathbuf = kasprintf(GFP_KERNEL, "/dev/fd/%d/%s", fd, filename->name);
		retval = -ENOMEM;
		if (!pathbuf)
			goto out_unmark;
		if (close_on_exec(fd, current->files))
			bprm->interp_flags |= BINPRM_FLAGS_PATH_INACCESSIBLE;
		bprm->filename = pathbuf;
	}
	bprm->interp = bprm->filename;

	retval = bprm_mm_init(bprm);
	if (retval)
		goto out_unmark;
	retval = prepare_arg_pages(bprm, argv, envp);
	if (retval < 0)
		goto out;
	retval = prepare_binprm(bprm);
	if (retval < 0)
		goto out;
	retval = copy_strings_kernel(1, &bprm->filename, bprm);
	if (retval < 0)
		goto out;
	bprm->exec = bprm->p;
	retval = copy_strings(bprm->envc, envp, bprm);
	if (retval < 0)
		goto out;
	retval = copy_strings(bprm->argc, argv, bprm);
	if (retval < 0)
		goto out;

	would_dump(bprm, bprm->file);
	retval = exec_binprm(bprm);
	if (retval < 0)
		goto out;

	/* The new program is set up. */
	clear_in_exec();
	free_bprm(bprm);
	kfree(pathbuf);
	if (filename)
		putname(filename);
	if (displaced)
		put_files_struct(displaced);
	return retval;

out:
	if (bprm->mm) {
		acct_arg_size(bprm, 0);
		mmput(bprm->mm);
	}
out_unmark:
	clear_in_exec();
out_free:
	free_bprm(bprm);
	kfree(pathbuf);
out_files:
	if (displaced)
		reset_files_struct(displaced);
out_ret:
	if (filename)
		putname(filename);
	return retval;
}

static int do_execveat_common(int fd, struct filename *filename, struct user_arg_ptr argv, struct user_arg_ptr envp,
			      int flags)
{
	return __do_execve_file(fd, filename, argv, envp, flags, nullptr);
}

int do_execve_file(struct file *file, void *__argv, void *__envp)
{
	struct user_arg_ptr argv = {(const char __user *const __user *)__argv};
	struct user_arg_ptr envp = {(const char __user *const __user *)__envp};

	return __do_execve_file(AT_FDCWD, nullptr, argv, envp, 0, file);
}

int do_execve(struct filename *filename, const char *const __user *__argv, const char *const __user *__envp)
{
	struct user_arg_ptr argv = {__argv};
	struct user_arg_ptr envp = {__envp};

	return do_execveat_common(AT_FDCWD, filename, argv, envp, 0);
}

int do_execveat(int fd, struct filename *filename, const char *const __user *__argv,
		const char *const __user *__envp, int flags)
{
	struct user_arg_ptr argv = {__argv};
	struct user_arg_ptr envp = {__envp};

	return do_execveat_common(fd, filename, argv, envp, flags);
}

/*
 * Kernel arrays of kernel strings are read under a widened address
 * limit; the point of no return narrows it to user space again.
 */
int kernel_execve(const char *name, const char *const *argv, const char *const *envp)
{
	mm_segment_t oldfs = get_fs();
	struct mm_struct *old_mm = current->mm;
	int ret;

	set_fs(KERNEL_DS);
	ret = do_execve(getname_kernel(name), (const char *const __user *)argv, (const char *const __user *)envp);
	/* A failure past the point of no return keeps the user limit for the way out. */
	if (ret && current->mm == old_mm)
		set_fs(oldfs);
	return ret;
}

SYSCALL_DEFINE3(execve, const char __user *, filename, const char __user *const __user *, argv,
		const char __user *const __user *, envp)
{
	return do_execve(getname(filename), argv, envp);
}

SYSCALL_DEFINE5(execveat, int, fd, const char __user *, filename, const char __user *const __user *, argv,
		const char __user *const __user *, envp, int, flags)
{
	int lookup_flags = (flags & AT_EMPTY_PATH) ? LOOKUP_EMPTY : 0;

	return do_execveat(fd, getname_flags(filename, lookup_flags, nullptr), argv, envp, flags);
}

/* ---- the commit steps ---- */

/* Kills the other threads of the group and waits for them; this task must lead it. */
static int de_thread(struct task_struct *tsk)
{
	struct signal_struct *sig = tsk->signal;
	spinlock_t *lock = &tsk->sighand->siglock;

	if (thread_group_empty(tsk))
		goto no_thread_group;
	/* Taking over the leader's identity is not built: refuse while nothing is lost. */
	if (!thread_group_leader(tsk))
		return -EAGAIN;

	spin_lock_irq(lock);
	if ((sig->flags & GRP_EXITING) || sig->group_exit_task) {
		spin_unlock_irq(lock);
		return -EAGAIN;
	}
	sig->group_exit_task = tsk;
	sig->notify_count = zap_other_threads(tsk);
	while (sig->notify_count) {
		__set_current_state(TASK_KILLABLE);
		spin_unlock_irq(lock);
		schedule();
		if (__fatal_signal_pending(tsk))
			goto killed;
		spin_lock_irq(lock);
	}
	spin_unlock_irq(lock);
	sig->group_exit_task = nullptr;
	sig->notify_count = 0;
no_thread_group:
	tsk->exit_signal = SIGCHLD;
	return 0;
killed:
	spin_lock_irq(lock);
	sig->group_exit_task = nullptr;
	sig->notify_count = 0;
	spin_unlock_irq(lock);
	return -EAGAIN;
}

static int unshare_sighand(struct task_struct *me)
{
	struct sighand_struct *oldsighand = me->sighand;

	if (refcount_read(&oldsighand->count) != 1) {
		struct sighand_struct *newsighand = alloc_sighand();

		if (!newsighand)
			return -ENOMEM;
		refcount_set(&newsighand->count, 1);
		memcpy(newsighand->action, oldsighand->action, sizeof(newsighand->action));
		write_lock_irq(&tasklist_lock);
		spin_lock(&oldsighand->siglock);
		rcu_assign_pointer(me->sighand, newsighand);
		spin_unlock(&oldsighand->siglock);
		write_unlock_irq(&tasklist_lock);
		__cleanup_sighand(oldsighand);
	}
	return 0;
}

static void set_mm_exe_file(struct mm_struct *mm, struct file *file)
{
	struct file *old = mm->exe_file;

	mm->exe_file = file ? get_file(file) : nullptr;
	if (old)
		fput(old);
}

static int exec_mmap(struct mm_struct *mm)
{
	struct task_struct *tsk = current;
	struct mm_struct *old_mm = tsk->mm;
	struct mm_struct *active_mm;

	if (old_mm)
		exit_mm_release(tsk);
	spin_lock(&tsk->alloc_lock);
	active_mm = tsk->active_mm;
	tsk->mm = mm;
	tsk->active_mm = mm;
	switch_mm(active_mm, mm, tsk);
	vmacache_flush(tsk);
	spin_unlock(&tsk->alloc_lock);
	if (old_mm) {
		unsigned long rss = get_mm_rss(old_mm);

		if (tsk->signal->maxrss < rss)
			tsk->signal->maxrss = rss;
		mmput(old_mm);
		return 0;
	}
	/* A kernel thread's borrowed space held a reference of its own. */
	mmdrop(active_mm);
	return 0;
}

int flush_old_exec(struct vemro_binprm *bprm)
{
	int retval;

	retval = de_thread(current);
	if (retval)
		return retval;
	retval = unshare_sighand(current);
	if (retval)
		return retval;
	set_mm_exe_file(bprm->mm, bprm->file);
	acct_arg_size(bprm, 0);
	retval = exec_mmap(bprm->mm);
	if (retval)
		return retval;
	/* The point of no return: from here an error ends the task. */
	bprm->mm = nullptr;

	set_fs(USER_DS_SEG);
	current->flags &= ~(PF_RANDOMIZE | PF_FORKNOEXEC | PF_KTHREAD | PF_NOFREEZE | PF_NO_SETAFFINITY);
	flush_thread();
	current->personality &= ~bprm->per_clear;
	do_close_on_exec(current->files);
	return 0;
}

void setup_new_exec(struct vemro_binprm *bprm)
{
	const char *name, *p;

	bprm->secureexec |= bprm->cap_elevated;
	if (bprm->secureexec) {
		current->pdeath_signal = 0;
		if (bprm->rlim_stack.rlim_cur > (8UL << 20))
			bprm->rlim_stack.rlim_cur = 8UL << 20;
	}
	arch_pick_mmap_layout(current->mm, bprm->rlim_stack.rlim_cur);
	current->sas_ss_sp = 0;
	current->sas_ss_size = 0;

	if ((bprm->interp_flags & BINPRM_FLAGS_ENFORCE_NONDUMP) || !uid_eq(current_euid(), current_uid()) ||
	    !gid_eq(current_cred()->egid, current_gid()))
		set_dumpable(current->mm, suid_dumpable);
	else
		set_dumpable(current->mm, SUID_DUMP_USER);

	name = bprm->filename;
	for (p = name; *p; p++)
		if (*p == '/')
			name = p + 1;
	__set_task_comm(current, name, true);

	current->mm->task_size = TASK_SIZE_MAX;
	current->self_exec_id++;
	flush_signal_handlers(current, 0);
}

void install_exec_creds(struct vemro_binprm *bprm) __no_thread_safety
{
	security_bprm_committing_creds(bprm);
	commit_creds(bprm->cred);
	bprm->cred = nullptr;
	security_bprm_committed_creds(bprm);
	mutex_unlock(&current->signal->cred_guard_mutex);
}

/* Moves the stack range down by @shift, with its entries. */
static int shift_arg_pages(struct vm_area_struct *vma, unsigned long shift)
{
	struct mm_struct *mm = vma->vm_mm;
	unsigned long old_start = vma->vm_start;
	unsigned long old_end = vma->vm_end;
	unsigned long length = old_end - old_start;
	unsigned long new_start = old_start - shift;
	unsigned long new_end = old_end - shift;
	struct mmu_gather tlb;

	BUG_ON(new_start > new_end);
	if (vma != find_vma(mm, new_start))
		return -EFAULT;
	if (__vma_adjust(vma, new_start, old_end, vma->vm_pgoff, nullptr, nullptr))
		return -ENOMEM;
	if (length != move_page_tables(vma, old_start, vma, new_start, length, false))
		return -ENOMEM;

	tlb_gather_mmu(&tlb, mm, old_start, old_end);
	if (new_end > old_start)
		free_pgd_range(&tlb, new_end, old_end, new_end, vma->vm_next ? vma->vm_next->vm_start : 0);
	else
		free_pgd_range(&tlb, old_start, old_end, new_end, vma->vm_next ? vma->vm_next->vm_start : 0);
	tlb_finish_mmu(&tlb, old_start, old_end);

	__vma_adjust(vma, new_start, new_end, vma->vm_pgoff, nullptr, nullptr);
	return 0;
}

int setup_arg_pages(struct vemro_binprm *bprm, unsigned long stack_top, int executable_stack)
{
	struct mm_struct *mm = current->mm;
	struct vm_area_struct *vma = bprm->vma;
	struct vm_area_struct *prev = nullptr;
	unsigned long vm_flags, stack_shift, stack_base, stack_size, stack_expand, rlim_stack;
	int ret;

	stack_top = arch_align_stack(stack_top);
	stack_top = PAGE_ALIGN(stack_top);
	if (unlikely(stack_top < mmap_min_addr) || unlikely(vma->vm_end - vma->vm_start >= stack_top - mmap_min_addr))
		return -ENOMEM;

	stack_shift = vma->vm_end - stack_top;
	bprm->p -= stack_shift;
	mm->arg_start = bprm->p;
	bprm->exec -= stack_shift;
	if (bprm->loader)
		bprm->loader -= stack_shift;

	if (down_write_killable(&mm->mmap_sem))
		return -EINTR;

	vm_flags = VM_READ | VM_WRITE | VM_MAYREAD | VM_MAYWRITE | VM_MAYEXEC | VM_GROWSDOWN | VM_ACCOUNT;
	if (current->personality & READ_IMPLIES_EXEC)
		vm_flags |= VM_EXEC;
	if (unlikely(executable_stack == EXSTACK_ENABLE_X))
		vm_flags |= VM_EXEC;
	else if (executable_stack == EXSTACK_DISABLE_X)
		vm_flags &= ~VM_EXEC;
	vm_flags |= mm->def_flags;
	vm_flags |= VM_SEQ_READ | VM_RAND_READ;

	ret = mprotect_fixup(vma, &prev, vma->vm_start, vma->vm_end, vm_flags | (vma->vm_flags & VM_SOFTDIRTY));
	if (ret)
		goto out_unlock;
	BUG_ON(prev != vma);

	if (stack_shift) {
		ret = shift_arg_pages(vma, stack_shift);
		if (ret)
			goto out_unlock;
	}

	vma->vm_flags &= ~(VM_SEQ_READ | VM_RAND_READ);
	stack_expand = 131072UL;
	stack_size = vma->vm_end - vma->vm_start;
	rlim_stack = bprm->rlim_stack.rlim_cur & PAGE_MASK;
	if (stack_size + stack_expand > rlim_stack)
		stack_base = vma->vm_end - rlim_stack;
	else
		stack_base = vma->vm_start - stack_expand;
	mm->start_stack = bprm->p;
	ret = expand_stack(vma, stack_base);
	if (ret)
		ret = -EFAULT;
out_unlock:
	up_write(&mm->mmap_sem);
	return ret;
}

void finalize_exec(struct vemro_binprm *bprm)
{
	spin_lock(&current->group_leader->alloc_lock);
	current->signal->rlim[RLIMIT_STACK] = bprm->rlim_stack;
	spin_unlock(&current->group_leader->alloc_lock);
}

void set_binfmt(struct vemro_binfmt *fmt)
{
	current->mm->binfmt = fmt;
}

void set_dumpable(struct mm_struct *mm, int value)
{
	unsigned long old, next;

	if (WARN_ON((unsigned int)value > SUID_DUMP_ROOT))
		return;
	old = __atomic_load_n(&mm->flags, __ATOMIC_RELAXED);
	do {
		next = (old & ~MMF_DUMPABLE_MASK) | (unsigned long)value;
	} while (!__atomic_compare_exchange_n(&mm->flags, &old, next, false, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED));
}

int get_dumpable(struct mm_struct *mm)
{
	return (int)(__atomic_load_n(&mm->flags, __ATOMIC_RELAXED) & MMF_DUMPABLE_MASK);
}

void __set_task_comm(struct task_struct *tsk, const char *buf, bool)
{
	spin_lock(&tsk->alloc_lock);
	strscpy(tsk->comm, buf, sizeof(tsk->comm));
	spin_unlock(&tsk->alloc_lock);
}

char *__get_task_comm(char *buf, size_t buf_size, struct task_struct *tsk)
{
	spin_lock(&tsk->alloc_lock);
	strncpy(buf, tsk->comm, buf_size);
	spin_unlock(&tsk->alloc_lock);
	return buf;
}

/* ---- whole-file reads ---- */

int kernel_read_file(struct file *file, void **buf, loff_t *size, loff_t max_size, enum kernel_read_file_id id)
{
	loff_t i_size, pos;
	ssize_t bytes = 0;
	int ret;

	if (!S_ISREG(file_inode(file)->i_mode) || max_size < 0)
		return -EINVAL;
	ret = deny_write_access(file);
	if (ret)
		return ret;
	ret = security_kernel_read_file(file, id);
	if (ret)
		goto out;
	i_size = i_size_read(file_inode(file));
	if (i_size <= 0) {
		ret = -EINVAL;
		goto out;
	}
	if ((unsigned long long)i_size > SIZE_MAX || (max_size > 0 && i_size > max_size)) {
		ret = -EFBIG;
		goto out;
	}
	if (id != READING_FIRMWARE_PREALLOC_BUFFER)
		*buf = vmalloc((unsigned long)i_size);
	if (!*buf) {
		ret = -ENOMEM;
		goto out;
	}
	pos = 0;
	while (pos < i_size) {
		bytes = kernel_read(file, (char *)*buf + pos, (size_t)(i_size - pos), &pos);
		if (bytes < 0) {
			ret = (int)bytes;
			goto out_free;
		}
		if (bytes == 0)
			break;
	}
	if (pos != i_size) {
		ret = -EIO;
		goto out_free;
	}
	ret = security_kernel_post_read_file(file, (char *)*buf, i_size, id);
	if (!ret)
		*size = pos;
out_free:
	if (ret < 0 && id != READING_FIRMWARE_PREALLOC_BUFFER) {
		vfree(*buf);
		*buf = nullptr;
	}
out:
	allow_write_access(file);
	return ret;
}

int kernel_read_file_from_path(const char *path, void **buf, loff_t *size, loff_t max_size,
			       enum kernel_read_file_id id)
{
	struct file *file;
	int ret;

	if (!path || !*path)
		return -EINVAL;
	file = filp_open(path, O_RDONLY, 0);
	if (IS_ERR(file))
		return (int)PTR_ERR(file);
	ret = kernel_read_file(file, buf, size, max_size, id);
	fput(file);
	return ret;
}

int kernel_read_file_from_fd(int fd, void **buf, loff_t *size, loff_t max_size, enum kernel_read_file_id id)
{
	struct fd f = fdget((unsigned int)fd);
	int ret;

	if (!f.file)
		return -EBADF;
	ret = kernel_read_file(f.file, buf, size, max_size, id);
	fdput(f);
	return ret;
}
