/*
 * Path names on a fresh RAM file system: name records at the length
 * limits, the walk's handling of dots, slashes and link chains, the
 * create/remove/rename rules, exclusive opens on links, and the RAM file
 * system's own counts and options.
 */
#include <vtest.h>
#include <vemro/namei.h>
#include <vemro/fs.h>
#include <vemro/dcache.h>
#include <vemro/mount.h>
#include <vemro/ramfs.h>
#include <vemro/slab.h>
#include <vemro/string.h>
#include <vemro/kernel.h>
#include <vemro/err.h>
#include <vemro/errno.h>
#include <uapi/vemro/fcntl.h>
#include <uapi/vemro/stat.h>
#include "ramfs_root.h"

namespace {

/* A name of @len bytes: "/" followed by "./" pairs, and a last "." when needed. */
char *dots_name(size_t len)
{
	char *s = (char *)kmalloc(len + 1, GFP_KERNEL);

	if (!s)
		return nullptr;
	s[0] = '/';
	for (size_t i = 1; i < len; i++)
		s[i] = (i & 1) ? '.' : '/';
	s[len] = '\0';
	return s;
}

int lookup_err(const char *name, unsigned flags = LOOKUP_FOLLOW)
{
	struct path p;
	int err = kern_path(name, flags, &p);

	if (!err)
		path_put(&p);
	return err;
}

struct inode *inode_of(const char *name, unsigned flags = LOOKUP_FOLLOW)
{
	struct path p;
	struct inode *inode;

	if (kern_path(name, flags, &p))
		return nullptr;
	inode = p.dentry->d_inode;
	path_put(&p);
	return inode;
}

int mkdir(const char *name) { return (int)do_mkdirat(AT_FDCWD, name, 0755); }
int mknod(const char *name, umode_t mode, unsigned dev = 0) { return (int)do_mknodat(AT_FDCWD, name, mode, dev); }
int symlink(const char *target, const char *name) { return (int)do_symlinkat(target, AT_FDCWD, name); }
int unlink(const char *name) { return (int)do_unlinkat(AT_FDCWD, getname(name)); }
int rmdir(const char *name) { return (int)do_rmdir(AT_FDCWD, name); }
int rename(const char *from, const char *to, unsigned flags = 0)
{
	return do_renameat2(AT_FDCWD, from, AT_FDCWD, to, flags);
}

int open_err(const char *name, int flags)
{
	struct file *f = filp_open(name, flags, 0644);

	if (IS_ERR(f))
		return PTR_ERR(f);
	fput(f);
	return 0;
}

} // namespace

VTEST(namei, name_records_inline_long_and_too_long)
{
	static const struct {
		size_t len;
		int err;
		bool inline_name;
	} cases[] = {
		{4063, 0, true}, {4064, 0, false}, {4095, 0, false}, {4096, -ENAMETOOLONG, false},
	};
	ramfs_root root;

	VASSERT_TRUE(root.ok());
	for (const auto &c : cases) {
		char *s = dots_name(c.len);

		VASSERT_TRUE(s);
		struct filename *user = getname(s);
		struct filename *kern = getname_kernel(s);

		if (c.err) {
			VEXPECT_EQ(c.err, PTR_ERR(user)) << "user name of " << c.len;
			VEXPECT_EQ(c.err, PTR_ERR(kern)) << "kernel name of " << c.len;
			VEXPECT_EQ(c.err, lookup_err(s)) << c.len;
		} else {
			VASSERT_FALSE(IS_ERR(user)) << c.len;
			VASSERT_FALSE(IS_ERR(kern)) << c.len;
			VEXPECT_EQ(c.inline_name, user->name == user->iname) << c.len;
			VEXPECT_EQ(c.inline_name, kern->name == kern->iname) << c.len;
			VEXPECT_EQ(0, strcmp(user->name, s)) << c.len;
			VEXPECT_EQ(0, strcmp(kern->name, s)) << c.len;
			putname(user);
			putname(kern);
			/* The whole name is walked: it ends at the root. */
			VEXPECT_EQ(root.mnt->mnt_root->d_inode, inode_of(s)) << c.len;
		}
		kfree(s);
	}
	VEXPECT_EQ(-ENOENT, PTR_ERR(getname("")));
	struct filename *empty = getname_flags("", LOOKUP_EMPTY, nullptr);
	VASSERT_FALSE(IS_ERR(empty));
	putname(empty);
}

VTEST(namei, dots_slashes_and_the_root)
{
	ramfs_root root;

	VASSERT_TRUE(root.ok());
	VASSERT_EQ(0, mkdir("a"));
	VASSERT_EQ(0, mknod("a/f", S_IFREG | 0644));
	struct inode *rooti = root.mnt->mnt_root->d_inode, *a = inode_of("/a");

	VASSERT_TRUE(a);
	static const struct {
		const char *name;
		int err;
		bool is_root;
	} cases[] = {
		{"/", 0, true},          {"/..", 0, true},       {"/../../a/..", 0, true}, {"////a", 0, false},
		{"a/", 0, false},        {"a/./", 0, false},     {"a/f/", -ENOTDIR, false}, {"a/f/x", -ENOTDIR, false},
		{"a/missing", -ENOENT, false}, {"missing/x", -ENOENT, false},
	};
	for (const auto &c : cases) {
		struct path p;
		int err = kern_path(c.name, LOOKUP_FOLLOW, &p);

		VEXPECT_EQ(c.err, err) << c.name;
		if (err)
			continue;
		VEXPECT_EQ(c.is_root ? rooti : a, p.dentry->d_inode) << c.name;
		path_put(&p);
	}
	VEXPECT_EQ(-ENOTDIR, lookup_err("a/f", LOOKUP_DIRECTORY));
	VEXPECT_EQ(0, lookup_err("a", LOOKUP_DIRECTORY));
}

VTEST(namei, link_chains_stop_after_forty)
{
	ramfs_root root;
	char name[16], target[16];

	VASSERT_TRUE(root.ok());
	VASSERT_EQ(0, mknod("t", S_IFREG | 0600));
	/* l1 -> t, l2 -> l1, ... l41 -> l40: following lN follows N links. */
	for (int i = 1; i <= 41; i++) {
		snprintf(name, sizeof(name), "l%d", i);
		snprintf(target, sizeof(target), i == 1 ? "t" : "l%d", i - 1);
		VASSERT_EQ(0, symlink(target, name)) << i;
	}
	struct inode *t = inode_of("t");

	VEXPECT_EQ(t, inode_of("l40"));
	VEXPECT_EQ(-ELOOP, lookup_err("l41"));
	/* Not followed: the link itself. */
	struct inode *l41 = inode_of("l41", 0);
	VASSERT_TRUE(l41);
	VEXPECT_TRUE(S_ISLNK(l41->i_mode));

	/* Links inside link bodies nest: n5 -> n4/. -> ... -> d; five deep needs the long stack. */
	VASSERT_EQ(0, mkdir("d"));
	VASSERT_EQ(0, symlink("d", "n0"));
	for (int i = 1; i <= 5; i++) {
		snprintf(name, sizeof(name), "n%d", i);
		snprintf(target, sizeof(target), "n%d/.", i - 1);
		VASSERT_EQ(0, symlink(target, name)) << i;
	}
	VEXPECT_EQ(inode_of("d"), inode_of("n5/"));
	/* An absolute body restarts at the task's root. */
	VASSERT_EQ(0, symlink("///d", "abs"));
	VEXPECT_EQ(inode_of("d"), inode_of("abs"));
}

VTEST(namei, removing_dots_roots_and_wrong_kinds)
{
	ramfs_root root;

	VASSERT_TRUE(root.ok());
	VASSERT_EQ(0, mkdir("d/"));
	VASSERT_EQ(0, mknod("f", S_IFREG | 0644));
	VASSERT_EQ(0, mknod("d/g", 0644));
	static const struct {
		int (*op)(const char *);
		const char *name;
		int err;
	} cases[] = {
		{rmdir, ".", -EINVAL},   {rmdir, "d/.", -EINVAL},   {rmdir, "..", -ENOTEMPTY},
		{rmdir, "d/..", -ENOTEMPTY}, {rmdir, "/", -EBUSY},  {rmdir, "d", -ENOTEMPTY},
		{rmdir, "f", -ENOTDIR},  {rmdir, "missing", -ENOENT}, {unlink, "d", -EISDIR},
		{unlink, "f/", -ENOTDIR}, {unlink, "missing/", -ENOENT}, {unlink, "/", -EISDIR},
	};
	for (const auto &c : cases)
		VEXPECT_EQ(c.err, c.op(c.name)) << c.name;
	VEXPECT_EQ(0, unlink("d/g"));
	VEXPECT_EQ(0, rmdir("d"));
	VEXPECT_EQ(-ENOENT, lookup_err("d"));
	VEXPECT_EQ(0, unlink("f"));
}

VTEST(namei, creating_names_by_kind)
{
	ramfs_root root;

	VASSERT_TRUE(root.ok());
	static const struct {
		const char *name;
		umode_t mode;
		int err;
	} cases[] = {
		{"plain", 0644, 0},
		{"reg", S_IFREG | 0644, 0},
		{"fifo", S_IFIFO | 0644, 0},
		{"dir", S_IFDIR | 0755, -EPERM},
		{"odd", 0170000 | 0644, -EINVAL},
		{"slash/", S_IFREG | 0644, -ENOENT},
		{"plain", S_IFREG | 0644, -EEXIST},
	};
	for (const auto &c : cases)
		VEXPECT_EQ(c.err, mknod(c.name, c.mode)) << c.name;
	struct inode *plain = inode_of("plain");
	VASSERT_TRUE(plain);
	VEXPECT_TRUE(S_ISREG(plain->i_mode));
	VEXPECT_EQ(-ENOENT, symlink("x", "nodir/"));
	VEXPECT_EQ(-ENOENT, symlink("", "empty"));
	VEXPECT_EQ(-EEXIST, mkdir("plain"));
	VEXPECT_EQ(-EEXIST, mkdir("."));
	VEXPECT_EQ(0, (int)do_linkat(AT_FDCWD, "plain", AT_FDCWD, "hard", 0));
	VEXPECT_EQ(2u, plain->i_nlink);
	VEXPECT_EQ(-EPERM, (int)do_linkat(AT_FDCWD, ".", AT_FDCWD, "dirlink", 0));
}

VTEST(namei, exclusive_create_on_a_link_fails_without_following)
{
	ramfs_root root;

	VASSERT_TRUE(root.ok());
	VASSERT_EQ(0, mknod("f", 0644));
	VASSERT_EQ(0, symlink("f", "good"));
	VASSERT_EQ(0, symlink("nothing", "dangling"));
	VEXPECT_EQ(-EEXIST, open_err("good", O_CREAT | O_EXCL | O_WRONLY));
	VEXPECT_EQ(-EEXIST, open_err("dangling", O_CREAT | O_EXCL | O_WRONLY));
	VEXPECT_EQ(-ENOENT, lookup_err("nothing"));
	/* Without O_EXCL the dangling link is followed and its target made. */
	VEXPECT_EQ(0, open_err("dangling", O_CREAT | O_WRONLY));
	VEXPECT_EQ(0, lookup_err("nothing"));
	static const struct {
		const char *name;
		int flags;
		int err;
	} cases[] = {
		{"new", O_CREAT | O_EXCL | O_RDWR, 0},
		{"new", O_CREAT | O_EXCL | O_RDWR, -EEXIST},
		{"good", O_RDONLY | O_NOFOLLOW, -ELOOP},
		{"good", O_PATH | O_NOFOLLOW, 0},
		{".", O_RDWR, -EISDIR},
		{".", O_CREAT | O_RDONLY, -EISDIR},
		{"dir/", O_CREAT | O_RDWR, -EISDIR},
		{"f", O_RDONLY | O_DIRECTORY, -ENOTDIR},
		{"absent", O_RDONLY, -ENOENT},
		{"f", O_TMPFILE | O_RDWR, -ENOTDIR},
		{".", O_TMPFILE | O_RDONLY, -EINVAL},
		{".", __O_TMPFILE | O_RDWR, -EINVAL},
	};
	for (const auto &c : cases)
		VEXPECT_EQ(c.err, open_err(c.name, c.flags)) << c.name << " flags " << c.flags;
}

VTEST(namei, rename_rules)
{
	ramfs_root root;

	VASSERT_TRUE(root.ok());
	VASSERT_EQ(0, mkdir("a"));
	VASSERT_EQ(0, mkdir("a/b"));
	VASSERT_EQ(0, mknod("a/f", 0644));
	VASSERT_EQ(0, mknod("g", 0644));
	VASSERT_EQ(0, (int)do_linkat(AT_FDCWD, "g", AT_FDCWD, "g2", 0));
	static const struct {
		const char *from, *to;
		unsigned flags;
		int err;
	} cases[] = {
		{"a", "a/b/c", 0, -EINVAL},
		{"a/b", "a", 0, -ENOTEMPTY},
		{"a/f", "g", RENAME_NOREPLACE, -EEXIST},
		{"a/f", "a/..", RENAME_NOREPLACE, -EEXIST},
		{".", "x", 0, -EBUSY},
		{"a/..", "x", 0, -EBUSY},
		{"a/f", ".", 0, -EBUSY},
		{"missing", "x", 0, -ENOENT},
		{"a/f", "y/", 0, -ENOTDIR},
		{"a/f", "g", RENAME_EXCHANGE | RENAME_NOREPLACE, -EINVAL},
		{"a/f", "g", 0x8, -EINVAL},
		{"g", "g2", 0, 0}, /* two names of one inode: nothing happens */
	};
	for (const auto &c : cases)
		VEXPECT_EQ(c.err, rename(c.from, c.to, c.flags)) << c.from << " -> " << c.to;
	VEXPECT_EQ(0, lookup_err("g"));
	VEXPECT_EQ(0, lookup_err("g2"));

	/* A directory moved between parents carries one link with it. */
	struct inode *a = inode_of("a"), *rooti = root.mnt->mnt_root->d_inode;
	unsigned root_links = rooti->i_nlink, a_links = a->i_nlink;

	VEXPECT_EQ(0, rename("a/b", "b"));
	VEXPECT_EQ(a_links - 1, a->i_nlink);
	VEXPECT_EQ(root_links + 1, rooti->i_nlink);
	VEXPECT_EQ(0, lookup_err("b"));
	VEXPECT_EQ(-ENOENT, lookup_err("a/b"));
	/* Over an existing file: the old one goes. */
	struct inode *f = inode_of("a/f");
	VEXPECT_EQ(0, rename("a/f", "g"));
	VEXPECT_EQ(f, inode_of("g"));
	VEXPECT_EQ(1u, inode_of("g2")->i_nlink);
}

VTEST(namei, single_component_lookups_refuse_odd_names)
{
	ramfs_root root;
	struct dentry *base = root.mnt->mnt_root;

	VASSERT_TRUE(root.ok());
	static const struct {
		const char *name;
		int len;
	} cases[] = {{"", 0}, {".", 1}, {"..", 2}, {"a/b", 3}, {"a\0b", 3}};
	for (const auto &c : cases) {
		struct dentry *d = lookup_positive_unlocked(c.name, base, c.len);

		VEXPECT_EQ(-EACCES, PTR_ERR(d)) << c.len;
	}
	VEXPECT_EQ(-ENOENT, PTR_ERR(lookup_positive_unlocked("nope", base, 4)));
	VASSERT_EQ(0, mknod("yes", 0644));
	struct dentry *d = lookup_positive_unlocked("yes", base, 3);
	VASSERT_FALSE(IS_ERR(d));
	VEXPECT_EQ(inode_of("yes"), d->d_inode);
	dput(d);
}

VTEST(namei, ramfs_counts_links_and_keeps_its_mode)
{
	ramfs_root root;

	VASSERT_TRUE(root.ok());
	VEXPECT_EQ(0x858458f6ul, root.sb()->s_magic);
	struct inode *rooti = root.mnt->mnt_root->d_inode;

	VEXPECT_EQ(0755u, (unsigned)(rooti->i_mode & 07777));
	unsigned links = rooti->i_nlink;
	VASSERT_EQ(0, mkdir("sub"));
	VEXPECT_EQ(2u, inode_of("sub")->i_nlink);
	VEXPECT_EQ(links + 1, rooti->i_nlink);
	VASSERT_EQ(0, rmdir("sub"));
	VEXPECT_EQ(links, rooti->i_nlink);

	static const struct {
		const char *options;
		unsigned mode;
	} mounts[] = {{"mode=1777", 01777}, {"mode=17777", 07777}, {"size=10,nr_inodes=3", 0755}};
	for (const auto &m : mounts) {
		char opts[32];

		strscpy(opts, m.options, sizeof(opts));
		ramfs_root other(opts);
		VASSERT_TRUE(other.ok()) << m.options;
		VEXPECT_EQ(m.mode, (unsigned)(other.mnt->mnt_root->d_inode->i_mode & 07777)) << m.options;
	}
}
