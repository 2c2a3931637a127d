/*
 * Files and the page cache record. The file-system core owns `file`,
 * `inode` and the rest of this header and completes them; the page cache
 * owns `address_space`, embedded in every inode, and its operations.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/atomic.h>
#include <vemro/list.h>
#include <vemro/rbtree.h>
#include <vemro/rwsem.h>
#include <vemro/spinlock.h>
#include <vemro/xarray.h>
#include <vemro/errseq.h>
#include <vemro/migrate_mode.h>

struct dentry;
struct inode;
struct page;
struct file;
struct kiocb;
struct iov_iter;
struct writeback_control;
typedef unsigned int isolate_mode_t;

struct path {
	struct dentry *dentry;
};

struct file {
	struct path f_path;
};

/* Bits of address_space.flags. */
enum mapping_flags {
	AS_EIO = 0,		  /* write-back saw an I/O error */
	AS_ENOSPC = 1,		  /* write-back saw an out-of-space error */
	AS_MM_ALL_LOCKS = 2,	  /* held by the take-all-locks of an address space */
	AS_UNEVICTABLE = 3,	  /* pages may not be reclaimed */
	AS_EXITING = 4,		  /* final truncation under way */
	AS_NO_WRITEBACK_TAGS = 5, /* write-back keeps no marks */
};

/*
 * A file's operations on its cached pages; every slot is optional unless
 * a caller says otherwise. `readpage` may answer AOP_TRUNCATED_PAGE: the
 * page was found truncated and is unlocked, look the index up again.
 */
#define AOP_TRUNCATED_PAGE 0x80001
#define AOP_FLAG_NOFS 0x0002 /* write_begin: allocate without file-system reclaim */

struct address_space_operations {
	int (*writepage)(struct page *page, struct writeback_control *wbc);
	int (*readpage)(struct file *file, struct page *page);
	int (*writepages)(struct address_space *mapping, struct writeback_control *wbc);
	int (*set_page_dirty)(struct page *page);
	int (*readpages)(struct file *file, struct address_space *mapping, struct list_head *pages,
			 unsigned int nr_pages);
	int (*write_begin)(struct file *file, struct address_space *mapping, loff_t pos, unsigned int len,
			   unsigned int flags, struct page **pagep, void **fsdata);
	int (*write_end)(struct file *file, struct address_space *mapping, loff_t pos, unsigned int len,
			 unsigned int copied, struct page *page, void *fsdata);
	sector_t (*bmap)(struct address_space *mapping, sector_t block);
	void (*invalidatepage)(struct page *page, unsigned int offset, unsigned int length);
	int (*releasepage)(struct page *page, gfp_t gfp);
	void (*freepage)(struct page *page);
	ssize_t (*direct_IO)(struct kiocb *iocb, struct iov_iter *iter);
	int (*migratepage)(struct address_space *mapping, struct page *newpage, struct page *page,
			   enum migrate_mode mode);
	bool (*isolate_page)(struct page *page, isolate_mode_t mode);
	void (*putback_page)(struct page *page);
};

/*
 * The page cache of one file: page number to page (or a value entry:
 * shadow, swap or DAX), with marks 0 dirty, 1 under write-back, 2 to be
 * written. The index's spin lock is the page-cache lock, always taken
 * with interrupts disabled; `nrpages` and `nrexceptional` change under it.
 */
struct address_space {
	struct inode *host;
	struct xarray i_pages;
	gfp_t gfp_mask;
	atomic_t i_mmap_writable; /* shared writable mappings; negative while denied */
	struct rb_root_cached i_mmap __guarded_by(i_mmap_rwsem);
	struct rw_semaphore i_mmap_rwsem;
	unsigned long nrpages;
	unsigned long nrexceptional;
	unsigned long writeback_index;
	const struct address_space_operations *a_ops;
	unsigned long flags;
	errseq_t wb_err;
	spinlock_t private_lock;
	struct list_head private_list __guarded_by(private_lock);
	void *private_data;
};
