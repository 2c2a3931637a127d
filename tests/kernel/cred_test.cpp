/*
 * Credential records: the counts across prepare/commit/abort and
 * override/revert (a leak or an early free shows in the counts of what the
 * records pin), the commit rules, sharing with new tasks, the order of
 * cred_fscmp and per-user records.
 */
#include "cred_test_helpers.h"
#include <vemro/slab.h>
#include <vemro/errno.h>
#include <uapi/vemro/sched.h>

namespace {

const gid_t probe_gids[] = {4, 9};

VTEST(cred, prepare_abort_and_commit_release_what_they_pin)
{
	own_creds own;
	struct group_info *probe = probe_groups(2, probe_gids);

	VASSERT_TRUE(probe != nullptr);
	struct user_struct *user = current_cred()->user;
	unsigned int user_count = refcount_read(&user->__count);
	int ns_count = atomic_read(&current_user_ns()->count);

	/* A record dropped before it was published is freed, and with it its references. */
	struct cred *c = prepare_creds();

	VASSERT_TRUE(c != nullptr);
	VEXPECT_EQ(1, atomic_read(&c->usage));
	VEXPECT_EQ(0, c->non_rcu);
	VEXPECT_EQ(user_count + 1, refcount_read(&user->__count));
	VEXPECT_EQ(ns_count + 1, atomic_read(&current_user_ns()->count));
	install_groups(c, probe);
	VEXPECT_EQ(2, atomic_read(&probe->usage));
	abort_creds(c);
	settle_frees();
	VEXPECT_EQ(1, atomic_read(&probe->usage));
	VEXPECT_EQ(user_count, refcount_read(&user->__count));
	VEXPECT_EQ(ns_count, atomic_read(&current_user_ns()->count));

	/* Committed: both pointers hold it, one reference each. */
	c = prepare_creds();
	VASSERT_TRUE(c != nullptr);
	install_groups(c, probe);
	commit_creds(c);
	VEXPECT_TRUE(current->cred == c);
	VEXPECT_TRUE(current->real_cred == c);
	VEXPECT_EQ(2, atomic_read(&c->usage));

	/* Replaced by a copy (which pins the probe as well): the old record goes after a grace period. */
	struct cred *c2 = prepare_creds();

	VASSERT_TRUE(c2 != nullptr);
	VEXPECT_EQ(3, atomic_read(&probe->usage));
	commit_creds(c2);
	VEXPECT_EQ(3, atomic_read(&probe->usage)) << "freed before a grace period";
	settle_frees();
	VEXPECT_EQ(2, atomic_read(&probe->usage));

	/* A second holder keeps the record alive when the task lets go of it. */
	const struct cred *held = get_task_cred(current);

	VEXPECT_TRUE(held == c2);
	VEXPECT_EQ(3, atomic_read(&c2->usage));
	c = prepare_creds();
	VASSERT_TRUE(c != nullptr);
	commit_creds(c);
	settle_frees();
	VEXPECT_EQ(1, atomic_read(&held->usage));
	VEXPECT_EQ(3, atomic_read(&probe->usage));
	put_cred(held);
	settle_frees();
	VEXPECT_EQ(2, atomic_read(&probe->usage));

	put_group_info(probe);
}

VTEST(cred, override_and_revert_touch_only_the_subjective_record)
{
	own_creds own;
	struct group_info *probe = probe_groups(2, probe_gids);

	VASSERT_TRUE(probe != nullptr);
	const struct cred *real = current->real_cred;
	int real_usage = atomic_read(&real->usage);

	for (int never_seen = 0; never_seen <= 1; never_seen++) {
		struct cred *c = prepare_creds();

		VASSERT_TRUE(c != nullptr);
		install_groups(c, probe);
		c->non_rcu = never_seen;

		const struct cred *old = override_creds(c);

		VEXPECT_TRUE(old == real);
		VEXPECT_TRUE(current->cred == c);
		VEXPECT_TRUE(current->real_cred == real);
		VEXPECT_EQ(2, atomic_read(&c->usage));
		VEXPECT_EQ(never_seen, c->non_rcu) << "override must keep the flag";
		VEXPECT_EQ(real_usage, atomic_read(&real->usage));

		revert_creds(old);
		VEXPECT_TRUE(current->cred == real);
		VEXPECT_EQ(1, atomic_read(&c->usage));
		put_cred(c);
		/* A record no reader saw is freed at once; any other waits for the grace period. */
		VEXPECT_EQ(never_seen ? 1 : 2, atomic_read(&probe->usage)) << never_seen;
		settle_frees();
		VEXPECT_EQ(1, atomic_read(&probe->usage)) << never_seen;
	}
	VEXPECT_EQ(real_usage, atomic_read(&real->usage));
	put_group_info(probe);
}

VTEST(cred, get_task_cred_clears_non_rcu_and_counts)
{
	own_creds own;
	struct cred *c = prepare_creds();

	VASSERT_TRUE(c != nullptr);
	commit_creds(c);
	c->non_rcu = 1;	/* as if never published: a reader taking it must clear that */
	const struct cred *got = get_task_cred(current);

	VEXPECT_TRUE(got == c);
	VEXPECT_EQ(0, got->non_rcu);
	VEXPECT_EQ(3, atomic_read(&got->usage));
	put_cred(got);
	VEXPECT_EQ(2, atomic_read(&c->usage));
}

/* What a commit does to the parent-death signal and the per-user process counts. */
VTEST(cred, commit_clears_the_death_signal_on_a_change_of_identity_or_gain)
{
	userns_limits limits;
	static const struct {
		const char *what;
		uid_t uid, euid, fsuid;
		gid_t egid, fsgid;
		int gain_cap, lose_cap;
		bool child_ns;
		bool keeps_death_signal;
	} cases[] = {
		{"nothing changes", 0, 0, 0, 0, 0, -1, -1, false, true},
		{"only the real uid", 1000, 0, 0, 0, 0, -1, -1, false, true},
		{"effective uid", 0, 1000, 0, 0, 0, -1, -1, false, false},
		{"file-system uid", 0, 0, 1000, 0, 0, -1, -1, false, false},
		{"effective gid", 0, 0, 0, 1000, 0, -1, -1, false, false},
		{"file-system gid", 0, 0, 0, 0, 1000, -1, -1, false, false},
		{"a capability lost", 0, 0, 0, 0, 0, -1, CAP_SYS_NICE, false, true},
		{"a capability gained", 0, 0, 0, 0, 0, CAP_SYS_NICE, -1, false, false},
		{"a child namespace the euid owns", 0, 0, 0, 0, 0, -1, -1, true, true},
	};

	for (const auto &t : cases) {
		own_creds own;
		struct cred *start = prepare_creds();

		VASSERT_TRUE(start != nullptr);
		/* Start without the capability a case gains. */
		if (t.gain_cap >= 0)
			cap_lower(start->cap_permitted, t.gain_cap);
		commit_creds(start);

		struct cred *c = prepare_creds();

		VASSERT_TRUE(c != nullptr);
		c->uid = KUIDT_INIT(t.uid);
		c->euid = KUIDT_INIT(t.euid);
		c->fsuid = KUIDT_INIT(t.fsuid);
		c->egid = KGIDT_INIT(t.egid);
		c->fsgid = KGIDT_INIT(t.fsgid);
		if (t.gain_cap >= 0)
			cap_raise(c->cap_permitted, t.gain_cap);
		if (t.lose_cap >= 0)
			cap_lower(c->cap_permitted, t.lose_cap);
		if (t.child_ns) {
			VASSERT_EQ(0, create_user_ns(c)) << t.what;
		}
		current->pdeath_signal = 17;
		commit_creds(c);
		VEXPECT_EQ(t.keeps_death_signal ? 17 : 0, current->pdeath_signal) << t.what;
		current->pdeath_signal = 0;
	}
	settle_frees();
}

VTEST(cred, commit_moves_the_process_count_between_users)
{
	own_creds own;
	struct user_struct *from = current_cred()->user;
	struct user_struct *to = alloc_uid(KUIDT_INIT(4711));

	VASSERT_TRUE(to != nullptr);
	int from_procs = atomic_read(&from->processes);
	struct cred *c = prepare_creds();

	VASSERT_TRUE(c != nullptr);
	free_uid(c->user);
	c->user = to;	/* the record takes over the reference of alloc_uid */
	c->uid = KUIDT_INIT(4711);
	commit_creds(c);
	VEXPECT_EQ(from_procs - 1, atomic_read(&from->processes));
	VEXPECT_EQ(1, atomic_read(&to->processes));

	/* The same user again: no count moves. */
	c = prepare_creds();
	VASSERT_TRUE(c != nullptr);
	commit_creds(c);
	VEXPECT_EQ(1, atomic_read(&to->processes));
	VEXPECT_EQ(from_procs - 1, atomic_read(&from->processes));
}

/* A task record as the creator leaves it: the creator's two pointers, copied uncounted. */
struct fake_task {
	struct task_struct *p;
	fake_task() : p((struct task_struct *)kzalloc(sizeof(struct task_struct), GFP_KERNEL))
	{
		if (p) {
			p->real_cred = current->real_cred;
			p->cred = current->cred;
		}
	}
	~fake_task() { kfree(p); }
	fake_task(const fake_task &) = delete;
	fake_task &operator=(const fake_task &) = delete;
};

VTEST(cred, copy_creds_shares_with_a_thread_and_copies_for_a_process)
{
	own_creds own;
	userns_limits limits;
	const struct cred *parent = current_cred();
	struct user_struct *user = parent->user;

	static const struct {
		unsigned long flags;
		bool shared;
		bool new_ns;
	} cases[] = {
		{CLN_THREAD, true, false},
		{0, false, false},
		{CLN_NEWUSER, false, true},
	};

	for (const auto &t : cases) {
		fake_task ft;

		VASSERT_TRUE(ft.p != nullptr);
		int usage = atomic_read(&parent->usage);
		int procs = atomic_read(&user->processes);
		int owned = ucount_of(&init_user_ns, parent->euid, UCOUNT_USER_NAMESPACES);

		VASSERT_EQ(0, copy_creds(ft.p, t.flags)) << t.flags;
		const struct cred *c = ft.p->cred;

		VEXPECT_TRUE(ft.p->real_cred == c) << t.flags;
		VEXPECT_EQ(t.shared, c == parent) << t.flags;
		VEXPECT_EQ(procs + 1, atomic_read(&user->processes)) << t.flags;
		if (t.shared) {
			VEXPECT_EQ(usage + 2, atomic_read(&parent->usage));
		} else {
			VEXPECT_EQ(usage, atomic_read(&parent->usage)) << t.flags;
			VEXPECT_EQ(2, atomic_read(&c->usage)) << t.flags;
			VEXPECT_TRUE(uid_eq(c->euid, parent->euid)) << t.flags;
			VEXPECT_TRUE(c->user == user) << t.flags;
		}
		if (t.new_ns) {
			VEXPECT_TRUE(c->user_ns->parent == parent->user_ns);
			VEXPECT_EQ(parent->user_ns->level + 1, c->user_ns->level);
			VEXPECT_TRUE(cap_issubset(CAP_FULL_SET, c->cap_effective));
			VEXPECT_EQ(owned + 1, ucount_of(&init_user_ns, parent->euid, UCOUNT_USER_NAMESPACES));
		} else {
			VEXPECT_TRUE(c->user_ns == parent->user_ns) << t.flags;
		}

		/* Release: the references go; the process count is the releaser's to drop. */
		exit_creds(ft.p);
		VEXPECT_TRUE(ft.p->cred == nullptr);
		VEXPECT_TRUE(ft.p->real_cred == nullptr);
		atomic_dec(&user->processes);
		settle_frees();
		VEXPECT_EQ(usage, atomic_read(&parent->usage)) << t.flags;
		VEXPECT_EQ(owned, ucount_of(&init_user_ns, parent->euid, UCOUNT_USER_NAMESPACES)) << t.flags;
	}
}

VTEST(cred, copy_creds_refuses_a_namespace_and_leaves_nothing_behind)
{
	own_creds own;
	userns_limits limits;
	int saved = init_user_ns.ucount_max[UCOUNT_USER_NAMESPACES];
	const struct cred *parent = current_cred();
	int usage = atomic_read(&parent->usage);
	int procs = atomic_read(&parent->user->processes);
	int ns_count = atomic_read(&init_user_ns.count);
	fake_task ft;

	VASSERT_TRUE(ft.p != nullptr);
	init_user_ns.ucount_max[UCOUNT_USER_NAMESPACES] = 0;
	VEXPECT_EQ(-ENOSPC, copy_creds(ft.p, CLN_NEWUSER));
	init_user_ns.ucount_max[UCOUNT_USER_NAMESPACES] = saved;
	settle_frees();
	VEXPECT_EQ(usage, atomic_read(&parent->usage));
	VEXPECT_EQ(procs, atomic_read(&parent->user->processes));
	VEXPECT_EQ(ns_count, atomic_read(&init_user_ns.count));
}

VTEST(cred, kernel_service_credentials)
{
	own_creds own;
	struct cred *c = prepare_creds();

	VASSERT_TRUE(c != nullptr);
	c->uid = c->euid = KUIDT_INIT(33);
	commit_creds(c);
	int usage = atomic_read(&c->usage);

	static const struct {
		bool from_current;
		uid_t euid;
	} cases[] = {{false, 0}, {true, 33}};

	for (const auto &t : cases) {
		struct cred *k = prepare_kernel_cred(t.from_current ? current : nullptr);

		VASSERT_TRUE(k != nullptr);
		VEXPECT_EQ(1, atomic_read(&k->usage));
		VEXPECT_EQ(t.euid, __kuid_val(k->euid));
		VEXPECT_EQ(KEY_REQKEY_DEFAULT_THREAD_KEYRING, (int)k->jit_keyring);
		VEXPECT_TRUE(k->session_keyring == nullptr && k->thread_keyring == nullptr);
		/* The template's reference is dropped again. */
		VEXPECT_EQ(usage, atomic_read(&c->usage));
		put_cred(k);
	}
	struct cred *e = prepare_exec_creds();

	VASSERT_TRUE(e != nullptr);
	VEXPECT_EQ(33U, __kuid_val(e->euid));
	VEXPECT_TRUE(e->thread_keyring == nullptr && e->process_keyring == nullptr);
	abort_creds(e);

	struct cred *b = cred_alloc_blank();

	VASSERT_TRUE(b != nullptr);
	VEXPECT_EQ(1, atomic_read(&b->usage));
	VEXPECT_TRUE(b->user == nullptr && b->user_ns == nullptr && b->group_info == nullptr);
	VEXPECT_TRUE(cap_isclear(b->cap_effective));
	abort_creds(b);
	settle_frees();
}

VTEST(cred, fscmp_orders_by_fsuid_fsgid_then_groups)
{
	static const gid_t g15[] = {1, 5}, g17[] = {1, 7}, g1[] = {1}, gbig[] = {0x80000000u, 0};
	static const gid_t g15b[] = {1, 5}, gsmall[] = {1, 0};
	struct group_info *l15 = probe_groups(2, g15), *l17 = probe_groups(2, g17), *l1 = probe_groups(1, g1);
	struct group_info *lbig = probe_groups(2, gbig), *l15b = probe_groups(2, g15b);
	struct group_info *lsmall = probe_groups(2, gsmall);

	VASSERT_TRUE(l15 && l17 && l1 && lbig && l15b && lsmall);
	static struct cred a, b;
	const struct {
		uid_t afsuid, bfsuid;
		gid_t afsgid, bfsgid;
		struct group_info *ag, *bg;
		int expect;
	} cases[] = {
		{1, 2, 0, 0, l15, l15, -1},
		{2, 1, 0, 0, l15, l15, 1},
		{0x80000000u, 1, 0, 0, l15, l15, 1},	/* unsigned */
		{1, 1, 3, 4, l15, l15, -1},
		{1, 1, 4, 3, l15, l15, 1},
		{1, 1, 4, 4, l15, l15, 0},	/* the same list */
		{1, 1, 4, 4, l15, l15b, 0},	/* equal lists */
		{1, 1, 4, 4, nullptr, l15, -1},
		{1, 1, 4, 4, l15, nullptr, 1},
		{1, 1, 4, 4, l15, l17, -1},
		{1, 1, 4, 4, l17, l15, 1},
		{1, 1, 4, 4, l15, l1, 1},	/* longer */
		{1, 1, 4, 4, l1, l15, -1},
		{1, 1, 4, 4, lbig, lsmall, 1},	/* group ids compare unsigned too */
		{2, 1, 3, 4, l1, l15, 1},	/* fsuid decides first */
	};

	for (unsigned i = 0; i < ARRAY_SIZE(cases); i++) {
		const auto &t = cases[i];

		a.fsuid = KUIDT_INIT(t.afsuid);
		b.fsuid = KUIDT_INIT(t.bfsuid);
		a.fsgid = KGIDT_INIT(t.afsgid);
		b.fsgid = KGIDT_INIT(t.bfsgid);
		a.group_info = t.ag;
		b.group_info = t.bg;
		VEXPECT_EQ(t.expect, cred_fscmp(&a, &b)) << "case " << i;
	}
	VEXPECT_EQ(0, cred_fscmp(&a, &a));
	struct group_info *lists[] = {l15, l17, l1, lbig, l15b, lsmall};

	for (struct group_info *g : lists)
		put_group_info(g);
}

VTEST(uid, records_are_found_by_uid_and_freed_with_the_last_reference)
{
	/* 1 and 128 share a hash bucket. */
	static const uid_t uids[] = {70001, 1, 128};
	struct user_struct *first[3], *again[3];

	VEXPECT_TRUE(find_user(GLOBAL_ROOT_UID) == &root_user);
	free_uid(&root_user);
	for (int i = 0; i < 3; i++) {
		VEXPECT_TRUE(find_user(KUIDT_INIT(uids[i])) == nullptr) << uids[i];
		first[i] = alloc_uid(KUIDT_INIT(uids[i]));
		VASSERT_TRUE(first[i] != nullptr);
		VEXPECT_EQ(uids[i], __kuid_val(first[i]->uid));
		VEXPECT_EQ(1U, refcount_read(&first[i]->__count));
	}
	for (int i = 0; i < 3; i++) {
		again[i] = alloc_uid(KUIDT_INIT(uids[i]));
		VEXPECT_TRUE(again[i] == first[i]) << uids[i];
		VEXPECT_TRUE(find_user(KUIDT_INIT(uids[i])) == first[i]) << uids[i];
		VEXPECT_EQ(3U, refcount_read(&first[i]->__count));
	}
	/* Drop the middle one of the bucket's two: the other stays findable. */
	for (int n = 0; n < 3; n++)
		free_uid(first[1]);
	VEXPECT_TRUE(find_user(KUIDT_INIT(1)) == nullptr);
	struct user_struct *u128 = find_user(KUIDT_INIT(128));

	VEXPECT_TRUE(u128 == first[2]);
	free_uid(u128);
	for (int n = 0; n < 3; n++) {
		free_uid(first[0]);
		free_uid(first[2]);
	}
	for (uid_t u : uids)
		VEXPECT_TRUE(find_user(KUIDT_INIT(u)) == nullptr) << u;
	free_uid(nullptr);
}

} // namespace
