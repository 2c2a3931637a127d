/*
 * Tasks are created, exit and are reaped: status words of exits and
 * signal deaths, the options of the waits, orphans going to a reaper, a
 * leader waiting for its threads, creation failures that leave nothing
 * behind, and a long create-exit-reap loop that leaves the memory counts
 * where they were.
 */
#include <vtest.h>
#include <vemro/sched/task.h>
#include <vemro/sched/signal.h>
#include <vemro/pid.h>
#include <vemro/pid_namespace.h>
#include <vemro/vmstat.h>
#include <vemro/mmzone.h>
#include <vemro/completion.h>
#include <vemro/signal.h>
#include <vemro/printk.h>
#include <vemro/cred.h>
#include <vemro/capability.h>
#include <vemro/errno.h>
#include "sched_test_helpers.h"

namespace {

/* A child that ends at once with the code it is given. */
int exit_with(void *arg)
{
	do_exit((long)arg);
}

/* A child that sleeps until its flag is set, then exits with 0. */
struct gate {
	volatile bool open;
	struct task_struct *task;
};

int wait_at_gate(void *arg)
{
	struct gate *g = (struct gate *)arg;

	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE);
		if (__atomic_load_n(&g->open, __ATOMIC_SEQ_CST))
			break;
		schedule();
	}
	__set_current_state(TASK_RUNNING);
	do_exit(0);
}

void open_gate(struct gate *g)
{
	__atomic_store_n(&g->open, true, __ATOMIC_SEQ_CST);
	wake_up_process(g->task);
}

/* A child that waits for a kill the way signal delivery would end it. */
int wait_for_kill(void *arg)
{
	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE);
		if (fatal_signal_pending(current))
			break;
		schedule();
	}
	__set_current_state(TASK_RUNNING);
	do_group_exit(SIGKILL);
}

pid_t start_child(int (*fn)(void *), void *arg, unsigned long exit_signal)
{
	return kernel_thread(fn, arg, exit_signal);
}

/* What a released task gives back, after the deferred frees have run. */
struct task_counts {
	unsigned long free_pages, stack_kb, slab_pages, reclaimable;
	int threads, processes;
	unsigned int pids;

	static task_counts now()
	{
		rcu_barrier();
		return {global_zone_page_state(NR_FREE_PAGES), global_zone_page_state(NR_KERNEL_STACK_KB),
			global_node_page_state(NR_SLAB_UNRECLAIMABLE), global_node_page_state(NR_SLAB_RECLAIMABLE),
			nr_threads, nr_processes(),
			init_pid_ns.pid_allocated};
	}
};

#define VEXPECT_SAME_COUNTS(before, after)                         \
	do {                                                       \
		/* The pid map's nodes sit in a reclaimable cache that keeps empty slabs. */ \
		VEXPECT_EQ(before.free_pages + before.reclaimable, after.free_pages + after.reclaimable); \
		VEXPECT_EQ(before.stack_kb, after.stack_kb);       \
		VEXPECT_EQ(before.slab_pages, after.slab_pages);   \
		VEXPECT_EQ(before.threads, after.threads);         \
		VEXPECT_EQ(before.processes, after.processes);     \
		VEXPECT_EQ(before.pids, after.pids);               \
	} while (0)

/* Runs fn in a fresh child of the caller, which has no children of its own; its result's low byte. */
struct fresh_call {
	int (*fn)(void *);
	void *arg;
};

int fresh_main(void *data)
{
	struct fresh_call *f = (struct fresh_call *)data;

	do_exit((long)(f->fn(f->arg) & 0xff) << 8);
}

int in_fresh_thread(int (*fn)(void *), void *arg)
{
	struct fresh_call f = {fn, arg};
	int status = -1;
	pid_t pid = kernel_thread(fresh_main, &f, SIGCHLD);

	if (pid < 0)
		return pid;
	if (kernel_wait4(pid, &status, 0, nullptr) != pid)
		return -12345;
	return status >> 8;
}

} // namespace

VTEST(task_exit, status_words_of_exits_and_signal_deaths)
{
	static const struct {
		long code;
		int status, cause, info_status;
	} cases[] = {
		{3 << 8, 0x300, CLD_EXITED, 3},
		{0, 0, CLD_EXITED, 0},
		{0xff << 8, 0xff00, CLD_EXITED, 255},
		{SIGSEGV, SIGSEGV, CLD_KILLED, SIGSEGV},
		{SIGQUIT | 0x80, SIGQUIT | 0x80, CLD_DUMPED, SIGQUIT},
	};

	for (const auto &c : cases) {
		int status = -1;
		pid_t pid = start_child(exit_with, (void *)c.code, SIGCHLD);

		VASSERT_GT(pid, 0);
		VEXPECT_EQ(pid, kernel_wait4(pid, &status, 0, nullptr)) << "code " << c.code;
		VEXPECT_EQ(c.status, status) << "code " << c.code;

		struct waitid_info info = {};
		pid = start_child(exit_with, (void *)c.code, SIGCHLD);
		VASSERT_GT(pid, 0);
		VEXPECT_EQ(pid, kernel_waitid(P_PID, pid, &info, WEXITED, nullptr));
		VEXPECT_EQ(pid, info.pid);
		VEXPECT_EQ(c.cause, info.cause) << "code " << c.code;
		VEXPECT_EQ(c.info_status, info.status) << "code " << c.code;
	}

	/* A sleeping child ended by SIGKILL: the signal in the low bits. */
	int status = -1;
	pid_t pid = start_child(wait_for_kill, nullptr, SIGCHLD);
	VASSERT_GT(pid, 0);
	struct task_struct *child;
	{
		rcu_read_guard guard;
		child = find_task_by_vpid(pid);
		VASSERT_TRUE(child != nullptr);
		get_task_struct(child);
	}
	yield();
	VEXPECT_EQ(0, send_sig(SIGKILL, child, 1));
	VEXPECT_EQ(pid, kernel_wait4(pid, &status, 0, nullptr));
	VEXPECT_EQ(SIGKILL, status);
	VEXPECT_EQ(XS_DEAD, child->exit_state);
	VEXPECT_TRUE(child->thread_pid == nullptr) << "a reaped task keeps no pid";
	put_task_struct(child);
}

namespace {

int wait_options_cases(void *unused)
{
	struct gate g = {};
	int status;
	int failures = 0;
#define CHECK(cond) failures += !(cond)

	/* Nothing to wait for. */
	CHECK(kernel_wait4(-1, &status, 0, nullptr) == -ECHILD);
	CHECK(kernel_wait4(-1, &status, WNOHANG, nullptr) == -ECHILD);
	/* Refused options and ids. */
	CHECK(kernel_wait4(-1, &status, WEXITED, nullptr) == -EINVAL);
	CHECK(kernel_wait4(-1, &status, WNOWAIT, nullptr) == -EINVAL);
	CHECK(kernel_wait4(INT_MIN, &status, 0, nullptr) == -ESRCH);
	CHECK(kernel_waitid(P_ALL, 0, nullptr, WNOHANG, nullptr) == -EINVAL);
	CHECK(kernel_waitid(P_PID, 0, nullptr, WEXITED, nullptr) == -EINVAL);
	CHECK(kernel_waitid(P_PGID, -1, nullptr, WEXITED, nullptr) == -EINVAL);
	CHECK(kernel_waitid(7, 1, nullptr, WEXITED, nullptr) == -EINVAL);

	/* A running child: WNOHANG answers 0 at once, for wait4 and waitid alike. */
	g.open = false;
	pid_t pid = kernel_thread(wait_at_gate, &g, SIGCHLD);
	CHECK(pid > 0);
	{
		rcu_read_guard guard;
		g.task = find_task_by_vpid(pid);
	}
	CHECK(kernel_wait4(-1, &status, WNOHANG, nullptr) == 0);
	struct waitid_info info = {};
	CHECK(kernel_waitid(P_ALL, 0, &info, WNOHANG | WEXITED, nullptr) == 0);
	CHECK(info.pid == 0);
	/* A pid that names nothing matches nothing. */
	CHECK(kernel_wait4(pid + 1, &status, 0, nullptr) == -ECHILD);
	open_gate(&g);
	status = -1;
	CHECK(kernel_wait4(-1, &status, 0, nullptr) == pid);
	CHECK(status == 0);

	/* A child with another exit signal is seen only by the waits that ask for such children. */
	pid = kernel_thread(exit_with, (void *)(long)(5 << 8), 0);
	CHECK(pid > 0);
	CHECK(kernel_wait4(-1, &status, 0, nullptr) == -ECHILD);
	CHECK(kernel_wait4(pid, &status, 0, nullptr) == -ECHILD);
	/* Not consumed by looking: WNOWAIT reports the same zombie twice. */
	for (int i = 0; i < 2; i++) {
		info = {};
		CHECK(kernel_waitid(P_PID, pid, &info, WEXITED | WNOWAIT | WAIT_CLONE, nullptr) == pid);
		CHECK(info.cause == CLD_EXITED && info.status == 5);
	}
	status = -1;
	CHECK(kernel_wait4(pid, &status, WAIT_CLONE, nullptr) == pid);
	CHECK(status == 0x500);
	CHECK(kernel_wait4(-1, &status, WAIT_ALL | WNOHANG, nullptr) == -ECHILD);
#undef CHECK
	return failures;
}

} // namespace

VTEST(task_exit, wait_options_and_ids)
{
	VEXPECT_EQ(0, in_fresh_thread(wait_options_cases, nullptr));
}

namespace {

/* A middle task that starts children and exits without waiting for them. */
struct orphan_maker {
	struct gate alive;
	pid_t sleeping, exited;
	bool subreaper;
	struct gate *below;
};

int make_orphans(void *arg)
{
	struct orphan_maker *m = (struct orphan_maker *)arg;

	m->sleeping = kernel_thread(wait_at_gate, &m->alive, SIGCHLD);
	{
		rcu_read_guard guard;
		m->alive.task = find_task_by_vpid(m->sleeping);
	}
	m->exited = kernel_thread(exit_with, (void *)(long)(7 << 8), SIGCHLD);
	/* Let the second one become a zombie before its parent goes. */
	while (kernel_waitid(P_PID, m->exited, nullptr, WEXITED | WNOHANG | WNOWAIT, nullptr) == 0)
		yield();
	return 0;
}

/* The grandparent of the orphans, marked to take them in. */
int subreaper_main(void *arg)
{
	struct orphan_maker *m = (struct orphan_maker *)arg;
	int status = -1, failures = 0;

	current->signal->is_child_subreaper = 1;
	failures += in_fresh_thread(make_orphans, m) != 0;
	failures += m->alive.task->real_parent != current;
	failures += kernel_wait4(m->exited, &status, 0, nullptr) != m->exited || status != 0x700;
	open_gate(&m->alive);
	failures += kernel_wait4(m->sleeping, &status, 0, nullptr) != m->sleeping || status != 0;
	return failures;
}

} // namespace

VTEST(task_exit, orphans_go_to_the_reaper)
{
	static struct orphan_maker m;
	int status = -1;

	/* This task runs the suites as process 1: the namespace's reaper. */
	VASSERT_EQ(current, task_active_pid_ns(current)->child_reaper);
	m = {};
	VASSERT_EQ(0, in_fresh_thread(make_orphans, &m));
	VEXPECT_EQ(current, m.alive.task->real_parent);
	VEXPECT_EQ(current, m.alive.task->parent);
	/* The child that was a zombie already is reported to its new parent. */
	VEXPECT_EQ(m.exited, kernel_wait4(m.exited, &status, 0, nullptr));
	VEXPECT_EQ(0x700, status);
	open_gate(&m.alive);
	VEXPECT_EQ(m.sleeping, kernel_wait4(m.sleeping, &status, 0, nullptr));

	/* With a subreaper among the ancestors, the orphans go there instead. */
	m = {};
	VEXPECT_EQ(0, in_fresh_thread(subreaper_main, &m));
}

namespace {

struct group_case {
	struct gate thread_gate;
	pid_t thread;
};

int leader_main(void *arg)
{
	struct group_case *gc = (struct group_case *)arg;

	gc->thread = kernel_thread(wait_at_gate, &gc->thread_gate, CLN_THREAD | CLN_SIGHAND);
	{
		rcu_read_guard guard;
		gc->thread_gate.task = find_task_by_vpid(gc->thread);
	}
	do_exit(4 << 8);
}

} // namespace

VTEST(task_exit, leader_is_reaped_after_its_last_thread)
{
	static struct group_case gc;
	int status = -1;

	gc = {};
	pid_t leader = kernel_thread(leader_main, &gc, SIGCHLD);
	VASSERT_GT(leader, 0);
	/* The leader has exited; its thread still runs, so nothing is reported yet. */
	while (!gc.thread_gate.task)
		yield();
	yield();
	VEXPECT_EQ(0, kernel_wait4(leader, &status, WNOHANG, nullptr));
	struct task_struct *thread = gc.thread_gate.task;
	VEXPECT_EQ(-1, thread->exit_signal);
	VEXPECT_EQ(leader, thread->tgid);
	open_gate(&gc.thread_gate);
	VEXPECT_EQ(leader, kernel_wait4(leader, &status, 0, nullptr));
	VEXPECT_EQ(0x400, status);
}

namespace {

int vfork_child(void *arg)
{
	yield();
	__atomic_store_n((volatile bool *)arg, true, __ATOMIC_SEQ_CST);
	do_exit(0);
}

} // namespace

VTEST(task_exit, vfork_returns_after_the_child_has_gone)
{
	static volatile bool ran;
	struct kernel_clone_args args = {};
	int status;

	ran = false;
	args.flags = CLN_VM | CLN_VFORK;
	args.exit_signal = SIGCHLD;
	args.stack = (unsigned long)vfork_child;
	args.stack_size = (unsigned long)&ran;
	pid_t pid = kernel_clone(&args);
	VASSERT_GT(pid, 0);
	VEXPECT_TRUE(ran);
	VEXPECT_EQ(pid, kernel_wait4(pid, &status, 0, nullptr));
}

namespace {

int flag_pending_signal(void *arg)
{
	set_tsk_thread_flag(current, TF_SIGNAL_PENDING);
	int ret = kernel_thread(exit_with, nullptr, SIGCHLD);
	clear_tsk_thread_flag(current, TF_SIGNAL_PENDING);
	return ret != -ERESTARTNOINTR;
}

} // namespace

VTEST(task_exit, failed_creations_leave_nothing_behind)
{
	static const struct {
		const char *what;
		u64 flags;
		int err;
	} flag_cases[] = {
		{"a thread without shared handlers", CLN_THREAD, -EINVAL},
		{"shared handlers without the address space", CLN_SIGHAND, -EINVAL},
		{"a new mount namespace sharing the file-system context", CLN_NEWMNT | CLN_FS, -EINVAL},
		{"a thread in a new pid namespace", CLN_THREAD | CLN_SIGHAND | CLN_VM | CLN_NEWPID, -EINVAL},
	};
	struct kernel_clone_args args = {};
	pid_t in_use = 1;

	/* Warm the caches a creation uses, so that the counts compare like with like. */
	for (int i = 0; i < 4; i++) {
		pid_t pid = kernel_thread(exit_with, nullptr, SIGCHLD);
		VASSERT_GT(pid, 0);
		kernel_wait4(pid, nullptr, 0, nullptr);
	}
	task_counts before = task_counts::now();
	unsigned long forks = total_forks;

	for (const auto &c : flag_cases) {
		args = {};
		args.flags = c.flags;
		args.stack = (unsigned long)exit_with;
		VEXPECT_EQ(c.err, kernel_clone(&args)) << c.what;
	}

	/* Refused after the record and stack exist: the thread limit. */
	int saved_max = max_threads;
	max_threads = nr_threads;
	VEXPECT_EQ(-EAGAIN, kernel_thread(exit_with, nullptr, SIGCHLD));
	max_threads = saved_max;

	/* A requested pid already in use: after the architecture state is built. */
	args = {};
	args.flags = CLN_VM;
	args.exit_signal = SIGCHLD;
	args.stack = (unsigned long)exit_with;
	args.set_tid = &in_use;
	args.set_tid_size = 1;
	VEXPECT_EQ(-EEXIST, kernel_clone(&args));

	/* The namespace stops admitting: the latest refusal, after the pid was taken. */
	init_pid_ns.pid_allocated &= ~PIDNS_ACCEPTING;
	VEXPECT_EQ(-ENOMEM, kernel_thread(exit_with, nullptr, SIGCHLD));
	init_pid_ns.pid_allocated |= PIDNS_ACCEPTING;

	/* A signal pending at the start: the call is to be restarted after it. */
	VEXPECT_EQ(0, in_fresh_thread(flag_pending_signal, nullptr)) << "not refused for a restart";

	task_counts after = task_counts::now();
	VEXPECT_SAME_COUNTS(before, after);
	/* The fresh thread was one creation. */
	VEXPECT_EQ(forks + 1, total_forks);
	VEXPECT_TRUE(hlist_empty(&current->signal->multiprocess));
}

namespace {

constexpr int BARRIER_WINDOW = 64;

/* Cycles of create, exit and reap; the number that went wrong. */
int create_exit_reap(int cycles)
{
	int bad = 0;

	for (int i = 0; i < cycles; i++) {
		int status = -1;
		pid_t pid = kernel_thread(exit_with, (void *)(long)((i & 0xff) << 8), SIGCHLD);

		if (pid <= 0 || kernel_wait4(pid, &status, 0, nullptr) != pid || status != (i & 0xff) << 8)
			bad++;
		/* Grace periods end only when the CPU idles, which this loop never lets it do. */
		if (i % BARRIER_WINDOW == BARRIER_WINDOW - 1)
			rcu_barrier();
	}
	return bad;
}

} // namespace

VTEST(task_exit, ten_thousand_create_exit_reap_cycles_leave_no_trace)
{
	constexpr int CYCLES = 10000;

	/* A few windows first: the caches then hold what the deferred frees of a window need. */
	VEXPECT_EQ(0, create_exit_reap(4 * BARRIER_WINDOW));
	task_counts before = task_counts::now();
	u64 t0 = sched_clock();
	VEXPECT_EQ(0, create_exit_reap(CYCLES));
	u64 ns = sched_clock() - t0;
	task_counts after = task_counts::now();

	VEXPECT_SAME_COUNTS(before, after);
	printk(KERN_INFO "task_exit: %d create-exit-reap cycles in %llu ms\n", CYCLES,
	       (unsigned long long)(ns / 1000000));
}

VTEST(task_exit, clone_argument_checks)
{
	static const struct {
		u64 flags;
		int exit_signal;
		unsigned long stack, stack_size;
		int err;
	} clone3_cases[] = {
		{CLN_VM, 17, 0, 0, 0},
		{CLN_DETACHED, 17, 0, 0, -EINVAL},
		{CLN_SIGHAND | CLN_CLEAR_SIGHAND | CLN_VM, 17, 0, 0, -EINVAL},
		{CLN_THREAD | CLN_SIGHAND | CLN_VM, 17, 0, 0, -EINVAL},
		{CLN_PARENT, 17, 0, 0, -EINVAL},
		{CLN_THREAD | CLN_SIGHAND | CLN_VM, 0, 0, 0, 0},
		{0x11, 17, 0, 0, -EINVAL},
		{1ULL << 33, 17, 0, 0, -EINVAL},
		{0, 17, 0x10000, 0, -EINVAL},
		{0, 17, 0, 0x1000, -EINVAL},
		{0, 17, TASK_SIZE_MAX - 0x1000, 0x2000, -EINVAL},
		{0, 17, ~0UL - 0x10, 0x100, -EINVAL},
		{0, 17, 0x10000, 0x1000, 0},
	};

	for (const auto &c : clone3_cases) {
		struct kernel_clone_args args = {};

		args.flags = c.flags;
		args.exit_signal = c.exit_signal;
		args.stack = c.stack;
		args.stack_size = c.stack_size;
		VEXPECT_EQ(c.err, clone3_args_valid(&args)) << "flags " << c.flags << " stack " << c.stack;
		if (!c.err && c.stack) {
			VEXPECT_EQ(c.stack + c.stack_size, args.stack) << "the stack grows down from its end";
		}
	}

	struct kernel_clone_args legacy = {};
	legacy.flags = CLN_PIDFD | CLN_PARENT_SETTID;
	VEXPECT_EQ(-EINVAL, legacy_clone_args_valid(&legacy));
	legacy.flags = CLN_PARENT_SETTID;
	VEXPECT_EQ(0, legacy_clone_args_valid(&legacy));
}

VTEST(task_exit, new_tasks_get_fresh_records)
{
	struct gate g = {};
	pid_t pid = kernel_thread(wait_at_gate, &g, SIGCHLD);
	VASSERT_GT(pid, 0);
	struct task_struct *p;
	{
		rcu_read_guard guard;
		p = find_task_by_vpid(pid);
	}
	VASSERT_TRUE(p != nullptr);
	g.task = p;
	VEXPECT_EQ(current, p->real_parent);
	VEXPECT_EQ(pid, p->tgid);
	VEXPECT_EQ(SIGCHLD, p->exit_signal);
	VEXPECT_TRUE(p->signal != current->signal);
	VEXPECT_TRUE(p->sighand != current->sighand);
	VEXPECT_EQ((unsigned long)STACK_END_MAGIC, *end_of_stack(p));
	VEXPECT_EQ(0UL, (unsigned long)p->stack % THREAD_SIZE);
	VEXPECT_EQ(0UL, p->stack_canary & 0xff);
	VEXPECT_TRUE(p->flags & PF_FORKNOEXEC);
	/* The stack is pinned while looked at, and stays until the last pin goes. */
	VEXPECT_EQ(p->stack, try_get_task_stack(p));
	put_task_stack(p);
	open_gate(&g);
	VEXPECT_EQ(pid, kernel_wait4(pid, nullptr, 0, nullptr));
}

namespace {

struct walk_tree {
	struct gate middle, leaf, sibling;
	pid_t seen[8];
	int nseen;
	pid_t skip;
};

/* A middle child with one child of its own, and a sibling of the middle one. */
int walk_middle(void *arg)
{
	struct walk_tree *w = (struct walk_tree *)arg;
	pid_t pid = kernel_thread(wait_at_gate, &w->leaf, SIGCHLD);

	{
		rcu_read_guard guard;
		w->leaf.task = find_task_by_vpid(pid);
	}
	return wait_at_gate(&w->middle);
}

int walk_visit(struct task_struct *p, void *data)
{
	struct walk_tree *w = (struct walk_tree *)data;

	if (w->nseen < 8)
		w->seen[w->nseen++] = p->pid;
	return p->pid == w->skip ? 0 : 1;
}

} // namespace

VTEST(task_exit, walk_visits_descendants_parents_first)
{
	static struct walk_tree w;
	struct task_struct *top;

	w = {};
	VASSERT_TRUE((top = kernel_thread_task(walk_middle, &w, SIGCHLD, "walk_middle")) && !IS_ERR(top));
	w.middle.task = top;
	pid_t sibling = kernel_thread(wait_at_gate, &w.sibling, SIGCHLD);
	VASSERT_GT(sibling, 0);
	{
		rcu_read_guard guard;
		w.sibling.task = find_task_by_vpid(sibling);
	}
	while (!w.leaf.task)
		yield();

	/*
	 * From a fresh parent of the three: other children of this task are
	 * walked too, so only the order of ours is checked.
	 */
	walk_process_tree(current, walk_visit, &w);
	int middle_at = -1, leaf_at = -1, sibling_at = -1;
	for (int i = 0; i < w.nseen; i++) {
		if (w.seen[i] == top->pid)
			middle_at = i;
		if (w.seen[i] == w.leaf.task->pid)
			leaf_at = i;
		if (w.seen[i] == sibling)
			sibling_at = i;
	}
	VEXPECT_GE(middle_at, 0);
	VEXPECT_EQ(middle_at + 1, leaf_at) << "the middle child's subtree comes right after it";
	VEXPECT_GT(sibling_at, leaf_at);

	/* A visitor that answers 0 keeps the walk out of that subtree. */
	w.nseen = 0;
	w.skip = top->pid;
	walk_process_tree(current, walk_visit, &w);
	for (int i = 0; i < w.nseen; i++)
		VEXPECT_NE(w.leaf.task->pid, w.seen[i]);

	pid_t leaf = w.leaf.task->pid;
	open_gate(&w.leaf);
	open_gate(&w.middle);
	open_gate(&w.sibling);
	VEXPECT_EQ(top->pid, kernel_wait4(top->pid, nullptr, 0, nullptr));
	VEXPECT_EQ(sibling, kernel_wait4(sibling, nullptr, 0, nullptr));
	/* The leaf was orphaned to this task, the reaper, if it outlived its parent. */
	kernel_wait4(leaf, nullptr, WNOHANG, nullptr);
	put_task_struct(top);
}

namespace {

/* As an ordinary user without capabilities, at and then just below its process limit. */
int at_the_process_limit(void *unused)
{
	struct cred *c = prepare_creds();
	int failures = 0;

	if (!c)
		return -ENOMEM;
	c->uid = c->euid = c->suid = c->fsuid = KUIDT_INIT(4321);
	c->cap_effective = c->cap_permitted = CAP_EMPTY_SET;
	free_uid(c->user);
	c->user = alloc_uid(KUIDT_INIT(4321));
	if (!c->user) {
		abort_creds(c);
		return -ENOMEM;
	}
	commit_creds(c);

	struct user_struct *user = current_cred()->user;
	int running = atomic_read(&user->processes);
	current->signal->rlim[RLIMIT_NPROC].rlim_cur = (unsigned long)running;
	failures += kernel_thread(exit_with, nullptr, SIGCHLD) != -EAGAIN;
	failures += atomic_read(&user->processes) != running;

	current->signal->rlim[RLIMIT_NPROC].rlim_cur = (unsigned long)running + 1;
	pid_t pid = kernel_thread(exit_with, nullptr, SIGCHLD);
	failures += pid <= 0;
	failures += atomic_read(&user->processes) != running + 1;
	struct waitid_info info = {};
	failures += kernel_waitid(P_PID, pid, &info, WEXITED, nullptr) != pid;
	failures += info.uid != 4321;
	/* Reaping gives the child's count back. */
	failures += atomic_read(&user->processes) != running;
	return failures;
}

} // namespace

VTEST(task_exit, process_limit_of_the_real_user)
{
	VEXPECT_EQ(0, in_fresh_thread(at_the_process_limit, nullptr));
}
