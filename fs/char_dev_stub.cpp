/*
 * Character devices until their registry exists: opening a device node
 * finds no driver.
 */
#include <vemro/fs.h>
#include <vemro/init.h>
#include <vemro/errno.h>

__stub static int chrdev_open_stub(struct inode *inode, struct file *filp)
{
	return -ENXIO;
}

const struct file_operations def_chr_fops = {
	.owner = nullptr,
	.llseek = noop_llseek,
	.read = nullptr,
	.write = nullptr,
	.read_iter = nullptr,
	.write_iter = nullptr,
	.iopoll = nullptr,
	.iterate = nullptr,
	.iterate_shared = nullptr,
	.poll = nullptr,
	.unlocked_ioctl = nullptr,
	.compat_ioctl = nullptr,
	.mmap = nullptr,
	.mmap_supported_flags = 0,
	.open = chrdev_open_stub,
};

__stub void __init chrdev_init(void)
{
}
