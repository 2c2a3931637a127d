/*
 * The file-system core inside the image, on the initial mount tree:
 * inode lookups racing on one number, dentry names in and out of the
 * entry, path names of live and unlinked entries, descriptor tables
 * growing and duplicating, sequence-file buffers growing to fit a
 * record, type registration, parallel lookups of one name, and the
 * limit on open files.
 */
#include <vtest.h>
#include <vemro/fs.h>
#include <vemro/dcache.h>
#include <vemro/mount.h>
#include <vemro/file.h>
#include <vemro/fdtable.h>
#include <vemro/fs_struct.h>
#include <vemro/seq_file.h>
#include <vemro/uaccess.h>
#include <vemro/delay.h>
#include <vemro/string.h>
#include <vemro/err.h>
#include <vemro/errno.h>
#include <vemro/cred.h>
#include <vemro/capability.h>
#include <vemro/wait.h>
#include <uapi/vemro/fcntl.h>
#include "sched_test_helpers.h"
#include "../../fs/internal.h"

namespace {

struct path root_path()
{
	struct path root;

	get_fs_root(&init_fs, &root);
	return root;
}

struct iget_race {
	struct super_block *sb;
	unsigned long ino;
	struct inode *got;
};

int iget_second(void *arg)
{
	struct iget_race *r = (struct iget_race *)arg;

	r->got = iget_locked(r->sb, r->ino);
	return 0;
}

/* A table of the test's own, standing in for the caller's while it lives. */
struct private_files {
	struct files_struct *files, *saved;

	private_files() : files(files_struct_alloc()), saved(current->files) { current->files = files; }
	~private_files()
	{
		current->files = saved;
		put_files_struct(files);
	}
};

struct file *open_root_dir()
{
	struct path root = root_path();
	struct file *f = alloc_file(&root, O_RDONLY, &simple_dir_operations);

	if (IS_ERR(f))
		path_put(&root);
	return f;
}

static unsigned long inode_state(struct inode *inode)
{
	spin_guard g(&inode->i_lock);
	return inode->i_state;
}

} // namespace

VTEST(vfs, iget_locked_second_caller_waits_for_the_new_inode)
{
	struct path root = root_path();
	struct iget_race r = {root.mnt->mnt_sb, 0x7e57001, nullptr};
	struct ktest_thread t;
	struct inode *first = iget_locked(r.sb, r.ino);

	VEXPECT_TRUE(first != nullptr);
	VEXPECT_TRUE(inode_state(first) & I_NEW);
	VEXPECT_TRUE(ktest_thread_start(&t, iget_second, &r, "iget2"));
	msleep(20);
	/* Still asleep on the new inode. */
	VEXPECT_FALSE(__atomic_load_n(&t.done, __ATOMIC_SEQ_CST));
	first->i_mode = S_IFREG | 0600;
	unlock_new_inode(first);
	ktest_thread_join(&t);
	VEXPECT_EQ(r.got, first);
	VEXPECT_FALSE(inode_state(r.got) & I_NEW);
	VEXPECT_EQ(atomic_read(&first->i_count), 2);
	iput(r.got);
	iput(first);
	path_put(&root);
}

VTEST(vfs, short_names_live_in_the_dentry_longer_ones_outside)
{
	static const char name[] = "0123456789abcdef0123456789abcdefXYZ";
	struct path root = root_path();

	static const unsigned int lens[] = {1, 31, 32, 35};

	for (unsigned int len : lens) {
		struct qstr q = QSTR_INIT(name, len);
		struct dentry *d = d_alloc(root.dentry, &q);

		VEXPECT_TRUE(d != nullptr);
		VEXPECT_EQ(d_name_is_inline(d), len < DNAME_INLINE_LEN);
		VEXPECT_EQ(d->d_name.len, len);
		VEXPECT_EQ(memcmp(d->d_name.name, name, len), 0);
		VEXPECT_EQ(d->d_name.name[len], '\0');
		VEXPECT_EQ(d->d_parent, root.dentry);
		dput(d);
	}
	path_put(&root);
}

VTEST(vfs, d_path_names_root_children_and_unlinked_entries)
{
	struct path root = root_path();
	char buf[64];
	struct qstr q = QSTR_INIT("gone", 4);
	struct dentry *d = d_alloc(root.dentry, &q);
	struct path child = {root.mnt, d};

	VEXPECT_STREQ(d_path(&root, buf, sizeof(buf)), "/");
	/* Never hashed: it is not reachable by name. */
	VEXPECT_STREQ(d_path(&child, buf, sizeof(buf)), "/gone (deleted)");
	VEXPECT_STREQ(dentry_path_raw(d, buf, sizeof(buf)), "/gone");
	VEXPECT_STREQ(dentry_path(d, buf, sizeof(buf)), "/gone//deleted");
	VEXPECT_EQ(PTR_ERR(d_path(&child, buf, 8)), -ENAMETOOLONG);
	d_add(d, nullptr);
	VEXPECT_STREQ(d_path(&child, buf, sizeof(buf)), "/gone");
	VEXPECT_STREQ(d_absolute_path(&child, buf, sizeof(buf)), "/gone");
	d_drop(d);
	dput(d);
	path_put(&root);
}

VTEST(vfs, descriptor_tables_grow_in_steps_of_128_times_a_power_of_two)
{
	static const struct {
		unsigned int nr, nr_open, size;
	} sizes[] = {
		{0, 1048576, 128},    {65, 1048576, 128},   {127, 1048576, 128}, {128, 1048576, 256},
		{300, 1048576, 512},  {2000, 1100, 1152},   {1024, 1048576, 2048},
	};

	for (const auto &s : sizes)
		VEXPECT_EQ(fdtable_size_for(s.nr, s.nr_open), s.size);

	struct files_struct *files = files_struct_alloc();

	VEXPECT_EQ(files->fdt->max_fds, (unsigned int)NR_OPEN_DEFAULT);
	spin_lock(&files->file_lock);
	VEXPECT_EQ(expand_files(files, 63), 0);
	VEXPECT_EQ(expand_files(files, 65), 1);
	VEXPECT_EQ(files->fdt->max_fds, 128u);
	VEXPECT_EQ(expand_files(files, 128), 1);
	VEXPECT_EQ(files->fdt->max_fds, 256u);
	VEXPECT_EQ(expand_files(files, sysctl_nr_open), -EMFILE);
	spin_unlock(&files->file_lock);
	put_files_struct(files);
}

VTEST(vfs, descriptors_allocate_lowest_first_and_duplicate)
{
	private_files pf;
	struct file *f = open_root_dir();

	VEXPECT_FALSE(IS_ERR(f));
	int fd = get_unused_fd_flags(0);

	VEXPECT_EQ(fd, 0);
	fd_install(fd, f);
	VEXPECT_EQ(get_unused_fd_flags(O_CLOEXEC), 1);
	put_unused_fd(1);

	/* Same descriptor twice: dup3 refuses, dup2 answers with it while it is open. */
	VEXPECT_EQ(ksys_dup3(0, 0, 0), -EINVAL);
	VEXPECT_EQ(ksys_dup2(0, 0), 0);
	VEXPECT_EQ(ksys_dup2(5, 5), -EBADF);
	VEXPECT_EQ(ksys_dup3(0, 7, O_CLOEXEC), 7);
	VEXPECT_TRUE(get_close_on_exec(7));
	VEXPECT_FALSE(get_close_on_exec(0));
	VEXPECT_EQ(file_count(f), 2);
	VEXPECT_EQ(ksys_dup3(3, 8, 0), -EBADF);
	VEXPECT_EQ(ksys_dup3(0, 8, 1), -EINVAL);

	/* Growing the table keeps what is open. */
	VEXPECT_EQ(ksys_dup3(0, 200, 0), 200);
	VEXPECT_EQ(pf.files->fdt->max_fds, 256u);
	struct file *g = fget(200);

	VEXPECT_EQ(g, f);
	VEXPECT_EQ(file_count(f), 4);
	fput(g);
	VEXPECT_EQ(get_unused_fd_flags(0), 1);
	put_unused_fd(1);

	do_close_on_exec(pf.files);
	VEXPECT_TRUE(fget(7) == nullptr);
	VEXPECT_EQ(__close_fd(pf.files, 200), 0);
	VEXPECT_EQ(__close_fd(pf.files, 200), -EBADF);
	VEXPECT_EQ(file_count(f), 1);
}

namespace {

/* Records of a chosen length, three of them. */
size_t record_len;

void *rec_start(struct seq_file *m, loff_t *pos)
{
	return *pos < 3 ? (void *)(uintptr_t)(*pos + 1) : nullptr;
}

void *rec_next(struct seq_file *m, void *v, loff_t *pos)
{
	++*pos;
	return rec_start(m, pos);
}

void rec_stop(struct seq_file *m, void *v)
{
}

int rec_show(struct seq_file *m, void *v)
{
	char c = (char)('a' + (uintptr_t)v - 1);

	for (size_t i = 0; i < record_len; i++)
		seq_putc(m, c);
	return 0;
}

const struct seq_operations rec_ops = {rec_start, rec_stop, rec_next, rec_show};

char seq_out[40000];

} // namespace

VTEST(vfs, seq_buffer_doubles_until_a_record_fits)
{
	static const struct {
		size_t len, size;
	} cases[] = {{100, 4096}, {5000, 8192}, {9000, 16384}};

	for (const auto &c : cases) {
		struct file file = {};
		loff_t pos = 0;
		mm_segment_t old = get_fs();

		record_len = c.len;
		VEXPECT_EQ(seq_open(&file, &rec_ops), 0);
		set_fs(KERNEL_DS);
		ssize_t n = seq_read(&file, (char __user *)seq_out, sizeof(seq_out), &pos);
		/* Reading on from the middle of a record picks up where it stopped. */
		loff_t mid = (loff_t)c.len + 7;
		char one;
		ssize_t m = seq_read(&file, (char __user *)&one, 1, &mid);
		set_fs(old);

		struct seq_file *sf = (struct seq_file *)file.private_data;

		VEXPECT_EQ(sf->size, c.size);
		VEXPECT_EQ(m, 1);
		VEXPECT_EQ(one, 'b');
		/* One read returns the records that fit the buffer, whole. */
		VEXPECT_EQ(n % (ssize_t)c.len, 0);
		VEXPECT_EQ(seq_out[0], 'a');
		VEXPECT_EQ(seq_out[n - 1], (char)('a' + n / (ssize_t)c.len - 1));
		seq_release(nullptr, &file);
	}
}

namespace {

struct file_system_type twice_type = {.name = "vfs_test_twice"};

} // namespace

VTEST(vfs, a_type_registers_once)
{
	VEXPECT_EQ(register_filesystem(&twice_type), 0);
	VEXPECT_EQ(register_filesystem(&twice_type), -EBUSY);
	struct file_system_type *t = get_fs_type("vfs_test_twice");

	VEXPECT_EQ(t, &twice_type);
	put_filesystem(t);
	VEXPECT_TRUE(get_fs_type("vfs_test_nonesuch") == nullptr);
	VEXPECT_EQ(unregister_filesystem(&twice_type), 0);
	VEXPECT_EQ(unregister_filesystem(&twice_type), -EINVAL);
	VEXPECT_TRUE(get_fs_type("vfs_test_twice") == nullptr);
}

namespace {

struct parallel_look {
	struct dentry *parent;
	struct qstr name;
	struct dentry *got;
};

int look_second(void *arg)
{
	struct parallel_look *p = (struct parallel_look *)arg;
	DECLARE_WAIT_QUEUE_HEAD_ONSTACK(wq);

	p->got = d_alloc_parallel(p->parent, &p->name, &wq);
	return 0;
}

} // namespace

VTEST(vfs, a_second_parallel_looker_sleeps_until_the_first_is_done)
{
	static const char name[] = "vfs_test_parallel";
	struct path root = root_path();
	struct parallel_look p = {root.dentry, QSTR_INIT(name, sizeof(name) - 1), nullptr};
	DECLARE_WAIT_QUEUE_HEAD_ONSTACK(wq);
	struct ktest_thread t;

	p.name.hash = full_name_hash(root.dentry, name, p.name.len);
	struct dentry *first = d_alloc_parallel(root.dentry, &p.name, &wq);

	VEXPECT_FALSE(IS_ERR(first));
	VEXPECT_TRUE(d_in_lookup(first));
	VEXPECT_TRUE(ktest_thread_start(&t, look_second, &p, "look2"));
	msleep(20);
	VEXPECT_FALSE(__atomic_load_n(&t.done, __ATOMIC_SEQ_CST));
	/* Ending the lookup with a negative entry wakes the second looker onto it. */
	d_add(first, nullptr);
	ktest_thread_join(&t);
	VEXPECT_EQ(p.got, first);
	VEXPECT_FALSE(d_in_lookup(first));
	VEXPECT_EQ(d_lookup(root.dentry, &p.name), first);
	dput(first);
	d_drop(first);
	dput(p.got);
	dput(first);
	path_put(&root);
}

namespace {

struct task_struct *released_by;

int note_release(struct inode *, struct file *)
{
	__atomic_store_n(&released_by, current, __ATOMIC_SEQ_CST);
	return 0;
}

const struct file_operations noting_fops = {.release = note_release};

int last_put_in_thread(void *arg)
{
	fput((struct file *)arg);
	/* Nothing was released on the way out of fput. */
	return __atomic_load_n(&released_by, __ATOMIC_SEQ_CST) != nullptr;
}

} // namespace

VTEST(vfs, a_kernel_threads_last_fput_runs_from_the_workqueue)
{
	struct path root = root_path();
	struct file *f = alloc_file(&root, O_RDONLY, &noting_fops);
	struct ktest_thread t;

	VEXPECT_FALSE(IS_ERR(f));
	if (IS_ERR(f)) {
		path_put(&root);
		return;
	}
	released_by = nullptr;
	VEXPECT_TRUE(ktest_thread_start(&t, last_put_in_thread, f, "fput1"));
	struct task_struct *thread = t.task;

	VEXPECT_EQ(ktest_thread_join(&t), 0);
	for (int i = 0; i < 200 && !__atomic_load_n(&released_by, __ATOMIC_SEQ_CST); i++)
		msleep(5);
	struct task_struct *by = __atomic_load_n(&released_by, __ATOMIC_SEQ_CST);

	VEXPECT_TRUE(by != nullptr);
	VEXPECT_TRUE(by != thread && by != current);
}

VTEST(vfs, the_file_limit_stops_all_but_the_administrator)
{
	unsigned long saved = files_stat_max_files;
	struct cred *c = prepare_creds();

	VEXPECT_TRUE(c != nullptr);
	if (!c)
		return;
	cap_lower(c->cap_effective, CAP_SYS_ADMIN);
	files_stat_max_files = (unsigned long)get_nr_files();
	/* The administrator may still open. */
	struct file *f = alloc_empty_file(O_RDONLY, current_cred());

	VEXPECT_FALSE(IS_ERR(f));
	const struct cred *old = override_creds(c);

	for (int i = 0; i < 2; i++)
		VEXPECT_EQ(PTR_ERR(alloc_empty_file(O_RDONLY, current_cred())), -ENFILE);
	revert_creds(old);
	put_cred(c);
	files_stat_max_files = saved;
	if (!IS_ERR(f))
		fput(f);
}
