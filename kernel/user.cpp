/*
 * Per-user records: one per global uid in use, found through a small hash
 * and freed with the last reference. The root user's record is static and
 * never freed.
 */
#include <vemro/cred.h>
#include <vemro/slab.h>
#include <vemro/spinlock.h>
#include <vemro/init.h>
#include <vemro/jiffies.h>
#include <vemro/user_namespace.h>

#define UIDHASH_BITS 7
#define UIDHASH_SZ (1 << UIDHASH_BITS)
#define UIDHASH_MASK (UIDHASH_SZ - 1)
#define __uidhashfn(uid) ((((uid) >> UIDHASH_BITS) + (uid)) & UIDHASH_MASK)

static struct kmem_cache *uid_cachep __ro_after_init;

/* Taken with interrupts off: a record may be dropped where they are off. */
static DEFINE_SPINLOCK(uidhash_lock);
static struct hlist_head uidhash_table[UIDHASH_SZ] __guarded_by(uidhash_lock);

struct user_struct root_user = {
	.__count = REFCOUNT_INIT(1),
	.processes = ATOMIC_INIT(1),
	.sigpending = ATOMIC_INIT(0),
	.uid = GLOBAL_ROOT_UID,
	.ratelimit = RATELIMIT_STATE_INIT(root_user.ratelimit, 0, 0),
};

static struct hlist_head *uidhashentry(kuid_t uid) __requires(uidhash_lock)
{
	return &uidhash_table[__uidhashfn(__kuid_val(uid))];
}

static void uid_hash_insert(struct user_struct *up, struct hlist_head *hashent) __requires(uidhash_lock)
{
	hlist_add_head(&up->uidhash_node, hashent);
}

static void uid_hash_remove(struct user_struct *up) __requires(uidhash_lock)
{
	hlist_del_init(&up->uidhash_node);
}

static struct user_struct *uid_hash_find(kuid_t uid, struct hlist_head *hashent) __requires(uidhash_lock)
{
	struct user_struct *user;

	hlist_for_each_entry(user, hashent, uidhash_node) {
		if (uid_eq(user->uid, uid)) {
			refcount_inc(&user->__count);
			return user;
		}
	}
	return nullptr;
}

/* Called with the lock held and the count at 0; releases the lock. */
static void free_user(struct user_struct *up, unsigned long flags) __releases(uidhash_lock)
{
	uid_hash_remove(up);
	spin_unlock_irqrestore(&uidhash_lock, flags);
	kmem_cache_free(uid_cachep, up);
}

extern "C" struct user_struct *find_user(kuid_t uid)
{
	spin_irqsave_guard guard(&uidhash_lock);

	return uid_hash_find(uid, uidhashentry(uid));
}

extern "C" void free_uid(struct user_struct *up)
{
	unsigned long flags;

	if (!up)
		return;
	if (refcount_dec_and_lock_irqsave(&up->__count, &uidhash_lock, &flags))
		free_user(up, flags);
}

extern "C" struct user_struct *alloc_uid(kuid_t uid)
{
	struct user_struct *up, *new_user;

	{
		spin_irq_guard guard(&uidhash_lock);

		up = uid_hash_find(uid, uidhashentry(uid));
	}
	if (up)
		return up;

	new_user = (struct user_struct *)kmem_cache_zalloc(uid_cachep, GFP_KERNEL);
	if (!new_user)
		return nullptr;
	new_user->uid = uid;
	refcount_set(&new_user->__count, 1);
	new_user->ratelimit = RATELIMIT_STATE_INIT(new_user->ratelimit, HZ, 100);
	new_user->ratelimit.flags = RATELIMIT_MSG_ON_RELEASE;

	/* Someone may have inserted the same uid while we allocated. */
	spin_irq_guard guard(&uidhash_lock);
	struct hlist_head *hashent = uidhashentry(uid);

	up = uid_hash_find(uid, hashent);
	if (up) {
		kmem_cache_free(uid_cachep, new_user);
		return up;
	}
	uid_hash_insert(new_user, hashent);
	return new_user;
}

extern "C" int __init uid_cache_init(void)
{
	uid_cachep = kmem_cache_create("uid_cache", sizeof(struct user_struct), 0,
				       SLABF_HWCACHE_ALIGN | SLABF_PANIC, nullptr);

	spin_irq_guard guard(&uidhash_lock);
	uid_hash_insert(&root_user, uidhashentry(GLOBAL_ROOT_UID));
	return 0;
}
subsys_initcall(uid_cache_init);
