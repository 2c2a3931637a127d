/* First runs of DO_ONCE() call sites. */
#include <vemro/once.h>
#include <vemro/spinlock.h>
#include <vemro/bug.h>

static DEFINE_SPINLOCK(once_lock);

bool __do_once_start(bool *done, unsigned long *flags) __try_acquires(true, once_lock)
{
	spin_lock_irqsave(&once_lock, *flags);
	if (*done) {
		spin_unlock_irqrestore(&once_lock, *flags);
		return false;
	}
	/* returns with the lock held: __do_once_done() drops it */
	return true;
}

void __do_once_done(bool *done, bool *once_key, unsigned long *flags) __releases(once_lock)
{
	*done = true;
	spin_unlock_irqrestore(&once_lock, *flags);
	/*
	 * A patched static key is switched off from a work item, outside this
	 * context; a boolean key is simply cleared. Each key is turned off once.
	 */
	BUG_ON(!__atomic_exchange_n(once_key, false, __ATOMIC_RELAXED));
}
