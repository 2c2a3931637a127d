/*
 * Descriptor tables. A table starts with the 64 slots embedded in its
 * files_struct and grows to 128 x 2^k; file_lock guards allocation,
 * growth and the bitmaps, readers look slots up under RCU.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/atomic.h>
#include <vemro/spinlock.h>
#include <vemro/wait.h>
#include <vemro/compiler.h>

struct file;
struct task_struct;

#define NR_OPEN_DEFAULT 64

struct fdtable {
	unsigned int max_fds;
	struct file **fd;
	unsigned long *close_on_exec;
	unsigned long *open_fds;
	unsigned long *full_fds_bits;
	struct rcu_head rcu;
};

struct files_struct {
	atomic_t count;
	bool resize_in_progress;
	wait_queue_head_t resize_wait;
	struct fdtable *fdt;
	struct fdtable fdtab;
	spinlock_t file_lock;
	unsigned int next_fd __guarded_by(file_lock);
	unsigned long close_on_exec_init[1];
	unsigned long open_fds_init[1];
	unsigned long full_fds_bits_init[1];
	struct file *fd_array[NR_OPEN_DEFAULT];
};

extern struct files_struct init_files;

__BEGIN_DECLS
int __alloc_fd(struct files_struct *files, unsigned start, unsigned end, unsigned flags);
void __fd_install(struct files_struct *files, unsigned int fd, struct file *file);
int __close_fd(struct files_struct *files, unsigned int fd);
struct files_struct *dup_fd(struct files_struct *oldf, int *errorp);
struct files_struct *files_struct_alloc(void);
void put_files_struct(struct files_struct *files);
struct files_struct *get_files_struct(struct task_struct *task);
void reset_files_struct(struct files_struct *files);
void exit_files(struct task_struct *task);
void do_close_on_exec(struct files_struct *files);
int iterate_fd(struct files_struct *files, unsigned n, int (*f)(const void *, struct file *, unsigned),
	       const void *p);
int expand_files(struct files_struct *files, unsigned int nr) __requires(files->file_lock);
unsigned int fdtable_size_for(unsigned int nr, unsigned int nr_open);
__END_DECLS

static inline struct fdtable *files_fdtable(struct files_struct *files) { return files->fdt; }

/* The file at @fd, or NULL; the caller holds file_lock or an RCU read section. */
static inline struct file *files_lookup_fd_raw(struct files_struct *files, unsigned int fd)
{
	struct fdtable *fdt = files->fdt;

	if (fd < fdt->max_fds)
		return __atomic_load_n(&fdt->fd[fd], __ATOMIC_ACQUIRE);
	return nullptr;
}
