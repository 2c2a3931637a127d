/*
 * Sequential files: an iterator over kernel objects read as text. The
 * provider's start/next/stop/show produce records into a buffer that
 * grows (doubling from one page) until a record fits; seq_read copies
 * out of it. Output primitives that cannot fit their whole output set
 * count to size (the overflow mark) and write nothing more.
 *
 * A record may also be used for output alone: point buf and size at
 * storage of the caller's own and leave the rest zero.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>
#include <vemro/mutex.h>
#include <vemro/list.h>

struct file;
struct inode;
struct path;
struct dentry;
struct seq_operations;

struct seq_file {
	char *buf;
	size_t size;
	size_t count;
	size_t from;
	size_t pad_until;
	loff_t index;
	loff_t read_pos;
	u64 version;
	struct mutex lock;
	const struct seq_operations *op;
	int poll_event;
	const struct file *file;
	void *private_data;
};

struct seq_operations {
	void *(*start)(struct seq_file *m, loff_t *pos);
	void (*stop)(struct seq_file *m, void *v);
	void *(*next)(struct seq_file *m, void *v, loff_t *pos);
	int (*show)(struct seq_file *m, void *v);
};

/* What start returns to ask show for a header line. */
#define SEQ_START_TOKEN ((void *)1)
/* What show returns to drop the record it produced. */
#define SEQ_SKIP 1

enum {
	DUMP_PREFIX_NONE_SEQ,
	DUMP_PREFIX_ADDRESS_SEQ,
	DUMP_PREFIX_OFFSET_SEQ,
};

__BEGIN_DECLS
void seq_file_init(void);
int seq_open(struct file *file, const struct seq_operations *op);
void *__seq_open_private(struct file *f, const struct seq_operations *ops, int psize);
int seq_open_private(struct file *filp, const struct seq_operations *ops, int psize);
int seq_release(struct inode *inode, struct file *file);
int seq_release_private(struct inode *inode, struct file *file);
int single_open(struct file *file, int (*show)(struct seq_file *, void *), void *data);
int single_open_size(struct file *file, int (*show)(struct seq_file *, void *), void *data, size_t size);
int single_release(struct inode *inode, struct file *file);
ssize_t seq_read(struct file *file, char __user *buf, size_t size, loff_t *ppos);
loff_t seq_lseek(struct file *file, loff_t offset, int whence);

void seq_vprintf(struct seq_file *m, const char *fmt, __builtin_va_list args);
void seq_printf(struct seq_file *m, const char *fmt, ...) __printf(2, 3);
void seq_puts(struct seq_file *m, const char *s);
void seq_putc(struct seq_file *m, char c);
int seq_write(struct seq_file *seq, const void *data, size_t len);
void seq_escape(struct seq_file *m, const char *s, const char *esc);
void seq_escape_mem_ascii(struct seq_file *m, const char *src, size_t isz);
char *mangle_path(char *s, const char *p, const char *esc);
int seq_path(struct seq_file *m, const struct path *path, const char *esc);
int seq_file_path(struct seq_file *m, struct file *file, const char *esc);
int seq_path_root(struct seq_file *m, const struct path *path, const struct path *root, const char *esc);
int seq_dentry(struct seq_file *m, struct dentry *dentry, const char *esc);
void seq_put_decimal_ull_width(struct seq_file *m, const char *delimiter, unsigned long long num,
			       unsigned int width);
void seq_put_decimal_ull(struct seq_file *m, const char *delimiter, unsigned long long num);
void seq_put_decimal_ll(struct seq_file *m, const char *delimiter, long long num);
void seq_put_hex_ll(struct seq_file *m, const char *delimiter, unsigned long long v, unsigned int width);
void seq_pad(struct seq_file *m, char c);
void seq_hex_dump(struct seq_file *m, const char *prefix_str, int prefix_type, int rowsize, int groupsize,
		  const void *buf, size_t len, bool ascii);

struct list_head *seq_list_start(struct list_head *head, loff_t pos);
struct list_head *seq_list_start_head(struct list_head *head, loff_t pos);
struct list_head *seq_list_next(void *v, struct list_head *head, loff_t *ppos);
struct hlist_node *seq_hlist_start(struct hlist_head *head, loff_t pos);
struct hlist_node *seq_hlist_start_head(struct hlist_head *head, loff_t pos);
struct hlist_node *seq_hlist_next(void *v, struct hlist_head *head, loff_t *ppos);
__END_DECLS

/* Output was dropped: the buffer is full. */
static inline bool seq_has_overflowed(const struct seq_file *m)
{
	return m->count == m->size;
}
static inline void seq_setwidth(struct seq_file *m, size_t size) { m->pad_until = m->count + size; }
