/* Notifier chains, kept sorted by descending priority. */
#include <vemro/notifier.h>
#include <vemro/errno.h>
#include <vemro/bug.h>
#include <vemro/rcupdate.h>
#include <vemro/kernel.h>

/*
 * Insert before the first record of lower priority, so that equal
 * priorities run in registration order. The link is published with a
 * release store: a lock-free walker sees the old list or the new one.
 */
static int notifier_chain_register(struct notifier_block **nl, struct notifier_block *n)
{
	for (; *nl; nl = &(*nl)->next) {
		if (WARN(*nl == n, "double register detected"))
			return 0;
		if (n->priority > (*nl)->priority)
			break;
	}
	n->next = *nl;
	rcu_assign_pointer(*nl, n);
	return 0;
}

/* The removed record keeps its own next, so a walker standing on it still reaches the rest. */
static int notifier_chain_unregister(struct notifier_block **nl, struct notifier_block *n)
{
	for (; *nl; nl = &(*nl)->next) {
		if (*nl == n) {
			rcu_assign_pointer(*nl, n->next);
			return 0;
		}
	}
	return -ENOENT;
}

static int notifier_call_chain(struct notifier_block **nl, unsigned long val, void *v, int nr_to_call,
			       int *nr_calls)
{
	int ret = NOTIFY_DONE;
	struct notifier_block *nb = rcu_dereference_raw(*nl);

	while (nb && nr_to_call) {
		/* The callback may unregister itself. */
		struct notifier_block *next_nb = rcu_dereference_raw(nb->next);

		ret = nb->notifier_call(nb, val, v);
		if (nr_calls)
			(*nr_calls)++;
		if (ret & NOTIFY_STOP_MASK)
			break;
		nb = next_nb;
		nr_to_call--;
	}
	return ret;
}

int atomic_notifier_chain_register(struct atomic_notifier_head *nh, struct notifier_block *n)
{
	spin_irqsave_guard guard(&nh->lock);

	return notifier_chain_register(&nh->head, n);
}

int atomic_notifier_chain_unregister(struct atomic_notifier_head *nh, struct notifier_block *n)
{
	int ret;

	{
		spin_irqsave_guard guard(&nh->lock);
		ret = notifier_chain_unregister(&nh->head, n);
	}
	synchronize_rcu();
	return ret;
}

int __atomic_notifier_call_chain(struct atomic_notifier_head *nh, unsigned long val, void *v, int nr_to_call,
				 int *nr_calls)
{
	rcu_read_guard rcu;

	return notifier_call_chain(&nh->head, val, v, nr_to_call, nr_calls);
}

int atomic_notifier_call_chain(struct atomic_notifier_head *nh, unsigned long val, void *v)
{
	return __atomic_notifier_call_chain(nh, val, v, -1, nullptr);
}

/*
 * While booting there is one CPU and no task switching, so nothing can
 * race with the change, and the mutex may not be usable yet.
 */
int blocking_notifier_chain_register(struct blocking_notifier_head *nh, struct notifier_block *n)
	__no_thread_safety
{
	int ret;

	if (unlikely(system_state == SYSTEM_BOOTING))
		return notifier_chain_register(&nh->head, n);

	mutex_lock(&nh->lock);
	ret = notifier_chain_register(&nh->head, n);
	mutex_unlock(&nh->lock);
	return ret;
}

int blocking_notifier_chain_unregister(struct blocking_notifier_head *nh, struct notifier_block *n)
	__no_thread_safety
{
	int ret;

	if (unlikely(system_state == SYSTEM_BOOTING))
		return notifier_chain_unregister(&nh->head, n);

	mutex_lock(&nh->lock);
	ret = notifier_chain_unregister(&nh->head, n);
	mutex_unlock(&nh->lock);
	return ret;
}

int __blocking_notifier_call_chain(struct blocking_notifier_head *nh, unsigned long val, void *v,
				   int nr_to_call, int *nr_calls) __no_thread_safety
{
	int ret = NOTIFY_DONE;

	/*
	 * A racy look at the head: a record being registered just now would
	 * not be called either way, and an empty chain is the common case.
	 */
	if (rcu_access_pointer(nh->head)) {
		mutex_lock(&nh->lock);
		ret = notifier_call_chain(&nh->head, val, v, nr_to_call, nr_calls);
		mutex_unlock(&nh->lock);
	}
	return ret;
}

int blocking_notifier_call_chain(struct blocking_notifier_head *nh, unsigned long val, void *v)
{
	return __blocking_notifier_call_chain(nh, val, v, -1, nullptr);
}

int raw_notifier_chain_register(struct raw_notifier_head *nh, struct notifier_block *n)
{
	return notifier_chain_register(&nh->head, n);
}

int raw_notifier_chain_unregister(struct raw_notifier_head *nh, struct notifier_block *n)
{
	return notifier_chain_unregister(&nh->head, n);
}

int __raw_notifier_call_chain(struct raw_notifier_head *nh, unsigned long val, void *v, int nr_to_call,
			      int *nr_calls)
{
	return notifier_call_chain(&nh->head, val, v, nr_to_call, nr_calls);
}

int raw_notifier_call_chain(struct raw_notifier_head *nh, unsigned long val, void *v)
{
	return __raw_notifier_call_chain(nh, val, v, -1, nullptr);
}

BLOCKING_NOTIFIER_HEAD(reboot_notifier_list);
