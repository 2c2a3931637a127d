/*
 * Path names: the kernel copy of a name, the walk that resolves it to a
 * (mount, entry) pair, the single-component lookups file systems use,
 * permission checks, and the generic create, remove, rename and open
 * operations built on them.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>
#include <vemro/path.h>
#include <vemro/dcache.h>
#include <uapi/vemro/fcntl.h>

struct inode;
struct file;
struct delayed_call;

#define PATH_MAX 4096
#define MAXSYMLINKS 40

/* A name copied in from the caller; one names-cache object when short. */
struct filename {
	const char *name;
	const char __user *uptr;
	int refcnt;
	struct audit_names *aname;
	const char iname[];
};
#define EMBEDDED_NAME_MAX (PATH_MAX - (int)offsetof(struct filename, iname))
static_assert(offsetof(struct filename, iname) == 32, "a 32-byte header leaves 4064 bytes inline");

/* Walk flags. */
#define LOOKUP_FOLLOW        0x0001
#define LOOKUP_DIRECTORY     0x0002
#define LOOKUP_AUTOMOUNT     0x0004
#define LOOKUP_ROOT_GRABBED  0x0008
#define LOOKUP_PARENT        0x0010
#define LOOKUP_REVAL         0x0020
#define LOOKUP_RCU           0x0040
#define LOOKUP_OPEN          0x0100
#define LOOKUP_CREATE        0x0200
#define LOOKUP_EXCL          0x0400
#define LOOKUP_RENAME_TARGET 0x0800
#define LOOKUP_JUMPED        0x1000
#define LOOKUP_ROOT          0x2000
#define LOOKUP_EMPTY         0x4000
#define LOOKUP_DOWN          0x8000

/* The kind of the last component. */
enum { LAST_NORM, LAST_ROOT, LAST_DOT, LAST_DOTDOT, LAST_BIND };

/* Permission mask bits. */
#define MAY_CHDIR     0x00000040
#define MAY_NOT_BLOCK 0x00000080

/* Lock classes of directory inode locks (for documentation of the order). */
enum inode_i_mutex_lock_class {
	I_MUTEX_NORMAL,
	I_MUTEX_PARENT,
	I_MUTEX_CHILD,
	I_MUTEX_XATTR,
	I_MUTEX_NONDIR2,
	I_MUTEX_PARENT2,
};

/* The opening request, built once from the caller's flags. */
struct open_flags {
	int open_flag;
	umode_t mode;
	int acc_mode;
	int intent;
	int lookup_flags;
};

extern int sysctl_protected_symlinks;
extern int sysctl_protected_hardlinks;
extern int sysctl_protected_fifos;
extern int sysctl_protected_regular;

/* 4096-byte objects holding path names. */
extern struct kmem_cache *names_cachep;

__BEGIN_DECLS
/* Name records (may sleep). */
struct filename *getname_flags(const char __user *filename, int flags, int *empty);
struct filename *getname(const char __user *filename);
struct filename *getname_kernel(const char *filename);
void putname(struct filename *name);

/* Hash and length of the component at @name, up to "/" or NUL. */
u64 hash_name(const void *salt, const char *name);

/* Whole-path lookups: 0 and a referenced path, or a negative error. */
int filename_lookup(int dfd, struct filename *name, unsigned flags, struct path *path, struct path *root);
int kern_path(const char *name, unsigned int flags, struct path *path);
int user_path_at_empty(int dfd, const char __user *name, unsigned flags, struct path *path, int *empty);
int vfs_path_lookup(struct dentry *dentry, struct vfsmount *mnt, const char *name, unsigned int flags,
		    struct path *path);
int kern_path_mountpoint(int dfd, const char *name, struct path *path, unsigned int flags);
int user_path_mountpoint_at(int dfd, const char __user *name, unsigned int flags, struct path *path);
struct filename *filename_parentat(int dfd, struct filename *name, unsigned int flags, struct path *parent,
				   struct qstr *last, int *type);
struct dentry *kern_path_locked(const char *name, struct path *path);

/* One component under a directory the caller holds (locked, for the first two). */
struct dentry *lookup_one_len(const char *name, struct dentry *base, int len);
struct dentry *try_lookup_one_len(const char *name, struct dentry *base, int len);
struct dentry *lookup_one_len_unlocked(const char *name, struct dentry *base, int len);
struct dentry *lookup_positive_unlocked(const char *name, struct dentry *base, int len);
struct dentry *lookup_dcache(const struct qstr *name, struct dentry *dir, unsigned int flags);
struct dentry *__lookup_hash(const struct qstr *name, struct dentry *base, unsigned int flags);

int follow_down_one(struct path *path);
int follow_down(struct path *path);
int follow_up(struct path *path);
void nd_jump_link(struct path *path);
int path_pts(struct path *path);

int inode_permission(struct inode *inode, int mask);
int generic_permission(struct inode *inode, int mask);
bool __check_sticky(struct inode *dir, struct inode *inode);

/* Creation of the last component for callers that make names themselves. */
struct dentry *filename_create(int dfd, struct filename *name, struct path *path, unsigned int lookup_flags);
struct dentry *kern_path_create(int dfd, const char *pathname, struct path *path, unsigned int lookup_flags);
struct dentry *user_path_create(int dfd, const char __user *pathname, struct path *path,
				unsigned int lookup_flags);
void done_path_create(struct path *path, struct dentry *dentry);

/* Generic operations; the caller holds the parent directory's lock. */
int vfs_create(struct inode *dir, struct dentry *dentry, umode_t mode, bool want_excl);
int vfs_mknod(struct inode *dir, struct dentry *dentry, umode_t mode, dev_t dev);
int vfs_mkdir(struct inode *dir, struct dentry *dentry, umode_t mode);
int vfs_symlink(struct inode *dir, struct dentry *dentry, const char *oldname);
int vfs_link(struct dentry *old_dentry, struct inode *dir, struct dentry *new_dentry, struct inode **delegated);
int vfs_rmdir(struct inode *dir, struct dentry *dentry);
int vfs_unlink(struct inode *dir, struct dentry *dentry, struct inode **delegated);
int vfs_rename(struct inode *old_dir, struct dentry *old_dentry, struct inode *new_dir, struct dentry *new_dentry,
	       struct inode **delegated, unsigned int flags);
int vfs_whiteout(struct inode *dir, struct dentry *dentry);
struct dentry *lock_rename(struct dentry *p1, struct dentry *p2);
void unlock_rename(struct dentry *p1, struct dentry *p2);

/* The system-call workers. */
long do_mknodat(int dfd, const char __user *filename, umode_t mode, unsigned int dev);
long do_mkdirat(int dfd, const char __user *pathname, umode_t mode);
long do_rmdir(int dfd, const char __user *pathname);
long do_unlinkat(int dfd, struct filename *name);
long do_symlinkat(const char __user *oldname, int newdfd, const char __user *newname);
int do_linkat(int olddfd, const char __user *oldname, int newdfd, const char __user *newname, int flags);
int do_renameat2(int olddfd, const char __user *oldname, int newdfd, const char __user *newname,
		 unsigned int flags);

/* Symbolic link bodies. */
int vfs_readlink(struct dentry *dentry, char __user *buffer, int buflen);
int readlink_copy(char __user *buffer, int buflen, const char *link);
const char *vfs_get_link(struct dentry *dentry, struct delayed_call *done);
const char *page_get_link(struct dentry *dentry, struct inode *inode, struct delayed_call *callback);
void page_put_link(void *arg);
int page_readlink(struct dentry *dentry, char __user *buffer, int buflen);
int __page_symlink(struct inode *inode, const char *symname, int len, int nofs);
int page_symlink(struct inode *inode, const char *symname, int len);
extern const struct inode_operations page_symlink_inode_operations;

/* Opening. */
long do_sys_open(int dfd, const char __user *filename, int flags, umode_t mode);
struct file *do_filp_open(int dfd, struct filename *pathname, const struct open_flags *op);
struct file *do_file_open_root(struct dentry *dentry, struct vfsmount *mnt, const char *name,
			       const struct open_flags *op);
struct file *filp_open(const char *filename, int flags, umode_t mode);
struct file *file_open_name(struct filename *name, int flags, umode_t mode);
struct file *file_open_root(struct dentry *dentry, struct vfsmount *mnt, const char *filename, int flags,
			    umode_t mode);
int vfs_open(const struct path *path, struct file *file);
struct file *dentry_open(const struct path *path, int flags, const struct cred *cred);
int finish_open(struct file *file, struct dentry *dentry, int (*open)(struct inode *, struct file *));
int finish_no_open(struct file *file, struct dentry *dentry);
int generic_file_open(struct inode *inode, struct file *filp);
int nonseekable_open(struct inode *inode, struct file *filp);
int stream_open(struct inode *inode, struct file *filp);
bool may_open_dev(const struct path *path);

/* Mode and owner changes (the chmod and chown families). */
int do_fchmodat(int dfd, const char __user *filename, umode_t mode);
int ksys_fchmod(unsigned int fd, umode_t mode);
int do_fchownat(int dfd, const char __user *filename, uid_t user, gid_t group, int flag);
int ksys_fchown(unsigned int fd, uid_t user, gid_t group);

/* Access checks, directory changes. */
long do_faccessat(int dfd, const char __user *filename, int mode);
int ksys_chdir(const char __user *filename);
int ksys_chroot(const char __user *filename);
__END_DECLS
