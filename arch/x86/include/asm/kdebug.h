/*
 * The die chain's events and the oops framing that trap handlers, the
 * page-fault path and the NMI code share.
 */
#pragma once

#include <vemro/compiler.h>
#include <vemro/types.h>
#include <vemro/spinlock.h>

struct pt_regs;
struct task_struct;

enum die_val {
	DIE_OOPS = 1,
	DIE_INT3,
	DIE_DEBUG,
	DIE_PANIC,
	DIE_NMI,
	DIE_DIE,
	DIE_KERNELDEBUG,
	DIE_TRAP,
	DIE_GPF,
	DIE_CALL,
	DIE_PAGE_FAULT,
	DIE_NMIUNKNOWN,
};

/* What a die-chain callback is handed as its data. */
struct die_args {
	struct pt_regs *regs;
	const char *str;
	long err;
	int trapnr;
	int signr;
};

__BEGIN_DECLS
struct notifier_block;
/* The answer of the last callback; NOTIFY_STOP means a callback handled the event. Any context. */
int notify_die(enum die_val val, const char *str, struct pt_regs *regs, long err, int trap, int sig);
int register_die_notifier(struct notifier_block *nb);
int unregister_die_notifier(struct notifier_block *nb);

/* A full oops; returns only when a die notifier claimed it. */
void die(const char *str, struct pt_regs *regs, long err);
/* Serialises oops reports across CPUs; a nested oops on the holding CPU goes on. */
extern raw_spinlock_t die_lock;
/* Interrupts off and die_lock held until oops_end(); returns the saved interrupt flags. */
unsigned long oops_begin(void) __acquires(die_lock);
/* 1 when a die notifier stopped the report, else 0. */
int __die(const char *str, struct pt_regs *regs, long err);
void oops_end(unsigned long flags, struct pt_regs *regs, int signr) __releases(die_lock);
__END_DECLS
