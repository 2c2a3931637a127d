/* Seeking, reading and writing open files. */
#include <vemro/fs.h>
#include <vemro/file.h>
#include <vemro/sched.h>
#include <vemro/uaccess.h>
#include <vemro/syscalls.h>
#include <asm/ptrace.h>
#include <vemro/kernel.h>
#include <vemro/errno.h>
#include <uapi/vemro/fcntl.h>
#include <vemro/uio.h>
#include <vemro/bug.h>

const struct file_operations generic_ro_fops = {
	.llseek = generic_file_llseek,
};

static inline bool unsigned_offsets(struct file *file)
{
	return file->f_mode & FMODE_UNSIGNED_OFFSET;
}

/* Set f_pos to @offset if it is allowed, forgetting per-position state. */
loff_t vfs_setpos(struct file *file, loff_t offset, loff_t maxsize)
{
	if (offset < 0 && !unsigned_offsets(file))
		return -EINVAL;
	if (offset > maxsize)
		return -EINVAL;
	if (offset != file->f_pos) {
		file->f_pos = offset;
		file->f_version = 0;
	}
	return offset;
}

/* A relative seek reads and writes f_pos as one step under f_lock. */
static loff_t seek_cur_locked(struct file *file, loff_t offset, loff_t maxsize) __requires(file->f_lock)
{
	if (offset == 0)
		return file->f_pos;
	return vfs_setpos(file, file->f_pos + offset, maxsize);
}

/*
 * Seek for files of at most @maxsize bytes that end at @eof. SEEK_DATA
 * treats the whole file as data and SEEK_HOLE finds the hole at its end.
 */
loff_t generic_file_llseek_size(struct file *file, loff_t offset, int whence, loff_t maxsize, loff_t eof)
{
	loff_t ret;

	switch (whence) {
	case SEEK_END:
		offset += eof;
		break;
	case SEEK_CUR:
		spin_lock(&file->f_lock);
		ret = seek_cur_locked(file, offset, maxsize);
		spin_unlock(&file->f_lock);
		return ret;
	case SEEK_DATA:
		if ((unsigned long long)offset >= (unsigned long long)eof)
			return -ENXIO;
		break;
	case SEEK_HOLE:
		if ((unsigned long long)offset >= (unsigned long long)eof)
			return -ENXIO;
		offset = eof;
		break;
	}
	return vfs_setpos(file, offset, maxsize);
}

loff_t generic_file_llseek(struct file *file, loff_t offset, int whence)
{
	struct inode *inode = file->f_mapping ? file->f_mapping->host : file_inode(file);

	return generic_file_llseek_size(file, offset, whence, inode->i_sb->s_maxbytes, i_size_read(inode));
}

loff_t fixed_size_llseek(struct file *file, loff_t offset, int whence, loff_t size)
{
	switch (whence) {
	case SEEK_SET:
	case SEEK_CUR:
	case SEEK_END:
		return generic_file_llseek_size(file, offset, whence, size, size);
	default:
		return -EINVAL;
	}
}

loff_t no_seek_end_llseek(struct file *file, loff_t offset, int whence)
{
	switch (whence) {
	case SEEK_SET:
	case SEEK_CUR:
		return generic_file_llseek_size(file, offset, whence, OFFSET_MAX, 0);
	default:
		return -EINVAL;
	}
}

loff_t no_seek_end_llseek_size(struct file *file, loff_t offset, int whence, loff_t size)
{
	switch (whence) {
	case SEEK_SET:
	case SEEK_CUR:
		return generic_file_llseek_size(file, offset, whence, size, 0);
	default:
		return -EINVAL;
	}
}

loff_t noop_llseek(struct file *file, loff_t offset, int whence)
{
	return file->f_pos;
}

loff_t no_llseek(struct file *file, loff_t offset, int whence)
{
	return -ESPIPE;
}

/* Seek under the inode lock, for files whose size moves under writers. */
loff_t default_llseek(struct file *file, loff_t offset, int whence)
{
	struct inode *inode = file_inode(file);
	loff_t retval;

	inode_lock(inode);
	switch (whence) {
	case SEEK_END:
		offset += i_size_read(inode);
		break;
	case SEEK_CUR:
		if (offset == 0) {
			retval = file->f_pos;
			goto out;
		}
		offset += file->f_pos;
		break;
	case SEEK_DATA:
		if (offset >= inode->i_size) {
			retval = -ENXIO;
			goto out;
		}
		break;
	case SEEK_HOLE:
		if (offset >= inode->i_size) {
			retval = -ENXIO;
			goto out;
		}
		offset = inode->i_size;
		break;
	}
	retval = -EINVAL;
	if (offset >= 0 || unsigned_offsets(file)) {
		if (offset != file->f_pos) {
			file->f_pos = offset;
			file->f_version = 0;
		}
		retval = offset;
	}
out:
	inode_unlock(inode);
	return retval;
}

loff_t vfs_llseek(struct file *file, loff_t offset, int whence)
{
	loff_t (*fn)(struct file *, loff_t, int);

	fn = no_llseek;
	if (file->f_mode & FMODE_LSEEK) {
		if (file->f_op->llseek)
			fn = file->f_op->llseek;
	}
	return fn(file, offset, whence);
}

long ksys_lseek(unsigned int fd, long offset, unsigned int whence)
{
	long retval;
	struct fd f = fdget_pos(fd);

	if (!f.file)
		return -EBADF;
	retval = -EINVAL;
	if (whence <= SEEK_MAX) {
		loff_t res = vfs_llseek(f.file, offset, (int)whence);

		retval = (long)res;
		if (res != (loff_t)retval)
			retval = -EOVERFLOW;
	}
	fdput_pos(f);
	return retval;
}

SYSCALL_DEFINE3(lseek, unsigned int, fd, long, offset, unsigned int, whence)
{
	return ksys_lseek(fd, offset, whence);
}

/*
 * Check that @count bytes at *@ppos (or at the stream's position when
 * @ppos is NULL) stay in range. 0 when they do.
 */
int rw_verify_area(int read_write, struct file *file, const loff_t *ppos, size_t count)
{
	if (unlikely((ssize_t)count < 0))
		return -EINVAL;
	if (ppos) {
		loff_t pos = *ppos;

		if (unlikely(pos < 0)) {
			if (!unsigned_offsets(file))
				return -EINVAL;
			if (count >= (size_t)-pos)
				return -EOVERFLOW;
		} else if (unlikely((loff_t)(pos + count) < 0)) {
			if (!unsigned_offsets(file))
				return -EINVAL;
		}
	}
	return 0;
}

void init_sync_kiocb(struct kiocb *kiocb, struct file *filp)
{
	struct inode *inode = file_inode(filp);
	int flags = 0;

	if (filp->f_flags & O_APPEND)
		flags |= IOCB_APPEND;
	if (filp->f_flags & O_DIRECT)
		flags |= IOCB_DIRECT;
	if ((filp->f_flags & O_DSYNC) || (inode->i_flags & INODE_SYNC) ||
	    (inode->i_sb->s_flags & SBF_SYNCHRONOUS))
		flags |= IOCB_DSYNC;
	if (filp->f_flags & __O_SYNC)
		flags |= IOCB_SYNC;
	*kiocb = (struct kiocb){};
	kiocb->ki_filp = filp;
	kiocb->ki_flags = flags;
	kiocb->ki_hint = filp->f_write_hint ? (u16)filp->f_write_hint : inode->i_write_hint;
}

/* One synchronous request over one user buffer; a write moves the position only when it wrote. */
static ssize_t new_sync_rw(struct file *filp, void __user *buf, size_t len, loff_t *ppos, unsigned int dir)
{
	struct iovec iov = {.iov_base = buf, .iov_len = len};
	struct kiocb kiocb;
	struct iov_iter iter;
	ssize_t ret;

	init_sync_kiocb(&kiocb, filp);
	kiocb.ki_pos = ppos ? *ppos : 0;
	iov_iter_init(&iter, dir, &iov, 1, len);
	ret = dir == READ ? filp->f_op->read_iter(&kiocb, &iter) : filp->f_op->write_iter(&kiocb, &iter);
	BUG_ON(ret == -EIOCBQUEUED);
	if (ppos && (dir == READ || ret > 0))
		*ppos = kiocb.ki_pos;
	return ret;
}

ssize_t new_sync_read(struct file *filp, char __user *buf, size_t len, loff_t *ppos)
{
	return new_sync_rw(filp, buf, len, ppos, READ);
}

ssize_t new_sync_write(struct file *filp, const char __user *buf, size_t len, loff_t *ppos)
{
	return new_sync_rw(filp, (void __user *)buf, len, ppos, WRITE);
}

int vfs_fsync_range(struct file *file, loff_t start, loff_t end, int datasync)
{
	if (!file->f_op->fsync)
		return -EINVAL;
	return file->f_op->fsync(file, start, end, datasync);
}

ssize_t __vfs_read(struct file *file, char __user *buf, size_t count, loff_t *pos)
{
	if (file->f_op->read)
		return file->f_op->read(file, buf, count, pos);
	if (file->f_op->read_iter)
		return new_sync_read(file, buf, count, pos);
	return -EINVAL;
}

/* What a read or a write from user memory checks first; clamps the count. */
static ssize_t rw_user_checks(int rw, struct file *file, const void __user *buf, size_t *count, loff_t *pos)
{
	fmode_t may = rw == READ ? FMODE_READ : FMODE_WRITE;
	fmode_t can = rw == READ ? FMODE_CAN_READ : FMODE_CAN_WRITE;
	ssize_t ret;

	if (!(file->f_mode & may))
		return -EBADF;
	if (!(file->f_mode & can))
		return -EINVAL;
	if (unlikely(!access_ok(buf, *count)))
		return -EFAULT;

	ret = rw_verify_area(rw, file, pos, *count);
	if (ret)
		return ret;
	if (*count > MAX_RW_COUNT)
		*count = MAX_RW_COUNT;
	return 0;
}

ssize_t vfs_read(struct file *file, char __user *buf, size_t count, loff_t *pos)
{
	ssize_t ret = rw_user_checks(READ, file, buf, &count, pos);

	if (ret)
		return ret;
	return __vfs_read(file, buf, count, pos);
}

/* Read into a kernel buffer through the user-copy paths. */
ssize_t kernel_read(struct file *file, void *buf, size_t count, loff_t *pos)
{
	mm_segment_t old_fs = get_fs();
	ssize_t result;

	set_fs(KERNEL_DS);
	result = vfs_read(file, (char __user *)buf, count, pos);
	set_fs(old_fs);
	return result;
}

ssize_t __vfs_write(struct file *file, const char __user *p, size_t count, loff_t *pos)
{
	if (file->f_op->write)
		return file->f_op->write(file, p, count, pos);
	if (file->f_op->write_iter)
		return new_sync_write(file, p, count, pos);
	return -EINVAL;
}

/* Write from a kernel buffer, with the write access already held. */
ssize_t __kernel_write(struct file *file, const void *buf, size_t count, loff_t *pos)
{
	mm_segment_t old_fs;
	ssize_t ret;

	if (WARN_ON_ONCE(!(file->f_mode & FMODE_WRITE)))
		return -EBADF;
	if (!(file->f_mode & FMODE_CAN_WRITE))
		return -EINVAL;

	old_fs = get_fs();
	set_fs(KERNEL_DS);
	if (count > MAX_RW_COUNT)
		count = MAX_RW_COUNT;
	ret = __vfs_write(file, (const char __user *)buf, count, pos);
	set_fs(old_fs);
	return ret;
}

static inline void file_start_write(struct file *file)
{
	if (S_ISREG(file_inode(file)->i_mode))
		sb_start_write(file_inode(file)->i_sb);
}

static inline void file_end_write(struct file *file)
{
	if (S_ISREG(file_inode(file)->i_mode))
		sb_end_write(file_inode(file)->i_sb);
}

ssize_t kernel_write(struct file *file, const void *buf, size_t count, loff_t *pos)
{
	ssize_t ret;

	ret = rw_verify_area(WRITE, file, pos, count);
	if (ret)
		return ret;
	file_start_write(file);
	ret = __kernel_write(file, buf, count, pos);
	file_end_write(file);
	return ret;
}

ssize_t vfs_write(struct file *file, const char __user *buf, size_t count, loff_t *pos)
{
	ssize_t ret = rw_user_checks(WRITE, file, buf, &count, pos);

	if (ret)
		return ret;
	file_start_write(file);
	ret = __vfs_write(file, buf, count, pos);
	file_end_write(file);
	return ret;
}

/* Streams have no position: their reads and writes get a NULL one. */
static inline loff_t *file_ppos(struct file *file)
{
	return file->f_mode & FMODE_STREAM ? nullptr : &file->f_pos;
}

/* read(2) and write(2): the transfer at the file's own position, moved on by what was done. */
template <typename Buf>
static ssize_t at_file_pos(unsigned int fd, Buf buf, size_t count,
			   ssize_t (*op)(struct file *, Buf, size_t, loff_t *))
{
	struct fd f = fdget_pos(fd);
	ssize_t ret = -EBADF;

	if (f.file) {
		loff_t pos, *ppos = file_ppos(f.file);

		if (ppos) {
			pos = *ppos;
			ppos = &pos;
		}
		ret = op(f.file, buf, count, ppos);
		if (ret >= 0 && ppos)
			f.file->f_pos = pos;
		fdput_pos(f);
	}
	return ret;
}

ssize_t ksys_read(unsigned int fd, char __user *buf, size_t count)
{
	return at_file_pos(fd, buf, count, vfs_read);
}

SYSCALL_DEFINE3(read, unsigned int, fd, char __user *, buf, size_t, count)
{
	return ksys_read(fd, buf, count);
}

ssize_t ksys_write(unsigned int fd, const char __user *buf, size_t count)
{
	return at_file_pos(fd, buf, count, vfs_write);
}

SYSCALL_DEFINE3(write, unsigned int, fd, const char __user *, buf, size_t, count)
{
	return ksys_write(fd, buf, count);
}

/* A read or write at a given position, on files that have positions. */
template <typename Buf>
static ssize_t positioned_rw(unsigned int fd, Buf buf, size_t count, loff_t pos, fmode_t need,
			     ssize_t (*op)(struct file *, Buf, size_t, loff_t *))
{
	struct fd f;
	ssize_t ret = -EBADF;

	if (pos < 0)
		return -EINVAL;
	f = fdget(fd);
	if (f.file) {
		ret = -ESPIPE;
		if (f.file->f_mode & need)
			ret = op(f.file, buf, count, &pos);
		fdput(f);
	}
	return ret;
}

static ssize_t ksys_pread64(unsigned int fd, char __user *buf, size_t count, loff_t pos)
{
	return positioned_rw(fd, buf, count, pos, FMODE_PREAD, vfs_read);
}

SYSCALL_DEFINE4(pread64, unsigned int, fd, char __user *, buf, size_t, count, loff_t, pos)
{
	return ksys_pread64(fd, buf, count, pos);
}

static ssize_t ksys_pwrite64(unsigned int fd, const char __user *buf, size_t count, loff_t pos)
{
	return positioned_rw(fd, buf, count, pos, FMODE_PWRITE, vfs_write);
}

SYSCALL_DEFINE4(pwrite64, unsigned int, fd, const char __user *, buf, size_t, count, loff_t, pos)
{
	return ksys_pwrite64(fd, buf, count, pos);
}

/* The file has no position at all: it is read and written as a stream. */
int stream_open(struct inode *inode, struct file *filp)
{
	filp->f_mode &= ~(FMODE_LSEEK | FMODE_PREAD | FMODE_PWRITE | FMODE_ATOMIC_POS);
	filp->f_mode |= FMODE_STREAM;
	return 0;
}

/* The file refuses seeks and positioned reads and writes. */
int nonseekable_open(struct inode *inode, struct file *filp)
{
	filp->f_mode &= ~(FMODE_LSEEK | FMODE_PREAD | FMODE_PWRITE);
	return 0;
}
