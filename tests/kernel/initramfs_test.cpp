/*
 * Unpacking archives into a fresh RAM file system: every entry type, hard
 * links and the padding between archives; bad archives stop with their
 * message, keep what came before the fault and leave no file open. The
 * boot's own unpacking of the built-in archive is checked on the real
 * root.
 */
#include <vtest.h>
#include <vemro/initrd.h>
#include <vemro/fs.h>
#include <vemro/fs_struct.h>
#include <vemro/namei.h>
#include <vemro/dcache.h>
#include <vemro/sched.h>
#include <vemro/slab.h>
#include <vemro/string.h>
#include <vemro/kernel.h>
#include <vemro/err.h>
#include <vemro/errno.h>
#include <uapi/vemro/fcntl.h>
#include <uapi/vemro/stat.h>
#include "ramfs_root.h"

namespace {

/* Builds newc archives in a kernel buffer. */
struct cpio {
	char *buf;
	size_t len = 0, cap;
	unsigned next_ino = 100;

	explicit cpio(size_t size = 16384) : buf((char *)kzalloc(size, GFP_KERNEL)), cap(size) {}
	~cpio() { kfree(buf); }

	void hex8(unsigned long v)
	{
		for (int i = 7; i >= 0; i--, v >>= 4)
			buf[len + i] = "0123456789abcdef"[v & 15];
		len += 8;
	}
	void align4()
	{
		while (len & 3)
			buf[len++] = 0;
	}
	/*
	 * One entry. @namesize overrides the stated name size (the NUL
	 * included); @terminate false leaves the name's last byte non-NUL.
	 */
	void entry(const char *name, unsigned mode, const char *body = "", size_t body_len = 0, unsigned ino = 0,
		   unsigned nlink = 1, unsigned long namesize = 0, bool terminate = true, unsigned rmajor = 0,
		   unsigned rminor = 0)
	{
		unsigned long n = strlen(name);

		if (!namesize)
			namesize = n + 1;
		if (len + 110 + namesize + body_len + 8 > cap)
			return;
		memcpy(buf + len, "070701", 6);
		len += 6;
		const unsigned long fields[13] = {
			ino ? ino : next_ino++, mode, 0, 0, nlink, 1000, body_len, 0, 0, rmajor, rminor, namesize, 0,
		};
		for (unsigned long f : fields)
			hex8(f);
		memset(buf + len, 0, namesize);
		memcpy(buf + len, name, min(n, namesize));
		if (!terminate)
			buf[len + namesize - 1] = 'x';
		len += namesize;
		align4();
		memcpy(buf + len, body, body_len);
		len += body_len;
		align4();
	}
	void trailer() { entry("TRAILER!!!", 0); }
	char *unpack() { return unpack_to_rootfs(buf, len); }
};

int file_mode(const char *name, unsigned flags = 0)
{
	struct path p;
	int mode;

	if (kern_path(name, flags, &p))
		return -1;
	mode = p.dentry->d_inode->i_mode;
	path_put(&p);
	return mode;
}

/* The file's whole contents, NUL-terminated, into @out; the length or an error. */
ssize_t contents(const char *name, char *out, size_t size)
{
	struct file *f = filp_open(name, O_RDONLY, 0);
	loff_t pos = 0;

	if (IS_ERR(f))
		return PTR_ERR(f);
	ssize_t n = kernel_read(f, out, size - 1, &pos);
	fput(f);
	if (n >= 0)
		out[n] = '\0';
	return n;
}

bool nobody_writes(const char *name)
{
	struct path p;
	bool idle;

	/* A kernel thread's last reference to a file is dropped later, by the delayed-release list. */
	flush_delayed_fput();
	if (kern_path(name, 0, &p))
		return false;
	idle = atomic_read(&p.dentry->d_inode->i_writecount) == 0;
	path_put(&p);
	return idle;
}

} // namespace

VTEST(initramfs, every_entry_type_links_and_concatenated_archives)
{
	ramfs_root root;
	cpio a;
	char got[64];

	VASSERT_TRUE(root.ok());
	a.entry("d", S_IFDIR | 0750);
	a.entry("d/f", S_IFREG | 0640, "hello", 5, 7, 2);
	a.entry("d/g", S_IFREG | 0640, "", 0, 7, 2); /* a second name of 7 */
	a.entry("l", S_IFLNK | 0777, "d/f", 3);
	a.entry("p", S_IFIFO | 0600);
	a.entry("c", S_IFCHR | 0600, "", 0, 0, 1, 0, true, 1, 3);
	a.trailer();
	/* Zero padding to a multiple of four, then a second archive. */
	for (int i = 0; i < 8; i++)
		a.buf[a.len++] = 0;
	a.entry("second", S_IFREG | 0600, "2", 1);
	a.trailer();

	VEXPECT_EQ(nullptr, a.unpack());
	VEXPECT_EQ(S_IFDIR | 0750, file_mode("/d"));
	/* Every entry carries the archive's time, the link itself and not its target. */
	static const char *const stamped[] = {"/d", "/d/f", "/l", "/p", "/c", "/second"};
	for (const char *name : stamped) {
		struct path p;

		VASSERT_EQ(0, kern_path(name, 0, &p)) << name;
		VEXPECT_EQ(1000, p.dentry->d_inode->i_mtime.tv_sec) << name;
		VEXPECT_EQ(1000, p.dentry->d_inode->i_atime.tv_sec) << name;
		path_put(&p);
	}
	VEXPECT_EQ(5, contents("/d/f", got, sizeof(got)));
	VEXPECT_STREQ("hello", got);
	VEXPECT_EQ(5, contents("/d/g", got, sizeof(got)));
	struct path f, g;
	VASSERT_EQ(0, kern_path("/d/f", 0, &f));
	VASSERT_EQ(0, kern_path("/d/g", 0, &g));
	VEXPECT_EQ(f.dentry->d_inode, g.dentry->d_inode);
	VEXPECT_EQ(2u, f.dentry->d_inode->i_nlink);
	path_put(&f);
	path_put(&g);
	VEXPECT_EQ(S_IFLNK | 0777, file_mode("/l"));
	VEXPECT_EQ(5, contents("/l", got, sizeof(got)));
	VEXPECT_EQ(S_IFIFO | 0600, file_mode("/p"));
	VEXPECT_EQ(S_IFCHR | 0600, file_mode("/c"));
	struct path c;
	VASSERT_EQ(0, kern_path("/c", 0, &c));
	VEXPECT_EQ((dev_t)MKDEV(1, 3), c.dentry->d_inode->i_rdev);
	path_put(&c);
	VEXPECT_EQ(1, contents("/second", got, sizeof(got)));
	VEXPECT_TRUE(nobody_writes("/d/f"));
}

VTEST(initramfs, bad_archives_stop_with_their_message_and_keep_what_came_before)
{
	enum fault { no_magic, old_format, no_nul, name_too_long, missing_link_target, cut_in_body, bad_padding };
	static const struct {
		fault kind;
		const char *message;
	} cases[] = {
		{no_magic, "no cpio magic"},
		{old_format, "incorrect cpio method used: use -H newc option"},
		{no_nul, "name without its terminating NUL"},
		{name_too_long, "name longer than the path limit"},
		{missing_link_target, "hard link to a missing target"},
		{cut_in_body, "truncated archive"},
		{bad_padding, "broken padding"},
	};
	for (const auto &c : cases) {
		ramfs_root root;
		cpio a;
		char got[64];

		VASSERT_TRUE(root.ok());
		a.entry("before", S_IFREG | 0644, "kept", 4);
		switch (c.kind) {
		case no_magic:
			/* Bytes that look like the start of an archive, and are not one. */
			memcpy(a.buf + a.len, "0123456789abcdef0123456789abcdef", 32);
			memset(a.buf + a.len + 32, 'z', 110);
			a.len += 142;
			break;
		case old_format:
			memcpy(a.buf + a.len, "070707", 6);
			memset(a.buf + a.len + 6, '0', 104);
			a.len += 110;
			break;
		case no_nul:
			a.entry("unterminated", S_IFREG | 0644, "x", 1, 0, 1, 0, false);
			a.trailer();
			break;
		case name_too_long:
			a.entry("long", S_IFREG | 0644, "", 0, 0, 1, PATH_MAX + 1);
			a.trailer();
			break;
		case missing_link_target:
			/* The first name of inode 9 cannot be created, so the second has nothing to link to. */
			a.entry("nodir/x", S_IFREG | 0644, "", 0, 9, 2);
			a.entry("y", S_IFREG | 0644, "", 0, 9, 2);
			a.trailer();
			break;
		case cut_in_body:
			a.entry("cut", S_IFREG | 0644, "0123456789", 10);
			a.len -= 8; /* ends four bytes into the body (10 bytes and 2 of padding) */
			break;
		case bad_padding:
			a.trailer();
			a.buf[a.len++] = 0;
			a.buf[a.len++] = '0'; /* an archive start off the four-byte grid */
			break;
		}
		char *msg = a.unpack();

		VEXPECT_TRUE(msg && strcmp(msg, c.message) == 0) << c.message << ": got " << (msg ? msg : "nothing");
		VEXPECT_EQ(4, contents("/before", got, sizeof(got))) << c.message;
		if (c.kind == cut_in_body) {
			/* The part that came is there, and the file was closed. */
			VEXPECT_EQ(4, contents("/cut", got, sizeof(got)));
			VEXPECT_STREQ("0123", got);
			VEXPECT_TRUE(nobody_writes("/cut"));
		}
		if (c.kind == no_nul) {
			VEXPECT_EQ(-1, file_mode("/unterminated"));
		}
	}
}

VTEST(initramfs, the_boot_unpacked_the_built_in_archive)
{
	static const struct {
		const char *name;
		int mode;
		dev_t rdev;
	} entries[] = {
		{"/dev", S_IFDIR | 0755, 0},
		{"/dev/console", S_IFCHR | 0600, MKDEV(5, 1)},
		{"/root", S_IFDIR | 0700, 0},
	};
	/* The root process 1 started with, not a test's. */
	struct path root;
	get_fs_root(current->fs, &root);
	for (const auto &e : entries) {
		struct path p;

		VASSERT_EQ(0, vfs_path_lookup(root.dentry, root.mnt, e.name + 1, 0, &p)) << e.name;
		VEXPECT_EQ(e.mode, p.dentry->d_inode->i_mode) << e.name;
		VEXPECT_EQ(e.rdev, p.dentry->d_inode->i_rdev) << e.name;
		VEXPECT_TRUE(uid_eq(GLOBAL_ROOT_UID, p.dentry->d_inode->i_uid)) << e.name;
		VEXPECT_NE(0, p.dentry->d_inode->i_mtime.tv_sec) << e.name;
		path_put(&p);
	}
	path_put(&root);
}
