/*
 * Named pipes until pipes exist: opening a FIFO node is refused.
 */
#include <vemro/fs.h>
#include <vemro/errno.h>

__stub static int fifo_open_stub(struct inode *inode, struct file *filp)
{
	return -ENXIO;
}

const struct file_operations pipefifo_fops = {
	.owner = nullptr,
	.llseek = no_llseek,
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
	.open = fifo_open_stub,
};
