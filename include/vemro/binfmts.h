/*
 * Executing a program: the request a loader works on, the registry of
 * binary formats, and the shared steps every loader calls once it has
 * accepted a file.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/list.h>
#include <vemro/exec_headers.h>
#include <vemro/sched/signal.h>

struct file;
struct filename;
struct cred;
struct mm_struct;
struct vm_area_struct;
struct module;
struct task_struct;

/* One string, terminator included, and the number of strings in an array. */
#define MAX_ARG_STRLEN     (PAGE_SIZE * 32)
#define MAX_ARG_STRINGS    0x7FFFFFFF
/* Loaders nested in one exec (a script whose interpreter is a script counts 2). */
#define BINPRM_MAX_RECURSION 5

/* interp_flags */
#define BINPRM_FLAGS_ENFORCE_NONDUMP 0x1
#define BINPRM_FLAGS_EXECFD          0x2
#define BINPRM_FLAGS_PATH_INACCESSIBLE 0x4

/* Personality bits a set-id program does not inherit. */
#define PER_CLEAR_ON_SETID 0x740000U

/* unsafe */
#define LSM_UNSAFE_SHARE        1
#define LSM_UNSAFE_PTRACE       2
#define LSM_UNSAFE_NO_NEW_PRIVS 4

/* The exec flags of execveat. */
#define AT_SYMLINK_NOFOLLOW 0x100
#define AT_EMPTY_PATH       0x1000

/* One exec request; zero-filled when allocated. */
struct vemro_binprm {
	struct vm_area_struct *vma;
	unsigned long vma_pages;
	struct mm_struct *mm;
	unsigned long p;
	unsigned long argmin;
	unsigned int called_set_creds : 1;
	unsigned int cap_elevated : 1;
	unsigned int secureexec : 1;
	unsigned int recursion_depth;
	struct file *file;
	struct cred *cred;
	int unsafe;
	unsigned int per_clear;
	int argc, envc;
	const char *filename;
	const char *interp;
	unsigned int interp_flags;
	unsigned int interp_data;
	unsigned long loader, exec;
	struct rlimit rlim_stack;
	char buf[BINPRM_BUF_SIZE];
};

struct coredump_params;

struct vemro_binfmt {
	struct list_head lh;
	struct module *module;
	int (*load_binary)(struct vemro_binprm *bprm);
	int (*load_shlib)(struct file *file);
	int (*core_dump)(struct coredump_params *cprm);
	unsigned long min_coredump;
};

/* Dumpable modes of an address space (the low two bits of its flags). */
#define SUID_DUMP_DISABLE 0
#define SUID_DUMP_USER    1
#define SUID_DUMP_ROOT    2
#define MMF_DUMPABLE_BITS 2
#define MMF_DUMPABLE_MASK ((1UL << MMF_DUMPABLE_BITS) - 1)

/* What a whole-file read is for; the security hooks see it. */
enum kernel_read_file_id : int {
	READING_UNKNOWN,
	READING_FIRMWARE,
	READING_FIRMWARE_PREALLOC_BUFFER,
	READING_MODULE,
	READING_KEXEC_IMAGE,
	READING_KEXEC_INITRAMFS,
	READING_POLICY,
	READING_X509_CERTIFICATE,
	READING_MAX_ID,
};

__BEGIN_DECLS
extern int suid_dumpable;
extern int randomize_va_space;

void __register_binfmt(struct vemro_binfmt *fmt, int insert);
static inline void register_binfmt(struct vemro_binfmt *fmt) { __register_binfmt(fmt, 0); }
void unregister_binfmt(struct vemro_binfmt *fmt);

/* Kernel callers: the name record is consumed; 0 or a negative error. */
int do_execve(struct filename *filename, const char *const __user *argv, const char *const __user *envp);
int do_execveat(int fd, struct filename *filename, const char *const __user *argv,
		const char *const __user *envp, int flags);
int do_execve_file(struct file *file, void *argv, void *envp);
/* The exec of process 1 and of the tests: kernel arrays of kernel strings. */
int kernel_execve(const char *filename, const char *const *argv, const char *const *envp);

struct file *open_exec(const char *name);
int prepare_binprm(struct vemro_binprm *bprm);
int search_binary_handler(struct vemro_binprm *bprm);
int remove_arg_zero(struct vemro_binprm *bprm);
int copy_strings_kernel(int argc, const char *const *argv, struct vemro_binprm *bprm);
int bprm_change_interp(const char *interp, struct vemro_binprm *bprm);
void would_dump(struct vemro_binprm *bprm, struct file *file);
ssize_t read_code(struct file *file, unsigned long addr, loff_t pos, size_t len);

/* The shared steps of a loader, in this order. */
int flush_old_exec(struct vemro_binprm *bprm);
void setup_new_exec(struct vemro_binprm *bprm);
void install_exec_creds(struct vemro_binprm *bprm);
int setup_arg_pages(struct vemro_binprm *bprm, unsigned long stack_top, int executable_stack);
void finalize_exec(struct vemro_binprm *bprm);
void set_binfmt(struct vemro_binfmt *fmt);

void set_dumpable(struct mm_struct *mm, int value);
int get_dumpable(struct mm_struct *mm);

void __set_task_comm(struct task_struct *tsk, const char *from, bool exec);
char *__get_task_comm(char *to, size_t len, struct task_struct *tsk);

int kernel_read_file(struct file *file, void **buf, loff_t *size, loff_t max_size, enum kernel_read_file_id id);
int kernel_read_file_from_path(const char *path, void **buf, loff_t *size, loff_t max_size,
			       enum kernel_read_file_id id);
int kernel_read_file_from_fd(int fd, void **buf, loff_t *size, loff_t max_size, enum kernel_read_file_id id);

/* The format records, for the tests. */
extern struct vemro_binfmt script_format;
extern struct vemro_binfmt elf_format;
__END_DECLS

/* executable_stack of setup_arg_pages. */
#define EXSTACK_DEFAULT   0
#define EXSTACK_DISABLE_X 1
#define EXSTACK_ENABLE_X  2
