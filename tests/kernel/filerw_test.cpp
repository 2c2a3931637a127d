/*
 * Reads and writes of RAM file system files through the page cache:
 * data across page boundaries and holes, reads at and past the end, the
 * write limits, appends, truncation seen by readers, the times a write
 * sets, and set-user-id removal by a writer without the capability.
 */
#include <vtest.h>
#include <vemro/fs.h>
#include <vemro/uio.h>
#include <vemro/namei.h>
#include <vemro/pagemap.h>
#include <vemro/cred.h>
#include <vemro/capability.h>
#include <vemro/sched.h>
#include <vemro/sched/signal.h>
#include <vemro/slab.h>
#include <vemro/string.h>
#include <vemro/err.h>
#include <vemro/errno.h>
#include <uapi/vemro/fcntl.h>
#include "ramfs_root.h"

namespace {

/* Byte @i of the test pattern: never 0, so holes show. */
unsigned char pattern(loff_t i) { return (unsigned char)(i % 251 + 1); }

struct file *open_file(const char *name, int flags = O_RDWR | O_CREAT | O_LARGEFILE, umode_t mode = 0644)
{
	return filp_open(name, flags, mode);
}

/* One write through the file's write_iter at @pos with @iocb_flags; its result. */
ssize_t write_at(struct file *f, loff_t pos, const void *buf, size_t len, int iocb_flags = 0)
{
	struct kvec kv = {(void *)buf, len};
	struct iov_iter it;
	struct kiocb kiocb;

	init_sync_kiocb(&kiocb, f);
	kiocb.ki_pos = pos;
	kiocb.ki_flags |= iocb_flags;
	iov_iter_kvec(&it, WRITE, &kv, 1, len);
	return f->f_op->write_iter(&kiocb, &it);
}

} // namespace

VTEST(filerw, data_across_pages_and_holes_reads_back)
{
	ramfs_root root;
	const loff_t start = 4090, len = 3 * 4096 + 17;
	unsigned char *buf = (unsigned char *)kmalloc(start + len + 64, GFP_KERNEL);

	VASSERT_TRUE(root.ok());
	VASSERT_TRUE(buf);
	struct file *f = open_file("/data");
	VASSERT_FALSE(IS_ERR(f));
	for (loff_t i = 0; i < len; i++)
		buf[i] = pattern(i);
	loff_t pos = start;
	VEXPECT_EQ(len, kernel_write(f, buf, len, &pos));
	VEXPECT_EQ(start + len, pos);
	VEXPECT_EQ(start + len, i_size_read(file_inode(f)));
	VEXPECT_EQ(5ul, f->f_mapping->nrpages);

	/* Reads of every alignment give the bytes back, and the hole before them as zeroes. */
	static const struct {
		loff_t pos;
		size_t len;
		ssize_t expect;
	} reads[] = {
		{0, 4096, 4096}, {4089, 2, 2}, {4090, 4096 * 3 + 17, 4096 * 3 + 17},
		{start + len - 5, 64, 5},   /* crosses the end: up to it */
		{start + len, 64, 0},       /* at the end */
		{start + len + 9000, 8, 0}, /* far past it */
		{8191, 1, 1}, {0, start + len + 64, start + len},
	};
	for (const auto &r : reads) {
		memset(buf, 0xee, r.len);
		loff_t p = r.pos;
		ssize_t got = kernel_read(f, buf, r.len, &p);

		VEXPECT_EQ(r.expect, got) << "read of " << r.len << " at " << r.pos;
		VEXPECT_EQ(r.pos + (got > 0 ? got : 0), p) << r.pos;
		for (ssize_t i = 0; i < got; i++) {
			loff_t at = r.pos + i;
			unsigned char want = at < start ? 0 : pattern(at - start);

			if (buf[i] != want) {
				VEXPECT_EQ(want, buf[i]) << "byte at " << at;
				break;
			}
		}
	}
	fput(f);
	kfree(buf);
}

VTEST(filerw, zero_reads_leave_the_access_time_and_truncation_is_seen)
{
	ramfs_root root;
	char buf[64];

	VASSERT_TRUE(root.ok());
	struct file *f = open_file("/t");
	VASSERT_FALSE(IS_ERR(f));
	char page[4096];
	memset(page, 'x', sizeof(page));
	loff_t pos = 0;
	for (int i = 0; i < 3; i++)
		VEXPECT_EQ(4096, kernel_write(f, page, sizeof(page), &pos));

	struct inode *inode = file_inode(f);
	inode->i_atime = (struct timespec64){1, 0};
	pos = 0;
	VEXPECT_EQ(0, kernel_read(f, buf, 0, &pos));
	VEXPECT_EQ(1, inode->i_atime.tv_sec);
	VEXPECT_EQ(8, kernel_read(f, buf, 8, &pos));
	VEXPECT_NE(1, inode->i_atime.tv_sec);

	/* Shrunk under an open file: its pages go, and reads stop at the new end. */
	VEXPECT_EQ(0, do_truncate(f->f_path.dentry, 100, 0, nullptr));
	VEXPECT_EQ(1ul, f->f_mapping->nrpages);
	pos = 90;
	VEXPECT_EQ(10, kernel_read(f, buf, sizeof(buf), &pos));
	pos = 4096;
	VEXPECT_EQ(0, kernel_read(f, buf, sizeof(buf), &pos));
	/* Grown again: the bytes past the old end read as zeroes, not the old data. */
	VEXPECT_EQ(0, do_truncate(f->f_path.dentry, 5000, 0, nullptr));
	pos = 96;
	VEXPECT_EQ(64, kernel_read(f, buf, sizeof(buf), &pos));
	VEXPECT_EQ(0, memcmp(buf, "xxxx", 4));
	for (int i = 4; i < 64; i++)
		VEXPECT_EQ(0, buf[i]) << i;
	fput(f);
}

VTEST(filerw, write_limits_and_appends)
{
	ramfs_root root;
	char buf[64];
	struct rlimit *fsize = &current->signal->rlim[RLIMIT_FSIZE];
	struct rlimit saved = *fsize;

	VASSERT_TRUE(root.ok());
	memset(buf, 'a', sizeof(buf));
	struct file *f = open_file("/lim");
	VASSERT_FALSE(IS_ERR(f));

	/* The file-size limit: at it nothing is written; across it the write stops there. */
	fsize->rlim_cur = 1000;
	VEXPECT_EQ(-EFBIG, write_at(f, 1000, buf, 10));
	VEXPECT_EQ(-EFBIG, write_at(f, 5000, buf, 10));
	VEXPECT_EQ(4, write_at(f, 996, buf, 10));
	VEXPECT_EQ(1000, i_size_read(file_inode(f)));
	VEXPECT_EQ(10, write_at(f, 0, buf, 10));
	*fsize = saved;

	/* Without the large-file flag the limit is 2 GiB - 1. */
	f->f_flags &= ~O_LARGEFILE;
	VEXPECT_EQ(-EFBIG, write_at(f, 0x7fffffff, buf, 1));
	VEXPECT_EQ(1, write_at(f, 0x7ffffffe, buf, 8));
	f->f_flags |= O_LARGEFILE;
	VEXPECT_EQ(0x7fffffff, i_size_read(file_inode(f)));
	VEXPECT_EQ(-EFBIG, write_at(f, file_inode(f)->i_sb->s_maxbytes, buf, 1));
	/* A no-wait buffered write is refused; a write of nothing does nothing. */
	VEXPECT_EQ(-EINVAL, write_at(f, 0, buf, 1, IOCB_NOWAIT));
	VEXPECT_EQ(0, write_at(f, 0, buf, 0));
	fput(f);

	/* Appends land at the end whatever the position says. */
	f = open_file("/app", O_RDWR | O_CREAT | O_APPEND | O_LARGEFILE);
	VASSERT_FALSE(IS_ERR(f));
	loff_t pos = 0;
	VEXPECT_EQ(3, kernel_write(f, "abc", 3, &pos));
	pos = 0;
	VEXPECT_EQ(3, kernel_write(f, "def", 3, &pos));
	VEXPECT_EQ(6, pos);
	pos = 0;
	VEXPECT_EQ(6, kernel_read(f, buf, sizeof(buf), &pos));
	VEXPECT_EQ(0, memcmp(buf, "abcdef", 6));
	fput(f);
}

VTEST(filerw, writes_set_times_and_drop_set_id_bits)
{
	static const struct {
		umode_t mode;
		bool capable;
		umode_t after;
	} cases[] = {
		{04755, false, 0755},   /* set-user-id goes */
		{06755, false, 0755},   /* both, with group-execute */
		{02745, false, 02745},  /* set-group-id without group-execute stays */
		{06755, true, 06755},   /* the capability keeps them */
		{0644, false, 0644},
	};
	ramfs_root root;

	VASSERT_TRUE(root.ok());
	for (const auto &c : cases) {
		struct file *f = open_file("/s", O_RDWR | O_CREAT | O_TRUNC | O_LARGEFILE);

		VASSERT_FALSE(IS_ERR(f));
		struct inode *inode = file_inode(f);
		inode->i_mode = S_IFREG | c.mode;
		inode->i_flags &= ~INODE_NOSEC;
		inode->i_mtime = inode->i_ctime = (struct timespec64){1, 0};

		struct cred *cred = prepare_creds();
		VASSERT_TRUE(cred);
		if (!c.capable)
			cap_lower(cred->cap_effective, CAP_FSETID);
		const struct cred *old = override_creds(cred);
		loff_t pos = 0;
		ssize_t ret = kernel_write(f, "z", 1, &pos);
		revert_creds(old);
		put_cred(cred);

		VEXPECT_EQ(1, ret) << c.mode;
		VEXPECT_EQ((umode_t)(S_IFREG | c.after), inode->i_mode) << "mode " << c.mode;
		VEXPECT_NE(1, inode->i_mtime.tv_sec) << c.mode;
		VEXPECT_NE(1, inode->i_ctime.tv_sec) << c.mode;
		fput(f);
		VEXPECT_EQ(0, (int)do_unlinkat(AT_FDCWD, getname("/s")));
	}
}
