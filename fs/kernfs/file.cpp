/*
 * Reading and writing attribute files: a read from the start produces the
 * text once (through the node's seq_show, or its read into a one-page
 * buffer); a write is cut to one page (or the atomic length) and handed
 * over NUL-terminated.
 */
#include <vemro/kernfs.h>
#include <vemro/seq_file.h>
#include <vemro/slab.h>
#include <vemro/string.h>
#include <vemro/errno.h>
#include <vemro/mm.h>
#include <vemro/kvmalloc.h>
#include <vemro/kernel.h>

/* The sequential buffer of one read, with the open file it serves. */
struct kernfs_seq {
	struct seq_file sf;
	struct kernfs_open_file *of;
};

struct kernfs_open_file *kernfs_of(struct seq_file *sf)
{
	return container_of(sf, struct kernfs_seq, sf)->of;
}

static ssize_t kernfs_seq_read(struct kernfs_node *kn, struct kernfs_open_file *of, char *buf,
			       size_t count, loff_t pos) __requires(&of->mutex)
{
	struct kernfs_seq seq = {};
	struct seq_file &sf = seq.sf;
	ssize_t ret;

	seq.of = of;
	/* Grow the buffer while the handler says it did not fit. */
	for (size_t size = PAGE_SIZE;; size <<= 1) {
		sf.buf = (char *)kvmalloc(size, GFP_KERNEL);
		if (!sf.buf)
			return -ENOMEM;
		sf.size = size;
		sf.count = 0;
		of->seq_file = &sf;
		ret = kn->ops->seq_show(&sf, nullptr);
		of->seq_file = nullptr;
		if (ret < 0 || sf.count != sf.size || size >= 16 * PAGE_SIZE)
			break;
		kvfree(sf.buf);
	}
	if (ret >= 0) {
		if ((size_t)pos >= sf.count) {
			ret = 0;
		} else {
			ret = (ssize_t)min(count, sf.count - (size_t)pos);
			memcpy(buf, sf.buf + pos, ret);
		}
	}
	kvfree(sf.buf);
	return ret;
}

static int kernfs_open(struct kernfs_node *kn, struct kernfs_open_file *of)
{
	memset(of, 0, sizeof(*of));
	of->kn = kn;
	mutex_init(&of->mutex);
	of->atomic_write_len = kn->ops->atomic_write_len;
	if (kn->ops->prealloc) {
		/* One byte more than the longest read or write, for the terminating NUL. */
		size_t len = max(of->atomic_write_len, (size_t)PAGE_SIZE) + 1;
		of->prealloc_buf = (char *)kmalloc(len, GFP_KERNEL);
		if (!of->prealloc_buf)
			return -ENOMEM;
	}
	if (kn->ops->open) {
		int err = kn->ops->open(of);
		if (err) {
			kfree(of->prealloc_buf);
			return err;
		}
	}
	return 0;
}

static void kernfs_release(struct kernfs_open_file *of)
{
	if (of->kn->ops->release)
		of->kn->ops->release(of);
	kfree(of->prealloc_buf);
}

ssize_t kernfs_file_read(struct kernfs_node *kn, char *buf, size_t count, loff_t pos)
{
	struct kernfs_open_file of;
	ssize_t ret;

	if (kernfs_type(kn) != KERNFS_FILE || (kn->flags & KERNFS_REMOVED))
		return -ENODEV;
	if (!(kn->mode & S_IRUGO))
		return -EACCES;
	ret = kernfs_open(kn, &of);
	if (ret)
		return ret;
	mutex_lock(&of.mutex);
	if (kn->ops->seq_show) {
		ret = kernfs_seq_read(kn, &of, buf, count, pos);
	} else if (kn->ops->read) {
		char *kbuf = of.prealloc_buf;
		/* The buffer holds one page (or the atomic length) and a NUL: never read more. */
		size_t len = min(count, max(of.atomic_write_len, (size_t)PAGE_SIZE));

		if (!kbuf)
			kbuf = (char *)kmalloc(len, GFP_KERNEL);
		if (!kbuf) {
			ret = -ENOMEM;
		} else {
			ret = kn->ops->read(&of, kbuf, len, pos);
			if (ret > 0)
				memcpy(buf, kbuf, ret);
			if (kbuf != of.prealloc_buf)
				kfree(kbuf);
		}
	} else {
		ret = -EINVAL;
	}
	mutex_unlock(&of.mutex);
	kernfs_release(&of);
	return ret;
}

ssize_t kernfs_file_write(struct kernfs_node *kn, const char *buf, size_t count)
{
	struct kernfs_open_file of;
	ssize_t ret;
	size_t len;
	char *kbuf;

	if (kernfs_type(kn) != KERNFS_FILE || (kn->flags & KERNFS_REMOVED))
		return -ENODEV;
	if (!(kn->mode & S_IWUGO))
		return -EACCES;
	ret = kernfs_open(kn, &of);
	if (ret)
		return ret;
	if (of.atomic_write_len) {
		len = count;
		if (len > of.atomic_write_len) {
			kernfs_release(&of);
			return -E2BIG;
		}
	} else {
		len = min(count, (size_t)PAGE_SIZE);
	}
	kbuf = of.prealloc_buf ? of.prealloc_buf : (char *)kmalloc(len + 1, GFP_KERNEL);
	if (!kbuf) {
		kernfs_release(&of);
		return -ENOMEM;
	}
	memcpy(kbuf, buf, len);
	kbuf[len] = 0;
	mutex_lock(&of.mutex);
	ret = kn->ops->write ? kn->ops->write(&of, kbuf, len, 0) : -EINVAL;
	mutex_unlock(&of.mutex);
	if (kbuf != of.prealloc_buf)
		kfree(kbuf);
	kernfs_release(&of);
	return ret;
}
