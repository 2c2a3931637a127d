/* Blocking notifier chains: priority order, the stop bit, the last answer, removal. */
#include <vtest.h>
#include <vemro/notifier.h>
#include <vemro/errno.h>

namespace {
char order[8];
int calls;

int record(struct notifier_block *nb, unsigned long action, void *data)
{
	order[calls++] = (char)('0' + nb->priority);
	*(unsigned long *)data += action;
	return nb->priority == 5 ? NOTIFY_STOP : NOTIFY_OK;
}
} // namespace

VTEST(notifier, blocking_chain_runs_by_priority_and_stops)
{
	static BLOCKING_NOTIFIER_HEAD(chain);
	static struct notifier_block a = {record, nullptr, 1}, b = {record, nullptr, 3},
				     c = {record, nullptr, 2}, stop = {record, nullptr, 5};
	unsigned long sum = 0;

	VEXPECT_EQ(NOTIFY_DONE, blocking_notifier_call_chain(&chain, 1, &sum));
	blocking_notifier_chain_register(&chain, &a);
	blocking_notifier_chain_register(&chain, &b);
	blocking_notifier_chain_register(&chain, &c);
	calls = 0;
	VEXPECT_EQ(NOTIFY_OK, blocking_notifier_call_chain(&chain, 2, &sum));
	order[calls] = 0;
	VEXPECT_STREQ("321", order);
	VEXPECT_EQ(6UL, sum);

	/* A higher-priority block that stops the chain hides the rest. */
	blocking_notifier_chain_register(&chain, &stop);
	calls = 0;
	VEXPECT_EQ(NOTIFY_STOP, blocking_notifier_call_chain(&chain, 0, &sum));
	VEXPECT_EQ(1, calls);

	VEXPECT_EQ(0, blocking_notifier_chain_unregister(&chain, &stop));
	VEXPECT_EQ(-ENOENT, blocking_notifier_chain_unregister(&chain, &stop));
	VEXPECT_EQ(0, blocking_notifier_chain_unregister(&chain, &b));
	calls = 0;
	blocking_notifier_call_chain(&chain, 0, &sum);
	order[calls] = 0;
	VEXPECT_STREQ("21", order);
}
