/*
 * The file calls of the RAM-disk unpacker over an in-memory tree (see
 * rootfs_record.h), so the unpacker runs on the host under the sanitizers.
 */
#include "../rootfs_record.h"
#include <vector>
#include "host_names.h"
#include <vemro/fs.h>
#include <vemro/namei.h>
#include <vemro/fdtable.h>
#include <vemro/mount.h>
#include <vemro/path.h>
#include <vemro/initrd.h>
#include <vemro/mm.h>
#include <vemro/errno.h>
#include <uapi/vemro/fcntl.h>
#include <uapi/vemro/stat.h>

unsigned long initrd_start, initrd_end;

namespace rootfs_record {
namespace {

/* What kern_path hands out: a dentry whose inode shows the node's type. */
struct lookup_handle {
	struct dentry dentry {};
	struct inode inode {};
	std::shared_ptr<node> n;
};

struct open_file {
	std::shared_ptr<node> n;
	size_t pos = 0;
};

tree_map the_tree;
std::vector<std::unique_ptr<open_file>> fds;
std::vector<std::unique_ptr<lookup_handle>> handles;
long space_left = -1;

void ensure_root()
{
	if (!the_tree.count("")) {
		auto root = std::make_shared<node>();
		root->mode = S_IFDIR | 0755;
		the_tree[""] = root;
	}
}

/* The normalised name, or an error: every parent must be a directory that exists. */
int resolve(const char *name, std::string *out)
{
	std::vector<std::string> parts;
	std::string s(name);

	if (s.empty())
		return -ENOENT;
	size_t i = 0;
	while (i <= s.size()) {
		size_t j = s.find('/', i);
		if (j == std::string::npos)
			j = s.size();
		std::string c = s.substr(i, j - i);
		if (c == "..") {
			if (!parts.empty())
				parts.pop_back();
		} else if (!c.empty() && c != ".") {
			parts.push_back(c);
		}
		i = j + 1;
	}
	ensure_root();
	std::string path;
	for (size_t k = 0; k + 1 < parts.size(); k++) {
		path += (k ? "/" : "") + parts[k];
		auto it = the_tree.find(path);
		if (it == the_tree.end())
			return -ENOENT;
		if (!S_ISDIR(it->second->mode))
			return -ENOTDIR;
	}
	if (!parts.empty())
		path += (parts.size() > 1 ? "/" : "") + parts.back();
	*out = path;
	return 0;
}

std::shared_ptr<node> find(const char *name, int *err)
{
	std::string p;
	*err = resolve(name, &p);
	if (*err)
		return nullptr;
	auto it = the_tree.find(p);
	if (it == the_tree.end()) {
		*err = -ENOENT;
		return nullptr;
	}
	return it->second;
}

/* Makes a new node at @name; -EEXIST if something is there. */
int make(const char *name, unsigned mode, std::shared_ptr<node> *made)
{
	std::string p;
	int err = resolve(name, &p);

	if (err)
		return err;
	if (the_tree.count(p))
		return -EEXIST;
	auto n = std::make_shared<node>();
	n->mode = mode;
	the_tree[p] = n;
	if (made)
		*made = n;
	return 0;
}

open_file *fd_file(unsigned fd)
{
	return fd < fds.size() ? fds[fd].get() : nullptr;
}

} // namespace

tree_map &tree()
{
	ensure_root();
	return the_tree;
}

void reset()
{
	the_tree.clear();
	ensure_root();
	fds.clear();
	handles.clear();
	space_left = -1;
}

int open_files()
{
	int n = 0;
	for (auto &f : fds)
		n += f != nullptr;
	return n;
}

int paths_held()
{
	return (int)handles.size();
}

void set_space(long bytes)
{
	space_left = bytes;
}

} // namespace rootfs_record

using namespace rootfs_record;

long do_mkdirat(int dfd, const char __user *pathname, umode_t mode)
{
	return make((const char *)pathname, S_IFDIR | (mode & 07777), nullptr);
}

long do_mknodat(int dfd, const char __user *filename, umode_t mode, unsigned int dev)
{
	std::shared_ptr<node> n;
	int err = make((const char *)filename, mode, &n);

	if (!err)
		n->dev = dev;
	return err;
}

long do_symlinkat(const char __user *oldname, int newdfd, const char __user *newname)
{
	std::shared_ptr<node> n;
	int err = make((const char *)newname, S_IFLNK | 0777, &n);

	if (!err)
		n->data = (const char *)oldname;
	return err;
}

int do_linkat(int olddfd, const char __user *oldname, int newdfd, const char __user *newname, int flags)
{
	int err;
	auto old = find((const char *)oldname, &err);
	std::string p;

	if (!old)
		return err;
	if (S_ISDIR(old->mode))
		return -EPERM;
	err = resolve((const char *)newname, &p);
	if (err)
		return err;
	if (the_tree.count(p))
		return -EEXIST;
	the_tree[p] = old;
	return 0;
}

long do_sys_open(int dfd, const char __user *filename, int flags, umode_t mode)
{
	int err;
	auto n = find((const char *)filename, &err);

	if (!n) {
		if (err != -ENOENT || !(flags & O_CREAT))
			return err;
		err = make((const char *)filename, S_IFREG | (mode & 07777), &n);
		if (err)
			return err;
	} else if (S_ISDIR(n->mode)) {
		return -EISDIR;
	}
	if (flags & O_TRUNC)
		n->data.clear();
	auto f = std::make_unique<open_file>();
	f->n = n;
	for (size_t i = 0; i < fds.size(); i++)
		if (!fds[i]) {
			fds[i] = std::move(f);
			return (long)i;
		}
	fds.push_back(std::move(f));
	return (long)fds.size() - 1;
}

ssize_t ksys_write(unsigned int fd, const char __user *buf, size_t count)
{
	open_file *f = fd_file(fd);

	if (!f)
		return -EBADF;
	if (space_left >= 0 && (long)count > space_left)
		count = space_left;
	if (!count)
		return -ENOSPC;
	if (space_left >= 0)
		space_left -= count;
	std::string &d = f->n->data;
	if (d.size() < f->pos + count)
		d.resize(f->pos + count);
	d.replace(f->pos, count, (const char *)buf, count);
	f->pos += count;
	return count;
}

int ksys_fchown(unsigned int fd, uid_t user, gid_t group)
{
	open_file *f = fd_file(fd);

	if (!f)
		return -EBADF;
	f->n->uid = user;
	f->n->gid = group;
	return 0;
}

int ksys_fchmod(unsigned int fd, umode_t mode)
{
	open_file *f = fd_file(fd);

	if (!f)
		return -EBADF;
	f->n->mode = (f->n->mode & S_IFMT) | (mode & 07777);
	return 0;
}

int __close_fd(struct files_struct *files, unsigned int fd)
{
	if (!fd_file(fd))
		return -EBADF;
	fds[fd].reset();
	return 0;
}

int do_fchownat(int dfd, const char __user *filename, uid_t user, gid_t group, int flag)
{
	int err;
	auto n = find((const char *)filename, &err);

	if (!n)
		return err;
	n->uid = user;
	n->gid = group;
	return 0;
}

int do_fchmodat(int dfd, const char __user *filename, umode_t mode)
{
	int err;
	auto n = find((const char *)filename, &err);

	if (!n)
		return err;
	n->mode = (n->mode & S_IFMT) | (mode & 07777);
	return 0;
}

long do_unlinkat(int dfd, struct filename *name)
{
	std::string p;
	int err;

	if (IS_ERR(name))
		return PTR_ERR(name);
	err = resolve(name->name, &p);
	putname(name);
	if (err)
		return err;
	auto it = the_tree.find(p);
	if (it == the_tree.end())
		return -ENOENT;
	if (S_ISDIR(it->second->mode))
		return -EISDIR;
	the_tree.erase(it);
	return 0;
}

long do_rmdir(int dfd, const char __user *pathname)
{
	std::string p;
	int err = resolve((const char *)pathname, &p);

	if (err)
		return err;
	if (p.empty())
		return -EBUSY;
	auto it = the_tree.find(p);
	if (it == the_tree.end())
		return -ENOENT;
	if (!S_ISDIR(it->second->mode))
		return -ENOTDIR;
	auto next = std::next(it);
	if (next != the_tree.end() && next->first.compare(0, p.size() + 1, p + "/") == 0)
		return -ENOTEMPTY;
	the_tree.erase(it);
	return 0;
}

int kern_path(const char *name, unsigned int flags, struct path *path)
{
	int err;
	auto n = find(name, &err);

	if (!n)
		return err;
	auto h = std::make_unique<lookup_handle>();
	h->n = n;
	h->inode.i_mode = (umode_t)n->mode;
	init_rwsem(&h->inode.i_rwsem);
	h->dentry.d_inode = &h->inode;
	path->dentry = &h->dentry;
	path->mnt = nullptr;
	handles.push_back(std::move(h));
	return 0;
}

void path_put(const struct path *path)
{
	for (auto it = handles.begin(); it != handles.end(); ++it)
		if (&(*it)->dentry == path->dentry) {
			handles.erase(it);
			return;
		}
}

int notify_change(struct dentry *dentry, struct iattr *attr, struct inode **delegated_inode)
{
	for (auto &h : handles)
		if (&h->dentry == dentry && (attr->ia_valid & IA_MTIME))
			h->n->mtime = attr->ia_mtime.tv_sec;
	return 0;
}

int mnt_want_write(struct vfsmount *mnt)
{
	return 0;
}

void mnt_drop_write(struct vfsmount *mnt) {}

void flush_delayed_fput(void) {}

void free_initrd_mem(unsigned long start, unsigned long end) {}
