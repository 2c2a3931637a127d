/*
 * Sequence files: reading an iterator's records through a buffer that
 * grows until a record fits, and the output primitives records use.
 */
#include <vemro/seq_file.h>
#include <vemro/fs.h>
#include <vemro/dcache.h>
#include <vemro/path.h>
#include <vemro/slab.h>
#include <vemro/kvmalloc.h>
#include <vemro/uaccess.h>
#include <vemro/kernel.h>
#include <vemro/string.h>
#include <vemro/hexdump.h>
#include <vemro/printk.h>
#include <vemro/err.h>
#include <vemro/errno.h>
#include <vemro/init.h>
#include <stdarg.h>

static struct kmem_cache *seq_file_cache __read_mostly;

static void seq_set_overflow(struct seq_file *m)
{
	m->count = m->size;
}

static void *seq_buf_alloc(unsigned long size)
{
	return kvmalloc(size, GFP_KERNEL);
}

/* Open @file as a sequence file over @op; private_data becomes the seq_file. */
int seq_open(struct file *file, const struct seq_operations *op)
{
	struct seq_file *p;

	WARN_ON(file->private_data);
	p = (struct seq_file *)kmem_cache_zalloc(seq_file_cache, GFP_KERNEL);
	if (!p)
		return -ENOMEM;
	file->private_data = p;
	mutex_init(&p->lock);
	p->op = op;
	p->file = file;
	file->f_version = 0;
	/* Writes, if any, go to the current position only. */
	file->f_mode &= ~FMODE_PWRITE;
	return 0;
}

static void seq_reset(struct seq_file *m)
{
	m->version = 0;
	m->index = 0;
	m->count = 0;
	m->from = 0;
}

/*
 * Produce records from the start until @offset bytes have gone by,
 * leaving the rest of the record @offset falls in ready in the buffer.
 * -EAGAIN when a record needed a bigger buffer (now allocated).
 */
static int traverse(struct seq_file *m, loff_t offset) __requires(m->lock)
{
	loff_t pos = 0;
	int error = 0;
	void *p;

	seq_reset(m);
	if (!offset)
		return 0;
	if (!m->buf) {
		m->buf = (char *)seq_buf_alloc(m->size = PAGE_SIZE);
		if (!m->buf)
			return -ENOMEM;
	}
	p = m->op->start(m, &m->index);
	while (p) {
		error = (int)PTR_ERR(p);
		if (IS_ERR(p))
			break;
		error = m->op->show(m, p);
		if (error < 0)
			break;
		if (unlikely(error)) {
			error = 0;
			m->count = 0;
		}
		if (seq_has_overflowed(m))
			goto Eoverflow;
		p = m->op->next(m, p, &m->index);
		if (pos + (loff_t)m->count > offset) {
			m->from = (size_t)(offset - pos);
			m->count -= m->from;
			break;
		}
		pos += (loff_t)m->count;
		m->count = 0;
		if (pos == offset)
			break;
	}
	m->op->stop(m, p);
	return error;

Eoverflow:
	m->op->stop(m, p);
	kvfree(m->buf);
	m->count = 0;
	m->buf = (char *)seq_buf_alloc(m->size <<= 1);
	return !m->buf ? -ENOMEM : -EAGAIN;
}

ssize_t seq_read(struct file *file, char __user *buf, size_t size, loff_t *ppos)
{
	struct seq_file *m = (struct seq_file *)file->private_data;
	ssize_t copied = 0;
	size_t n;
	void *p;
	int err = 0;

	mutex_lock(&m->lock);

	/* A read from the start forgets where an earlier one stopped. */
	if (*ppos == 0) {
		m->index = 0;
		m->count = 0;
		m->read_pos = 0;
	}
	if (unlikely(*ppos != m->read_pos)) {
		while ((err = traverse(m, *ppos)) == -EAGAIN)
			;
		if (err) {
			seq_reset(m);
			m->read_pos = 0;
			goto Done;
		}
		m->read_pos = *ppos;
	}

	if (!m->buf) {
		m->buf = (char *)seq_buf_alloc(m->size = PAGE_SIZE);
		if (!m->buf)
			goto Enomem;
	}
	/* What is left of the last record goes first. */
	if (m->count) {
		n = min(m->count, size);
		if (copy_to_user(buf, m->buf + m->from, n))
			goto Efault;
		m->count -= n;
		m->from += n;
		size -= n;
		buf += n;
		copied += (ssize_t)n;
		if (!size)
			goto Done;
	}
	/* Find a record that fits, growing the buffer as needed. */
	m->from = 0;
	p = m->op->start(m, &m->index);
	while (1) {
		err = (int)PTR_ERR(p);
		if (!p || IS_ERR(p))
			break;
		err = m->op->show(m, p);
		if (err < 0)
			break;
		if (unlikely(err))
			m->count = 0;
		if (unlikely(!m->count)) {
			p = m->op->next(m, p, &m->index);
			continue;
		}
		if (m->count < m->size)
			goto Fill;
		m->op->stop(m, p);
		kvfree(m->buf);
		m->count = 0;
		m->buf = (char *)seq_buf_alloc(m->size <<= 1);
		if (!m->buf)
			goto Enomem;
		p = m->op->start(m, &m->index);
	}
	m->op->stop(m, p);
	m->count = 0;
	goto Done;
Fill:
	/* Add whole records while they fit and the reader wants more. */
	while (1) {
		size_t offs = m->count;
		loff_t pos = m->index;

		p = m->op->next(m, p, &m->index);
		if (pos == m->index) {
			pr_info("seq_file: %ps did not move the position on\n", (void *)m->op->next);
			m->index++;
		}
		if (!p || IS_ERR(p)) {
			err = (int)PTR_ERR(p);
			break;
		}
		if (m->count >= size)
			break;
		err = m->op->show(m, p);
		if (seq_has_overflowed(m) || err) {
			m->count = offs;
			if (likely(err <= 0))
				break;
		}
	}
	m->op->stop(m, p);
	n = min(m->count, size);
	if (copy_to_user(buf, m->buf, n))
		goto Efault;
	copied += (ssize_t)n;
	m->count -= n;
	m->from = n;
Done:
	if (!copied) {
		copied = err;
	} else {
		*ppos += copied;
		m->read_pos += copied;
	}
	mutex_unlock(&m->lock);
	return copied;
Enomem:
	err = -ENOMEM;
	goto Done;
Efault:
	err = -EFAULT;
	goto Done;
}

loff_t seq_lseek(struct file *file, loff_t offset, int whence)
{
	struct seq_file *m = (struct seq_file *)file->private_data;
	loff_t retval = -EINVAL;

	mutex_lock(&m->lock);
	switch (whence) {
	case SEEK_CUR:
		offset += file->f_pos;
		[[fallthrough]];
	case SEEK_SET:
		if (offset < 0)
			break;
		retval = offset;
		if (offset != m->read_pos) {
			while ((retval = traverse(m, offset)) == -EAGAIN)
				;
			if (retval) {
				file->f_pos = 0;
				m->read_pos = 0;
				seq_reset(m);
			} else {
				m->read_pos = offset;
				retval = file->f_pos = offset;
			}
		} else {
			file->f_pos = offset;
		}
	}
	mutex_unlock(&m->lock);
	return retval;
}

int seq_release(struct inode *inode, struct file *file)
{
	struct seq_file *m = (struct seq_file *)file->private_data;

	kvfree(m->buf);
	kmem_cache_free(seq_file_cache, m);
	return 0;
}

void *__seq_open_private(struct file *f, const struct seq_operations *ops, int psize)
{
	int rc;
	void *priv;

	priv = kzalloc((size_t)psize, GFP_KERNEL);
	if (!priv)
		return nullptr;
	rc = seq_open(f, ops);
	if (rc < 0) {
		kfree(priv);
		return nullptr;
	}
	((struct seq_file *)f->private_data)->private_data = priv;
	return priv;
}

int seq_open_private(struct file *filp, const struct seq_operations *ops, int psize)
{
	return __seq_open_private(filp, ops, psize) ? 0 : -ENOMEM;
}

int seq_release_private(struct inode *inode, struct file *file)
{
	struct seq_file *seq = (struct seq_file *)file->private_data;

	kfree(seq->private_data);
	seq->private_data = nullptr;
	return seq_release(inode, file);
}

/* One-record files: start yields one token, show prints it all. */
static void *single_start(struct seq_file *p, loff_t *pos)
{
	return *pos ? nullptr : SEQ_START_TOKEN;
}

static void *single_next(struct seq_file *p, void *v, loff_t *pos)
{
	++*pos;
	return nullptr;
}

static void single_stop(struct seq_file *p, void *v)
{
}

struct single_ops {
	struct seq_operations ops;
	int (*show)(struct seq_file *, void *);
};

static int single_show(struct seq_file *m, void *v)
{
	const struct single_ops *sop = container_of(m->op, const struct single_ops, ops);

	return sop->show(m, v);
}

int single_open(struct file *file, int (*show)(struct seq_file *, void *), void *data)
{
	struct single_ops *op = (struct single_ops *)kmalloc(sizeof(*op), GFP_KERNEL);
	int res = -ENOMEM;

	if (op) {
		op->ops.start = single_start;
		op->ops.next = single_next;
		op->ops.stop = single_stop;
		op->ops.show = single_show;
		op->show = show;
		res = seq_open(file, &op->ops);
		if (!res)
			((struct seq_file *)file->private_data)->private_data = data;
		else
			kfree(op);
	}
	return res;
}

/* As single_open, starting with a @size byte buffer. */
int single_open_size(struct file *file, int (*show)(struct seq_file *, void *), void *data, size_t size)
{
	char *buf = (char *)seq_buf_alloc(size);
	int ret;

	if (!buf)
		return -ENOMEM;
	ret = single_open(file, show, data);
	if (ret) {
		kvfree(buf);
		return ret;
	}
	((struct seq_file *)file->private_data)->buf = buf;
	((struct seq_file *)file->private_data)->size = size;
	return 0;
}

int single_release(struct inode *inode, struct file *file)
{
	const struct seq_operations *op = ((struct seq_file *)file->private_data)->op;
	int res = seq_release(inode, file);

	kfree(op);
	return res;
}

/* Output. */

void seq_vprintf(struct seq_file *m, const char *f, va_list args)
{
	int len;

	if (m->count < m->size) {
		len = vsnprintf(m->buf + m->count, m->size - m->count, f, args);
		if (m->count + (size_t)len < m->size) {
			m->count += (size_t)len;
			return;
		}
	}
	seq_set_overflow(m);
}

void seq_printf(struct seq_file *m, const char *f, ...)
{
	va_list args;

	va_start(args, f);
	seq_vprintf(m, f, args);
	va_end(args);
}

void seq_puts(struct seq_file *m, const char *s)
{
	size_t len = strlen(s);

	if (m->count + len >= m->size) {
		seq_set_overflow(m);
		return;
	}
	memcpy(m->buf + m->count, s, len);
	m->count += len;
}

void seq_putc(struct seq_file *m, char c)
{
	if (m->count >= m->size)
		return;
	m->buf[m->count++] = c;
}

int seq_write(struct seq_file *seq, const void *data, size_t len)
{
	if (seq->count + len < seq->size) {
		memcpy(seq->buf + seq->count, data, len);
		seq->count += len;
		return 0;
	}
	seq_set_overflow(seq);
	return -1;
}

/* Copy @p to @s (which lies before it), writing bytes in @esc as \ooo; the end, or NULL. */
char *mangle_path(char *s, const char *p, const char *esc)
{
	while (s <= p) {
		char c = *p++;

		if (!c) {
			return s;
		} else if (!strchr(esc, c)) {
			*s++ = c;
		} else if (s + 4 > p) {
			break;
		} else {
			*s++ = '\\';
			*s++ = (char)('0' + ((c & 0300) >> 6));
			*s++ = (char)('0' + ((c & 070) >> 3));
			*s++ = (char)('0' + (c & 07));
		}
	}
	return nullptr;
}

/* Print the result of a name builder that filled [@p, buf end), escaping @esc. */
static int seq_commit_name(struct seq_file *m, char *buf, char *p, const char *esc)
{
	int res = -1;

	if (!IS_ERR(p)) {
		char *end = mangle_path(buf, p, esc);

		if (end)
			res = (int)(end - buf);
	}
	if (res < 0) {
		seq_set_overflow(m);
		return res;
	}
	m->count += (size_t)res;
	return res;
}

static size_t seq_get_buf(struct seq_file *m, char **bufp)
{
	if (m->count < m->size) {
		*bufp = m->buf + m->count;
		return m->size - m->count;
	}
	*bufp = nullptr;
	return 0;
}

int seq_path(struct seq_file *m, const struct path *path, const char *esc)
{
	char *buf;
	size_t size = seq_get_buf(m, &buf);

	if (!size) {
		seq_set_overflow(m);
		return -1;
	}
	return seq_commit_name(m, buf, d_path(path, buf, (int)size), esc);
}

int seq_file_path(struct seq_file *m, struct file *file, const char *esc)
{
	return seq_path(m, &file->f_path, esc);
}

int seq_path_root(struct seq_file *m, const struct path *path, const struct path *root, const char *esc)
{
	char *buf;
	size_t size = seq_get_buf(m, &buf);
	char *p;

	if (!size) {
		seq_set_overflow(m);
		return -1;
	}
	p = __d_path(path, root, buf, (int)size);
	if (!p)
		return SEQ_SKIP;
	return seq_commit_name(m, buf, p, esc) < 0 ? -1 : 0;
}

int seq_dentry(struct seq_file *m, struct dentry *dentry, const char *esc)
{
	char *buf;
	size_t size = seq_get_buf(m, &buf);

	if (!size) {
		seq_set_overflow(m);
		return -1;
	}
	return seq_commit_name(m, buf, dentry_path(dentry, buf, (int)size), esc);
}

/* Print @s, writing bytes in @esc as \ooo. */
void seq_escape(struct seq_file *m, const char *s, const char *esc)
{
	for (; *s; s++) {
		char c = *s;

		if (strchr(esc, c) || c == '\\') {
			char o[4] = {'\\', (char)('0' + ((c & 0300) >> 6)), (char)('0' + ((c & 070) >> 3)),
				     (char)('0' + (c & 07))};

			seq_write(m, o, sizeof(o));
		} else {
			seq_putc(m, c);
		}
	}
}

/* Print @isz bytes, printable ASCII as is, everything else as \xNN. */
void seq_escape_mem_ascii(struct seq_file *m, const char *src, size_t isz)
{
	for (size_t i = 0; i < isz; i++) {
		unsigned char c = (unsigned char)src[i];

		if (c >= 0x20 && c < 0x7f && c != '\\' && c != '"') {
			seq_putc(m, (char)c);
		} else {
			char o[4] = {'\\', 'x', hex_asc_hi(c), hex_asc_lo(c)};

			seq_write(m, o, sizeof(o));
		}
	}
}

void seq_put_decimal_ull_width(struct seq_file *m, const char *delimiter, unsigned long long num,
			       unsigned int width)
{
	char tmp[24];
	int len;

	if (delimiter && delimiter[0]) {
		if (!delimiter[1])
			seq_putc(m, delimiter[0]);
		else
			seq_puts(m, delimiter);
	}
	if (!width)
		width = 1;
	len = snprintf(tmp, sizeof(tmp), "%*llu", (int)width, num);
	seq_write(m, tmp, (size_t)len);
}

void seq_put_decimal_ull(struct seq_file *m, const char *delimiter, unsigned long long num)
{
	seq_put_decimal_ull_width(m, delimiter, num, 0);
}

void seq_put_decimal_ll(struct seq_file *m, const char *delimiter, long long num)
{
	if (delimiter && delimiter[0]) {
		if (!delimiter[1])
			seq_putc(m, delimiter[0]);
		else
			seq_puts(m, delimiter);
	}
	if (num < 0) {
		seq_putc(m, '-');
		seq_put_decimal_ull_width(m, "", -(unsigned long long)num, 0);
	} else {
		seq_put_decimal_ull_width(m, "", (unsigned long long)num, 0);
	}
}

/* @v in hex, at least @width digits; the delimiter goes first. */
void seq_put_hex_ll(struct seq_file *m, const char *delimiter, unsigned long long v, unsigned int width)
{
	char tmp[24];
	int len;

	if (delimiter && delimiter[0]) {
		if (!delimiter[1])
			seq_putc(m, delimiter[0]);
		else
			seq_puts(m, delimiter);
	}
	len = snprintf(tmp, sizeof(tmp), "%0*llx", (int)(width ? width : 1), v);
	seq_write(m, tmp, (size_t)len);
}

/* Pad with spaces to the width seq_setwidth asked for, then put @c. */
void seq_pad(struct seq_file *m, char c)
{
	size_t size = m->pad_until - m->count;

	if (size < m->size - m->count && m->pad_until > m->count) {
		memset(m->buf + m->count, ' ', size);
		m->count += size;
	}
	if (c)
		seq_putc(m, c);
}

void seq_hex_dump(struct seq_file *m, const char *prefix_str, int prefix_type, int rowsize, int groupsize,
		  const void *buf, size_t len, bool ascii)
{
	const unsigned char *ptr = (const unsigned char *)buf;
	char line[32 * 3 + 2 + 32 + 1];
	size_t i, linelen, remaining = len;

	if (rowsize != 16 && rowsize != 32)
		rowsize = 16;
	for (i = 0; i < len; i += (size_t)rowsize) {
		linelen = min(remaining, (size_t)rowsize);
		remaining -= (size_t)rowsize;
		switch (prefix_type) {
		case DUMP_PREFIX_ADDRESS_SEQ:
			seq_printf(m, "%s%p: ", prefix_str, ptr + i);
			break;
		case DUMP_PREFIX_OFFSET_SEQ:
			seq_printf(m, "%s%.8zx: ", prefix_str, i);
			break;
		default:
			seq_printf(m, "%s", prefix_str);
			break;
		}
		hex_dump_to_buffer(ptr + i, linelen, rowsize, groupsize, line, sizeof(line), ascii);
		seq_puts(m, line);
		seq_putc(m, '\n');
	}
}

/* Iterators over lists for start and next. */

struct list_head *seq_list_start(struct list_head *head, loff_t pos)
{
	struct list_head *lh;

	list_for_each(lh, head)
		if (pos-- == 0)
			return lh;
	return nullptr;
}

struct list_head *seq_list_start_head(struct list_head *head, loff_t pos)
{
	if (!pos)
		return head;
	return seq_list_start(head, pos - 1);
}

struct list_head *seq_list_next(void *v, struct list_head *head, loff_t *ppos)
{
	struct list_head *lh = ((struct list_head *)v)->next;

	++*ppos;
	return lh == head ? nullptr : lh;
}

struct hlist_node *seq_hlist_start(struct hlist_head *head, loff_t pos)
{
	struct hlist_node *node;

	hlist_for_each(node, head)
		if (pos-- == 0)
			return node;
	return nullptr;
}

struct hlist_node *seq_hlist_start_head(struct hlist_head *head, loff_t pos)
{
	if (!pos)
		return (struct hlist_node *)SEQ_START_TOKEN;
	return seq_hlist_start(head, pos - 1);
}

struct hlist_node *seq_hlist_next(void *v, struct hlist_head *head, loff_t *ppos)
{
	struct hlist_node *node = (struct hlist_node *)v;

	++*ppos;
	if (v == SEQ_START_TOKEN)
		return head->first;
	return node->next;
}

void __init seq_file_init(void)
{
	seq_file_cache = kmem_cache_create("seq_file", sizeof(struct seq_file), 0, SLABF_PANIC, nullptr);
}
