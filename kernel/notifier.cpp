/* Blocking notifier chains, kept sorted by descending priority. */
#include <vemro/notifier.h>
#include <vemro/errno.h>
#include <vemro/bug.h>

int blocking_notifier_chain_register(struct blocking_notifier_head *nh, struct notifier_block *n)
{
	struct notifier_block **nl;

	mutex_lock(&nh->lock);
	for (nl = &nh->head; *nl; nl = &(*nl)->next) {
		if (WARN(*nl == n, "notifier callback %p already registered", (void *)n->notifier_call)) {
			mutex_unlock(&nh->lock);
			return 0;
		}
		if (n->priority > (*nl)->priority)
			break;
	}
	n->next = *nl;
	*nl = n;
	mutex_unlock(&nh->lock);
	return 0;
}

int blocking_notifier_chain_unregister(struct blocking_notifier_head *nh, struct notifier_block *n)
{
	int ret = -ENOENT;

	mutex_lock(&nh->lock);
	for (struct notifier_block **nl = &nh->head; *nl; nl = &(*nl)->next) {
		if (*nl == n) {
			*nl = n->next;
			ret = 0;
			break;
		}
	}
	mutex_unlock(&nh->lock);
	return ret;
}

int blocking_notifier_call_chain(struct blocking_notifier_head *nh, unsigned long action, void *data)
{
	int ret = NOTIFY_DONE;

	mutex_lock(&nh->lock);
	for (struct notifier_block *nb = nh->head; nb; nb = nb->next) {
		ret = nb->notifier_call(nb, action, data);
		if (ret & NOTIFY_STOP_MASK)
			break;
	}
	mutex_unlock(&nh->lock);
	return ret;
}
