/*
 * Exec from a kernel thread of small ELF programs and scripts written
 * into a RAM file system: what the new program finds on its stack
 * (arguments, environment, auxiliary vector), that its first
 * instructions run (its exit status), the script rewriting and nesting
 * limit, the argument size limit, and the refusals of files that cannot
 * be executed, before and after the point of no return.
 */
#include <vtest.h>
#include <vemro/binfmts.h>
#include <vemro/fs.h>
#include <vemro/namei.h>
#include <vemro/sched.h>
#include <vemro/sched/task.h>
#include <vemro/sched/signal.h>
#include <vemro/signal.h>
#include <uapi/asm-generic/signal.h>
#include <vemro/uaccess.h>
#include <vemro/vmalloc.h>
#include <vemro/slab.h>
#include <vemro/string.h>
#include <vemro/err.h>
#include <vemro/errno.h>
#include <uapi/vemro/fcntl.h>
#include <uapi/vemro/elf.h>
#include <asm/ptrace.h>
#include <asm/switch_to.h>
#include "ramfs_root.h"
#include "exec_image.h"

using namespace exec_image;

namespace {

#define PROBE_STR 64

/* What the exec'ing thread saw of its new program before returning to it. */
struct exec_probe {
	const char *path;
	const char *const *argv;
	const char *const *envp;
	int err;
	unsigned long argc, envc;
	char argv_s[6][PROBE_STR];
	char envp_s[2][PROBE_STR];
	unsigned long pagesz, clktck, entry, base, phnum, random;
	char platform[8];
	unsigned char random_bytes[16];
	bool sp_aligned;
	char comm[TASK_COMM_LEN];
};

/* Copies user string @p (at most PROBE_STR - 1 bytes kept). */
void probe_str(char *dst, unsigned long p)
{
	long n = strncpy_from_user(dst, (const char __user *)p, PROBE_STR - 1);

	dst[n < 0 ? 0 : n] = '\0';
}

int exec_child(void *arg)
{
	struct exec_probe *pr = (struct exec_probe *)arg;

	pr->err = kernel_execve(pr->path, pr->argv, pr->envp);
	/* Past the point of no return a failure leaves a signal for the way out. */
	if (pr->err && signal_pending(current))
		return 0;
	if (pr->err)
		do_exit(0x7f00);

	/* The new program's stack, read before its first instruction. */
	unsigned long sp = task_pt_regs(current)->sp, v;
	pr->sp_aligned = !(sp & 15);
	if (get_user(pr->argc, (unsigned long __user *)sp))
		do_exit(0x7e00);
	for (unsigned long i = 0; i < pr->argc && i < 6; i++)
		if (!get_user(v, (unsigned long __user *)(sp + 8 * (1 + i))))
			probe_str(pr->argv_s[i], v);
	unsigned long ep = sp + 8 * (pr->argc + 2);
	for (pr->envc = 0; !get_user(v, (unsigned long __user *)(ep + 8 * pr->envc)) && v; pr->envc++)
		if (pr->envc < 2)
			probe_str(pr->envp_s[pr->envc], v);
	for (unsigned long a = ep + 8 * (pr->envc + 1);; a += 16) {
		unsigned long type, val;

		if (get_user(type, (unsigned long __user *)a) || get_user(val, (unsigned long __user *)(a + 8)) ||
		    type == AT_NULL)
			break;
		switch (type) {
		case AT_PAGESZ: pr->pagesz = val; break;
		case AT_CLKTCK: pr->clktck = val; break;
		case AT_ENTRY: pr->entry = val; break;
		case AT_BASE: pr->base = val; break;
		case AT_PHNUM: pr->phnum = val; break;
		case AT_RANDOM:
			pr->random = val;
			vtest_ignore(copy_from_user(pr->random_bytes, (const void __user *)val, 16));
			break;
		case AT_PLATFORM:
			vtest_ignore(copy_from_user(pr->platform, (const void __user *)val, 7));
			break;
		}
	}
	__get_task_comm(pr->comm, sizeof(pr->comm), current);
	return 0;
}

int run_exec(struct exec_probe *pr);

/* A fresh probe for @path: the exit status of its exec. */
int exec_path(struct exec_probe *pr, const char *path, const char *const *argv, const char *const *envp)
{
	memset(pr, 0, sizeof(*pr));
	pr->path = path;
	pr->argv = argv;
	pr->envp = envp;
	return run_exec(pr);
}

/* The exit status of the exec'd program, -1 when the thread could not start. */
int run_exec(struct exec_probe *pr)
{
	pid_t pid = kernel_thread(exec_child, pr, SIGCHLD);
	int status = -1;

	if (pid <= 0 || kernel_wait4(pid, &status, 0, nullptr) != pid)
		return -1;
	return status;
}


int status_of_exit(int code) { return code << 8; }

const char *const no_env[] = {nullptr};

} // namespace

VTEST(exec, static_program_sees_its_arguments_environment_and_auxiliary_vector)
{
	ramfs_root root;
	VASSERT_TRUE(root.ok());
	struct elf_image img;
	make_elf(&img, ET_EXEC, 42);
	VASSERT_EQ(0, write_file("/a_program_with_a_long_name", img.bytes, img.len));

	static const char *const argv[] = {"prog", "-s", "x=1", nullptr};
	static const char *const envp[] = {"HOME=/", "TERM=vemro", nullptr};
	struct exec_probe *pr = (struct exec_probe *)kzalloc(sizeof(*pr), GFP_KERNEL);
	VASSERT_TRUE(pr != nullptr);
	VEXPECT_EQ(status_of_exit(42), exec_path(pr, "/a_program_with_a_long_name", argv, envp));
	VEXPECT_EQ(0, pr->err);
	VEXPECT_EQ(3UL, pr->argc);
	VEXPECT_STREQ("prog", pr->argv_s[0]);
	VEXPECT_STREQ("-s", pr->argv_s[1]);
	VEXPECT_STREQ("x=1", pr->argv_s[2]);
	VEXPECT_EQ(2UL, pr->envc);
	VEXPECT_STREQ("HOME=/", pr->envp_s[0]);
	VEXPECT_STREQ("TERM=vemro", pr->envp_s[1]);
	VEXPECT_TRUE(pr->sp_aligned);
	VEXPECT_EQ(4096UL, pr->pagesz);
	VEXPECT_EQ(100UL, pr->clktck);
	VEXPECT_EQ(IMAGE_BASE + CODE_OFFSET, pr->entry);
	VEXPECT_EQ(0UL, pr->base);
	VEXPECT_EQ(1UL, pr->phnum);
	VEXPECT_STREQ("x86_64", pr->platform);
	VEXPECT_NE(0UL, pr->random);
	/* The last component of the path, cut to 15 bytes. */
	VEXPECT_STREQ("a_program_with_", pr->comm);

	/* Sixteen fresh random bytes per exec. */
	unsigned char first[16];
	memcpy(first, pr->random_bytes, 16);
	memset(pr->random_bytes, 0, 16);
	VEXPECT_EQ(status_of_exit(42), run_exec(pr));
	VEXPECT_NE(0, memcmp(first, pr->random_bytes, 16));
	kfree(pr);
}

VTEST(exec, position_independent_and_interpreted_programs_run)
{
	ramfs_root root;
	VASSERT_TRUE(root.ok());
	struct elf_image img;
	make_elf(&img, ET_DYN, 7);
	VASSERT_EQ(0, write_file("/pie", img.bytes, img.len));

	/* A fixed-address program naming /pie as its interpreter: the interpreter's code runs. */
	make_elf(&img, ET_EXEC, 9, 2);
	struct elf64_phdr *interp = phdr(&img, 1);
	static const char name[] = "/pie";
	interp->p_type = PT_INTERP;
	interp->p_offset = 0x300;
	interp->p_filesz = sizeof(name);
	memcpy(img.bytes + 0x300, name, sizeof(name));
	img.len = 0x310;
	phdr(&img, 0)->p_filesz = img.len;
	phdr(&img, 0)->p_memsz = img.len;
	VASSERT_EQ(0, write_file("/uses_interp", img.bytes, img.len));

	static const char *const argv[] = {"pie", nullptr};
	struct exec_probe *pr = (struct exec_probe *)kzalloc(sizeof(*pr), GFP_KERNEL);
	VASSERT_TRUE(pr != nullptr);
	VEXPECT_EQ(status_of_exit(7), exec_path(pr, "/pie", argv, no_env));
	VEXPECT_EQ(0UL, pr->base);
	VEXPECT_EQ(CODE_OFFSET, pr->entry & 0xfff);
	VEXPECT_GE(pr->entry, 0x10000UL);

	VEXPECT_EQ(status_of_exit(7), exec_path(pr, "/uses_interp", argv, no_env));
	VEXPECT_EQ(0, pr->err);
	VEXPECT_EQ(IMAGE_BASE + CODE_OFFSET, pr->entry);
	VEXPECT_NE(0UL, pr->base);
	kfree(pr);
}

VTEST(exec, scripts_rewrite_the_arguments_and_nest_up_to_five_deep)
{
	ramfs_root root;
	VASSERT_TRUE(root.ok());
	struct elf_image img;
	make_elf(&img, ET_EXEC, 5);
	VASSERT_EQ(0, write_file("/interp", img.bytes, img.len));
	/* Trailing blanks go; the argument keeps its inner blank. */
	VASSERT_EQ(0, write_str("/script", "#! /interp  -a b \t\nrest of the file\n"));

	static const char *const argv[] = {"ignored", "one", "two", nullptr};
	struct exec_probe *pr = (struct exec_probe *)kzalloc(sizeof(*pr), GFP_KERNEL);
	VASSERT_TRUE(pr != nullptr);
	VEXPECT_EQ(status_of_exit(5), exec_path(pr, "/script", argv, no_env));
	VEXPECT_EQ(5UL, pr->argc);
	VEXPECT_STREQ("/interp", pr->argv_s[0]);
	VEXPECT_STREQ("-a b", pr->argv_s[1]);
	VEXPECT_STREQ("/script", pr->argv_s[2]);
	VEXPECT_STREQ("one", pr->argv_s[3]);
	VEXPECT_STREQ("two", pr->argv_s[4]);
	VEXPECT_STREQ("script", pr->comm);

	/* /s1 runs /s0 runs /interp ...: five scripts in front of the program run, six do not. */
	char name[8], line[32];
	for (int i = 1; i <= 6; i++) {
		snprintf(name, sizeof(name), "/s%d", i);
		if (i == 1)
			snprintf(line, sizeof(line), "#!/interp\n");
		else
			snprintf(line, sizeof(line), "#!/s%d\n", i - 1);
		VASSERT_EQ(0, write_str(name, line));
	}
	static const char *const one[] = {"x", nullptr};
	VEXPECT_EQ(status_of_exit(5), exec_path(pr, "/s5", one, no_env));
	VEXPECT_EQ(0, pr->err);
	exec_path(pr, "/s6", one, no_env);
	VEXPECT_EQ(-ELOOP, pr->err);
	kfree(pr);
}

VTEST(exec, one_argument_may_hold_128_kib_with_its_terminator)
{
	ramfs_root root;
	VASSERT_TRUE(root.ok());
	struct elf_image img;
	make_elf(&img, ET_EXEC, 3);
	VASSERT_EQ(0, write_file("/p", img.bytes, img.len));

	char *big = (char *)vmalloc(MAX_ARG_STRLEN + 1);
	struct exec_probe *pr = (struct exec_probe *)kzalloc(sizeof(*pr), GFP_KERNEL);
	VASSERT_TRUE(big && pr);
	static const struct {
		size_t len; /* with the terminator */
		int err;
	} cases[] = {{MAX_ARG_STRLEN, 0}, {MAX_ARG_STRLEN + 1, -E2BIG}};
	for (const auto &c : cases) {
		memset(big, 'a', c.len - 1);
		big[c.len - 1] = '\0';
		const char *argv[] = {"p", big, nullptr};
		int status = exec_path(pr, "/p", argv, no_env);
		VEXPECT_EQ(c.err, pr->err) << "length " << c.len;
		if (!c.err) {
			VEXPECT_EQ(status_of_exit(3), status);
		}
	}
	vfree(big);
	kfree(pr);
}

VTEST(exec, files_that_cannot_run_are_refused_before_the_old_image_goes)
{
	ramfs_root root;
	VASSERT_TRUE(root.ok());
	struct elf_image img;

	VASSERT_EQ(0, do_mkdirat(AT_FDCWD, (const char __user *)"/dir", 0755));
	VASSERT_EQ(0, write_str("/text", "abcd and more words"));
	make_elf(&img, ET_EXEC, 1);
	VASSERT_EQ(0, write_file("/truncated", img.bytes, 40));
	phdr(&img, 0)->p_type = PT_INTERP;
	phdr(&img, 0)->p_offset = 0x300;
	phdr(&img, 0)->p_filesz = 4;
	memcpy(img.bytes + 0x300, "/pie", 4);
	img.len = 0x310;
	VASSERT_EQ(0, write_file("/interp_no_nul", img.bytes, img.len));
	make_elf(&img, ET_EXEC, 1);
	((struct elf64_hdr *)img.bytes)->e_phentsize = 32;
	VASSERT_EQ(0, write_file("/bad_phentsize", img.bytes, img.len));
	make_elf(&img, ET_EXEC, 1);
	((struct elf64_hdr *)img.bytes)->e_phnum = 74;
	VASSERT_EQ(0, write_file("/table_too_big", img.bytes, img.len));
	make_elf(&img, ET_EXEC, 1);
	((struct elf64_hdr *)img.bytes)->e_phoff = 0x10000;
	VASSERT_EQ(0, write_file("/table_past_end", img.bytes, img.len));
	char line[300];
	memset(line, 'x', sizeof(line));
	line[0] = '#';
	line[1] = '!';
	line[sizeof(line) - 1] = '\n';
	VASSERT_EQ(0, write_file("/long_line", line, sizeof(line)));
	VASSERT_EQ(0, write_str("/blank_line", "#!   \t \nabc\n"));
	make_elf(&img, ET_EXEC, 1);
	VASSERT_EQ(0, write_file("/busy", img.bytes, img.len));
	struct file *writer = filp_open("/busy", O_WRONLY, 0);
	VASSERT_FALSE(IS_ERR(writer));

	static const struct {
		const char *path;
		int err;
	} cases[] = {
		{"/dir", -EACCES},           {"/text", -ENOEXEC},         {"/truncated", -ENOEXEC},
		{"/interp_no_nul", -ENOEXEC}, {"/bad_phentsize", -ENOEXEC}, {"/table_too_big", -ENOEXEC},
		{"/table_past_end", -ENOEXEC}, {"/long_line", -ENOEXEC},   {"/blank_line", -ENOEXEC},
		{"/busy", -ETXTBSY},         {"/missing", -ENOENT},
	};
	static const char *const argv[] = {"x", nullptr};
	struct exec_probe *pr = (struct exec_probe *)kzalloc(sizeof(*pr), GFP_KERNEL);
	VASSERT_TRUE(pr != nullptr);
	for (const auto &c : cases) {
		VEXPECT_EQ(0x7f00, exec_path(pr, c.path, argv, no_env)) << c.path;
		VEXPECT_EQ(c.err, pr->err) << c.path;
	}
	__fput_sync(writer);
	/* The writer gone, the same file runs. */
	VEXPECT_EQ(status_of_exit(1), exec_path(pr, "/busy", argv, no_env));
	kfree(pr);
}

VTEST(exec, impossible_segments_kill_the_task_after_the_point_of_no_return)
{
	ramfs_root root;
	VASSERT_TRUE(root.ok());
	struct elf_image img;

	make_elf(&img, ET_EXEC, 1);
	phdr(&img, 0)->p_memsz = 0x10;
	VASSERT_EQ(0, write_file("/file_over_memory", img.bytes, img.len));
	make_elf(&img, ET_EXEC, 1);
	phdr(&img, 0)->p_memsz = 1UL << 60;
	VASSERT_EQ(0, write_file("/huge", img.bytes, img.len));
	make_elf(&img, ET_EXEC, 1, 2);
	*phdr(&img, 1) = *phdr(&img, 0);
	phdr(&img, 1)->p_vaddr = IMAGE_BASE + 0x1000;
	VASSERT_EQ(0, write_file("/overlapping", img.bytes, img.len));

	static const char *const paths[] = {"/file_over_memory", "/huge", "/overlapping"};
	static const char *const argv[] = {"x", nullptr};
	struct exec_probe *pr = (struct exec_probe *)kzalloc(sizeof(*pr), GFP_KERNEL);
	VASSERT_TRUE(pr != nullptr);
	for (const char *path : paths) {
		/* Never back in the thread: it dies of SIGSEGV. */
		VEXPECT_EQ(SIGSEGV, exec_path(pr, path, argv, no_env) & 0x7f) << path;
		VEXPECT_EQ(0UL, pr->argc) << path;
	}
	kfree(pr);
}
