/*
 * Notifier records: a function called with an action and an argument when
 * an event of a chain happens. Chains run their records in decreasing
 * priority; a record's answer can stop the chain.
 *
 * Atomic chains are called from any context (NMI included): changes are
 * made under their spin lock and published with release stores, walks
 * are lock-free. Blocking chains' callbacks run in process context and
 * may sleep; registration and calls are serialised by the chain's mutex
 * (while the system is still booting, on one CPU with no task switching,
 * changes take no lock). Raw chains have no protection of their own: the
 * owner supplies it, for changes and calls alike.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/errno.h>
#include <vemro/mutex.h>
#include <vemro/spinlock.h>

struct notifier_block;
typedef int (*notifier_fn_t)(struct notifier_block *nb, unsigned long action, void *data);

struct notifier_block {
	notifier_fn_t notifier_call;
	struct notifier_block *next;
	int priority;
};

#define NOTIFY_DONE      0x0000
#define NOTIFY_OK        0x0001
#define NOTIFY_STOP_MASK 0x8000
#define NOTIFY_BAD       (NOTIFY_STOP_MASK | 0x0002)
#define NOTIFY_STOP      (NOTIFY_OK | NOTIFY_STOP_MASK)

/* An error number packed as an answer that stops the chain; 0 gives NOTIFY_OK. */
static inline int notifier_from_errno(int err)
{
	if (err)
		return NOTIFY_STOP_MASK | (NOTIFY_OK - err);
	return NOTIFY_OK;
}

static inline int notifier_to_errno(int ret)
{
	ret &= ~NOTIFY_STOP_MASK;
	return ret > NOTIFY_OK ? NOTIFY_OK - ret : 0;
}

struct atomic_notifier_head {
	spinlock_t lock;
	struct notifier_block *head;
};

#define ATOMIC_NOTIFIER_INIT(name) {__SPIN_LOCK_UNLOCKED((name).lock), nullptr}
#define ATOMIC_NOTIFIER_HEAD(name) struct atomic_notifier_head name = ATOMIC_NOTIFIER_INIT(name)

struct blocking_notifier_head {
	struct mutex lock;
	struct notifier_block *head __guarded_by(lock);
};

#define BLOCKING_NOTIFIER_INIT(name) {__MUTEX_INITIALIZER((name).lock), nullptr}
#define BLOCKING_NOTIFIER_HEAD(name) struct blocking_notifier_head name = BLOCKING_NOTIFIER_INIT(name)

struct raw_notifier_head {
	struct notifier_block *head;
};

#define RAW_NOTIFIER_INIT(name) {nullptr}
#define RAW_NOTIFIER_HEAD(name) struct raw_notifier_head name = RAW_NOTIFIER_INIT(name)

__BEGIN_DECLS
/* Told before the machine restarts, halts or powers off. */
extern struct blocking_notifier_head reboot_notifier_list;

/* 0; a block already on the chain draws a warning and is not added twice. Any context. */
int atomic_notifier_chain_register(struct atomic_notifier_head *nh, struct notifier_block *nb);
/* 0, or -ENOENT when nb is not on the chain; waits until no walker can still be on it. */
int atomic_notifier_chain_unregister(struct atomic_notifier_head *nh, struct notifier_block *nb);
/* The last callback's result (NOTIFY_DONE for an empty chain). Any context; callbacks must not sleep. */
int atomic_notifier_call_chain(struct atomic_notifier_head *nh, unsigned long action, void *data);
/* As above, running at most @nr_to_call callbacks (-1: all) and counting them in *@nr_calls. */
int __atomic_notifier_call_chain(struct atomic_notifier_head *nh, unsigned long action, void *data,
				 int nr_to_call, int *nr_calls);

/* 0; a block already on the chain draws a warning and is not added twice. May sleep. */
int blocking_notifier_chain_register(struct blocking_notifier_head *nh, struct notifier_block *nb);
/* 0, or -ENOENT when nb is not on the chain. May sleep. */
int blocking_notifier_chain_unregister(struct blocking_notifier_head *nh, struct notifier_block *nb);
/*
 * The last callback's result (NOTIFY_DONE for an empty chain); stops at
 * one with the stop bit. An empty chain is answered without the mutex.
 */
int blocking_notifier_call_chain(struct blocking_notifier_head *nh, unsigned long action, void *data);
/* As above, running at most @nr_to_call callbacks (-1: all) and counting them in *@nr_calls. */
int __blocking_notifier_call_chain(struct blocking_notifier_head *nh, unsigned long action, void *data,
				   int nr_to_call, int *nr_calls);

/* The raw forms: the caller serialises them against each other. */
int raw_notifier_chain_register(struct raw_notifier_head *nh, struct notifier_block *nb);
int raw_notifier_chain_unregister(struct raw_notifier_head *nh, struct notifier_block *nb);
int raw_notifier_call_chain(struct raw_notifier_head *nh, unsigned long action, void *data);
int __raw_notifier_call_chain(struct raw_notifier_head *nh, unsigned long action, void *data,
			      int nr_to_call, int *nr_calls);
__END_DECLS
