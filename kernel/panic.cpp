/*
 * Stopping the system, warnings, the oops bracketing and the taint mask.
 * Only one CPU runs today: stopping the others, crash kernels, message
 * dumpers and the watchdogs join the panic path with their subsystems.
 */
#include <vemro/kernel.h>
#include <vemro/sched.h>
#include <vemro/init.h>
#include <vemro/printk.h>
#include <vemro/console.h>
#include <vemro/bug.h>
#include <vemro/panic.h>
#include <vemro/notifier.h>
#include <vemro/debug_locks.h>
#include <vemro/irqflags.h>
#include <vemro/moduleparam.h>
#include <vemro/random.h>
#include <vemro/reboot.h>
#include <vemro/delay.h>
#include <vemro/smp.h>
#include <vemro/spinlock.h>
#include <vemro/string.h>
#include <vemro/mm.h>
#include <asm/special_insns.h>
#include <asm/traps.h>
#include <asm/early_printk.h>

#define PANIC_TIMER_STEP 100
#define PANIC_BLINK_SPD  18

unsigned long tainted_mask;
int oops_in_progress;
int panic_timeout;
int panic_on_oops;
int panic_on_warn;
unsigned long panic_print;
int pause_on_oops;
bool crash_kexec_post_notifiers;
int panic_cpu = -1;
ATOMIC_NOTIFIER_HEAD(panic_notifier_list);
long (*panic_blink)(int state);

static int pause_on_oops_flag;
static DEFINE_SPINLOCK(pause_on_oops_lock);
/* Seconds left for the CPU that counts the pause down; 0 when none counts. */
static int spin_counter __guarded_by(pause_on_oops_lock);
static u64 oops_id;

core_param(panic, panic_timeout, int, 0644);
core_param(panic_print, panic_print, ulong, 0644);
core_param(pause_on_oops, pause_on_oops, int, 0644);
core_param(panic_on_warn, panic_on_warn, int, 0644);
core_param(crash_kexec_post_notifiers, crash_kexec_post_notifiers, bool, 0644);

static int __init oops_setup(char *s)
{
	if (!s)
		return -EINVAL;
	if (!strcmp(s, "panic"))
		panic_on_oops = 1;
	return 0;
}
early_param("oops", oops_setup);

const struct taint_flag taint_flags[TAINT_FLAGS_COUNT] = {
	[TAINT_PROPRIETARY_MODULE] = {' ', ' ', true},	/* no letter: not shown */
	[TAINT_FORCED_MODULE] = {'F', ' ', true},
	[TAINT_CPU_OUT_OF_SPEC] = {'S', ' ', false},
	[TAINT_FORCED_RMMOD] = {'R', ' ', false},
	[TAINT_MACHINE_CHECK] = {'M', ' ', false},
	[TAINT_BAD_PAGE] = {'B', ' ', false},
	[TAINT_USER] = {'U', ' ', false},
	[TAINT_DIE] = {'D', ' ', false},
	[TAINT_OVERRIDDEN_ACPI_TABLE] = {'A', ' ', false},
	[TAINT_WARN] = {'W', ' ', false},
	[TAINT_CRAP] = {'C', ' ', true},
	[TAINT_FIRMWARE_WORKAROUND] = {'I', ' ', false},
	[TAINT_OOT_MODULE] = {'O', ' ', true},
	[TAINT_UNSIGNED_MODULE] = {'E', ' ', true},
	[TAINT_SOFTLOCKUP] = {'L', ' ', false},
	[TAINT_LIVEPATCH] = {'K', ' ', true},
	[TAINT_AUX] = {'X', ' ', true},
	[TAINT_RANDSTRUCT] = {'T', ' ', true},
};

const char *print_tainted(void)
{
	static char buf[TAINT_FLAGS_COUNT + sizeof("Tainted: ")];
	unsigned long mask = __atomic_load_n(&tainted_mask, __ATOMIC_RELAXED);

	if (!mask)
		return "Not tainted";
	char *s = buf + sprintf(buf, "Tainted: ");
	for (int i = 1; i < TAINT_FLAGS_COUNT; i++)
		*s++ = (mask >> i) & 1 ? taint_flags[i].c_true : taint_flags[i].c_false;
	*s = 0;
	return buf;
}

int test_taint(unsigned flag)
{
	return (__atomic_load_n(&tainted_mask, __ATOMIC_RELAXED) >> flag) & 1;
}

unsigned long get_taint(void)
{
	return __atomic_load_n(&tainted_mask, __ATOMIC_RELAXED);
}

void add_taint(unsigned flag, enum lockdep_ok lockdep_ok)
{
	if (lockdep_ok == LOCKDEP_NOW_UNRELIABLE && debug_locks_off())
		pr_warn("Disabling lock debugging due to kernel taint\n");
	__atomic_or_fetch(&tainted_mask, 1UL << flag, __ATOMIC_RELAXED);
}

static long no_blink(int state)
{
	return 0;
}

__noreturn void panic_smp_self_stop(void)
{
	for (;;)
		cpu_relax();
}

/* Waits about @ms milliseconds, blinking; @i and @state carry the blink timing across calls. */
static void panic_wait_step(long *i, long *i_next, int *state)
{
	if (*i >= *i_next) {
		*state ^= 1;
		*i += panic_blink(*state);
		*i_next = *i + 3600 / PANIC_BLINK_SPD;
	}
	mdelay(PANIC_TIMER_STEP);
	*i += PANIC_TIMER_STEP;
}

void panic(const char *fmt, ...)
{
	static char buf[1024];
	va_list args;
	long i, i_next = 0, len;
	int state = 0, this_cpu, old_cpu = -1;

	local_irq_disable();
	/* A panic before the console was chosen still reaches the one the command line names. */
	early_printk_before_stop();
	/* One CPU panics; a nested panic on it goes on, any other stops here. */
	this_cpu = raw_smp_processor_id();
	if (!__atomic_compare_exchange_n(&panic_cpu, &old_cpu, this_cpu, false, __ATOMIC_SEQ_CST,
					 __ATOMIC_SEQ_CST) &&
	    old_cpu != this_cpu)
		panic_smp_self_stop();

	console_verbose();
	bust_spinlocks(1);
	va_start(args, fmt);
	len = vscnprintf(buf, sizeof(buf), fmt, args);
	va_end(args);
	/* The message prints on one line in both places, whatever its end. */
	if (len && buf[len - 1] == '\n')
		buf[len - 1] = '\0';
	pr_emerg("Kernel panic - not syncing: %s\n", buf);
	if (!test_taint(TAINT_DIE) && oops_in_progress <= 1)
		dump_stack();

	printk_safe_flush();
	atomic_notifier_call_chain(&panic_notifier_list, 0, buf);
	printk_safe_flush();

	console_unblank();
	debug_locks_off();
	console_flush_on_panic(CONSOLE_FLUSH_PENDING);

	if (panic_print & PANIC_PRINT_ALL_PRINTK_MSG)
		console_flush_on_panic(CONSOLE_REPLAY_ALL);
	if (panic_print & PANIC_PRINT_MEM_INFO)
		show_mem(0, nullptr);

	if (!panic_blink)
		panic_blink = no_blink;

	if (panic_timeout > 0) {
		pr_emerg("Rebooting in %d seconds..\n", panic_timeout);
		for (i = 0; i < panic_timeout * 1000L;)
			panic_wait_step(&i, &i_next, &state);
	}
	if (panic_timeout != 0)
		machine_emergency_restart();

	pr_emerg("---[ end Kernel panic - not syncing: %s ]---\n", buf);
	suppress_printk = 1;
	/*
	 * Interrupts stay off: no interrupt vectors are set up yet, and the
	 * legacy controller's timer would arrive on an exception vector.
	 */
	for (i = 0;;)
		panic_wait_step(&i, &i_next, &state);
}

void nmi_panic(struct pt_regs *regs, const char *msg)
{
	int old_cpu = -1, cpu = raw_smp_processor_id();

	if (__atomic_compare_exchange_n(&panic_cpu, &old_cpu, cpu, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
		panic("%s", msg);
	else if (old_cpu != cpu)
		panic_smp_self_stop();
}

/*
 * With "pause_on_oops", the first CPU to oops prints and the others wait
 * until a counting CPU has let pause_on_oops seconds pass.
 */
static void do_oops_enter_exit(void)
{
	unsigned long flags;

	if (!pause_on_oops)
		return;
	spin_lock_irqsave(&pause_on_oops_lock, flags);
	if (pause_on_oops_flag == 0) {
		pause_on_oops_flag = 1;
	} else if (!spin_counter) {
		/* This CPU counts the seconds down. */
		spin_counter = pause_on_oops;
		do {
			spin_unlock(&pause_on_oops_lock);
			mdelay(1000);
			spin_lock(&pause_on_oops_lock);
		} while (--spin_counter);
		pause_on_oops_flag = 0;
	} else {
		while (spin_counter) {
			spin_unlock(&pause_on_oops_lock);
			mdelay(1);
			spin_lock(&pause_on_oops_lock);
		}
	}
	spin_unlock_irqrestore(&pause_on_oops_lock, flags);
}

bool oops_may_print(void)
{
	return pause_on_oops_flag == 0;
}

void oops_enter(void)
{
	debug_locks_off();
	do_oops_enter_exit();
}

static void init_oops_id_value(void)
{
	if (!oops_id)
		get_random_bytes(&oops_id, sizeof(oops_id));
	else
		oops_id++;
}

extern "C" int __init init_oops_id(void)
{
	init_oops_id_value();
	return 0;
}
late_initcall(init_oops_id);

void print_oops_end_marker(void)
{
	init_oops_id_value();
	pr_warn("---[ end trace %016llx ]---\n", (unsigned long long)oops_id);
}

void oops_exit(void)
{
	do_oops_enter_exit();
	print_oops_end_marker();
}

void __warn_printk(const char *fmt, ...)
{
	va_list args;

	pr_warn("------------[ cut here ]------------\n");
	va_start(args, fmt);
	vprintk(fmt, args);
	va_end(args);
}

void __warn(const char *file, int line, void *caller, unsigned taint, void *_regs, void *_args)
{
	struct pt_regs *regs = (struct pt_regs *)_regs;
	struct warn_args *args = (struct warn_args *)_args;

	if (file)
		pr_warn("WARNING: CPU: %d PID: %d at %s:%d %pS\n", raw_smp_processor_id(), task_pid_nr(current), file, line,
			caller);
	else
		pr_warn("WARNING: CPU: %d PID: %d at %pS\n", raw_smp_processor_id(), task_pid_nr(current), caller);

	if (args)
		vprintk(args->fmt, args->args);

	if (panic_on_warn) {
		/* A warning on the way down must not panic again. */
		panic_on_warn = 0;
		panic("panic_on_warn set ...\n");
	}

	if (regs)
		show_regs(regs);
	else
		dump_stack();

	print_oops_end_marker();
	add_taint(taint, LOCKDEP_STILL_OK);
}

void __bug(const char *file, int line)
{
	pr_crit("kernel BUG at %s:%d!\n", file, line);
	panic("Fatal exception");
}

/* The stack-protector canary: one global, filled with a random value at start-up. */
unsigned long __stack_chk_guard __section(".data") = 0x595e9fbd94fda766UL;

extern "C" __visible __noreturn void __stack_chk_fail(void)
{
	panic("stack-protector: Kernel stack is corrupted in: %pB", __builtin_return_address(0));
}
