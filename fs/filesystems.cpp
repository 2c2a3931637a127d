/*
 * The registry of file-system types: a singly linked list in
 * registration order under file_systems_lock, and the sysfs(2) call.
 */
#include <vemro/fs.h>
#include <vemro/spinlock.h>
#include <vemro/string.h>
#include <vemro/uaccess.h>
#include <vemro/syscalls.h>
#include <asm/ptrace.h>
#include <vemro/rcupdate.h>
#include <vemro/printk.h>
#include <vemro/kernel.h>
#include <vemro/errno.h>

static constinit DEFINE_RWLOCK(file_systems_lock);
static struct file_system_type *file_systems __guarded_by(file_systems_lock);

struct file_system_type *get_filesystem(struct file_system_type *fs)
{
	/* Types are built in: there is no module to pin. */
	return fs;
}

void put_filesystem(struct file_system_type *fs)
{
}

/* The link that points at the type named (name, len), or the terminating NULL link. */
static struct file_system_type **find_filesystem(const char *name, unsigned len) __requires_shared(file_systems_lock)
{
	struct file_system_type **p;

	for (p = &file_systems; *p; p = &(*p)->next)
		if (strncmp((*p)->name, name, len) == 0 && !(*p)->name[len])
			break;
	return p;
}

int register_filesystem(struct file_system_type *fs)
{
	struct file_system_type **p;

	BUG_ON(strchr(fs->name, '.'));
	if (fs->next)
		return -EBUSY;
	write_guard g(&file_systems_lock);
	p = find_filesystem(fs->name, strlen(fs->name));
	if (*p)
		return -EBUSY;
	*p = fs;
	return 0;
}

int unregister_filesystem(struct file_system_type *fs)
{
	struct file_system_type **tmp;

	write_lock(&file_systems_lock);
	tmp = &file_systems;
	while (*tmp) {
		if (fs == *tmp) {
			*tmp = fs->next;
			fs->next = nullptr;
			write_unlock(&file_systems_lock);
			synchronize_rcu();
			return 0;
		}
		tmp = &(*tmp)->next;
	}
	write_unlock(&file_systems_lock);
	return -EINVAL;
}

static int fs_index(const char __user *__name)
{
	char name[256];
	size_t len;
	int err, index;

	/* A type name is short: copy it byte by byte up to its NUL. */
	for (len = 0; len < sizeof(name); len++) {
		if (copy_from_user(&name[len], __name + len, 1))
			return -EFAULT;
		if (!name[len])
			break;
	}
	if (len == sizeof(name))
		return -ENAMETOOLONG;
	err = -EINVAL;
	read_guard g(&file_systems_lock);
	index = 0;
	for (struct file_system_type *tmp = file_systems; tmp; tmp = tmp->next, index++) {
		if (strcmp(tmp->name, name) == 0) {
			err = index;
			break;
		}
	}
	return err;
}

static int fs_name(unsigned int index, char __user *buf)
{
	struct file_system_type *tmp;
	const char *name = nullptr;

	{
		read_guard g(&file_systems_lock);
		for (tmp = file_systems; tmp; tmp = tmp->next, index--)
			if (index == 0) {
				name = tmp->name;
				break;
			}
	}
	if (!name)
		return -EINVAL;
	return copy_to_user(buf, name, strlen(name) + 1) ? -EFAULT : 0;
}

static int fs_maxindex(void)
{
	int index = 0;
	read_guard g(&file_systems_lock);

	for (struct file_system_type *tmp = file_systems; tmp; tmp = tmp->next)
		index++;
	return index;
}

SYSCALL_DEFINE3(sysfs, int, option, unsigned long, arg1, unsigned long, arg2)
{
	switch (option) {
	case 1:
		return fs_index((const char __user *)arg1);
	case 2:
		return fs_name((unsigned int)arg1, (char __user *)arg2);
	case 3:
		return fs_maxindex();
	default:
		return -EINVAL;
	}
}

int get_filesystem_list(char *buf)
{
	int len = 0;
	read_guard g(&file_systems_lock);

	for (struct file_system_type *tmp = file_systems; tmp && len < 4096 - 80; tmp = tmp->next)
		len += sprintf(buf + len, "%s\t%s\n", (tmp->fs_flags & FS_REQUIRES_DEV) ? "" : "nodev", tmp->name);
	return len;
}

struct file_system_type *get_fs_type(const char *name)
{
	struct file_system_type *fs;
	const char *dot = strchr(name, '.');
	unsigned len = dot ? (unsigned)(dot - name) : (unsigned)strlen(name);

	{
		read_guard g(&file_systems_lock);
		fs = *(find_filesystem(name, len));
	}
	/* No module loading exists: an absent type stays absent. */
	if (dot && fs && !(fs->fs_flags & FS_HAS_SUBTYPE)) {
		put_filesystem(fs);
		fs = nullptr;
	}
	return fs;
}

static const unsigned char fs_dtype_by_ftype[FT_MAX] = {0, 8, 4, 2, 6, 1, 12, 10};
static const unsigned char fs_ftype_by_dtype[16] = {0, FT_FIFO, FT_CHRDEV, 0, FT_DIR, 0, FT_BLKDEV, 0,
						    FT_REG_FILE, 0, FT_SYMLINK, 0, FT_SOCK, 0, 0, 0};

unsigned char fs_ftype_to_dtype(unsigned int filetype)
{
	if (filetype >= FT_MAX)
		return 0;
	return fs_dtype_by_ftype[filetype];
}

unsigned char fs_umode_to_ftype(umode_t mode)
{
	return fs_ftype_by_dtype[(mode & S_IFMT) >> 12];
}

unsigned char fs_umode_to_dtype(umode_t mode)
{
	return fs_ftype_to_dtype(fs_umode_to_ftype(mode));
}
