/* Borrowing open files from the caller's descriptor table. */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>

struct file;

/* The result of a borrowing lookup: what its release must undo. */
#define FDPUT_FPUT       1
#define FDPUT_POS_UNLOCK 2

struct fd {
	struct file *file;
	unsigned int flags;
};

__BEGIN_DECLS
struct file *fget(unsigned int fd);
struct file *fget_many(unsigned int fd, unsigned int refs);
struct file *fget_raw(unsigned int fd);
unsigned long __fdget(unsigned int fd);
unsigned long __fdget_raw(unsigned int fd);
unsigned long __fdget_pos(unsigned int fd);
void __f_unlock_pos(struct file *f);
void fput(struct file *file);
int get_unused_fd_flags(unsigned flags);
void put_unused_fd(unsigned int fd);
void fd_install(unsigned int fd, struct file *file);
int replace_fd(unsigned fd, struct file *file, unsigned flags);
int f_dupfd(unsigned int from, struct file *file, unsigned flags);
void set_close_on_exec(unsigned int fd, int flag);
bool get_close_on_exec(unsigned int fd);
int __close_fd_get_file(unsigned int fd, struct file **res);
int ksys_dup2(unsigned int oldfd, unsigned int newfd);
int ksys_dup3(unsigned int oldfd, unsigned int newfd, int flags);
extern unsigned int sysctl_nr_open;
__END_DECLS

static inline struct fd __to_fd(unsigned long v)
{
	return (struct fd){(struct file *)(v & ~3UL), (unsigned int)(v & 3)};
}
static inline struct fd fdget(unsigned int fd) { return __to_fd(__fdget(fd)); }
static inline struct fd fdget_raw(unsigned int fd) { return __to_fd(__fdget_raw(fd)); }
static inline struct fd fdget_pos(unsigned int fd) { return __to_fd(__fdget_pos(fd)); }
static inline void fdput(struct fd fd)
{
	if (fd.flags & FDPUT_FPUT)
		fput(fd.file);
}
static inline void fdput_pos(struct fd f)
{
	if (f.flags & FDPUT_POS_UNLOCK)
		__f_unlock_pos(f.file);
	fdput(f);
}
