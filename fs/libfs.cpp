/*
 * Helpers for memory-only file systems: the pseudo file-system context,
 * the least directory operations, and the small files built by hand on
 * top of buffer copies (windows of a buffer at a file position,
 * transaction files and one-number attribute files).
 */
#include <vemro/fs.h>
#include <vemro/fs_context.h>
#include <vemro/dcache.h>
#include <vemro/slab.h>
#include <vemro/gfp.h>
#include <vemro/uaccess.h>
#include <vemro/kstrtox.h>
#include <vemro/string.h>
#include <vemro/kernel.h>
#include <vemro/bug.h>
#include <vemro/errno.h>
#include <vemro/err.h>
#include <vemro/namei.h>
#include <vemro/pagemap.h>
#include <vemro/page-flags.h>
#include <vemro/mm.h>
#include <vemro/delayed_call.h>
#include "internal.h"

int simple_statfs(struct dentry *dentry, struct kstatfs *buf)
{
	/* The statistics record comes with the statfs calls. */
	return 0;
}

int always_delete_dentry(const struct dentry *dentry)
{
	return 1;
}

const struct dentry_operations simple_dentry_operations = {
	.d_revalidate = nullptr,
	.d_weak_revalidate = nullptr,
	.d_hash = nullptr,
	.d_compare = nullptr,
	.d_delete = always_delete_dentry,
};

struct dentry *simple_lookup(struct inode *dir, struct dentry *dentry, unsigned int flags)
{
	if (dentry->d_name.len > 255)
		return (struct dentry *)ERR_PTR(-ENAMETOOLONG);
	if (!dentry->d_sb->s_d_op)
		d_set_d_op(dentry, &simple_dentry_operations);
	d_add(dentry, nullptr);
	return nullptr;
}

int simple_open(struct inode *inode, struct file *file)
{
	if (inode->i_private)
		file->private_data = inode->i_private;
	return 0;
}

ssize_t generic_read_dir(struct file *filp, char __user *buf, size_t siz, loff_t *ppos)
{
	return -EISDIR;
}

const struct super_operations simple_super_operations = {
	.alloc_inode = nullptr,
	.destroy_inode = nullptr,
	.free_inode = nullptr,
	.dirty_inode = nullptr,
	.write_inode = nullptr,
	.drop_inode = generic_delete_inode,
	.evict_inode = nullptr,
	.put_super = nullptr,
	.sync_fs = nullptr,
	.freeze_super = nullptr,
	.freeze_fs = nullptr,
	.thaw_super = nullptr,
	.unfreeze_fs = nullptr,
	.statfs = simple_statfs,
};

const struct file_operations simple_dir_operations = {
	.owner = nullptr,
	.llseek = generic_file_llseek,
	.read = generic_read_dir,
};

const struct inode_operations simple_dir_inode_operations = {
	.lookup = simple_lookup,
};

/* Pseudo file systems: one super block per mount, its root made from the context's private state. */
static int pseudo_fs_fill_super(struct super_block *s, struct fs_context *fc)
{
	struct pseudo_fs_context *ctx = (struct pseudo_fs_context *)fc->fs_private;
	struct inode *root;

	s->s_maxbytes = MAX_LFS_FILESIZE;
	s->s_blocksize = 4096;
	s->s_blocksize_bits = 12;
	s->s_magic = ctx->magic;
	s->s_op = ctx->ops ? ctx->ops : &simple_super_operations;
	s->s_xattr = ctx->xattr;
	s->s_time_gran = 1;
	root = new_inode(s);
	if (!root)
		return -ENOMEM;
	/* The root keeps inode number 1, which no file can get. */
	root->i_ino = 1;
	root->i_mode = S_IFDIR | S_IRUSR | S_IWUSR;
	s->s_root = d_make_root(root);
	if (!s->s_root)
		return -ENOMEM;
	s->s_d_op = ctx->dops;
	return 0;
}

static int pseudo_fs_get_tree(struct fs_context *fc)
{
	return get_tree_nodev(fc, pseudo_fs_fill_super);
}

static void pseudo_fs_free(struct fs_context *fc)
{
	kfree(fc->fs_private);
}

static const struct fs_context_operations pseudo_fs_context_ops = {
	.free = pseudo_fs_free,
	.dup = nullptr,
	.parse_param = nullptr,
	.parse_monolithic = nullptr,
	.get_tree = pseudo_fs_get_tree,
	.reconfigure = nullptr,
};

struct pseudo_fs_context *init_pseudo(struct fs_context *fc, unsigned long magic)
{
	struct pseudo_fs_context *ctx;

	ctx = (struct pseudo_fs_context *)kzalloc(sizeof(struct pseudo_fs_context), GFP_KERNEL);
	if (likely(ctx)) {
		ctx->magic = magic;
		fc->fs_private = ctx;
		fc->ops = &pseudo_fs_context_ops;
		fc->sb_flags |= SBF_NOUSER;
		fc->global = true;
	}
	return ctx;
}

/* Buffer copies. */

ssize_t simple_read_from_buffer(void __user *to, size_t count, loff_t *ppos, const void *from, size_t available)
{
	loff_t pos = *ppos;
	size_t ret;

	if (pos < 0)
		return -EINVAL;
	if ((size_t)pos >= available || !count)
		return 0;
	if (count > available - pos)
		count = available - pos;
	ret = copy_to_user(to, (const char *)from + pos, count);
	if (ret == count)
		return -EFAULT;
	count -= ret;
	*ppos = pos + count;
	return count;
}

ssize_t simple_write_to_buffer(void *to, size_t available, loff_t *ppos, const void __user *from, size_t count)
{
	loff_t pos = *ppos;
	size_t res;

	if (pos < 0)
		return -EINVAL;
	if ((size_t)pos >= available || !count)
		return 0;
	if (count > available - pos)
		count = available - pos;
	res = copy_from_user((char *)to + pos, from, count);
	if (res == count)
		return -EFAULT;
	count -= res;
	*ppos = pos + count;
	return count;
}

ssize_t memory_read_from_buffer(void *to, size_t count, loff_t *ppos, const void *from, size_t available)
{
	loff_t pos = *ppos;

	if (pos < 0)
		return -EINVAL;
	if ((size_t)pos >= available)
		return 0;
	if (count > available - pos)
		count = available - pos;
	memcpy(to, (const char *)from + pos, count);
	*ppos = pos + count;
	return count;
}

/* Transaction files: a request written, a reply read back from the same open file. */
static constinit DEFINE_SPINLOCK(simple_transaction_lock);

/* The installed page of an open transaction file; the lock makes the first writer the only one. */
static bool transaction_install(struct file *file, struct simple_transaction_argresp *ar)
	__requires(simple_transaction_lock)
{
	if (file->private_data)
		return false;
	file->private_data = ar;
	return true;
}

char *simple_transaction_get(struct file *file, const char __user *buf, size_t size)
{
	struct simple_transaction_argresp *ar;

	if (size > SIMPLE_TRANSACTION_LIMIT - 1)
		return (char *)ERR_PTR(-EFBIG);
	ar = (struct simple_transaction_argresp *)get_zeroed_page(GFP_KERNEL);
	if (!ar)
		return (char *)ERR_PTR(-ENOMEM);
	{
		spin_guard g(&simple_transaction_lock);
		if (!transaction_install(file, ar)) {
			free_page((unsigned long)ar);
			return (char *)ERR_PTR(-EBUSY);
		}
	}
	if (copy_from_user(ar->data, buf, size))
		return (char *)ERR_PTR(-EFAULT);
	return ar->data;
}

void simple_transaction_set(struct file *file, size_t n)
{
	struct simple_transaction_argresp *ar = (struct simple_transaction_argresp *)file->private_data;

	BUG_ON(n > SIMPLE_TRANSACTION_LIMIT);
	/* The reply must be visible before its length. */
	smp_mb();
	ar->size = n;
}

ssize_t simple_transaction_read(struct file *file, char __user *buf, size_t size, loff_t *pos)
{
	struct simple_transaction_argresp *ar = (struct simple_transaction_argresp *)file->private_data;

	if (!ar)
		return 0;
	return simple_read_from_buffer(buf, size, pos, ar->data, ar->size);
}

int simple_transaction_release(struct inode *inode, struct file *file)
{
	free_page((unsigned long)file->private_data);
	return 0;
}

/* Attribute files: one 64-bit number shown and set through two callbacks. */
struct simple_attr {
	int (*get)(void *, u64 *);
	int (*set)(void *, u64);
	char get_buf[24];
	char set_buf[24];
	void *data;
	const char *fmt;
	struct mutex mutex;
};

int simple_attr_open(struct inode *inode, struct file *file, int (*get)(void *, u64 *), int (*set)(void *, u64),
		     const char *fmt)
{
	struct simple_attr *attr = (struct simple_attr *)kzalloc(sizeof(*attr), GFP_KERNEL);

	if (!attr)
		return -ENOMEM;
	attr->get = get;
	attr->set = set;
	attr->data = inode->i_private;
	attr->fmt = fmt;
	mutex_init(&attr->mutex);
	file->private_data = attr;
	return nonseekable_open(inode, file);
}

int simple_attr_release(struct inode *inode, struct file *file)
{
	kfree(file->private_data);
	return 0;
}

static ssize_t simple_attr_read_locked(struct simple_attr *attr, char __user *buf, size_t len, loff_t *ppos)
	__requires(attr->mutex)
{
	size_t size;
	ssize_t ret;

	if (*ppos && attr->get_buf[0]) {
		/* Continued reads show the value read at position 0, so a number is never torn. */
		size = strlen(attr->get_buf);
	} else {
		u64 val;

		ret = attr->get(attr->data, &val);
		if (ret)
			return ret;
		size = scnprintf(attr->get_buf, sizeof(attr->get_buf), attr->fmt, (unsigned long long)val);
	}
	return simple_read_from_buffer(buf, len, ppos, attr->get_buf, size);
}

ssize_t simple_attr_read(struct file *file, char __user *buf, size_t len, loff_t *ppos)
{
	struct simple_attr *attr = (struct simple_attr *)file->private_data;
	ssize_t ret;

	if (!attr->get)
		return -EACCES;
	ret = mutex_lock_interruptible(&attr->mutex);
	if (ret)
		return ret;
	ret = simple_attr_read_locked(attr, buf, len, ppos);
	mutex_unlock(&attr->mutex);
	return ret;
}

static ssize_t simple_attr_write_locked(struct simple_attr *attr, const char __user *buf, size_t len)
	__requires(attr->mutex)
{
	size_t size = min(sizeof(attr->set_buf) - 1, len);
	ssize_t ret;

	if (copy_from_user(attr->set_buf, buf, size))
		return -EFAULT;
	attr->set_buf[size] = '\0';
	ret = attr->set(attr->data, (u64)simple_strtoll(attr->set_buf, nullptr, 0));
	return ret == 0 ? (ssize_t)len : ret;
}

ssize_t simple_attr_write(struct file *file, const char __user *buf, size_t len, loff_t *ppos)
{
	struct simple_attr *attr = (struct simple_attr *)file->private_data;
	ssize_t ret;

	if (!attr->set)
		return -EACCES;
	ret = mutex_lock_interruptible(&attr->mutex);
	if (ret)
		return ret;
	ret = simple_attr_write_locked(attr, buf, len);
	mutex_unlock(&attr->mutex);
	return ret;
}

/* Name-space operations that only count links: the tree itself lives in the entry cache. */

int simple_positive(const struct dentry *dentry) { return d_really_is_positive(dentry) && !d_unhashed(dentry); }

int simple_empty(struct dentry *dentry)
{
	struct dentry *child;
	int ret = 0;

	spin_lock(&dentry->d_lockref.lock);
	list_for_each_entry(child, &dentry->d_subdirs, d_child) {
		spin_lock(&child->d_lockref.lock);
		if (simple_positive(child)) {
			spin_unlock(&child->d_lockref.lock);
			goto out;
		}
		spin_unlock(&child->d_lockref.lock);
	}
	ret = 1;
out:
	spin_unlock(&dentry->d_lockref.lock);
	return ret;
}

int simple_link(struct dentry *old_dentry, struct inode *dir, struct dentry *dentry)
{
	struct inode *inode = d_inode(old_dentry);

	inode->i_ctime = dir->i_ctime = dir->i_mtime = current_time(inode);
	inc_nlink(inode);
	ihold(inode);
	dget(dentry);
	d_instantiate(dentry, inode);
	return 0;
}

int simple_unlink(struct inode *dir, struct dentry *dentry)
{
	struct inode *inode = d_inode(dentry);

	inode->i_ctime = dir->i_ctime = dir->i_mtime = current_time(inode);
	drop_nlink(inode);
	dput(dentry);
	return 0;
}

int simple_rmdir(struct inode *dir, struct dentry *dentry)
{
	if (!simple_empty(dentry))
		return -ENOTEMPTY;
	drop_nlink(d_inode(dentry));
	simple_unlink(dir, dentry);
	drop_nlink(dir);
	return 0;
}

int simple_rename(struct inode *old_dir, struct dentry *old_dentry, struct inode *new_dir,
		  struct dentry *new_dentry, unsigned int flags)
{
	struct inode *inode = d_inode(old_dentry);
	int they_are_dirs = d_is_dir(old_dentry);

	if (flags & ~RENAME_NOREPLACE)
		return -EINVAL;
	if (!simple_empty(new_dentry))
		return -ENOTEMPTY;
	if (d_really_is_positive(new_dentry)) {
		simple_unlink(new_dir, new_dentry);
		if (they_are_dirs) {
			drop_nlink(d_inode(new_dentry));
			drop_nlink(old_dir);
		}
	} else if (they_are_dirs) {
		drop_nlink(old_dir);
		inc_nlink(new_dir);
	}
	old_dir->i_ctime = old_dir->i_mtime = new_dir->i_ctime = new_dir->i_mtime = inode->i_ctime =
		current_time(old_dir);
	return 0;
}

int noop_fsync(struct file *file, loff_t start, loff_t end, int datasync) { return 0; }

const char *simple_get_link(struct dentry *dentry, struct inode *inode, struct delayed_call *done)
{
	return inode->i_link;
}

const struct inode_operations simple_symlink_inode_operations = {
	.lookup = nullptr,
	.get_link = simple_get_link,
};

void kfree_link(void *p) { kfree(p); }

/* Page-cache operations for data that lives only in memory. */

int simple_readpage(struct file *file, struct page *page)
{
	memset(page_address(page), 0, PAGE_SIZE);
	SetPageUptodate(page);
	unlock_page(page);
	return 0;
}

int simple_write_begin(struct file *file, struct address_space *mapping, loff_t pos, unsigned len,
		       unsigned flags, struct page **pagep, void **fsdata)
{
	struct page *page;

	page = grab_cache_page_write_begin(mapping, pos >> PAGE_SHIFT, flags);
	if (!page)
		return -ENOMEM;
	*pagep = page;
	if (!PageUptodate(page) && (len != PAGE_SIZE)) {
		unsigned from = pos & (PAGE_SIZE - 1);
		char *kaddr = (char *)page_address(page);

		memset(kaddr, 0, from);
		memset(kaddr + from + len, 0, PAGE_SIZE - from - len);
	}
	return 0;
}

int simple_write_end(struct file *file, struct address_space *mapping, loff_t pos, unsigned len,
		     unsigned copied, struct page *page, void *fsdata)
{
	struct inode *inode = page->mapping->host;
	loff_t last_pos = pos + copied;

	if (!PageUptodate(page)) {
		if (copied < len) {
			unsigned from = pos & (PAGE_SIZE - 1);

			memset((char *)page_address(page) + from + copied, 0, len - copied);
		}
		SetPageUptodate(page);
	}
	/* The caller holds the inode lock: the size cannot change under us. */
	if (last_pos > inode->i_size)
		i_size_write(inode, last_pos);
	SetPageDirty(page);
	unlock_page(page);
	put_page(page);
	return copied;
}
