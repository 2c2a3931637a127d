/*
 * Namespace counts: per owner and per user namespace, how many namespaces
 * (and inotify objects) a user holds, checked against the limits of every
 * level from the namespace up to the initial one.
 */
#include <vemro/user_namespace.h>
#include <vemro/cred.h>
#include <vemro/slab.h>
#include <vemro/spinlock.h>
#include <vemro/bug.h>
#include <vemro/kernel.h>

#define UCOUNTS_HASHTABLE_BITS 10
#define UCOUNTS_GOLDEN_RATIO 0x61C8864680B583EBull

/* Taken with interrupts off, like the uid hash. */
static DEFINE_SPINLOCK(ucounts_lock);
static struct hlist_head ucounts_hashtable[1 << UCOUNTS_HASHTABLE_BITS] __guarded_by(ucounts_lock);

static struct hlist_head *ucounts_hashentry(struct user_namespace *ns, kuid_t uid) __requires(ucounts_lock)
{
	u64 key = (u64)(unsigned long)ns + __kuid_val(uid);

	return &ucounts_hashtable[(key * UCOUNTS_GOLDEN_RATIO) >> (64 - UCOUNTS_HASHTABLE_BITS)];
}

static struct ucounts *find_ucounts(struct user_namespace *ns, kuid_t uid, struct hlist_head *hashent)
	__requires(ucounts_lock)
{
	struct ucounts *ucounts;

	hlist_for_each_entry(ucounts, hashent, node) {
		if (uid_eq(ucounts->uid, uid) && ucounts->ns == ns)
			return ucounts;
	}
	return nullptr;
}

/* The (ns, uid) record with a new reference, created when missing; null when out of memory or saturated. */
static struct ucounts *get_ucounts(struct user_namespace *ns, kuid_t uid)
{
	struct ucounts *ucounts, *new_ucounts;
	unsigned long flags;

	spin_lock_irqsave(&ucounts_lock, flags);
	struct hlist_head *hashent = ucounts_hashentry(ns, uid);

	ucounts = find_ucounts(ns, uid, hashent);
	if (!ucounts) {
		spin_unlock_irqrestore(&ucounts_lock, flags);

		new_ucounts = (struct ucounts *)kzalloc(sizeof(*new_ucounts), GFP_KERNEL);
		if (!new_ucounts)
			return nullptr;
		new_ucounts->ns = ns;
		new_ucounts->uid = uid;
		new_ucounts->count = 0;

		spin_lock_irqsave(&ucounts_lock, flags);
		hashent = ucounts_hashentry(ns, uid);
		ucounts = find_ucounts(ns, uid, hashent);
		if (ucounts) {
			kfree(new_ucounts);
		} else {
			hlist_add_head(&new_ucounts->node, hashent);
			ucounts = new_ucounts;
		}
	}
	if (ucounts->count == INT_MAX) {
		/* A fresh record at the limit cannot happen: only an existing one is saturated. */
		ucounts = nullptr;
	} else {
		ucounts->count += 1;
	}
	spin_unlock_irqrestore(&ucounts_lock, flags);
	return ucounts;
}

extern "C" void put_ucounts(struct ucounts *ucounts)
{
	unsigned long flags;
	bool last;

	spin_lock_irqsave(&ucounts_lock, flags);
	ucounts->count -= 1;
	last = !ucounts->count;
	if (last)
		hlist_del_init(&ucounts->node);
	spin_unlock_irqrestore(&ucounts_lock, flags);

	if (last)
		kfree(ucounts);
}

/* Adds one to @v unless that would pass @u. */
static bool atomic_inc_below(atomic_t *v, int u)
{
	int c = atomic_read(v);

	for (;;) {
		if (unlikely(c >= u))
			return false;
		int old = atomic_cmpxchg(v, c, c + 1);

		if (likely(old == c))
			return true;
		c = old;
	}
}

extern "C" struct ucounts *inc_ucount(struct user_namespace *ns, kuid_t uid, enum ucount_type type)
{
	struct ucounts *ucounts, *iter, *bad;
	struct user_namespace *tns;

	ucounts = get_ucounts(ns, uid);
	for (iter = ucounts; iter; iter = tns->ucounts) {
		tns = iter->ns;
		int max = READ_ONCE(tns->ucount_max[type]);

		if (!atomic_inc_below(&iter->ucount[type], max))
			goto fail;
	}
	return ucounts;
fail:
	bad = iter;
	for (iter = ucounts; iter != bad; iter = iter->ns->ucounts)
		atomic_dec(&iter->ucount[type]);
	put_ucounts(ucounts);
	return nullptr;
}

extern "C" void dec_ucount(struct ucounts *ucounts, enum ucount_type type)
{
	for (struct ucounts *iter = ucounts; iter; iter = iter->ns->ucounts) {
		int c = atomic_read(&iter->ucount[type]);

		/* Decrement only a positive counter: an unbalanced call must not wrap it. */
		for (;;) {
			if (WARN_ONCE(c <= 0, "ucount %d of type %d would go below 0\n", c, (int)type))
				break;
			int old = atomic_cmpxchg(&iter->ucount[type], c, c - 1);

			if (old == c)
				break;
			c = old;
		}
	}
	put_ucounts(ucounts);
}
