/*
 * Path names of dentries and paths, built backwards from the end of the
 * caller's buffer. Walks hold the rename lock (names and parents stay
 * put) and the mount lock (the mount tree stays put).
 */
#include <vemro/fs.h>
#include <vemro/dcache.h>
#include <vemro/fs_struct.h>
#include <vemro/sched.h>
#include <vemro/string.h>
#include <vemro/uaccess.h>
#include <vemro/syscalls.h>
#include <asm/ptrace.h>
#include <vemro/slab.h>
#include <vemro/kernel.h>
#include <vemro/err.h>
#include <vemro/errno.h>
#include <stdarg.h>
#include "internal.h"
#include "mount.h"

/* Put @namelen bytes of @str in front of *@buffer; -ENAMETOOLONG if they do not fit. */
int prepend(char **buffer, int *buflen, const char *str, int namelen)
{
	*buflen -= namelen;
	if (*buflen < 0)
		return -ENAMETOOLONG;
	*buffer -= namelen;
	memcpy(*buffer, str, (size_t)namelen);
	return 0;
}

/* Put "/name" in front of *@buffer. */
int prepend_name(char **buffer, int *buflen, const struct qstr *name)
{
	unsigned int dlen = READ_ONCE(name->len);
	const char *dname = (const char *)READ_ONCE(name->name);
	char *p;

	*buflen -= (int)dlen + 1;
	if (*buflen < 0)
		return -ENAMETOOLONG;
	p = *buffer -= dlen + 1;
	*p++ = '/';
	while (dlen--) {
		char c = *dname++;

		if (!c)
			break;
		*p++ = c;
	}
	return 0;
}

/*
 * Walk from @path up to @root. 0 when @root was reached, 1 when the walk
 * ended at the root of a mounted tree @root is not in, 2 at the root of
 * a mount in no namespace, 3 when the dentry is not under its mount's
 * root; negative on overflow.
 */
static int prepend_path_locked(const struct path *path, const struct path *root, char **buffer, int *buflen)
	__requires(rename_lock.lock) __requires(mount_lock.lock)
{
	struct dentry *dentry = path->dentry;
	struct vfsmount *vfsmnt = path->mnt;
	struct mount *mnt = real_mount(vfsmnt);
	char *bptr = *buffer;
	int blen = *buflen;
	int error = 0;

	while (dentry != root->dentry || vfsmnt != root->mnt) {
		struct dentry *parent;

		if (dentry == vfsmnt->mnt_root || IS_ROOT(dentry)) {
			struct mount *mparent = mnt->mnt_parent;

			if (dentry != vfsmnt->mnt_root) {
				error = 3;
				break;
			}
			if (mnt != mparent) {
				dentry = mnt->mnt_mountpoint;
				mnt = mparent;
				vfsmnt = &mnt->mnt;
				continue;
			}
			error = is_mounted(vfsmnt) ? 1 : 2;
			break;
		}
		parent = dentry->d_parent;
		error = prepend_name(&bptr, &blen, &dentry->d_name);
		if (error)
			break;
		dentry = parent;
	}
	if (error >= 0 && bptr == *buffer) {
		if (--blen < 0)
			error = -ENAMETOOLONG;
		else
			*--bptr = '/';
	}
	*buffer = bptr;
	*buflen = blen;
	return error;
}

int prepend_path_raw(const struct path *path, const struct path *root, char **buffer, int *buflen)
{
	int error;

	write_seqlock(&rename_lock);
	lock_mount_hash();
	error = prepend_path_locked(path, root, buffer, buflen);
	unlock_mount_hash();
	write_sequnlock(&rename_lock);
	return error;
}

/* The name of @path relative to @root, or NULL when @root is not above it. */
char *__d_path(const struct path *path, const struct path *root, char *buf, int buflen)
{
	char *res = buf + buflen;
	int error;

	prepend(&res, &buflen, "\0", 1);
	error = prepend_path_raw(path, root, &res, &buflen);
	if (error < 0)
		return (char *)ERR_PTR(error);
	if (error > 0)
		return nullptr;
	return res;
}

/* The name of @path from the root of its mount tree. */
char *d_absolute_path(const struct path *path, char *buf, int buflen)
{
	struct path root = {};
	char *res = buf + buflen;
	int error;

	prepend(&res, &buflen, "\0", 1);
	error = prepend_path_raw(path, &root, &res, &buflen);
	if (error > 1)
		error = -EINVAL;
	if (error < 0)
		return (char *)ERR_PTR(error);
	return res;
}

static void get_caller_root(struct path *root)
{
	struct fs_struct *fs = current->fs;

	if (fs) {
		get_fs_root(fs, root);
	} else {
		root->mnt = nullptr;
		root->dentry = nullptr;
	}
}

/*
 * The name of @path as the caller sees it, ending in " (deleted)" when
 * the dentry was unlinked. Dentries that name themselves (pseudo files)
 * do so through their d_dname.
 */
char *d_path(const struct path *path, char *buf, int buflen)
{
	char *res = buf + buflen;
	struct path root;
	int error;

	if (path->dentry->d_op && path->dentry->d_op->d_dname &&
	    (!IS_ROOT(path->dentry) || path->dentry != path->mnt->mnt_root))
		return path->dentry->d_op->d_dname(path->dentry, buf, buflen);

	get_caller_root(&root);
	error = prepend(&res, &buflen, "\0", 1);
	if (!error && d_unlinked(path->dentry))
		error = prepend(&res, &buflen, " (deleted)", 10);
	if (!error)
		error = prepend_path_raw(path, &root, &res, &buflen);
	if (root.dentry)
		path_put(&root);
	if (error < 0)
		return (char *)ERR_PTR(error);
	return res;
}

/* A name made from @fmt, for dentries with nothing better to show. */
char *dynamic_dname(struct dentry *dentry, char *buffer, int buflen, const char *fmt, ...)
{
	va_list args;
	char temp[64];
	int sz;

	va_start(args, fmt);
	sz = vsnprintf(temp, sizeof(temp), fmt, args) + 1;
	va_end(args);

	if (sz > (int)sizeof(temp) || sz > buflen)
		return (char *)ERR_PTR(-ENAMETOOLONG);
	buffer += buflen - sz;
	return (char *)memcpy(buffer, temp, (size_t)sz);
}

static char *dentry_path_locked(struct dentry *d, char *buf, int buflen) __requires(rename_lock.lock)
{
	char *end = buf + buflen;
	char *retval = end;
	int len = buflen;

	if (len < 1)
		return (char *)ERR_PTR(-ENAMETOOLONG);
	*--retval = '\0';
	len--;
	if (buflen > 1 && IS_ROOT(d)) {
		/* The root alone is "/". */
		*--retval = '/';
		return retval;
	}
	while (!IS_ROOT(d)) {
		struct dentry *parent = d->d_parent;

		if (prepend_name(&retval, &len, &d->d_name))
			return (char *)ERR_PTR(-ENAMETOOLONG);
		d = parent;
	}
	return retval;
}

/* A pseudo file's name: "/name" with " (deleted)" when it was unlinked. */
char *simple_dname(struct dentry *dentry, char *buffer, int buflen)
{
	char *end = buffer + buflen;
	char *res;

	if (prepend(&end, &buflen, " (deleted)", 11))
		return (char *)ERR_PTR(-ENAMETOOLONG);
	write_seqlock(&rename_lock);
	res = dentry_path_locked(dentry, buffer, buflen + 1);
	write_sequnlock(&rename_lock);
	if (IS_ERR(res))
		return res;
	/* dentry_path_locked put its terminator over the suffix's first byte. */
	*end = ' ';
	return res;
}

/* The name of @dentry from the root of its file system. */
char *dentry_path_raw(struct dentry *dentry, char *buf, int buflen)
{
	char *res;

	write_seqlock(&rename_lock);
	res = dentry_path_locked(dentry, buf, buflen);
	write_sequnlock(&rename_lock);
	return res;
}

/* As dentry_path_raw, with "//deleted" after an unlinked dentry's name. */
char *dentry_path(struct dentry *dentry, char *buf, int buflen)
{
	char *p = nullptr;
	char *retval;

	if (d_unlinked(dentry)) {
		p = buf + buflen;
		if (prepend(&p, &buflen, "//deleted", 10) != 0)
			return (char *)ERR_PTR(-ENAMETOOLONG);
		buflen++;
	}
	retval = dentry_path_raw(dentry, buf, buflen);
	if (!IS_ERR(retval) && p)
		*p = '/'; /* restore the slash the terminator covered */
	return retval;
}

SYSCALL_DEFINE2(getcwd, char __user *, buf, unsigned long, size)
{
	int error;
	struct path pwd, root;
	char *page = (char *)kmalloc(PAGE_SIZE, GFP_KERNEL);

	if (!page)
		return -ENOMEM;
	if (!current->fs) {
		kfree(page);
		return -ENOENT;
	}
	get_fs_root(current->fs, &root);
	get_fs_pwd(current->fs, &pwd);

	error = -ENOENT;
	if (pwd.dentry && !d_unlinked(pwd.dentry)) {
		unsigned long len;
		char *cwd = page + PAGE_SIZE;
		int buflen = PAGE_SIZE;

		prepend(&cwd, &buflen, "\0", 1);
		error = prepend_path_raw(&pwd, &root, &cwd, &buflen);
		if (error < 0)
			goto out;
		if (error > 0) {
			error = prepend(&cwd, &buflen, "(unreachable)", 13);
			if (error)
				goto out;
		}
		error = -ERANGE;
		len = (unsigned long)(PAGE_SIZE + page - cwd);
		if (len <= size) {
			error = (int)len;
			if (copy_to_user(buf, cwd, len))
				error = -EFAULT;
		}
	}
out:
	if (pwd.dentry)
		path_put(&pwd);
	if (root.dentry)
		path_put(&root);
	kfree(page);
	return error;
}
