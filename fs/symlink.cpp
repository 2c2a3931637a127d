/*
 * Symbolic link bodies: reading them for readlink and the walk, and the
 * page-cache form simple file systems use (the body in page 0, its
 * terminating NUL written in place when read).
 */
#include <vemro/namei.h>
#include <vemro/fs.h>
#include <vemro/delayed_call.h>
#include <vemro/pagemap.h>
#include <vemro/page-flags.h>
#include <vemro/mm.h>
#include <vemro/uaccess.h>
#include <vemro/string.h>
#include <vemro/gfp.h>
#include <vemro/err.h>
#include <vemro/errno.h>
#include <vemro/bug.h>

int readlink_copy(char __user *buffer, int buflen, const char *link)
{
	int len = PTR_ERR(link);

	if (IS_ERR(link))
		return len;
	len = strlen(link);
	if ((unsigned)len > (unsigned)buflen)
		len = buflen;
	if (copy_to_user(buffer, link, len))
		len = -EFAULT;
	return len;
}

int vfs_readlink(struct dentry *dentry, char __user *buffer, int buflen)
{
	struct inode *inode = d_inode(dentry);
	DEFINE_DELAYED_CALL(done);
	const char *link;
	int res;

	if (unlikely(!(inode->i_opflags & IOPF_DEFAULT_READLINK))) {
		if (unlikely(inode->i_op->readlink))
			return inode->i_op->readlink(dentry, buffer, buflen);
		if (!d_is_symlink(dentry))
			return -EINVAL;
		spin_lock(&inode->i_lock);
		inode->i_opflags |= IOPF_DEFAULT_READLINK;
		spin_unlock(&inode->i_lock);
	}
	link = READ_ONCE(inode->i_link);
	if (!link) {
		link = inode->i_op->get_link(dentry, inode, &done);
		if (IS_ERR(link))
			return PTR_ERR(link);
	}
	res = readlink_copy(buffer, buflen, link);
	do_delayed_call(&done);
	return res;
}

const char *vfs_get_link(struct dentry *dentry, struct delayed_call *done)
{
	struct inode *inode = d_inode(dentry);

	if (!d_is_symlink(dentry))
		return (const char *)ERR_PTR(-EINVAL);
	return inode->i_op->get_link(dentry, inode, done);
}

void page_put_link(void *arg) { put_page((struct page *)arg); }

const char *page_get_link(struct dentry *dentry, struct inode *inode, struct delayed_call *callback)
{
	char *kaddr;
	struct page *page;
	struct address_space *mapping = inode->i_mapping;

	if (!dentry) {
		page = find_get_page(mapping, 0);
		if (!page)
			return (const char *)ERR_PTR(-ECHILD);
		if (!PageUptodate(page)) {
			put_page(page);
			return (const char *)ERR_PTR(-ECHILD);
		}
	} else {
		page = read_mapping_page(mapping, 0, nullptr);
		if (IS_ERR(page))
			return (const char *)page;
	}
	set_delayed_call(callback, page_put_link, page);
	kaddr = (char *)page_address(page);
	/* Bodies end at the size, and never past the page. */
	kaddr[min(i_size_read(inode), (loff_t)PAGE_SIZE - 1)] = '\0';
	return kaddr;
}

int page_readlink(struct dentry *dentry, char __user *buffer, int buflen)
{
	DEFINE_DELAYED_CALL(done);
	int res = readlink_copy(buffer, buflen, page_get_link(dentry, d_inode(dentry), &done));

	do_delayed_call(&done);
	return res;
}

int __page_symlink(struct inode *inode, const char *symname, int len, int nofs)
{
	struct address_space *mapping = inode->i_mapping;
	struct page *page;
	void *fsdata;
	int err;
	unsigned int flags = 0;

	if (nofs)
		flags |= AOP_FLAG_NOFS;
	if (len <= 0 || len > (int)PAGE_SIZE)
		return -ENAMETOOLONG;
retry:
	err = pagecache_write_begin(nullptr, mapping, 0, len - 1, flags, &page, &fsdata);
	if (err)
		return err;
	memcpy(page_address(page), symname, len - 1);
	err = pagecache_write_end(nullptr, mapping, 0, len - 1, len - 1, page, fsdata);
	if (err < 0)
		return err;
	if (err < len - 1)
		goto retry;
	mark_inode_dirty(inode);
	return 0;
}

int page_symlink(struct inode *inode, const char *symname, int len)
{
	return __page_symlink(inode, symname, len, !mapping_gfp_constraint(inode->i_mapping, __GFP_FS));
}

const struct inode_operations page_symlink_inode_operations = {
	.lookup = nullptr,
	.get_link = page_get_link,
};
