/*
 * Descriptor tables: allocating, installing, looking up, duplicating
 * and closing descriptors.
 */
#include <vemro/fs.h>
#include <vemro/file.h>
#include <vemro/fdtable.h>
#include <vemro/slab.h>
#include <vemro/kvmalloc.h>
#include <vemro/rcupdate.h>
#include <vemro/sched.h>
#include <vemro/bitops.h>
#include <vemro/bitmap.h>
#include <vemro/string.h>
#include <vemro/syscalls.h>
#include <asm/ptrace.h>
#include <vemro/printk.h>
#include <vemro/bug.h>
#include <vemro/errno.h>
#include <vemro/err.h>
#include <uapi/vemro/fcntl.h>
#include "internal.h"

unsigned int sysctl_nr_open __read_mostly = 1024 * 1024;

struct files_struct init_files = {
	.count = ATOMIC_INIT(1),
	.resize_in_progress = false,
	.resize_wait = __WAIT_QUEUE_HEAD_INITIALIZER(init_files.resize_wait),
	.fdt = &init_files.fdtab,
	.fdtab =
		{
			.max_fds = NR_OPEN_DEFAULT,
			.fd = &init_files.fd_array[0],
			.close_on_exec = init_files.close_on_exec_init,
			.open_fds = init_files.open_fds_init,
			.full_fds_bits = init_files.full_fds_bits_init,
			.rcu = {},
		},
	.file_lock = __SPIN_LOCK_UNLOCKED(init_files.file_lock),
	.next_fd = 0,
	.close_on_exec_init = {0},
	.open_fds_init = {0},
	.full_fds_bits_init = {0},
	.fd_array = {},
};

static struct kmem_cache *files_cachep __read_mostly;

/*
 * The size a table needing @nr slots grows to: 128 x 2^k, or, past
 * @nr_open, @nr_open rounded up to a whole number of longs.
 */
unsigned int fdtable_size_for(unsigned int nr, unsigned int nr_open)
{
	nr /= (1024 / sizeof(struct file *));
	nr = (unsigned int)roundup_pow_of_two((unsigned long)nr + 1);
	nr *= (1024 / sizeof(struct file *));
	if (unlikely(nr > nr_open))
		nr = ((nr_open - 1) | (BITS_PER_LONG - 1)) + 1;
	return nr;
}

static void __free_fdtable(struct fdtable *fdt)
{
	kvfree(fdt->fd);
	kvfree(fdt->open_fds);
	kfree(fdt);
}

static void free_fdtable_rcu(struct rcu_head *rcu)
{
	__free_fdtable(container_of(rcu, struct fdtable, rcu));
}

#define BITBIT_NR(nr)	BITS_TO_LONGS(BITS_TO_LONGS(nr))
#define BITBIT_SIZE(nr) (BITBIT_NR(nr) * sizeof(long))

static void copy_fd_bitmaps(struct fdtable *nfdt, struct fdtable *ofdt, unsigned int count)
{
	unsigned int cpy, set;

	cpy = count / BITS_PER_BYTE;
	set = (nfdt->max_fds - count) / BITS_PER_BYTE;
	memcpy(nfdt->open_fds, ofdt->open_fds, cpy);
	memset((char *)nfdt->open_fds + cpy, 0, set);
	memcpy(nfdt->close_on_exec, ofdt->close_on_exec, cpy);
	memset((char *)nfdt->close_on_exec + cpy, 0, set);

	cpy = BITBIT_SIZE(count);
	set = BITBIT_SIZE(nfdt->max_fds) - cpy;
	memcpy(nfdt->full_fds_bits, ofdt->full_fds_bits, cpy);
	memset((char *)nfdt->full_fds_bits + cpy, 0, set);
}

static void copy_fdtable(struct fdtable *nfdt, struct fdtable *ofdt)
{
	size_t cpy, set;

	BUG_ON(nfdt->max_fds < ofdt->max_fds);
	cpy = ofdt->max_fds * sizeof(struct file *);
	set = (nfdt->max_fds - ofdt->max_fds) * sizeof(struct file *);
	memcpy(nfdt->fd, ofdt->fd, cpy);
	memset((char *)nfdt->fd + cpy, 0, set);
	copy_fd_bitmaps(nfdt, ofdt, ofdt->max_fds);
}

static struct fdtable *alloc_fdtable(unsigned int nr)
{
	struct fdtable *fdt;
	void *data;

	nr = fdtable_size_for(nr, sysctl_nr_open);
	fdt = (struct fdtable *)kmalloc(sizeof(struct fdtable), GFP_KERNEL);
	if (!fdt)
		goto out;
	fdt->max_fds = nr;
	data = kvmalloc(nr * sizeof(struct file *), GFP_KERNEL);
	if (!data)
		goto out_fdt;
	fdt->fd = (struct file **)data;

	data = kvmalloc(2 * nr / BITS_PER_BYTE + BITBIT_SIZE(nr), GFP_KERNEL);
	if (!data)
		goto out_arr;
	fdt->open_fds = (unsigned long *)data;
	data = (char *)data + nr / BITS_PER_BYTE;
	fdt->close_on_exec = (unsigned long *)data;
	data = (char *)data + nr / BITS_PER_BYTE;
	fdt->full_fds_bits = (unsigned long *)data;
	return fdt;

out_arr:
	kvfree(fdt->fd);
out_fdt:
	kfree(fdt);
out:
	return nullptr;
}

/* Drops and retakes file_lock; 1 when the table was replaced. */
static int expand_fdtable(struct files_struct *files, unsigned int nr) __requires(files->file_lock)
{
	struct fdtable *new_fdt, *cur_fdt;

	spin_unlock(&files->file_lock);
	new_fdt = alloc_fdtable(nr);
	/* Readers of the old table must see it whole before it goes. */
	if (atomic_read(&files->count) > 1)
		synchronize_rcu();
	spin_lock(&files->file_lock);
	if (!new_fdt)
		return -ENOMEM;
	if (unlikely(new_fdt->max_fds <= nr)) {
		__free_fdtable(new_fdt);
		return -EMFILE;
	}
	cur_fdt = files->fdt;
	BUG_ON(nr < cur_fdt->max_fds);
	copy_fdtable(new_fdt, cur_fdt);
	rcu_assign_pointer(files->fdt, new_fdt);
	if (cur_fdt != &files->fdtab)
		call_rcu(&cur_fdt->rcu, free_fdtable_rcu);
	smp_wmb();
	return 1;
}

/*
 * Make slot @nr exist. 0 when it already did, 1 when the table grew
 * (file_lock was dropped meanwhile), negative on failure.
 */
int expand_files(struct files_struct *files, unsigned int nr) __requires(files->file_lock)
{
	struct fdtable *fdt;
	int expanded = 0;

repeat:
	fdt = files->fdt;
	if (nr < fdt->max_fds)
		return expanded;
	if (nr >= sysctl_nr_open)
		return -EMFILE;
	if (unlikely(files->resize_in_progress)) {
		spin_unlock(&files->file_lock);
		expanded = 1;
		wait_event(files->resize_wait, !READ_ONCE(files->resize_in_progress));
		spin_lock(&files->file_lock);
		goto repeat;
	}
	files->resize_in_progress = true;
	expanded = expand_fdtable(files, nr);
	files->resize_in_progress = false;
	wake_up_all(&files->resize_wait);
	return expanded;
}

static inline void __set_close_on_exec(unsigned int fd, struct fdtable *fdt)
{
	__set_bit(fd, fdt->close_on_exec);
}

static inline void __clear_close_on_exec(unsigned int fd, struct fdtable *fdt)
{
	if (test_bit(fd, fdt->close_on_exec))
		__clear_bit(fd, fdt->close_on_exec);
}

static inline void __set_open_fd(unsigned int fd, struct fdtable *fdt)
{
	__set_bit(fd, fdt->open_fds);
	fd /= BITS_PER_LONG;
	if (!~fdt->open_fds[fd])
		__set_bit(fd, fdt->full_fds_bits);
}

static inline void __clear_open_fd(unsigned int fd, struct fdtable *fdt)
{
	__clear_bit(fd, fdt->open_fds);
	__clear_bit(fd / BITS_PER_LONG, fdt->full_fds_bits);
}

static unsigned int count_open_files(struct fdtable *fdt)
{
	unsigned int size = fdt->max_fds;
	unsigned int i;

	for (i = size / BITS_PER_LONG; i > 0;) {
		if (fdt->open_fds[--i])
			break;
	}
	return (i + 1) * BITS_PER_LONG;
}

static unsigned int find_next_fd(struct fdtable *fdt, unsigned int start)
{
	unsigned int maxfd = fdt->max_fds;
	unsigned int maxbit = maxfd / BITS_PER_LONG;
	unsigned int bitbit = start / BITS_PER_LONG;

	bitbit = (unsigned int)find_next_zero_bit(fdt->full_fds_bits, maxbit, bitbit) * BITS_PER_LONG;
	if (bitbit > maxfd)
		return maxfd;
	if (bitbit > start)
		start = bitbit;
	return (unsigned int)find_next_zero_bit(fdt->open_fds, maxfd, start);
}

struct files_struct *files_struct_alloc(void)
{
	struct files_struct *newf;

	newf = (struct files_struct *)kmem_cache_alloc(files_cachep, GFP_KERNEL);
	if (!newf)
		return nullptr;
	atomic_set(&newf->count, 1);
	spin_lock_init(&newf->file_lock);
	newf->resize_in_progress = false;
	init_waitqueue_head(&newf->resize_wait);
	spin_lock(&newf->file_lock);
	newf->next_fd = 0;
	spin_unlock(&newf->file_lock);
	newf->fdtab.max_fds = NR_OPEN_DEFAULT;
	newf->fdtab.close_on_exec = newf->close_on_exec_init;
	newf->fdtab.open_fds = newf->open_fds_init;
	newf->fdtab.full_fds_bits = newf->full_fds_bits_init;
	newf->fdtab.fd = newf->fd_array;
	newf->close_on_exec_init[0] = 0;
	newf->open_fds_init[0] = 0;
	newf->full_fds_bits_init[0] = 0;
	memset(newf->fd_array, 0, sizeof(newf->fd_array));
	newf->fdt = &newf->fdtab;
	return newf;
}

/* A copy of @oldf holding its own reference to every open file. */
struct files_struct *dup_fd(struct files_struct *oldf, int *errorp)
{
	struct files_struct *newf;
	struct file **old_fds, **new_fds;
	unsigned int open_files, i;
	struct fdtable *old_fdt, *new_fdt;

	*errorp = -ENOMEM;
	newf = files_struct_alloc();
	if (!newf)
		goto out;
	new_fdt = &newf->fdtab;

	spin_lock(&oldf->file_lock);
	old_fdt = files_fdtable(oldf);
	open_files = count_open_files(old_fdt);

	while (unlikely(open_files > new_fdt->max_fds)) {
		spin_unlock(&oldf->file_lock);
		if (new_fdt != &newf->fdtab)
			__free_fdtable(new_fdt);
		new_fdt = alloc_fdtable(open_files - 1);
		if (!new_fdt) {
			*errorp = -ENOMEM;
			goto out_release;
		}
		if (unlikely(new_fdt->max_fds < open_files)) {
			__free_fdtable(new_fdt);
			*errorp = -EMFILE;
			goto out_release;
		}
		spin_lock(&oldf->file_lock);
		old_fdt = files_fdtable(oldf);
		open_files = count_open_files(old_fdt);
	}

	copy_fd_bitmaps(new_fdt, old_fdt, open_files);

	old_fds = old_fdt->fd;
	new_fds = new_fdt->fd;
	for (i = open_files; i != 0; i--) {
		struct file *f = *old_fds++;

		if (f) {
			get_file(f);
		} else {
			/* A slot reserved but not yet filled stays free in the copy. */
			__clear_open_fd(open_files - i, new_fdt);
		}
		*new_fds++ = f;
	}
	spin_unlock(&oldf->file_lock);

	memset(new_fds, 0, (new_fdt->max_fds - open_files) * sizeof(struct file *));
	rcu_assign_pointer(newf->fdt, new_fdt);
	return newf;

out_release:
	kmem_cache_free(files_cachep, newf);
out:
	return nullptr;
}

static struct fdtable *close_files(struct files_struct *files)
{
	/* Last reference: nobody else can reach the table. */
	struct fdtable *fdt = files->fdt;
	unsigned int i, j = 0;

	for (;;) {
		unsigned long set;

		i = j * BITS_PER_LONG;
		if (i >= fdt->max_fds)
			break;
		set = fdt->open_fds[j++];
		while (set) {
			if (set & 1) {
				struct file *file = __atomic_exchange_n(&fdt->fd[i], (struct file *)nullptr,
									__ATOMIC_ACQ_REL);
				if (file) {
					filp_close(file, files);
					cond_resched();
				}
			}
			i++;
			set >>= 1;
		}
	}
	return fdt;
}

struct files_struct *get_files_struct(struct task_struct *task)
{
	struct files_struct *files;

	spin_lock(&task->alloc_lock);
	files = task->files;
	if (files)
		atomic_inc(&files->count);
	spin_unlock(&task->alloc_lock);
	return files;
}

void put_files_struct(struct files_struct *files)
{
	if (atomic_dec_and_test(&files->count)) {
		struct fdtable *fdt = close_files(files);

		if (fdt != &files->fdtab)
			__free_fdtable(fdt);
		kmem_cache_free(files_cachep, files);
	}
}

void reset_files_struct(struct files_struct *files)
{
	struct task_struct *tsk = current;
	struct files_struct *old;

	old = tsk->files;
	spin_lock(&tsk->alloc_lock);
	tsk->files = files;
	spin_unlock(&tsk->alloc_lock);
	put_files_struct(old);
}

void exit_files(struct task_struct *tsk)
{
	struct files_struct *files = tsk->files;

	if (files) {
		spin_lock(&tsk->alloc_lock);
		tsk->files = nullptr;
		spin_unlock(&tsk->alloc_lock);
		put_files_struct(files);
	}
}

/* Reserve the lowest free descriptor in [@start, @end). */
int __alloc_fd(struct files_struct *files, unsigned start, unsigned end, unsigned flags)
{
	unsigned int fd;
	int error;
	struct fdtable *fdt;

	spin_lock(&files->file_lock);
repeat:
	fdt = files_fdtable(files);
	fd = start;
	if (fd < files->next_fd)
		fd = files->next_fd;
	if (fd < fdt->max_fds)
		fd = find_next_fd(fdt, fd);

	error = -EMFILE;
	if (fd >= end)
		goto out;

	error = expand_files(files, fd);
	if (error < 0)
		goto out;
	/* The table grew with the lock dropped: look again. */
	if (error)
		goto repeat;

	if (start <= files->next_fd)
		files->next_fd = fd + 1;

	__set_open_fd(fd, fdt);
	if (flags & O_CLOEXEC)
		__set_close_on_exec(fd, fdt);
	else
		__clear_close_on_exec(fd, fdt);
	error = (int)fd;
	if (unlikely(fdt->fd[fd] != nullptr)) {
		pr_warn("alloc_fd: slot %d not NULL!\n", fd);
		fdt->fd[fd] = nullptr;
	}
out:
	spin_unlock(&files->file_lock);
	return error;
}

int get_unused_fd_flags(unsigned flags)
{
	return __alloc_fd(current->files, 0, sysctl_nr_open, flags);
}

static void __put_unused_fd(struct files_struct *files, unsigned int fd) __requires(files->file_lock)
{
	struct fdtable *fdt = files_fdtable(files);

	__clear_open_fd(fd, fdt);
	if (fd < files->next_fd)
		files->next_fd = fd;
}

void put_unused_fd(unsigned int fd)
{
	struct files_struct *files = current->files;

	spin_lock(&files->file_lock);
	__put_unused_fd(files, fd);
	spin_unlock(&files->file_lock);
}

/* Fill the reserved slot @fd; the table takes over the caller's reference. */
void __fd_install(struct files_struct *files, unsigned int fd, struct file *file)
{
	struct fdtable *fdt;

	rcu_read_lock_sched();
	if (unlikely(files->resize_in_progress)) {
		rcu_read_unlock_sched();
		spin_lock(&files->file_lock);
		fdt = files_fdtable(files);
		BUG_ON(fdt->fd[fd] != nullptr);
		__atomic_store_n(&fdt->fd[fd], file, __ATOMIC_RELEASE);
		spin_unlock(&files->file_lock);
		return;
	}
	smp_rmb();
	fdt = rcu_dereference_sched(files->fdt);
	BUG_ON(fdt->fd[fd] != nullptr);
	__atomic_store_n(&fdt->fd[fd], file, __ATOMIC_RELEASE);
	rcu_read_unlock_sched();
}

void fd_install(unsigned int fd, struct file *file)
{
	__fd_install(current->files, fd, file);
}

static struct file *pick_file(struct files_struct *files, unsigned int fd) __requires(files->file_lock)
{
	struct fdtable *fdt = files_fdtable(files);
	struct file *file;

	if (fd >= fdt->max_fds)
		return nullptr;
	file = fdt->fd[fd];
	if (file) {
		__atomic_store_n(&fdt->fd[fd], (struct file *)nullptr, __ATOMIC_RELEASE);
		__put_unused_fd(files, fd);
	}
	return file;
}

int __close_fd(struct files_struct *files, unsigned int fd)
{
	struct file *file;

	spin_lock(&files->file_lock);
	file = pick_file(files, fd);
	spin_unlock(&files->file_lock);
	if (!file)
		return -EBADF;
	return filp_close(file, files);
}

/* Take @fd out of the table; the caller gets its reference in *@res. */
int __close_fd_get_file(unsigned int fd, struct file **res)
{
	struct files_struct *files = current->files;
	struct file *file;

	spin_lock(&files->file_lock);
	file = pick_file(files, fd);
	spin_unlock(&files->file_lock);
	if (!file) {
		*res = nullptr;
		return -ENOENT;
	}
	get_file(file);
	*res = file;
	return filp_close(file, files);
}

void do_close_on_exec(struct files_struct *files)
{
	unsigned int i;
	struct fdtable *fdt;

	spin_lock(&files->file_lock);
	for (i = 0;; i++) {
		unsigned long set;
		unsigned int fd = i * BITS_PER_LONG;

		fdt = files_fdtable(files);
		if (fd >= fdt->max_fds)
			break;
		set = fdt->close_on_exec[i];
		if (!set)
			continue;
		fdt->close_on_exec[i] = 0;
		for (; set; fd++, set >>= 1) {
			struct file *file;

			if (!(set & 1))
				continue;
			file = fdt->fd[fd];
			if (!file)
				continue;
			__atomic_store_n(&fdt->fd[fd], (struct file *)nullptr, __ATOMIC_RELEASE);
			__put_unused_fd(files, fd);
			spin_unlock(&files->file_lock);
			filp_close(file, files);
			cond_resched();
			spin_lock(&files->file_lock);
		}
	}
	spin_unlock(&files->file_lock);
}

static struct file *__fget_files(struct files_struct *files, unsigned int fd, fmode_t mask, unsigned int refs)
{
	struct file *file;

	rcu_read_lock();
loop:
	file = files_lookup_fd_raw(files, fd);
	if (file) {
		long c = atomic_long_read(&file->f_count);

		if (file->f_mode & mask) {
			file = nullptr;
		} else {
			/* A file whose count already reached zero is on its way out. */
			do {
				if (!c)
					goto loop;
			} while (!__atomic_compare_exchange_n(&file->f_count.counter, &c, c + (long)refs, false,
							      __ATOMIC_SEQ_CST, __ATOMIC_RELAXED));
		}
	}
	rcu_read_unlock();
	return file;
}

static struct file *__fget(unsigned int fd, fmode_t mask, unsigned int refs)
{
	return __fget_files(current->files, fd, mask, refs);
}

struct file *fget_many(unsigned int fd, unsigned int refs)
{
	return __fget(fd, FMODE_PATH, refs);
}

struct file *fget(unsigned int fd)
{
	return __fget(fd, FMODE_PATH, 1);
}

struct file *fget_raw(unsigned int fd)
{
	return __fget(fd, 0, 1);
}

/*
 * A single-threaded caller borrows the file without taking a
 * reference: nobody else can close the descriptor under it.
 */
static unsigned long __fget_light(unsigned int fd, fmode_t mask)
{
	struct files_struct *files = current->files;
	struct file *file;

	if (atomic_read(&files->count) == 1) {
		file = files_lookup_fd_raw(files, fd);
		if (!file || unlikely(file->f_mode & mask))
			return 0;
		return (unsigned long)file;
	}
	file = __fget(fd, mask, 1);
	if (!file)
		return 0;
	return FDPUT_FPUT | (unsigned long)file;
}

unsigned long __fdget(unsigned int fd)
{
	return __fget_light(fd, FMODE_PATH);
}

unsigned long __fdget_raw(unsigned int fd)
{
	return __fget_light(fd, 0);
}

/*
 * The position lock is taken here and dropped by fdput_pos in the
 * caller's scope: the pair goes through this table.
 */
struct pos_handoff_ops {
	void (*lock)(struct mutex *m);
	void (*unlock)(struct mutex *m);
};
static const struct pos_handoff_ops pos_handoff = {mutex_lock, mutex_unlock};

unsigned long __fdget_pos(unsigned int fd)
{
	unsigned long v = __fdget(fd);
	struct file *file = (struct file *)(v & ~3UL);

	if (file && (file->f_mode & FMODE_ATOMIC_POS)) {
		if (file_count(file) > 1) {
			v |= FDPUT_POS_UNLOCK;
			pos_handoff.lock(&file->f_pos_lock);
		}
	}
	return v;
}

void __f_unlock_pos(struct file *f)
{
	pos_handoff.unlock(&f->f_pos_lock);
}

int replace_fd(unsigned fd, struct file *file, unsigned flags);

static int do_dup2(struct files_struct *files, struct file *file, unsigned fd, unsigned flags)
	__releases(files->file_lock)
{
	struct file *tofree;
	struct fdtable *fdt;

	/*
	 * A slot reserved but not yet filled belongs to someone in the
	 * middle of an open: refuse rather than race with its install.
	 */
	fdt = files_fdtable(files);
	tofree = fdt->fd[fd];
	if (!tofree && test_bit(fd, fdt->open_fds))
		goto Ebusy;
	get_file(file);
	__atomic_store_n(&fdt->fd[fd], file, __ATOMIC_RELEASE);
	__set_open_fd(fd, fdt);
	if (flags & O_CLOEXEC)
		__set_close_on_exec(fd, fdt);
	else
		__clear_close_on_exec(fd, fdt);
	spin_unlock(&files->file_lock);

	if (tofree)
		filp_close(tofree, files);
	return (int)fd;

Ebusy:
	spin_unlock(&files->file_lock);
	return -EBUSY;
}

int replace_fd(unsigned fd, struct file *file, unsigned flags)
{
	int err;
	struct files_struct *files = current->files;

	if (!file)
		return __close_fd(files, fd);
	if (fd >= sysctl_nr_open)
		return -EBADF;

	spin_lock(&files->file_lock);
	err = expand_files(files, fd);
	if (unlikely(err < 0))
		goto out_unlock;
	return do_dup2(files, file, fd, flags);

out_unlock:
	spin_unlock(&files->file_lock);
	return err;
}

int ksys_dup3(unsigned int oldfd, unsigned int newfd, int flags)
{
	int err = -EBADF;
	struct file *file;
	struct files_struct *files = current->files;

	if ((flags & ~O_CLOEXEC) != 0)
		return -EINVAL;
	if (unlikely(oldfd == newfd))
		return -EINVAL;
	if (newfd >= sysctl_nr_open)
		return -EBADF;

	spin_lock(&files->file_lock);
	err = expand_files(files, newfd);
	file = files_lookup_fd_raw(files, oldfd);
	if (unlikely(!file))
		goto Ebadf;
	if (unlikely(err < 0)) {
		if (err == -EMFILE)
			goto Ebadf;
		goto out_unlock;
	}
	return do_dup2(files, file, newfd, (unsigned)flags);

Ebadf:
	err = -EBADF;
out_unlock:
	spin_unlock(&files->file_lock);
	return err;
}

SYSCALL_DEFINE3(dup3, unsigned int, oldfd, unsigned int, newfd, int, flags)
{
	return ksys_dup3(oldfd, newfd, flags);
}

/* dup2 of a descriptor onto itself only checks that it is open. */
int ksys_dup2(unsigned int oldfd, unsigned int newfd)
{
	if (unlikely(newfd == oldfd)) {
		struct files_struct *files = current->files;
		int retval = (int)oldfd;

		rcu_read_lock();
		if (!files_lookup_fd_raw(files, oldfd))
			retval = -EBADF;
		rcu_read_unlock();
		return retval;
	}
	return ksys_dup3(oldfd, newfd, 0);
}

SYSCALL_DEFINE2(dup2, unsigned int, oldfd, unsigned int, newfd)
{
	return ksys_dup2(oldfd, newfd);
}

static int ksys_dup(unsigned int fildes)
{
	int ret = -EBADF;
	struct file *file = fget_raw(fildes);

	if (file) {
		ret = get_unused_fd_flags(0);
		if (ret >= 0)
			fd_install((unsigned int)ret, file);
		else
			fput(file);
	}
	return ret;
}

SYSCALL_DEFINE1(dup, unsigned int, fildes)
{
	return ksys_dup(fildes);
}

int f_dupfd(unsigned int from, struct file *file, unsigned flags)
{
	int err;

	if (from >= sysctl_nr_open)
		return -EINVAL;
	err = __alloc_fd(current->files, from, sysctl_nr_open, flags);
	if (err >= 0) {
		get_file(file);
		fd_install((unsigned int)err, file);
	}
	return err;
}

void set_close_on_exec(unsigned int fd, int flag)
{
	struct files_struct *files = current->files;
	struct fdtable *fdt;

	spin_lock(&files->file_lock);
	fdt = files_fdtable(files);
	if (flag)
		__set_close_on_exec(fd, fdt);
	else
		__clear_close_on_exec(fd, fdt);
	spin_unlock(&files->file_lock);
}

bool get_close_on_exec(unsigned int fd)
{
	struct files_struct *files = current->files;
	struct fdtable *fdt;
	bool res;

	rcu_read_lock();
	fdt = files_fdtable(files);
	res = fd < fdt->max_fds && test_bit(fd, fdt->close_on_exec);
	rcu_read_unlock();
	return res;
}

/* Drop a descriptor's file: let the file see the close, then put it. */
int filp_close(struct file *filp, void *id)
{
	int retval = 0;

	if (!file_count(filp)) {
		pr_err("VFS: Close: file count is 0\n");
		return 0;
	}
	if (filp->f_op && filp->f_op->flush)
		retval = filp->f_op->flush(filp, id);
	fput(filp);
	return retval;
}

/* Call @f on each open file from @n on until it returns non-zero. */
int iterate_fd(struct files_struct *files, unsigned n, int (*f)(const void *, struct file *, unsigned),
	       const void *p)
{
	struct fdtable *fdt;
	int res = 0;

	if (!files)
		return 0;
	spin_lock(&files->file_lock);
	for (fdt = files_fdtable(files); n < fdt->max_fds; n++) {
		struct file *file = fdt->fd[n];

		if (!file)
			continue;
		res = f(p, file, n);
		if (res)
			break;
	}
	spin_unlock(&files->file_lock);
	return res;
}

void __init files_cache_init(void)
{
	files_cachep = kmem_cache_create("files_cache", sizeof(struct files_struct), 0,
					 SLABF_HWCACHE_ALIGN | SLABF_PANIC, nullptr);
}

SYSCALL_DEFINE1(close, unsigned int, fd)
{
	return __close_fd(current->files, fd);
}
