/*
 * Notifier chains of every kind, through one table of operations: priority
 * order, the stop bit, the call limit and counter, double registration,
 * removal (of itself, during a walk), and the blocking chain's locking.
 */
#include <vtest.h>
#include <vemro/notifier.h>
#include <vemro/kernel.h>
#include <vemro/errno.h>
#if VTEST_ON_HOST
#include "warn_hook.h"
#endif

namespace {

char order[16];
int calls;

struct tagged_block {
	struct notifier_block nb;
	char tag;
	int answer;
	bool unregister_self;
};

struct chain_ops {
	const char *kind;
	int (*reg)(struct notifier_block *nb);
	int (*unreg)(struct notifier_block *nb);
	int (*call)(unsigned long val, void *v, int nr_to_call, int *nr_calls);
	/* Only the raw chain leaves its lock to the caller, so only there may a callback unregister. */
	bool self_removal;
};

ATOMIC_NOTIFIER_HEAD(atomic_chain);
BLOCKING_NOTIFIER_HEAD(blocking_chain);
RAW_NOTIFIER_HEAD(raw_chain);

const struct chain_ops kinds[] = {
	{"atomic", [](struct notifier_block *nb) { return atomic_notifier_chain_register(&atomic_chain, nb); },
	 [](struct notifier_block *nb) { return atomic_notifier_chain_unregister(&atomic_chain, nb); },
	 [](unsigned long val, void *v, int n, int *nr) {
		 return n == -1 && !nr ? atomic_notifier_call_chain(&atomic_chain, val, v)
				       : __atomic_notifier_call_chain(&atomic_chain, val, v, n, nr);
	 },
	 false},
	{"blocking",
	 [](struct notifier_block *nb) { return blocking_notifier_chain_register(&blocking_chain, nb); },
	 [](struct notifier_block *nb) { return blocking_notifier_chain_unregister(&blocking_chain, nb); },
	 [](unsigned long val, void *v, int n, int *nr) {
		 return n == -1 && !nr ? blocking_notifier_call_chain(&blocking_chain, val, v)
				       : __blocking_notifier_call_chain(&blocking_chain, val, v, n, nr);
	 },
	 false},
	{"raw", [](struct notifier_block *nb) { return raw_notifier_chain_register(&raw_chain, nb); },
	 [](struct notifier_block *nb) { return raw_notifier_chain_unregister(&raw_chain, nb); },
	 [](unsigned long val, void *v, int n, int *nr) {
		 return n == -1 && !nr ? raw_notifier_call_chain(&raw_chain, val, v)
				       : __raw_notifier_call_chain(&raw_chain, val, v, n, nr);
	 },
	 true},
};

const struct chain_ops *running;

int record(struct notifier_block *nb, unsigned long action, void *data)
{
	auto *t = (struct tagged_block *)nb;

	order[calls++] = t->tag;
	order[calls] = 0;
	*(unsigned long *)data += action;
	if (t->unregister_self)
		running->unreg(nb);
	return t->answer;
}

struct tagged_block blocks[5];

void reset_blocks()
{
	for (int i = 0; i < 5; i++)
		blocks[i] = {{record, nullptr, 0}, (char)('a' + i), NOTIFY_OK, false};
}

/* Calls the whole chain; the letters of the records run, in order. */
const char *run(const struct chain_ops *k, int *result, int nr_to_call = -1, int *nr_calls = nullptr)
{
	unsigned long sum = 0;

	calls = 0;
	order[0] = 0;
	running = k;
	*result = k->call(3, &sum, nr_to_call, nr_calls);
	return order;
}

void empty_chain(const struct chain_ops *k)
{
	for (auto &b : blocks)
		k->unreg(&b.nb);
}

} // namespace

VTEST(notifier, priority_order_and_stop_bit)
{
	for (const auto &kind : kinds) {
		const auto *k = &kind;
		int ret;

		reset_blocks();
		VEXPECT_STREQ("", run(k, &ret)) << k->kind;
		VEXPECT_EQ(NOTIFY_DONE, ret) << k->kind;

		/* 10, 0, 10: the two tens in registration order, then the zero. */
		blocks[0].nb.priority = 10;
		blocks[2].nb.priority = 10;
		for (int i = 0; i < 3; i++)
			VEXPECT_EQ(0, k->reg(&blocks[i].nb)) << k->kind;
		VEXPECT_STREQ("acb", run(k, &ret)) << k->kind;
		VEXPECT_EQ(NOTIFY_OK, ret) << k->kind;

		/* The last answer is the result; a stop answer ends the walk with it. */
		blocks[1].answer = NOTIFY_DONE;
		VEXPECT_STREQ("acb", run(k, &ret)) << k->kind;
		VEXPECT_EQ(NOTIFY_DONE, ret) << k->kind;
		blocks[2].answer = NOTIFY_STOP;
		VEXPECT_STREQ("ac", run(k, &ret)) << k->kind;
		VEXPECT_EQ(NOTIFY_STOP, ret) << k->kind;
		blocks[2].answer = NOTIFY_BAD;
		VEXPECT_STREQ("ac", run(k, &ret)) << k->kind;
		VEXPECT_EQ(NOTIFY_BAD, ret) << k->kind;
		empty_chain(k);
	}
}

VTEST(notifier, call_limit_and_counter)
{
	for (const auto &kind : kinds) {
		const auto *k = &kind;
		int ret, nr_calls;

		reset_blocks();
		for (auto &b : blocks)
			k->reg(&b.nb);
		nr_calls = 0;
		VEXPECT_STREQ("ab", run(k, &ret, 2, &nr_calls)) << k->kind;
		VEXPECT_EQ(2, nr_calls) << k->kind;
		nr_calls = 10;
		VEXPECT_STREQ("", run(k, &ret, 0, &nr_calls)) << k->kind;
		VEXPECT_EQ(10, nr_calls) << k->kind;
		/* A stop answer counts as run. */
		blocks[3].answer = NOTIFY_STOP;
		nr_calls = 0;
		VEXPECT_STREQ("abcd", run(k, &ret, -1, &nr_calls)) << k->kind;
		VEXPECT_EQ(4, nr_calls) << k->kind;
		empty_chain(k);
	}
}

VTEST(notifier, registration_and_removal)
{
	for (const auto &kind : kinds) {
		const auto *k = &kind;
		int ret;

		reset_blocks();
		for (int i = 0; i < 3; i++)
			k->reg(&blocks[i].nb);
#if VTEST_ON_HOST
		size_t warned = host_warn_count_prefix("double register detected");
#endif
		VEXPECT_EQ(0, k->reg(&blocks[1].nb)) << k->kind;
#if VTEST_ON_HOST
		VEXPECT_EQ(warned + 1, host_warn_count_prefix("double register detected")) << k->kind;
#endif
		VEXPECT_STREQ("abc", run(k, &ret)) << k->kind;

		VEXPECT_EQ(-ENOENT, k->unreg(&blocks[4].nb)) << k->kind;
		VEXPECT_STREQ("abc", run(k, &ret)) << k->kind;

		if (k->self_removal) {
			/* A record removing itself mid-walk: the walk goes on, later walks skip it. */
			blocks[1].unregister_self = true;
			VEXPECT_STREQ("abc", run(k, &ret)) << k->kind;
			VEXPECT_STREQ("ac", run(k, &ret)) << k->kind;
			VEXPECT_EQ(-ENOENT, k->unreg(&blocks[1].nb)) << k->kind;
		} else {
			VEXPECT_EQ(0, k->unreg(&blocks[1].nb)) << k->kind;
			VEXPECT_STREQ("ac", run(k, &ret)) << k->kind;
		}
		VEXPECT_EQ(0, k->unreg(&blocks[0].nb)) << k->kind;
		VEXPECT_STREQ("c", run(k, &ret)) << k->kind;
		empty_chain(k);
		VEXPECT_STREQ("", run(k, &ret)) << k->kind;
	}
}

namespace {

BLOCKING_NOTIFIER_HEAD(lock_chain);
bool held_in_call;

int note_lock(struct notifier_block *nb, unsigned long action, void *data)
{
	held_in_call = mutex_is_locked(&lock_chain.lock);
	return NOTIFY_OK;
}

} // namespace

/*
 * The mutex is held while callbacks run; an empty chain and registration
 * during boot never take it (held here by the test, so taking it would
 * not return).
 */
VTEST(notifier, blocking_chain_locking)
{
	static struct notifier_block nb = {note_lock, nullptr, 0};
	enum system_states saved = system_state;

	system_state = SYSTEM_RUNNING;
	if (!mutex_trylock(&lock_chain.lock)) {
		VEXPECT_TRUE(false) << "the chain's mutex is taken";
		system_state = saved;
		return;
	}
	VEXPECT_EQ(NOTIFY_DONE, blocking_notifier_call_chain(&lock_chain, 0, nullptr));
	system_state = SYSTEM_BOOTING;
	VEXPECT_EQ(0, blocking_notifier_chain_register(&lock_chain, &nb));
	system_state = SYSTEM_RUNNING;
	mutex_unlock(&lock_chain.lock);

	held_in_call = false;
	VEXPECT_EQ(NOTIFY_OK, blocking_notifier_call_chain(&lock_chain, 0, nullptr));
	VEXPECT_TRUE(held_in_call);
	VEXPECT_FALSE(mutex_is_locked(&lock_chain.lock));
	VEXPECT_EQ(0, blocking_notifier_chain_unregister(&lock_chain, &nb));
	VEXPECT_FALSE(mutex_is_locked(&lock_chain.lock));
	system_state = saved;
}
