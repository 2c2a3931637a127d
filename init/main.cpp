/*
 * The generic start routine: brings the subsystems up in a fixed order and
 * sorts the boot command line into boot options, built-in parameters and
 * the words handed to the init program.
 */
#include <vemro/device.h>
#include <vemro/sysfs.h>
#include <vemro/vmalloc.h>
#include <vemro/console.h>
#include <vemro/init.h>
#include <vemro/irq.h>
#include <vemro/interrupt.h>
#include <vemro/kernel.h>
#include <vemro/printk.h>
#include <vemro/string.h>
#include <vemro/kstrtox.h>
#include <vemro/moduleparam.h>
#include <vemro/irqflags.h>
#include <vemro/cpumask.h>
#include <vemro/reboot.h>
#include <vemro/ktest.h>
#include <vemro/kbench.h>
#include <vemro/err.h>
#include <vemro/bug.h>
#include <vemro/memblock.h>
#include <vemro/mm.h>
#include <vemro/security.h>
#include <vemro/pagemap.h>
#include <vemro/initrd.h>
#include <vemro/kallsyms.h>
#include <vemro/preempt.h>
#include <vemro/list.h>
#include <vemro/xarray.h>
#include <vemro/rcupdate.h>
#include <vemro/completion.h>
#include <vemro/kthread.h>
#include <vemro/cpuhotplug.h>
#include <vemro/smpboot.h>
#include <vemro/smp.h>
#include <vemro/workqueue.h>
#include <vemro/async.h>
#include <vemro/gfp.h>
#include <vemro/vmstat.h>
#include <vemro/random.h>
#include <vemro/fs.h>
#include <vemro/seq_file.h>
#include <vemro/binfmts.h>
#include <vemro/namei.h>
#include <vemro/uaccess.h>
#include <asm/smp.h>
#include <asm/setup.h>
#include <asm/pgtable.h>
#include <asm/cpu_entry_area.h>
#include <asm/espfix.h>
#include <asm/processor.h>
#include <asm/text-patching.h>
#include <asm/traps.h>
#include <asm/paravirt_types.h>
#include <vemro/jump_label.h>
#include <vemro/percpu.h>
#include <vemro/slab.h>
#include <generated/compile.h>
#include <vemro/sched.h>
#include <vemro/signal.h>
#include <vemro/sched/task.h>
#include <vemro/sched/clock.h>
#include <vemro/sched/isolation.h>
#include <vemro/pid.h>
#include <vemro/nsproxy.h>
#include <vemro/utsname.h>
#include <vemro/cred.h>
#include <asm/irq.h>
#include <asm/timex.h>
#include <asm/time.h>
#include <vemro/delay.h>
#include <vemro/hrtimer.h>
#include <vemro/tick.h>
#include <vemro/timer.h>
#include <vemro/timekeeping.h>

#define MAX_INIT_ARGS 32
#define MAX_INIT_ENVS 32
#define STACK_END_MAGIC 0x57AC6E9D

const char vemro_banner[] = "Vemro version " UTS_RELEASE " (" VEMRO_COMPILE_BY ") (" VEMRO_COMPILER ") " UTS_VERSION "\n";

enum system_states system_state __read_mostly = SYSTEM_BOOTING;
bool early_boot_irqs_disabled __read_mostly;
int reset_devices;
bool rodata_enabled __ro_after_init = true;

/* Copies of the command line in boot memory; the saved one lives for the whole run. */
char *saved_command_line;
static char *static_command_line;
char *initcall_command_line;

unsigned long initrd_start, initrd_end;
int initrd_below_start_ok;

static const char *argv_init[MAX_INIT_ARGS + 2] = {"init", nullptr};
const char *envp_init[MAX_INIT_ENVS + 2] = {"HOME=/", "TERM=vemro", nullptr};
static const char *panic_later, *panic_param;

static char *execute_command;
static char *ramdisk_execute_command;

extern "C" char init_stack[];

static int __init set_reset_devices(char *str)
{
	reset_devices = 1;
	return 1;
}
__setup("reset_devices", set_reset_devices);

/* Words before "init=" or "rdinit=" were meant for the default init: drop them. */
static void __init drop_init_args(void)
{
	for (unsigned int i = 1; i < MAX_INIT_ARGS; i++)
		argv_init[i] = nullptr;
}

static int __init init_setup(char *str)
{
	execute_command = str;
	drop_init_args();
	return 1;
}
__setup("init=", init_setup);

static int __init rdinit_setup(char *str)
{
	ramdisk_execute_command = str;
	drop_init_args();
	return 1;
}
__setup("rdinit=", rdinit_setup);

static int __init set_debug_rodata(char *str)
{
	bool v;
	if (kstrtobool(str, &v) == 0)
		rodata_enabled = v;
	return 1;
}
__setup("rodata=", set_debug_rodata);

static int __init loglevel(char *str)
{
	int newlevel;
	if (get_option(&str, &newlevel)) {
		console_loglevel = newlevel;
		return 0;
	}
	return -EINVAL;
}
early_param("loglevel", loglevel);

static int __init quiet_kernel(char *str)
{
	console_loglevel = CONSOLE_LOGLEVEL_QUIET;
	return 0;
}
early_param("quiet", quiet_kernel);

static int __init debug_kernel(char *str)
{
	console_loglevel = CONSOLE_LOGLEVEL_DEBUG;
	return 0;
}
early_param("debug", debug_kernel);

/* Old-style boot options: every record whose text begins the word. */
static bool __init obsolete_checksetup(char *line)
{
	bool had_early_param = false;

	for (const struct obs_kernel_param *p = __setup_start; p < __setup_end; p++) {
		size_t n = strlen(p->str);
		if (!parameqn(line, p->str, n))
			continue;
		if (p->early) {
			/* Handled in the early pass; consumed silently here. */
			if (line[n] == '\0' || line[n] == '=')
				had_early_param = true;
		} else if (!p->setup_func) {
			pr_warn("Parameter %s is obsolete, ignored\n", p->str);
			return true;
		} else if (p->setup_func(line + n)) {
			return true;
		}
	}
	return had_early_param;
}

/*
 * Put back what the word splitter took out: the "=" it replaced by a
 * terminator and, for a quoted value, the opening quote.
 */
static int __init repair_env_string(char *param, char *val, const char *unused, void *arg)
{
	if (val) {
		if (val == param + strlen(param) + 1) {
			val[-1] = '=';
		} else if (val == param + strlen(param) + 2) {
			val[-2] = '=';
			memmove(val - 1, val, strlen(val) + 1);
		} else {
			BUG();
		}
	}
	return 0;
}

/* Words after "--" go to the init program as arguments, with or without "=". */
static int __init set_init_arg(char *param, char *val, const char *unused, void *arg)
{
	unsigned int i;

	if (panic_later)
		return 0;
	repair_env_string(param, val, unused, nullptr);
	for (i = 0; argv_init[i]; i++) {
		if (i == MAX_INIT_ARGS) {
			panic_later = "init";
			panic_param = param;
			return 0;
		}
	}
	argv_init[i] = param;
	return 0;
}

/* A word no table claims: a boot option, an environment entry or an argument. */
static int __init unknown_bootoption(char *param, char *val, const char *unused, void *arg)
{
	size_t len = strlen(param);

	repair_env_string(param, val, unused, nullptr);

	if (obsolete_checksetup(param))
		return 0;

	/* A dot in the name: a parameter of a module that is not built in. */
	if (strnchr(param, len, '.'))
		return 0;

	if (panic_later)
		return 0;

	if (val) {
		unsigned int i;
		for (i = 0; envp_init[i]; i++) {
			if (i == MAX_INIT_ENVS) {
				panic_later = "env";
				panic_param = param;
			}
			if (!strncmp(param, envp_init[i], len + 1))
				break;
		}
		envp_init[i] = param;
	} else {
		unsigned int i;
		for (i = 0; argv_init[i]; i++) {
			if (i == MAX_INIT_ARGS) {
				panic_later = "init";
				panic_param = param;
			}
		}
		argv_init[i] = param;
	}
	return 0;
}

static int __init do_early_param(char *param, char *val, const char *unused, void *arg)
{
	for (const struct obs_kernel_param *p = __setup_start; p < __setup_end; p++) {
		if ((p->early && parameq(param, p->str)) ||
		    (strcmp(param, "console") == 0 && strcmp(p->str, "earlycon") == 0)) {
			if (p->setup_func(val) != 0)
				pr_warn("Malformed early option '%s'\n", param);
		}
	}
	return 0;
}

void __init parse_early_options(char *cmdline)
{
	parse_args("early options", cmdline, nullptr, 0, 0, 0, nullptr, do_early_param);
}

void __init parse_early_param(void)
{
	static bool done __initdata;
	static char tmp_cmdline[COMMAND_LINE_SIZE] __initdata;

	if (done)
		return;
	/* An unterminated command line is a bounds violation of the copy below. */
	if (strnlen(boot_command_line, COMMAND_LINE_SIZE) == COMMAND_LINE_SIZE)
		fortify_panic("strlcpy");
	strlcpy(tmp_cmdline, boot_command_line, COMMAND_LINE_SIZE);
	parse_early_options(tmp_cmdline);
	done = true;
}

static char *__init alloc_command_line(size_t len)
{
	char *p = (char *)memblock_alloc(len, 64);

	if (!p)
		panic("%s: Failed to allocate %zu bytes\n", "setup_command_line", len);
	return p;
}

static void __init setup_command_line(char *command_line)
{
	size_t len = strlen(boot_command_line) + 1;

	saved_command_line = alloc_command_line(len);
	initcall_command_line = alloc_command_line(len);
	static_command_line = alloc_command_line(len);
	strcpy(saved_command_line, boot_command_line);
	strcpy(static_command_line, command_line);
}

/* ---- start-up levels ---- */

struct blacklist_entry {
	struct list_head next;
	char *buf;
};

static LIST_HEAD(blacklisted_initcalls);
bool initcall_debug;
core_param(initcall_debug, initcall_debug, bool, 0644);

static int __init initcall_blacklist(char *str)
{
	char *str_entry;

	do {
		str_entry = str;
		if (str) {
			char *comma = strchr(str, ',');

			if (comma)
				*comma++ = '\0';
			str = comma;
		}
		if (str_entry) {
			struct blacklist_entry *entry;
			size_t len = strlen(str_entry) + 1;

			pr_debug("blacklisting initcall %s\n", str_entry);
			entry = (struct blacklist_entry *)memblock_alloc(sizeof(*entry), 64);
			if (!entry)
				panic("%s: Failed to allocate %zu bytes\n", __func__, sizeof(*entry));
			entry->buf = (char *)memblock_alloc(len, 64);
			if (!entry->buf)
				panic("%s: Failed to allocate %zu bytes\n", __func__, len);
			strcpy(entry->buf, str_entry);
			list_add(&entry->next, &blacklisted_initcalls);
		}
	} while (str_entry);
	return 1;
}
__setup("initcall_blacklist=", initcall_blacklist);

static bool initcall_blacklisted(initcall_t fn)
{
	struct blacklist_entry *entry;
	char fn_name[KSYM_SYMBOL_LEN];
	unsigned long addr;

	if (list_empty(&blacklisted_initcalls))
		return false;

	addr = (unsigned long)fn;
	sprint_symbol_no_offset(fn_name, addr);
	/* A module suffix " [name]" is not part of the function's name. */
	char *space = strchr(fn_name, ' ');
	if (space)
		*space = '\0';

	list_for_each_entry (entry, &blacklisted_initcalls, next) {
		if (!strcmp(fn_name, entry->buf)) {
			pr_debug("initcall %s blacklisted\n", fn_name);
			return true;
		}
	}
	return false;
}

/*
 * The levels run inside the start routine, where interrupts stay off (no
 * interrupt controller is set up): a function is reported for changing the
 * interrupt state it was called with, and the state is put back.
 */
int do_one_initcall(initcall_t fn)
{
	int count = preempt_count();
	bool irqs_were_disabled = irqs_disabled();
	char msgbuf[64];
	int ret;

	if (initcall_blacklisted(fn))
		return -EPERM;

	if (initcall_debug)
		printk(KERN_DEBUG "calling  %pS @ %i\n", (void *)fn, 0);
	ret = fn();
	if (initcall_debug)
		printk(KERN_DEBUG "initcall %pS returned %d after %lld usecs\n", (void *)fn, ret, 0LL);

	msgbuf[0] = 0;
	if (preempt_count() != count) {
		strlcat(msgbuf, "preemption imbalance ", sizeof(msgbuf));
		preempt_count_set(count);
	}
	if (irqs_disabled() && !irqs_were_disabled) {
		strlcat(msgbuf, "disabled interrupts ", sizeof(msgbuf));
		local_irq_enable();
	} else if (!irqs_disabled() && irqs_were_disabled) {
		strlcat(msgbuf, "enabled interrupts ", sizeof(msgbuf));
		local_irq_disable();
	}
	WARN(msgbuf[0], "initcall %pS returned with %s\n", (void *)fn, msgbuf);
	return ret;
}

static const initcall_entry_t *const initcall_levels[] __initconst = {
	__initcall0_start, __initcall1_start, __initcall2_start, __initcall3_start,
	__initcall4_start, __initcall5_start, __initcall6_start, __initcall7_start,
	__initcall_end,
};

static const char *const initcall_level_names[] __initconst = {
	"pure", "core", "postcore", "arch", "subsys", "fs", "device", "late",
};

static void __init do_initcall_level(int level)
{
	strcpy(initcall_command_line, saved_command_line);
	parse_args(initcall_level_names[level], initcall_command_line, __start___param,
		   __stop___param - __start___param, level, level, nullptr, &repair_env_string);

	for (const initcall_entry_t *fn = initcall_levels[level]; fn < initcall_levels[level + 1]; fn++)
		do_one_initcall(initcall_from_entry(fn));
}

static void __init do_initcalls(void)
{
	for (int level = 0; level < (int)ARRAY_SIZE(initcall_levels) - 1; level++)
		do_initcall_level(level);
}

static void __init do_pre_smp_initcalls(void)
{
	for (const initcall_entry_t *fn = __initcall_start; fn < __initcall0_start; fn++)
		do_one_initcall(initcall_from_entry(fn));
}

extern bool init_on_alloc, init_on_free;

static void __init report_meminit(void)
{
	const char *stack = "off";

	pr_info("mem auto-init: stack:%s, heap alloc:%s, heap free:%s\n", stack,
		init_on_alloc ? "on" : "off", init_on_free ? "on" : "off");
	if (init_on_free)
		pr_info("mem auto-init: clearing system memory may take some time...\n");
}

/* Memory allocators: the boot memory goes to the page allocator, then the object caches and vmalloc start. */
static void __init mm_init(void)
{
	report_meminit();
	mem_init();
	kmem_cache_init();
	vmalloc_init();
	ioremap_huge_init();
	init_espfix_bsp();
	/* pti_init follows here as page-table isolation lands. */
}

static void __init set_task_stack_end_magic(void)
{
	*end_of_stack(&init_task) = STACK_END_MAGIC;
}

/* For the start-up tests: what the option passes left for the init program. */
const char *const *init_argv_for_test(void)
{
	return argv_init;
}
const char *const *init_envp_for_test(void)
{
	return envp_init;
}
const char *init_panic_later_for_test(void)
{
	return panic_later;
}

static void mark_readonly(void)
{
	if (rodata_enabled) {
		/* Callbacks queued during start-up may still point into it. */
		rcu_barrier();
		mark_rodata_ro();
	} else {
		pr_info("Kernel memory protection disabled.\n");
	}
}

/*
 * The end of start-up in process 1: the start-up code and data are freed
 * and the image is write-protected. Process 1 comes with the tasks; until
 * then the in-kernel tests of the freed and write-protected image call
 * this (tests/kernel/rodata_test.cpp), after every other suite, since
 * those may still use start-up code. Runs once; nothing of the start-up
 * sections may be used afterwards.
 */
static bool startup_freed;
unsigned long startup_totalram_before_free;

bool startup_memory_freed(void)
{
	return startup_freed;
}

void kernel_init_free_startup(void)
{
	if (WARN_ON_ONCE(startup_freed))
		return;
	startup_freed = true;
	startup_totalram_before_free = totalram_pages();
	free_initmem();
	mark_readonly();
	system_state = SYSTEM_RUNNING;
	rcu_end_inkernel_boot();
}

static __initdata DECLARE_COMPLETION(kthreadd_done);

/* The start-up levels, in process 1, with the scheduler running. */
static noinline void __init kernel_init_freeable(void)
{
	/* kthreadd must exist before anything asks it for a thread. */
	wait_for_completion(&kthreadd_done);
	gfp_allowed_mask = __GFP_BITS_MASK;
	workqueue_init();
	init_mm_internals();

	do_pre_smp_initcalls();
	smp_prepare_cpus(setup_max_cpus);
	smp_init();
	smp_cpus_done(setup_max_cpus);
	sched_init_smp();
	page_alloc_init_late();
	/* The object tree first (the file-system start-up takes this over), then the driver model. */
	sysfs_init();
	driver_init();
	do_initcalls();
}

static int run_init_process(const char *init_filename)
{
	argv_init[0] = init_filename;
	pr_info("Run %s as init process\n", init_filename);
	return kernel_execve(init_filename, argv_init, envp_init);
}

static int try_to_run_init_process(const char *init_filename)
{
	int ret = run_init_process(init_filename);

	if (ret && ret != -ENOENT)
		pr_err("Starting init: %s exists but couldn't execute it (error %d)\n", init_filename, ret);
	return ret;
}

/* Whether the initial RAM disk holds the program to start: 0 or an error. */
static long rdinit_access(const char *name)
{
	mm_segment_t oldfs = get_fs();
	long ret;

	set_fs(KERNEL_DS);
	ret = do_faccessat(AT_FDCWD, (const char __user *)name, 0);
	set_fs(oldfs);
	return ret;
}

/*
 * Process 1. Not start-up code: the start-up memory is freed while it
 * runs. Benchmarks and test runs end in a restart, which is what they
 * ask for. Otherwise process 1 becomes the first program: the initial
 * RAM disk's (rdinit=, "/init" by default), the one init= names, or the
 * first of the usual places; returning from here enters it in user
 * mode. With none of them, process 1 says so and waits (its exit would
 * stop the system) until a root file system can be mounted.
 */
static int kernel_init(void *unused)
{
	int ret;

	kernel_init_freeable();
	/* Asynchronous start-up calls may still use start-up code and data. */
	async_synchronize_full();
	/* Benchmarks and the ordinary suites may call start-up code; the late suites see it freed. */
	if (kbench_requested())
		kbench_run_requested();
	if (ktest_requested())
		ktest_run_requested_part(false);
	kernel_init_free_startup();
	if (kbench_requested() || ktest_requested()) {
		if (ktest_requested())
			ktest_run_requested_part(true);
		machine_restart(nullptr);
	}
	if (!ramdisk_execute_command)
		ramdisk_execute_command = (char *)"/init";
	if (rdinit_access(ramdisk_execute_command) != 0)
		ramdisk_execute_command = nullptr;

	if (ramdisk_execute_command) {
		ret = run_init_process(ramdisk_execute_command);
		if (!ret)
			return 0;
		pr_err("Failed to execute %s (error %d)\n", ramdisk_execute_command, ret);
	}
	if (execute_command) {
		ret = run_init_process(execute_command);
		if (!ret)
			return 0;
		pr_err("Failed to execute %s (error %d).  Attempting defaults...\n", execute_command, ret);
	}
	if (!try_to_run_init_process("/sbin/init") || !try_to_run_init_process("/etc/init") ||
	    !try_to_run_init_process("/bin/init") || !try_to_run_init_process("/bin/sh"))
		return 0;

	pr_notice("kernel_init: no working init found: process 1 waits for a root file system\n");
	for (;;) {
		set_current_state(TASK_IDLE);
		schedule();
	}
}

/*
 * The boot task's last steps: process 1 (kernel_init) and process 2
 * (kthreadd) are created in that order, and the boot task becomes the
 * boot CPU's idle task for good.
 */
static noinline __noreturn void rest_init(void)
{
	struct task_struct *tsk;
	int pid;

	rcu_scheduler_starting();
	pid = kernel_thread(kernel_init, nullptr, CLONE_FS);
	BUG_ON(pid < 0);
	/* Pinned to the boot CPU until the other CPUs are up. */
	rcu_read_lock();
	tsk = find_task_by_vpid(pid);
	set_cpus_allowed_ptr(tsk, cpumask_of(smp_processor_id()));
	rcu_read_unlock();

	pid = kernel_thread(kthreadd, nullptr, CLONE_FS | CLONE_FILES);
	BUG_ON(pid < 0);
	rcu_read_lock();
	kthreadd_task = find_task_by_vpid(pid);
	rcu_read_unlock();
	BUG_ON(!kthreadd_task);

	system_state = SYSTEM_SCHEDULING;
	complete(&kthreadd_done);
	schedule_preempt_disabled();
	cpu_startup_entry(0);
}

extern "C" __visible __noreturn void __init start_kernel(void)
{
	char *command_line;
	char *after_dashes;

	set_task_stack_end_magic();
	local_irq_disable();
	early_boot_irqs_disabled = true;
	boot_cpu_init();

	pr_notice("%s", vemro_banner);
	setup_arch(&command_line);
	setup_command_line(command_line);
	setup_per_cpu_areas();
	smp_prepare_boot_cpu();
	boot_cpu_hotplug_init();
	build_all_zonelists(nullptr);
	page_alloc_init();

	pr_notice("Kernel command line: %s\n", boot_command_line);
	jump_label_init();
	parse_early_param();
	after_dashes = parse_args("Booting kernel", static_command_line, __start___param,
				  __stop___param - __start___param, -1, -1, nullptr, &unknown_bootoption);
	if (!IS_ERR_OR_NULL(after_dashes))
		parse_args("Setting init args", after_dashes, nullptr, 0, -1, -1, nullptr, set_init_arg);
	/*
	 * Seeded before the allocators come up, with its options parsed: slab
	 * free-list orders and task canaries are among its first users.
	 */
	rand_initialize();

	setup_log_buf(0);
	vfs_caches_init_early();
	trap_init();
	mm_init();
	sched_init();
	if (WARN(!irqs_disabled(), "Interrupts were enabled *very* early, fixing it\n"))
		local_irq_disable();
	radix_tree_init();
	housekeeping_init();
	/* Queues and grace periods can be asked for from here on; both run once tasks do. */
	workqueue_init_early();
	rcu_init();
	early_irq_init();
	init_IRQ();
	tick_init();
	init_timers();
	hrtimers_init();
	softirq_init();
	timekeeping_init();
	time_init();

	/* From here the timer interrupt drives jiffies: calibrate_delay waits on them. */
	WARN(!irqs_disabled(), "Interrupts were enabled early\n");
	early_boot_irqs_disabled = false;
	local_irq_enable();

	kmem_cache_init_late();

	/* The real consoles take over from the early one here. */
	console_init();

	if (panic_later)
		panic("Too many boot %s vars at `%s'", panic_later, panic_param);

	setup_per_cpu_pageset();
	if (late_time_init)
		late_time_init();
	sched_clock_init();
	calibrate_delay();
	pid_idr_init();
	signals_init();

	cred_init();
	fork_init();
	proc_caches_init();
	mmap_caches_init();
	uts_ns_init();
	security_init();
	vfs_caches_init();
	pagecache_init();
	seq_file_init();

	poking_init();
	check_bugs();
	native_pv_lock_init();

	rest_init();
}
