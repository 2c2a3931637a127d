/*
 * The memory hot-plug notifier chain: records are kept in
 * priority order. Memory hot-plug, which calls the chain, is not built
 * yet, so no record is called.
 */
#include <vemro/memory.h>
#include <vemro/mutex.h>

static DEFINE_MUTEX(memory_chain_mutex);
static struct notifier_block *memory_chain __guarded_by(memory_chain_mutex);

int register_memory_notifier(struct notifier_block *nb)
{
	struct notifier_block **p;

	mutex_lock(&memory_chain_mutex);
	for (p = &memory_chain; *p && (*p)->priority >= nb->priority; p = &(*p)->next)
		;
	nb->next = *p;
	*p = nb;
	mutex_unlock(&memory_chain_mutex);
	return 0;
}

void unregister_memory_notifier(struct notifier_block *nb)
{
	mutex_lock(&memory_chain_mutex);
	for (struct notifier_block **p = &memory_chain; *p; p = &(*p)->next) {
		if (*p == nb) {
			*p = nb->next;
			break;
		}
	}
	mutex_unlock(&memory_chain_mutex);
}
