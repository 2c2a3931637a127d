/*
 * Reference-counted list nodes. The list holds one reference on each live
 * node, a walker one on the node it stands on; the node is unlinked and
 * its put callback run when the last reference goes.
 */
#include <vemro/klist.h>
#include <vemro/sched.h>
#include <vemro/bug.h>
#include <vemro/barrier.h>

#define KNODE_DEAD 1LU
#define KNODE_KLIST_MASK ~KNODE_DEAD

static struct klist *knode_klist(struct klist_node *knode)
{
	return (struct klist *)((unsigned long)knode->n_klist & KNODE_KLIST_MASK);
}

static bool knode_dead(struct klist_node *knode)
{
	return (unsigned long)knode->n_klist & KNODE_DEAD;
}

static void knode_set_klist(struct klist_node *knode, struct klist *klist)
{
	knode->n_klist = klist;
	/* A klist pointer is aligned: its low bit is the dead mark. */
	WARN_ON(knode_dead(knode));
}

static void knode_kill(struct klist_node *knode)
{
	WARN_ON(knode_dead(knode));
	*(unsigned long *)&knode->n_klist |= KNODE_DEAD;
}

void klist_init(struct klist *k, void (*get)(struct klist_node *), void (*put)(struct klist_node *))
{
	INIT_LIST_HEAD(&k->k_list);
	spin_lock_init(&k->k_lock);
	k->get = get;
	k->put = put;
}

static void klist_node_init(struct klist *k, struct klist_node *n)
{
	INIT_LIST_HEAD(&n->n_node);
	kref_init(&n->n_ref);
	knode_set_klist(n, k);
	if (k->get)
		k->get(n);
}

void klist_add_head(struct klist_node *n, struct klist *k)
{
	klist_node_init(k, n);
	spin_guard g(&k->k_lock);
	list_add(&n->n_node, &k->k_list);
}

void klist_add_tail(struct klist_node *n, struct klist *k)
{
	klist_node_init(k, n);
	spin_guard g(&k->k_lock);
	list_add_tail(&n->n_node, &k->k_list);
}

void klist_add_behind(struct klist_node *n, struct klist_node *pos)
{
	struct klist *k = knode_klist(pos);

	klist_node_init(k, n);
	spin_guard g(&k->k_lock);
	list_add(&n->n_node, &pos->n_node);
}

void klist_add_before(struct klist_node *n, struct klist_node *pos)
{
	struct klist *k = knode_klist(pos);

	klist_node_init(k, n);
	spin_guard g(&k->k_lock);
	list_add_tail(&n->n_node, &pos->n_node);
}

struct klist_waiter {
	struct list_head list;
	struct klist_node *node;
	struct task_struct *process;
	int woken;
};

static DEFINE_SPINLOCK(klist_remove_lock);
static struct list_head klist_remove_waiters __guarded_by(klist_remove_lock) = LIST_HEAD_INIT(klist_remove_waiters);

/* The last reference is gone: unlink, wake the removers waiting for it. Under k_lock. */
static void klist_release(struct kref *kref)
{
	struct klist_waiter *waiter, *tmp;
	struct klist_node *n = container_of(kref, struct klist_node, n_ref);

	WARN_ON(!knode_dead(n));
	list_del(&n->n_node);
	{
		spin_guard g(&klist_remove_lock);
		list_for_each_entry_safe (waiter, tmp, &klist_remove_waiters, list) {
			if (waiter->node != n)
				continue;
			list_del(&waiter->list);
			waiter->woken = 1;
			mb();
			wake_up_process(waiter->process);
		}
	}
	knode_set_klist(n, nullptr);
}

static int klist_dec_and_del(struct klist_node *n)
{
	return kref_put(&n->n_ref, klist_release);
}

static void klist_put(struct klist_node *n, bool kill)
{
	struct klist *k = knode_klist(n);
	void (*put)(struct klist_node *) = k->put;

	{
		spin_guard g(&k->k_lock);
		if (kill)
			knode_kill(n);
		if (!klist_dec_and_del(n))
			put = nullptr;
	}
	if (put)
		put(n);
}

void klist_del(struct klist_node *n)
{
	klist_put(n, true);
}

void klist_remove(struct klist_node *n)
{
	struct klist_waiter waiter;

	waiter.node = n;
	waiter.process = current;
	waiter.woken = 0;
	{
		spin_guard g(&klist_remove_lock);
		list_add(&waiter.list, &klist_remove_waiters);
	}
	klist_del(n);
	for (;;) {
		set_current_state(TASK_UNINTERRUPTIBLE);
		if (READ_ONCE(waiter.woken))
			break;
		schedule();
	}
	__set_current_state(TASK_RUNNING);
}

int klist_node_attached(struct klist_node *n)
{
	return n->n_klist != nullptr;
}

void klist_iter_init_node(struct klist *k, struct klist_iter *i, struct klist_node *n)
{
	i->i_klist = k;
	i->i_cur = nullptr;
	if (n && refcount_inc_not_zero(&n->n_ref.refcount))
		i->i_cur = n;
}

void klist_iter_init(struct klist *k, struct klist_iter *i)
{
	klist_iter_init_node(k, i, nullptr);
}

void klist_iter_exit(struct klist_iter *i)
{
	if (i->i_cur) {
		klist_put(i->i_cur, false);
		i->i_cur = nullptr;
	}
}

static struct klist_node *to_klist_node(struct list_head *n)
{
	return container_of(n, struct klist_node, n_node);
}

/* One step of a walk; forward selects the direction. */
static struct klist_node *klist_step(struct klist_iter *i, bool forward)
{
	void (*put)(struct klist_node *) = i->i_klist->put;
	struct klist_node *last = i->i_cur;
	struct klist_node *pos;

	{
		spin_irqsave_guard g(&i->i_klist->k_lock);
		if (last) {
			pos = to_klist_node(forward ? last->n_node.next : last->n_node.prev);
			if (!klist_dec_and_del(last))
				put = nullptr;
		} else {
			pos = to_klist_node(forward ? i->i_klist->k_list.next : i->i_klist->k_list.prev);
		}
		i->i_cur = nullptr;
		while (pos != to_klist_node(&i->i_klist->k_list)) {
			if (!knode_dead(pos)) {
				kref_get(&pos->n_ref);
				i->i_cur = pos;
				break;
			}
			pos = to_klist_node(forward ? pos->n_node.next : pos->n_node.prev);
		}
	}
	if (put && last)
		put(last);
	return i->i_cur;
}

struct klist_node *klist_prev(struct klist_iter *i)
{
	return klist_step(i, false);
}

struct klist_node *klist_next(struct klist_iter *i)
{
	return klist_step(i, true);
}
