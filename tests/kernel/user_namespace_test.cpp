/*
 * User namespaces: id translation through small and large maps, creation
 * and its limits, the namespace counts at every level, and the freeing of
 * unreferenced chains.
 */
#include "cred_test_helpers.h"
#include <vemro/slab.h>
#include <vemro/sort.h>
#include <vemro/errno.h>
#include <uapi/vemro/sched.h>

namespace {

unsigned long userns_flags(struct user_namespace *ns)
{
	mutex_guard guard(&userns_state_mutex);

	return ns->flags;
}

void set_userns_flags(struct user_namespace *ns, unsigned long flags)
{
	mutex_guard guard(&userns_state_mutex);

	ns->flags = flags;
}

/* A namespace record of the test's own, for the translation cases. */
struct user_namespace *map_fixture(void)
{
	static struct user_namespace ns;

	memset(&ns, 0, sizeof(ns));
	ns.level = 1;
	ns.parent = &init_user_ns;
	return &ns;
}

VTEST(user_namespace, the_initial_maps_are_the_identity_but_for_the_invalid_id)
{
	static const u32 ids[] = {0, 1, 1000, 65534, 0x7fffffffu, 4294967294u};

	for (u32 id : ids) {
		VEXPECT_EQ(id, __kuid_val(make_kuid(&init_user_ns, id)));
		VEXPECT_EQ(id, __kgid_val(make_kgid(&init_user_ns, id)));
		VEXPECT_EQ(id, from_kuid(&init_user_ns, KUIDT_INIT(id)));
		VEXPECT_EQ(id, from_kprojid(&init_user_ns, KPROJIDT_INIT(id)));
	}
	VEXPECT_FALSE(uid_valid(make_kuid(&init_user_ns, (uid_t)-1)));
	VEXPECT_FALSE(gid_valid(make_kgid(&init_user_ns, (gid_t)-1)));
	VEXPECT_EQ((uid_t)overflowuid, from_kuid_munged(&init_user_ns, INVALID_UID));
}

VTEST(user_namespace, ids_translate_through_a_small_map_and_unmapped_ones_do_not)
{
	struct user_namespace *ns = map_fixture();
	/* Three extents, stored out of order: a scan must not assume sorting. */
	static const struct uid_gid_extent extents[] = {
		{1000, 200000, 10}, {0, 100000, 1}, {5, 300000, 2},
	};

	memcpy(ns->uid_map.extent, extents, sizeof(extents));
	ns->uid_map.nr_extents = ARRAY_SIZE(extents);
	memcpy(ns->gid_map.extent, extents, sizeof(extents));
	ns->gid_map.nr_extents = ARRAY_SIZE(extents);

	static const struct {
		u32 inside, global;	/* global -1: unmapped */
	} cases[] = {
		{0, 100000},	 {1, (u32)-1},	   {4, (u32)-1},     {5, 300000},   {6, 300001},
		{7, (u32)-1},	 {999, (u32)-1},   {1000, 200000},   {1009, 200009}, {1010, (u32)-1},
		{4294967295u, (u32)-1},
	};

	for (const auto &t : cases) {
		VEXPECT_EQ(t.global, __kuid_val(make_kuid(ns, t.inside))) << t.inside;
		VEXPECT_EQ(t.global, __kgid_val(make_kgid(ns, t.inside))) << t.inside;
		if (t.global != (u32)-1) {
			/* Round trip, and the munged form is the same when mapped. */
			VEXPECT_EQ(t.inside, from_kuid(ns, KUIDT_INIT(t.global))) << t.inside;
			VEXPECT_EQ(t.inside, from_kgid_munged(ns, KGIDT_INIT(t.global))) << t.inside;
		}
	}
	/* Global ids outside every extent: -1, or the overflow ids. */
	static const u32 unmapped[] = {0, 99999, 100001, 199999, 200010, 300002};

	for (u32 g : unmapped) {
		VEXPECT_EQ((uid_t)-1, from_kuid(ns, KUIDT_INIT(g))) << g;
		VEXPECT_EQ((uid_t)overflowuid, from_kuid_munged(ns, KUIDT_INIT(g))) << g;
		VEXPECT_EQ((gid_t)overflowgid, from_kgid_munged(ns, KGIDT_INIT(g))) << g;
		VEXPECT_FALSE(kuid_has_mapping(ns, KUIDT_INIT(g))) << g;
	}
	/* The project map is empty: nothing maps, unmapped reads as 65534. */
	VEXPECT_FALSE(projid_valid(make_kprojid(ns, 0)));
	VEXPECT_EQ(65534U, from_kprojid_munged(ns, KPROJIDT_INIT(100000)));

	/* A range is mapped only when one extent holds all of it. */
	static const struct {
		u32 id, count, global;
	} ranges[] = {
		{1000, 10, 200000}, {1002, 8, 200002}, {1002, 9, (u32)-1}, {5, 2, 300000},
		{4, 2, (u32)-1},    {0, 1, 100000},    {0, 2, (u32)-1},    {1009, 1, 200009},
	};

	for (const auto &r : ranges)
		VEXPECT_EQ(r.global, map_id_range_down(&ns->uid_map, r.id, r.count)) << r.id << "+" << r.count;
}

int cmp_first(const void *a, const void *b)
{
	u32 x = ((const struct uid_gid_extent *)a)->first, y = ((const struct uid_gid_extent *)b)->first;

	return x < y ? -1 : x > y;
}

int cmp_lower(const void *a, const void *b)
{
	u32 x = ((const struct uid_gid_extent *)a)->lower_first;
	u32 y = ((const struct uid_gid_extent *)b)->lower_first;

	return x < y ? -1 : x > y;
}

/* The answer a plain scan gives, to hold the binary search against. */
u32 scan_down(const struct uid_gid_extent *e, unsigned n, u32 id)
{
	for (unsigned i = 0; i < n; i++)
		if (id >= e[i].first && id - e[i].first < e[i].count)
			return id - e[i].first + e[i].lower_first;
	return (u32)-1;
}

u32 scan_up(const struct uid_gid_extent *e, unsigned n, u32 id)
{
	for (unsigned i = 0; i < n; i++)
		if (id >= e[i].lower_first && id - e[i].lower_first < e[i].count)
			return id - e[i].lower_first + e[i].first;
	return (u32)-1;
}

VTEST(user_namespace, large_maps_search_like_a_scan)
{
	/* 6 (the first size past the inline extents), 57 and the most a map may hold. */
	static const unsigned sizes[] = {6, 57, UID_GID_MAP_MAX_EXTENTS};

	for (unsigned n : sizes) {
		struct user_namespace *ns = map_fixture();
		struct uid_gid_extent *fwd = (struct uid_gid_extent *)kmalloc_array(n, sizeof(*fwd), GFP_KERNEL);
		struct uid_gid_extent *rev = (struct uid_gid_extent *)kmalloc_array(n, sizeof(*rev), GFP_KERNEL);

		VASSERT_TRUE(fwd && rev);
		/* Ranges of 1 to 5 ids with gaps inside; outside they run in the other order. */
		u32 first = 3;

		for (unsigned i = 0; i < n; i++) {
			u32 count = 1 + i % 5;

			fwd[i] = {first, 1000000 - (i + 1) * 8, count};
			first += count + (i % 3);
		}
		memcpy(rev, fwd, n * sizeof(*fwd));
		sort(fwd, n, sizeof(*fwd), cmp_first, nullptr);
		sort(rev, n, sizeof(*rev), cmp_lower, nullptr);
		ns->uid_map.forward = fwd;
		ns->uid_map.reverse = rev;
		ns->uid_map.nr_extents = n;

		unsigned mismatches = 0;

		for (u32 id = 0; id < first + 3; id++)
			mismatches += __kuid_val(make_kuid(ns, id)) != scan_down(fwd, n, id);
		for (u32 g = 1000000 - (n + 1) * 8; g < 1000000 + 2; g++)
			mismatches += from_kuid(ns, KUIDT_INIT(g)) != scan_up(fwd, n, g);
		VEXPECT_EQ(0U, mismatches) << n << " extents";
		kfree(fwd);
		kfree(rev);
	}
}

VTEST(user_namespace, created_below_the_creator_with_every_capability_there)
{
	own_creds own;
	userns_limits limits;
	struct cred *c = prepare_as(1000);

	VASSERT_TRUE(c != nullptr);
	c->egid = KGIDT_INIT(1001);
	cap_lower(c->cap_effective, CAP_SYS_ADMIN);
	c->cap_inheritable = CAP_FULL_SET;
	c->cap_ambient = CAP_FULL_SET;
	c->securebits = 0x2f;
	int owned = ucount_of(&init_user_ns, KUIDT_INIT(1000), UCOUNT_USER_NAMESPACES);
	int parent_count = atomic_read(&init_user_ns.count);

	VASSERT_EQ(0, create_user_ns(c));
	struct user_namespace *ns = c->user_ns;

	VEXPECT_TRUE(ns->parent == &init_user_ns);
	VEXPECT_EQ(1, ns->level);
	VEXPECT_EQ(1000U, __kuid_val(ns->owner));
	VEXPECT_EQ(1001U, __kgid_val(ns->group));
	VEXPECT_EQ(1, atomic_read(&ns->count));
	VEXPECT_EQ(USERNS_SETGROUPS_ALLOWED, userns_flags(ns));
	/* The record's reference on the parent passed to the child. */
	VEXPECT_EQ(parent_count, atomic_read(&init_user_ns.count));
	VEXPECT_EQ(owned + 1, ucount_of(&init_user_ns, KUIDT_INIT(1000), UCOUNT_USER_NAMESPACES));
	VEXPECT_TRUE(cap_issubset(CAP_FULL_SET, c->cap_effective));
	VEXPECT_TRUE(cap_issubset(CAP_FULL_SET, c->cap_permitted));
	VEXPECT_TRUE(cap_issubset(CAP_FULL_SET, c->cap_bset));
	VEXPECT_TRUE(cap_isclear(c->cap_inheritable));
	VEXPECT_TRUE(cap_isclear(c->cap_ambient));
	VEXPECT_EQ(0U, c->securebits);
	/* Maps start empty: nobody inside has an id. */
	VEXPECT_EQ(0U, ns->uid_map.nr_extents);
	VEXPECT_EQ((uid_t)overflowuid, from_kuid_munged(ns, KUIDT_INIT(1000)));
	VEXPECT_TRUE(in_userns(&init_user_ns, ns));
	VEXPECT_FALSE(in_userns(ns, &init_user_ns));

	/* A "deny" in the parent is inherited. */
	set_userns_flags(&init_user_ns, 0);
	struct cred *d = prepare_creds();

	VASSERT_TRUE(d != nullptr);
	VASSERT_EQ(0, create_user_ns(d));
	set_userns_flags(&init_user_ns, USERNS_INIT_FLAGS);
	VEXPECT_EQ(0UL, userns_flags(d->user_ns));
	abort_creds(d);

	/* Dropping the record frees the namespace and uncounts it. */
	abort_creds(c);
	settle_frees();
	VEXPECT_EQ(owned, ucount_of(&init_user_ns, KUIDT_INIT(1000), UCOUNT_USER_NAMESPACES));
	/* The child's reference on its parent (the record's, once) went with it. */
	VEXPECT_EQ(parent_count - 1, atomic_read(&init_user_ns.count));
}

VTEST(user_namespace, refusals_leave_the_record_unchanged)
{
	own_creds own;
	userns_limits limits;
	struct cred *c = prepare_creds();

	VASSERT_TRUE(c != nullptr);
	VASSERT_EQ(0, create_user_ns(c));
	struct user_namespace *child = c->user_ns;
	kuid_t owner = c->euid;

	/* Root of the parent has no id inside the child until the maps are written. */
	kernel_cap_t eff = c->cap_effective;

	c->euid = make_kuid(child, 0);
	VEXPECT_EQ(-EPERM, create_user_ns(c));
	c->euid = owner;
	VEXPECT_EQ(-EPERM, create_user_ns(c));
	VEXPECT_TRUE(c->user_ns == child);
	VEXPECT_EQ(0, memcmp(&eff, &c->cap_effective, sizeof(eff)));
	VEXPECT_EQ(0, ucount_of(child, owner, UCOUNT_USER_NAMESPACES));
	abort_creds(c);
	settle_frees();
}

VTEST(user_namespace, nesting_stops_below_level_33)
{
	own_creds own;
	userns_limits limits;
	struct cred *c = prepare_creds();
	int err = 0;

	VASSERT_TRUE(c != nullptr);
	while (c->user_ns->level < 33) {
		err = create_user_ns(c);
		if (err)
			break;
		/* Root of each level is root of the one above. */
		write_id_maps(c->user_ns, 0, 0, 1);
	}
	VEXPECT_EQ(0, err);
	VEXPECT_EQ(33, c->user_ns->level);
	struct user_namespace *deepest = c->user_ns;

	VEXPECT_EQ(-ENOSPC, create_user_ns(c));
	VEXPECT_TRUE(c->user_ns == deepest);

	/* Root in the deepest namespace is global root, with every capability there only. */
	VEXPECT_EQ(0U, __kuid_val(make_kuid(deepest, 0)));
	VEXPECT_EQ(0U, from_kuid(deepest, GLOBAL_ROOT_UID));
	VEXPECT_EQ((uid_t)-1, from_kuid(deepest, KUIDT_INIT(1)));

	/* One put frees the whole chain: every level's count of the owner returns to 0. */
	int owned = ucount_of(&init_user_ns, GLOBAL_ROOT_UID, UCOUNT_USER_NAMESPACES);

	abort_creds(c);
	settle_frees();
	VEXPECT_EQ(owned - 33, ucount_of(&init_user_ns, GLOBAL_ROOT_UID, UCOUNT_USER_NAMESPACES));
}

VTEST(user_namespace, unshare_prepares_a_record_only_when_asked)
{
	own_creds own;
	userns_limits limits;
	struct cred *out = nullptr;
	int ns_count = atomic_read(&init_user_ns.count);

	VEXPECT_EQ(0, unshare_userns(0, &out));
	VEXPECT_TRUE(out == nullptr);
	VEXPECT_EQ(0, unshare_userns(CLN_THREAD, &out));
	VEXPECT_TRUE(out == nullptr);

	VASSERT_EQ(0, unshare_userns(CLN_NEWUSER, &out));
	VASSERT_TRUE(out != nullptr);
	VEXPECT_EQ(1, atomic_read(&out->usage));
	VEXPECT_TRUE(out->user_ns->parent == &init_user_ns);
	VEXPECT_TRUE(current_cred()->user_ns == &init_user_ns) << "the caller commits, not unshare";
	abort_creds(out);
	settle_frees();
	VEXPECT_EQ(ns_count, atomic_read(&init_user_ns.count));

	/* Refused: nothing comes back and nothing stays allocated. */
	int saved = init_user_ns.ucount_max[UCOUNT_USER_NAMESPACES];

	out = nullptr;
	init_user_ns.ucount_max[UCOUNT_USER_NAMESPACES] = 0;
	VEXPECT_EQ(-ENOSPC, unshare_userns(CLN_NEWUSER, &out));
	init_user_ns.ucount_max[UCOUNT_USER_NAMESPACES] = saved;
	VEXPECT_TRUE(out == nullptr);
	settle_frees();
	VEXPECT_EQ(ns_count, atomic_read(&init_user_ns.count));
}

VTEST(ucount, every_level_counts_and_a_limit_anywhere_above_refuses)
{
	own_creds own;
	userns_limits limits;
	/* init -> ns1 (owned by 1000) -> ns2 (owned by 1000 too), maps of 1000 onto itself. */
	struct cred *c = prepare_creds();

	VASSERT_TRUE(c != nullptr);
	c->uid = c->euid = KUIDT_INIT(1000);
	c->gid = c->egid = KGIDT_INIT(1000);
	VASSERT_EQ(0, create_user_ns(c));
	struct user_namespace *ns1 = c->user_ns;

	write_id_maps(ns1, 1000, 1000, 1);
	VASSERT_EQ(0, create_user_ns(c));
	struct user_namespace *ns2 = c->user_ns;
	kuid_t u = KUIDT_INIT(3000);
	int base = ucount_of(&init_user_ns, KUIDT_INIT(1000), UCOUNT_PID_NAMESPACES);

	/* One object counted in ns2 is counted for its owners on the way up. */
	struct ucounts *r = inc_ucount(ns2, u, UCOUNT_PID_NAMESPACES);

	VASSERT_TRUE(r != nullptr);
	VEXPECT_EQ(1, ucount_of(ns2, u, UCOUNT_PID_NAMESPACES));
	VEXPECT_EQ(1, ucount_of(ns1, KUIDT_INIT(1000), UCOUNT_PID_NAMESPACES));
	VEXPECT_EQ(base + 1, ucount_of(&init_user_ns, KUIDT_INIT(1000), UCOUNT_PID_NAMESPACES));

	/* Up to the limit of ns1's level, and not beyond; other types are unaffected. */
	ns1->ucount_max[UCOUNT_PID_NAMESPACES] = 2;
	struct ucounts *r2 = inc_ucount(ns2, u, UCOUNT_PID_NAMESPACES);

	VEXPECT_TRUE(r2 != nullptr);
	VEXPECT_TRUE(inc_ucount(ns2, u, UCOUNT_PID_NAMESPACES) == nullptr);
	VEXPECT_TRUE(inc_ucount(ns2, KUIDT_INIT(3001), UCOUNT_PID_NAMESPACES) == nullptr);
	/* The refused attempts left every level as it was. */
	VEXPECT_EQ(2, ucount_of(ns2, u, UCOUNT_PID_NAMESPACES));
	VEXPECT_EQ(0, ucount_of(ns2, KUIDT_INIT(3001), UCOUNT_PID_NAMESPACES));
	VEXPECT_EQ(base + 2, ucount_of(&init_user_ns, KUIDT_INIT(1000), UCOUNT_PID_NAMESPACES));
	struct ucounts *uts = inc_ucount(ns2, u, UCOUNT_UTS_NAMESPACES);

	VEXPECT_TRUE(uts != nullptr);
	if (uts)
		dec_ucount(uts, UCOUNT_UTS_NAMESPACES);

	/* A limit of 0 in the parent refuses in every descendant. */
	ns1->ucount_max[UCOUNT_PID_NAMESPACES] = INT_MAX;
	ns1->ucount_max[UCOUNT_IPC_NAMESPACES] = 0;
	VEXPECT_TRUE(inc_ucount(ns2, u, UCOUNT_IPC_NAMESPACES) == nullptr);
	VEXPECT_EQ(0, ucount_of(ns2, u, UCOUNT_IPC_NAMESPACES));

	if (r2)
		dec_ucount(r2, UCOUNT_PID_NAMESPACES);
	dec_ucount(r, UCOUNT_PID_NAMESPACES);
	VEXPECT_EQ(0, ucount_of(ns2, u, UCOUNT_PID_NAMESPACES));
	VEXPECT_EQ(0, ucount_of(ns1, KUIDT_INIT(1000), UCOUNT_PID_NAMESPACES));
	VEXPECT_EQ(base, ucount_of(&init_user_ns, KUIDT_INIT(1000), UCOUNT_PID_NAMESPACES));
	abort_creds(c);
	settle_frees();
}

VTEST(ucount, namespaces_up_to_the_limit_and_not_one_more)
{
	own_creds own;
	userns_limits limits;
	kuid_t owner = KUIDT_INIT(2222);
	int owned = ucount_of(&init_user_ns, owner, UCOUNT_USER_NAMESPACES);
	int saved = init_user_ns.ucount_max[UCOUNT_USER_NAMESPACES];
	struct cred *made[3] = {};

	init_user_ns.ucount_max[UCOUNT_USER_NAMESPACES] = owned + 3;
	for (int i = 0; i < 4; i++) {
		struct cred *c = prepare_as(__kuid_val(owner));

		VASSERT_TRUE(c != nullptr);
		int err = create_user_ns(c);

		if (i < 3) {
			VEXPECT_EQ(0, err) << i;
			made[i] = c;
		} else {
			VEXPECT_EQ(-ENOSPC, err);
			VEXPECT_TRUE(c->user_ns == &init_user_ns);
			abort_creds(c);
		}
	}
	init_user_ns.ucount_max[UCOUNT_USER_NAMESPACES] = saved;
	VEXPECT_EQ(owned + 3, ucount_of(&init_user_ns, owner, UCOUNT_USER_NAMESPACES));
	for (struct cred *c : made)
		if (c)
			abort_creds(c);
	settle_frees();
	VEXPECT_EQ(owned, ucount_of(&init_user_ns, owner, UCOUNT_USER_NAMESPACES));
}

} // namespace
