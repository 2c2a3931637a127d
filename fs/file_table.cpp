/*
 * Open files: allocation under the system-wide limit and the release of
 * the last reference, which runs as task work of the releasing task, or
 * from a work item for kernel threads and interrupt context.
 */
#include <vemro/fs.h>
#include <vemro/vmstat.h>
#include <vemro/dcache.h>
#include <vemro/mount.h>
#include <vemro/file.h>
#include <vemro/slab.h>
#include <vemro/cred.h>
#include <vemro/capability.h>
#include <vemro/rcupdate.h>
#include <vemro/task_work.h>
#include <vemro/workqueue.h>
#include <vemro/llist.h>
#include <vemro/sched.h>
#include <vemro/preempt.h>
#include <vemro/memblock.h>
#include <vemro/mm.h>
#include <vemro/printk.h>
#include <vemro/init.h>
#include <vemro/bug.h>
#include <vemro/errno.h>
#include <vemro/err.h>
#include "internal.h"
#include "mount.h"

unsigned long files_stat_max_files = 8192;
static struct kmem_cache *filp_cachep __read_mostly;
static constinit atomic_long_t nr_files = ATOMIC_LONG_INIT(0);

long get_nr_files(void)
{
	long n = atomic_long_read(&nr_files);
	return n > 0 ? n : 0;
}

unsigned long get_max_files(void)
{
	return files_stat_max_files;
}

static void file_free_rcu(struct rcu_head *head)
{
	struct file *f = container_of(head, struct file, f_u.fu_rcuhead);

	put_cred(f->f_cred);
	kmem_cache_free(filp_cachep, f);
}

static void file_free(struct file *f)
{
	if (!(f->f_mode & FMODE_NOACCOUNT))
		atomic_long_dec(&nr_files);
	call_rcu(&f->f_u.fu_rcuhead, file_free_rcu);
}

static struct file *__alloc_file(int flags, const struct cred *cred)
{
	struct file *f = (struct file *)kmem_cache_alloc(filp_cachep, GFP_KERNEL | __GFP_ZERO);

	if (unlikely(!f))
		return (struct file *)ERR_PTR(-ENOMEM);
	f->f_cred = get_cred(cred);
	atomic_long_set(&f->f_count, 1);
	spin_lock_init(&f->f_lock);
	mutex_init(&f->f_pos_lock);
	INIT_LIST_HEAD(&f->f_ep_links);
	INIT_LIST_HEAD(&f->f_tfile_llink);
	f->f_flags = flags;
	f->f_mode = ((flags + 1) & O_ACCMODE) | (flags & FMODE_NONOTIFY);
	return f;
}

struct file *alloc_empty_file(int flags, const struct cred *cred)
{
	static long old_max;
	struct file *f;

	if (get_nr_files() >= (long)files_stat_max_files && !capable(CAP_SYS_ADMIN)) {
		/* The fast count is exact here: no per-CPU parts to sum. */
		if (get_nr_files() >= (long)files_stat_max_files)
			goto over;
	}
	f = __alloc_file(flags, cred);
	if (!IS_ERR(f))
		atomic_long_inc(&nr_files);
	return f;
over:
	if (get_nr_files() > old_max) {
		pr_info("VFS: file-max limit %lu reached\n", get_max_files());
		old_max = get_nr_files();
	}
	return (struct file *)ERR_PTR(-ENFILE);
}

struct file *alloc_empty_file_noaccount(int flags, const struct cred *cred)
{
	struct file *f = __alloc_file(flags, cred);

	if (!IS_ERR(f))
		f->f_mode |= FMODE_NOACCOUNT;
	return f;
}

struct file *alloc_file(const struct path *path, int flags, const struct file_operations *fop)
{
	struct file *file = alloc_empty_file(flags, current_cred());

	if (IS_ERR(file))
		return file;
	file->f_path = *path;
	file->f_inode = path->dentry->d_inode;
	file->f_mapping = path->dentry->d_inode->i_mapping;
	file->f_wb_err = errseq_sample(&file->f_mapping->wb_err);
	if ((file->f_mode & FMODE_READ) && likely(fop->read || fop->read_iter))
		file->f_mode |= FMODE_CAN_READ;
	if ((file->f_mode & FMODE_WRITE) && likely(fop->write || fop->write_iter))
		file->f_mode |= FMODE_CAN_WRITE;
	file->f_mode |= FMODE_OPENED;
	file->f_op = fop;
	if ((file->f_mode & (FMODE_READ | FMODE_WRITE)) == FMODE_READ)
		atomic_inc(&path->dentry->d_inode->i_readcount);
	return file;
}

struct file *alloc_file_pseudo(struct inode *inode, struct vfsmount *mnt, const char *name, int flags,
			       const struct file_operations *fops)
{
	static const struct dentry_operations anon_ops = {.d_dname = simple_dname};
	struct qstr this_name = QSTR_INIT(name, (u32)strlen(name));
	struct path path;
	struct file *file;

	path.dentry = d_alloc_pseudo(mnt->mnt_sb, &this_name);
	if (!path.dentry)
		return (struct file *)ERR_PTR(-ENOMEM);
	if (!mnt->mnt_sb->s_d_op)
		d_set_d_op(path.dentry, &anon_ops);
	path.mnt = mntget(mnt);
	d_instantiate(path.dentry, inode);
	file = alloc_file(&path, flags, fops);
	if (IS_ERR(file)) {
		ihold(inode);
		path_put(&path);
	}
	return file;
}

struct file *alloc_file_clone(struct file *base, int flags, const struct file_operations *fops)
{
	struct file *f = alloc_file(&base->f_path, flags, fops);

	if (!IS_ERR(f)) {
		path_get(&f->f_path);
		f->f_mapping = base->f_mapping;
	}
	return f;
}

/* The release of the last reference; may sleep. */
static void __fput(struct file *file)
{
	struct dentry *dentry = file->f_path.dentry;
	struct vfsmount *mnt = file->f_path.mnt;
	struct inode *inode = file->f_inode;
	fmode_t mode = file->f_mode;

	if (unlikely(!(mode & FMODE_OPENED)))
		goto out;
	if (file->f_op && file->f_op->fasync && (file->f_flags & FASYNC))
		file->f_op->fasync(-1, file, 0);
	if (file->f_op && file->f_op->release)
		file->f_op->release(inode, file);
	if ((mode & (FMODE_READ | FMODE_WRITE)) == FMODE_READ) {
		BUG_ON(atomic_read(&inode->i_readcount) <= 0);
		atomic_dec(&inode->i_readcount);
	}
	if (mode & FMODE_WRITER) {
		atomic_dec(&inode->i_writecount);
		__mnt_drop_write(mnt);
	}
	dput(dentry);
	if (unlikely(mode & FMODE_NEED_UNMOUNT))
		dissolve_on_fput(mnt);
	mntput(mnt);
out:
	file_free(file);
}

static constinit LLIST_HEAD(delayed_fput_list);

static void delayed_fput(struct work_struct *unused)
{
	struct llist_node *node = llist_del_all(&delayed_fput_list);

	while (node) {
		struct file *f = llist_entry(node, struct file, f_u.fu_llist);

		node = node->next;
		__fput(f);
	}
}

static void ____fput(struct callback_head *work)
{
	__fput(container_of(work, struct file, f_u.fu_rcuhead));
}

void flush_delayed_fput(void)
{
	delayed_fput(nullptr);
}

static DECLARE_DELAYED_WORK(delayed_fput_work, delayed_fput);

void fput_many(struct file *file, unsigned int refs)
{
	if (atomic_long_sub_and_test(refs, &file->f_count)) {
		struct task_struct *task = current;

		if (likely(!in_interrupt() && !(task->flags & PF_KTHREAD))) {
			init_task_work(&file->f_u.fu_rcuhead, ____fput);
			if (!task_work_add(task, &file->f_u.fu_rcuhead, true))
				return;
		}
		if (llist_add(&file->f_u.fu_llist, &delayed_fput_list))
			schedule_delayed_work(&delayed_fput_work, 1);
	}
}

void fput(struct file *file)
{
	fput_many(file, 1);
}

void __fput_sync(struct file *file)
{
	if (atomic_long_dec_and_test(&file->f_count)) {
		BUG_ON(!(current->flags & PF_KTHREAD));
		__fput(file);
	}
}

void __init files_init(void)
{
	filp_cachep = kmem_cache_create("filp", sizeof(struct file), 0,
					SLABF_HWCACHE_ALIGN | SLABF_PANIC | SLABF_ACCOUNT, nullptr);
	files_cache_init();
	fs_struct_cache_init();
}

void __init files_maxfiles_init(void)
{
	unsigned long n;
	unsigned long total = totalram_pages();
	unsigned long nr_pages = total;
	unsigned long memreserve = (total - global_zone_page_state(NR_FREE_PAGES)) * 3 / 2;

	memreserve = min(memreserve, nr_pages - 1);
	n = ((nr_pages - memreserve) * (PAGE_SIZE / 1024)) / 10;
	files_stat_max_files = max(n, 8192UL);
}
