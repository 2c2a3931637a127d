/*
 * The generic start routine: brings the subsystems up in a fixed order and
 * sorts the boot command line into boot options, built-in parameters and
 * the words handed to the init program.
 */
#include <vemro/init.h>
#include <vemro/kernel.h>
#include <vemro/printk.h>
#include <vemro/string.h>
#include <vemro/kstrtox.h>
#include <vemro/moduleparam.h>
#include <vemro/irqflags.h>
#include <vemro/cpumask.h>
#include <vemro/reboot.h>
#include <vemro/ktest.h>
#include <vemro/err.h>
#include <vemro/bug.h>
#include <asm/setup.h>
#include <generated/compile.h>

#define MAX_INIT_ARGS 32
#define MAX_INIT_ENVS 32
#define STACK_END_MAGIC 0x57AC6E9D

const char vemro_banner[] = "Vemro version " UTS_RELEASE " (" VEMRO_COMPILE_BY ") (" VEMRO_COMPILER ") " UTS_VERSION "\n";

enum system_states system_state __read_mostly = SYSTEM_BOOTING;
bool early_boot_irqs_disabled __read_mostly;
int reset_devices;
bool rodata_enabled __ro_after_init = true;

/*
 * Until the boot-time allocator hands out memory the command-line copies
 * are static; the saved copy lives for the whole run.
 */
static char saved_command_line_buf[COMMAND_LINE_SIZE];
char *saved_command_line = saved_command_line_buf;
static char static_command_line_buf[COMMAND_LINE_SIZE] __initdata;
static char *static_command_line;
static char initcall_command_line_buf[COMMAND_LINE_SIZE] __initdata;
char *initcall_command_line = initcall_command_line_buf;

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

static void __init setup_command_line(char *command_line)
{
	strcpy(saved_command_line, boot_command_line);
	static_command_line = static_command_line_buf;
	strcpy(static_command_line, command_line);
}

static void __init set_task_stack_end_magic(void)
{
	*(unsigned long *)init_stack = STACK_END_MAGIC;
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

	pr_notice("Kernel command line: %s\n", boot_command_line);
	parse_early_param();
	after_dashes = parse_args("Booting kernel", static_command_line, __start___param,
				  __stop___param - __start___param, -1, -1, nullptr, &unknown_bootoption);
	if (!IS_ERR_OR_NULL(after_dashes))
		parse_args("Setting init args", after_dashes, nullptr, 0, -1, -1, nullptr, set_init_arg);

	if (panic_later)
		panic("Too many boot %s vars at `%s'", panic_later, panic_param);

	/* The rest of the start-up sequence comes with the subsystems it brings up. */
	if (ktest_requested())
		ktest_run_requested();
	machine_restart(nullptr);
	for (;;)
		;
}
