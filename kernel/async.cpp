/*
 * Asynchronous calls, executed as work items on the unbound system
 * workqueue. Cookies are taken and entries appended under one lock, so
 * every pending list is in cookie order and its first entry is the
 * lowest call in progress.
 *
 * A call that cannot be queued (no memory, or too many outstanding) is
 * not run in the caller's context, which may be atomic: a caller that
 * may sleep waits for room instead; an atomic caller is refused.
 */
#include <vemro/async.h>
#include <vemro/workqueue.h>
#include <vemro/spinlock.h>
#include <vemro/slab.h>
#include <vemro/wait.h>
#include <vemro/sched.h>
#include <vemro/atomic.h>
#include <vemro/preempt.h>
#include <vemro/irqflags.h>
#include <vemro/printk.h>
#include <vemro/ktime.h>
#include <vemro/kernel.h>
#include <vemro/init.h>

#define MAX_WORK 32768

struct async_entry {
	struct list_head domain_list;
	struct list_head global_list;
	struct work_struct work;
	async_cookie_t cookie;
	async_func_t func;
	void *data;
	struct async_domain *domain;
};

static DEFINE_RAW_SPINLOCK(async_lock);
static async_cookie_t next_cookie __guarded_by(async_lock) = 1;
static LIST_HEAD(async_global_pending);
static atomic_t entry_count;
static DECLARE_WAIT_QUEUE_HEAD(async_done);
ASYNC_DOMAIN(async_dfl_domain);

extern bool initcall_debug;

static bool async_debug(void)
{
	return initcall_debug && system_state < SYSTEM_RUNNING;
}

static async_cookie_t lowest_in_progress(struct async_domain *domain)
{
	struct async_entry *first = nullptr;
	async_cookie_t ret = ASYNC_COOKIE_MAX;
	unsigned long flags;

	raw_spin_lock_irqsave(&async_lock, flags);
	if (domain) {
		if (!list_empty(&domain->pending))
			first = list_first_entry(&domain->pending, struct async_entry, domain_list);
	} else {
		if (!list_empty(&async_global_pending))
			first = list_first_entry(&async_global_pending, struct async_entry, global_list);
	}
	if (first)
		ret = first->cookie;
	raw_spin_unlock_irqrestore(&async_lock, flags);
	return ret;
}

static void async_run_entry_fn(struct work_struct *work)
{
	struct async_entry *entry = container_of(work, struct async_entry, work);
	unsigned long flags;
	ktime_t calltime = 0;

	if (async_debug()) {
		pr_debug("calling  %lli_%pS @ %i\n", (long long)entry->cookie, (void *)entry->func,
			 task_pid_nr(current));
		calltime = ktime_get();
	}
	entry->func(entry->data, entry->cookie);
	if (async_debug())
		pr_debug("initcall %lli_%pS returned 0 after %lld usecs\n", (long long)entry->cookie,
			 (void *)entry->func, (long long)((ktime_get() - calltime) >> 10));

	raw_spin_lock_irqsave(&async_lock, flags);
	list_del_init(&entry->domain_list);
	list_del_init(&entry->global_list);
	kfree(entry);
	atomic_dec(&entry_count);
	raw_spin_unlock_irqrestore(&async_lock, flags);

	wake_up(&async_done);
}

/* Sleeping is allowed: interrupts on, no lock or atomic section held. */
static bool async_may_sleep(void)
{
	return !irqs_disabled() && !in_atomic();
}

async_cookie_t async_schedule_node_domain(async_func_t func, void *data, int node, struct async_domain *domain)
{
	struct async_entry *entry;
	unsigned long flags;
	async_cookie_t newcookie;

	entry = (struct async_entry *)kzalloc(sizeof(*entry), GFP_ATOMIC);
	while (!entry || atomic_read(&entry_count) > MAX_WORK) {
		if (!async_may_sleep()) {
			kfree(entry);
			WARN_ONCE(1, "async: cannot queue %ps from atomic context\n", (void *)func);
			return 0;
		}
		if (entry && atomic_read(&entry_count) > MAX_WORK)
			wait_event(async_done, atomic_read(&entry_count) <= MAX_WORK);
		if (!entry)
			entry = (struct async_entry *)kzalloc(sizeof(*entry), GFP_KERNEL);
	}

	INIT_LIST_HEAD(&entry->domain_list);
	INIT_LIST_HEAD(&entry->global_list);
	INIT_WORK(&entry->work, async_run_entry_fn);
	entry->func = func;
	entry->data = data;
	entry->domain = domain;

	raw_spin_lock_irqsave(&async_lock, flags);
	newcookie = entry->cookie = next_cookie++;
	list_add_tail(&entry->domain_list, &domain->pending);
	if (domain->registered)
		list_add_tail(&entry->global_list, &async_global_pending);
	atomic_inc(&entry_count);
	raw_spin_unlock_irqrestore(&async_lock, flags);

	current->flags |= PF_USED_ASYNC;
	queue_work_node(node, system_unbound_wq, &entry->work);
	return newcookie;
}

async_cookie_t async_schedule_node(async_func_t func, void *data, int node)
{
	return async_schedule_node_domain(func, data, node, &async_dfl_domain);
}

void async_synchronize_cookie_domain(async_cookie_t cookie, struct async_domain *domain)
{
	ktime_t starttime = 0;

	if (async_debug()) {
		pr_debug("async_waiting @ %i\n", task_pid_nr(current));
		starttime = ktime_get();
	}
	cond_resched();
	wait_event(async_done, lowest_in_progress(domain) >= cookie);
	if (async_debug())
		pr_debug("async_continuing @ %i after %lli usec\n", task_pid_nr(current),
			 (long long)((ktime_get() - starttime) >> 10));
}

void async_synchronize_cookie(async_cookie_t cookie)
{
	async_synchronize_cookie_domain(cookie, &async_dfl_domain);
}

void async_synchronize_full_domain(struct async_domain *domain)
{
	async_synchronize_cookie_domain(ASYNC_COOKIE_MAX, domain);
}

void async_synchronize_full(void)
{
	async_synchronize_full_domain(nullptr);
}

void async_unregister_domain(struct async_domain *domain)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&async_lock, flags);
	WARN_ON(!domain->registered || !list_empty(&domain->pending));
	domain->registered = 0;
	raw_spin_unlock_irqrestore(&async_lock, flags);
}

bool current_is_async(void)
{
	struct work_struct *work = current_work();

	return work && work->func == async_run_entry_fn;
}
