/*
 * Cost of exec of a small static program from a kernel thread: from the
 * call until the new program is ready to run its first instruction (the
 * return to user mode itself is left out).
 */
#include <vemro/kbench.h>
#include <vemro/binfmts.h>
#include <vemro/sched/task.h>
#include <vemro/signal.h>
#include <vemro/printk.h>
#include <uapi/asm-generic/signal.h>
#include "ramfs_root.h"
#include "exec_image.h"

namespace {

struct exec_timing {
	u64 ticks;
	int err;
};

int timed_exec(void *arg)
{
	static const char *const argv[] = {"p", nullptr};
	static const char *const envp[] = {nullptr};
	struct exec_timing *t = (struct exec_timing *)arg;
	u64 t0 = kbench_clock();

	t->err = kernel_execve("/p", argv, envp);
	t->ticks = kbench_clock() - t0;
	if (t->err)
		do_exit(0x7f00);
	return 0;
}

} // namespace

KBENCH(exec_static_program)
{
	constexpr int RUNS = 16;
	ramfs_root root;
	struct exec_image::elf_image img;
	struct exec_timing t = {};
	u64 ticks = 0;

	exec_image::make_elf(&img, ET_EXEC, 0);
	if (!root.ok() || exec_image::write_file("/p", img.bytes, img.len)) {
		pr_err("BENCH exec_static_program: no program file\n");
		return;
	}
	/* The first run warms the caches. */
	for (int i = 0; i <= RUNS; i++) {
		int status = -1;
		pid_t pid = kernel_thread(timed_exec, &t, SIGCHLD);

		if (pid <= 0 || kernel_wait4(pid, &status, 0, nullptr) != pid || status || t.err) {
			pr_err("BENCH exec_static_program: exec failed (%d)\n", t.err);
			return;
		}
		if (i)
			ticks += t.ticks;
	}
	kbench_report("exec of a small static program", ticks, RUNS);
}
