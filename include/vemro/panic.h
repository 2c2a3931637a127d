/*
 * Taint flags, the panic options and the oops bracketing. Everything here
 * may be called in any context, NMI included, unless it says otherwise.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>

#define TAINT_PROPRIETARY_MODULE 0
#define TAINT_FORCED_MODULE      1
#define TAINT_CPU_OUT_OF_SPEC    2
#define TAINT_FORCED_RMMOD       3
#define TAINT_MACHINE_CHECK      4
#define TAINT_BAD_PAGE           5
#define TAINT_USER               6
#define TAINT_DIE                7
#define TAINT_OVERRIDDEN_ACPI_TABLE 8
#define TAINT_WARN               9
#define TAINT_CRAP               10
#define TAINT_FIRMWARE_WORKAROUND 11
#define TAINT_OOT_MODULE         12
#define TAINT_UNSIGNED_MODULE    13
#define TAINT_SOFTLOCKUP         14
#define TAINT_LIVEPATCH          15
#define TAINT_AUX                16
#define TAINT_RANDSTRUCT         17
#define TAINT_FLAGS_COUNT        18

/* What "panic_print" adds to a panic report. */
#define PANIC_PRINT_TASK_INFO      0x01
#define PANIC_PRINT_MEM_INFO       0x02
#define PANIC_PRINT_TIMER_INFO     0x04
#define PANIC_PRINT_LOCK_INFO      0x08
#define PANIC_PRINT_FTRACE_INFO    0x10
#define PANIC_PRINT_ALL_PRINTK_MSG 0x20

enum lockdep_ok {
	LOCKDEP_STILL_OK,
	LOCKDEP_NOW_UNRELIABLE,
};

struct taint_flag {
	char c_true;	/* shown when the flag is set */
	char c_false;	/* and when it is not */
	bool module;	/* can also be set on a single module */
};

struct atomic_notifier_head;
struct pt_regs;

__BEGIN_DECLS
extern const struct taint_flag taint_flags[TAINT_FLAGS_COUNT];
extern unsigned long tainted_mask;
extern int oops_in_progress;
/* Seconds before a panic restarts the machine; 0 waits forever, negative restarts at once. */
extern int panic_timeout;
extern int panic_on_oops;
extern int panic_on_warn;
extern unsigned long panic_print;
extern int pause_on_oops;
extern bool crash_kexec_post_notifiers;
/* The CPU that owns the panic, or -1. */
extern int panic_cpu;
extern struct atomic_notifier_head panic_notifier_list;
/* Blinks an indicator while a panic waits; returns the milliseconds it took. */
extern long (*panic_blink)(int state);

void add_taint(unsigned flag, enum lockdep_ok lockdep_ok);
int test_taint(unsigned flag);
unsigned long get_taint(void);
/* "Not tainted", or "Tainted: " and one letter per flag. A static buffer. */
const char *print_tainted(void);

/* Panics unless another CPU already does; for NMI handlers. */
void nmi_panic(struct pt_regs *regs, const char *msg);
__noreturn void panic_smp_self_stop(void);

bool oops_may_print(void);
void oops_enter(void);
void oops_exit(void);
void print_oops_end_marker(void);
__END_DECLS
