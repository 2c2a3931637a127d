/*
 * User namespaces and their id maps. Translation is lock-free: a map's
 * extent count is published after its extents and never changes again.
 */
#include <vemro/user_namespace.h>
#include <vemro/cred.h>
#include <vemro/key.h>
#include <vemro/slab.h>
#include <vemro/mutex.h>
#include <vemro/sort.h>
#include <vemro/barrier.h>
#include <vemro/errno.h>
#include <vemro/init.h>
#include <uapi/vemro/sched.h>

/* Unmapped ids read as these; changeable by the administrator. */
int overflowuid = DEFAULT_OVERFLOWUID;
int overflowgid = DEFAULT_OVERFLOWGID;

static struct kmem_cache *user_ns_cachep __ro_after_init;

DEFINE_MUTEX(userns_state_mutex);

#define IDENTITY_MAP {1, {{{0, 0, 4294967295U}}}}

struct user_namespace init_user_ns = {
	.uid_map = IDENTITY_MAP,
	.gid_map = IDENTITY_MAP,
	.projid_map = IDENTITY_MAP,
	.count = ATOMIC_INIT(3),
	.parent = nullptr,
	.level = 0,
	.owner = GLOBAL_ROOT_UID,
	.group = GLOBAL_ROOT_GID,
	.ns = {.stashed = {0}, .ops = nullptr, .inum = PROC_USER_INIT_INO},
	.flags = USERNS_INIT_FLAGS,
};

/* Extent search: a key range and whether it is looked up in the upper or lower ids. */
struct idmap_key {
	bool map_up;
	u32 id;
	u32 count;
};

static bool range_within(u32 id, u32 count, u32 first, u32 len)
{
	u32 last = first + len - 1;
	u32 id2 = id + count - 1;

	return id >= first && id <= last && id2 >= first && id2 <= last;
}

static int cmp_map_id(const void *k, const void *e)
{
	const struct idmap_key *key = (const struct idmap_key *)k;
	const struct uid_gid_extent *el = (const struct uid_gid_extent *)e;
	u32 first = key->map_up ? el->lower_first : el->first;
	u32 id2 = key->id + key->count - 1;

	if (range_within(key->id, key->count, first, el->count))
		return 0;
	if (key->id < first || id2 < first)
		return -1;
	return 1;
}

static struct uid_gid_extent *map_id_range_down_base(unsigned extents, struct uid_gid_map *map, u32 id,
						     u32 count)
{
	for (unsigned idx = 0; idx < extents; idx++) {
		if (range_within(id, count, map->extent[idx].first, map->extent[idx].count))
			return &map->extent[idx];
	}
	return nullptr;
}

static struct uid_gid_extent *map_id_up_base(unsigned extents, struct uid_gid_map *map, u32 id)
{
	for (unsigned idx = 0; idx < extents; idx++) {
		if (range_within(id, 1, map->extent[idx].lower_first, map->extent[idx].count))
			return &map->extent[idx];
	}
	return nullptr;
}

static struct uid_gid_extent *map_id_range_down_max(unsigned extents, struct uid_gid_map *map, u32 id,
						    u32 count)
{
	struct idmap_key key = {false, id, count};

	return (struct uid_gid_extent *)bsearch(&key, map->forward, extents, sizeof(struct uid_gid_extent),
						cmp_map_id);
}

static struct uid_gid_extent *map_id_up_max(unsigned extents, struct uid_gid_map *map, u32 id)
{
	struct idmap_key key = {true, id, 1};

	return (struct uid_gid_extent *)bsearch(&key, map->reverse, extents, sizeof(struct uid_gid_extent),
						cmp_map_id);
}

extern "C" u32 map_id_range_down(struct uid_gid_map *map, u32 id, u32 count)
{
	struct uid_gid_extent *extent;
	unsigned extents = READ_ONCE(map->nr_extents);

	smp_rmb();
	if (extents <= UID_GID_MAP_MAX_BASE_EXTENTS)
		extent = map_id_range_down_base(extents, map, id, count);
	else
		extent = map_id_range_down_max(extents, map, id, count);
	if (!extent)
		return (u32)-1;
	return (id - extent->first) + extent->lower_first;
}

static u32 map_id_down(struct uid_gid_map *map, u32 id)
{
	return map_id_range_down(map, id, 1);
}

extern "C" u32 map_id_up(struct uid_gid_map *map, u32 id)
{
	struct uid_gid_extent *extent;
	unsigned extents = READ_ONCE(map->nr_extents);

	smp_rmb();
	if (extents <= UID_GID_MAP_MAX_BASE_EXTENTS)
		extent = map_id_up_base(extents, map, id);
	else
		extent = map_id_up_max(extents, map, id);
	if (!extent)
		return (u32)-1;
	return (id - extent->lower_first) + extent->first;
}

extern "C" kuid_t make_kuid(struct user_namespace *ns, uid_t uid)
{
	return KUIDT_INIT(map_id_down(&ns->uid_map, uid));
}

extern "C" uid_t from_kuid(struct user_namespace *targ, kuid_t kuid)
{
	return map_id_up(&targ->uid_map, __kuid_val(kuid));
}

/* An id without a mapping reads as the overflow id. */
static u32 munge_id(u32 id, u32 overflow)
{
	return id == (u32)-1 ? overflow : id;
}

extern "C" uid_t from_kuid_munged(struct user_namespace *targ, kuid_t kuid)
{
	return munge_id(from_kuid(targ, kuid), overflowuid);
}

extern "C" kgid_t make_kgid(struct user_namespace *ns, gid_t gid)
{
	return KGIDT_INIT(map_id_down(&ns->gid_map, gid));
}

extern "C" gid_t from_kgid(struct user_namespace *targ, kgid_t kgid)
{
	return map_id_up(&targ->gid_map, __kgid_val(kgid));
}

extern "C" gid_t from_kgid_munged(struct user_namespace *targ, kgid_t kgid)
{
	return munge_id(from_kgid(targ, kgid), overflowgid);
}

extern "C" kprojid_t make_kprojid(struct user_namespace *ns, projid_t projid)
{
	return KPROJIDT_INIT(map_id_down(&ns->projid_map, projid));
}

extern "C" projid_t from_kprojid(struct user_namespace *targ, kprojid_t kprojid)
{
	return map_id_up(&targ->projid_map, __kprojid_val(kprojid));
}

extern "C" projid_t from_kprojid_munged(struct user_namespace *targ, kprojid_t kprojid)
{
	return munge_id(from_kprojid(targ, kprojid), OVERFLOW_PROJID);
}

extern "C" bool in_userns(const struct user_namespace *ancestor, const struct user_namespace *child)
{
	const struct user_namespace *ns;

	for (ns = child; ns->level > ancestor->level; ns = ns->parent)
		;
	return ns == ancestor;
}

extern "C" bool current_in_userns(const struct user_namespace *target_ns)
{
	return in_userns(target_ns, current_user_ns());
}

/* The full capability set in the new namespace, nothing to inherit or keep ambient. */
static void set_cred_user_ns(struct cred *cred, struct user_namespace *user_ns)
{
	cred->securebits = 0;
	cred->cap_inheritable = CAP_EMPTY_SET;
	cred->cap_permitted = CAP_FULL_SET;
	cred->cap_effective = CAP_FULL_SET;
	cred->cap_ambient = CAP_EMPTY_SET;
	cred->cap_bset = CAP_FULL_SET;
	/* The request-key authorisation stays behind. */
	key_put(cred->request_key_auth);
	cred->request_key_auth = nullptr;
	cred->user_ns = user_ns;
}

static void free_user_ns(struct work_struct *work);

extern "C" int create_user_ns(struct cred *new_cred)
{
	struct user_namespace *ns, *parent_ns = new_cred->user_ns;
	kuid_t owner = new_cred->euid;
	kgid_t group = new_cred->egid;
	struct ucounts *ucounts;

	if (parent_ns->level > USERNS_MAX_PARENT_LEVEL)
		return -ENOSPC;
	ucounts = inc_ucount(parent_ns, owner, UCOUNT_USER_NAMESPACES);
	if (!ucounts)
		return -ENOSPC;

	/* Only someone the parent can name may own the namespace. */
	int ret = -EPERM;

	if (!kuid_has_mapping(parent_ns, owner) || !kgid_has_mapping(parent_ns, group))
		goto fail_dec;

	ret = -ENOMEM;
	ns = (struct user_namespace *)kmem_cache_zalloc(user_ns_cachep, GFP_KERNEL);
	if (!ns)
		goto fail_dec;

	atomic_set(&ns->count, 1);
	/* The reference new_cred held on the parent passes to the child. */
	ns->parent = parent_ns;
	ns->level = parent_ns->level + 1;
	ns->owner = owner;
	ns->group = group;
	INIT_WORK(&ns->work, free_user_ns);
	for (int i = 0; i < UCOUNT_COUNTS; i++)
		ns->ucount_max[i] = INT_MAX;
	ns->ucounts = ucounts;

	/* "deny" written to the parent's setgroups is inherited. */
	{
		mutex_guard guard(&userns_state_mutex);

		ns->flags = parent_ns->flags;
	}

	set_cred_user_ns(new_cred, ns);
	return 0;
fail_dec:
	dec_ucount(ucounts, UCOUNT_USER_NAMESPACES);
	return ret;
}

extern "C" int unshare_userns(unsigned long unshare_flags, struct cred **new_cred)
{
	struct cred *cred;
	int err;

	if (!(unshare_flags & CLN_NEWUSER))
		return 0;
	cred = prepare_creds();
	if (!cred)
		return -ENOMEM;
	err = create_user_ns(cred);
	if (err)
		put_cred(cred);
	else
		*new_cred = cred;
	return err;
}

static void free_idmap(struct uid_gid_map *map)
{
	if (map->nr_extents > UID_GID_MAP_MAX_BASE_EXTENTS) {
		kfree(map->forward);
		kfree(map->reverse);
	}
}

/* Frees the namespace and every ancestor whose last reference it held. */
static void free_user_ns(struct work_struct *work)
{
	struct user_namespace *parent, *ns = container_of(work, struct user_namespace, work);

	do {
		struct ucounts *ucounts = ns->ucounts;

		parent = ns->parent;
		free_idmap(&ns->uid_map);
		free_idmap(&ns->gid_map);
		free_idmap(&ns->projid_map);
		kmem_cache_free(user_ns_cachep, ns);
		dec_ucount(ucounts, UCOUNT_USER_NAMESPACES);
		ns = parent;
	} while (atomic_dec_and_test(&parent->count) && !WARN_ON_ONCE(parent == &init_user_ns));
}

extern "C" void __put_user_ns(struct user_namespace *ns)
{
	/* The initial namespace is never freed; reaching 0 there is a counting bug. */
	if (WARN_ON_ONCE(ns == &init_user_ns))
		return;
	queue_work(system_unbound_wq, &ns->work);
}

extern "C" int __init user_namespaces_init(void)
{
	user_ns_cachep = kmem_cache_create("user_namespace", sizeof(struct user_namespace), 0,
					   SLABF_PANIC, nullptr);
	return 0;
}
subsys_initcall(user_namespaces_init);
