/*
 * Capability checks against records with and without the capability, in
 * the credentials' own namespace, in namespaces below it and above it;
 * the mark of used privilege; checks on other tasks and on tracers.
 */
#include "cred_test_helpers.h"
#include <vemro/capability.h>
#include <vemro/slab.h>

namespace {

/* A record to act with: @cap in the effective set or not, owning namespaces as @euid. */
struct cred *acting_record(bool with_cap, int cap, uid_t euid)
{
	struct cred *c = prepare_as(euid);

	if (!c)
		return nullptr;
	c->cap_effective = CAP_EMPTY_SET;
	if (with_cap)
		cap_raise(c->cap_effective, cap);
	return c;
}

VTEST(capability, checks_follow_the_effective_set_and_namespace_ownership)
{
	own_creds own;
	userns_limits limits;
	/* Namespaces below the initial one: one created by uid 1000, one by uid 2000. */
	struct cred *mk = prepare_as(1000), *mk2 = prepare_as(2000);

	VASSERT_TRUE(mk && mk2);
	VASSERT_EQ(0, create_user_ns(mk));
	VASSERT_EQ(0, create_user_ns(mk2));
	struct user_namespace *by1000 = mk->user_ns, *by2000 = mk2->user_ns;

	enum where { INIT, BY1000, BY2000 };
	struct user_namespace *nss[] = {&init_user_ns, by1000, by2000};
	static const struct {
		const char *what;
		bool with_cap;
		uid_t euid;
		enum where acting_in, target;
		bool granted;
	} cases[] = {
		{"held, own namespace", true, 1000, INIT, INIT, true},
		{"not held, own namespace", false, 1000, INIT, INIT, false},
		{"not held, a child it owns", false, 1000, INIT, BY1000, true},
		{"not held, a child someone else owns", false, 1000, INIT, BY2000, false},
		{"held, a child someone else owns", true, 1000, INIT, BY2000, true},
		{"everything held in a child, asked about its parent", true, 1000, BY1000, INIT, false},
		{"held in the child, asked there", true, 1000, BY1000, BY1000, true},
		{"not held in the child, asked there", false, 1000, BY1000, BY1000, false},
		{"a sibling namespace", true, 2000, BY1000, BY2000, false},
	};

	for (const auto &t : cases) {
		struct cred *c = acting_record(t.with_cap, CAP_SYS_NICE, t.euid);

		VASSERT_TRUE(c != nullptr);
		if (t.acting_in != INIT) {
			put_user_ns(c->user_ns);
			c->user_ns = get_user_ns(nss[t.acting_in]);
			c->cap_effective = CAP_EMPTY_SET;
			if (t.with_cap)
				cap_raise(c->cap_effective, CAP_SYS_NICE);
		}
		const struct cred *old = override_creds(c);

		current->flags &= ~PF_SUPERPRIV;
		bool got = ns_capable(nss[t.target], CAP_SYS_NICE);

		VEXPECT_EQ(t.granted, got) << t.what;
		VEXPECT_EQ(t.granted, (current->flags & PF_SUPERPRIV) != 0) << t.what;
		current->flags &= ~PF_SUPERPRIV;
		VEXPECT_EQ(t.granted, ns_capable_noaudit(nss[t.target], CAP_SYS_NICE)) << t.what;
		VEXPECT_EQ(t.granted, ns_capable_setid(nss[t.target], CAP_SYS_NICE)) << t.what;
		if (t.target == INIT) {
			VEXPECT_EQ(t.granted, capable(CAP_SYS_NICE)) << t.what;
		}
		/* Another capability the record does not hold. */
		if (t.target == t.acting_in) {
			VEXPECT_FALSE(ns_capable(nss[t.target], CAP_SYS_ADMIN)) << t.what;
		}
		revert_creds(old);
		put_cred(c);
	}
	current->flags &= ~PF_SUPERPRIV;
	abort_creds(mk);
	abort_creds(mk2);
	settle_frees();
}

VTEST(capability, other_tasks_are_asked_by_their_objective_record)
{
	own_creds own;
	struct task_struct *t = (struct task_struct *)kzalloc(sizeof(*t), GFP_KERNEL);
	struct cred *without = acting_record(false, CAP_SYS_PTRACE, 0);
	struct cred *with = acting_record(true, CAP_SYS_PTRACE, 0);

	VASSERT_TRUE(t && without && with);
	/* The subjective record says yes, the objective one no: the objective one counts. */
	t->real_cred = without;
	t->cred = with;
	unsigned int flags = current->flags;

	VEXPECT_FALSE(has_capability(t, CAP_SYS_PTRACE));
	VEXPECT_FALSE(has_capability_noaudit(t, CAP_SYS_PTRACE));
	VEXPECT_FALSE(has_ns_capability(t, &init_user_ns, CAP_SYS_PTRACE));
	t->real_cred = with;
	VEXPECT_TRUE(has_capability(t, CAP_SYS_PTRACE));
	VEXPECT_TRUE(has_ns_capability_noaudit(t, &init_user_ns, CAP_SYS_PTRACE));
	VEXPECT_EQ(0U, t->flags & PF_SUPERPRIV);
	VEXPECT_EQ(flags, current->flags);

	/* Untraced: allowed; traced by a record without the capability: refused. */
	VEXPECT_TRUE(ptracer_capable(t, &init_user_ns));
	t->ptracer_cred = without;
	VEXPECT_FALSE(ptracer_capable(t, &init_user_ns));
	t->ptracer_cred = with;
	VEXPECT_TRUE(ptracer_capable(t, &init_user_ns));
	kfree(t);
	put_cred(without);
	put_cred(with);
	settle_frees();
}

VTEST(capability, the_sets_hold_38_capabilities)
{
	kernel_cap_t full = CAP_FULL_SET;

	VEXPECT_EQ(0xffffffffU, full.cap[0]);
	VEXPECT_EQ(0x3fU, full.cap[1]);
	VEXPECT_TRUE(cap_raised(full, CAP_LAST_CAP));
	VEXPECT_TRUE(cap_isclear(__cap_empty_set));
	VEXPECT_TRUE(cap_issubset(init_cred.cap_effective, full) && cap_issubset(full, init_cred.cap_effective));
	VEXPECT_TRUE(cap_isclear(init_cred.cap_inheritable));
	VEXPECT_TRUE(cap_isclear(init_cred.cap_ambient));
	kernel_cap_t one = CAP_EMPTY_SET;

	cap_raise(one, 33);
	VEXPECT_EQ(0U, one.cap[0]);
	VEXPECT_EQ(2U, one.cap[1]);
	VEXPECT_TRUE(cap_issubset(one, full));
	VEXPECT_FALSE(cap_issubset(full, one));
}

VTEST(capability_bad_number, a_check_of_capability_38_stops_the_system)
{
	if (!ktest_suite_named("capability_bad_number"))
		VSKIP("stops the system: runs only when named");
	capable(CAP_LAST_CAP + 1);
	VEXPECT_TRUE(false) << "the check returned";
}

} // namespace
