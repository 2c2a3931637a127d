/*
 * Credential records: their life cycle, publication on the current task
 * and sharing with new tasks. A published record is never written but for
 * its count and the non_rcu flag; only the task itself replaces its own.
 */
#include <vemro/cred.h>
#include <vemro/user_namespace.h>
#include <vemro/key.h>
#include <vemro/security.h>
#include <vemro/slab.h>
#include <vemro/kvmalloc.h>
#include <vemro/panic.h>
#include <vemro/string.h>
#include <vemro/errno.h>
#include <vemro/init.h>
#include <uapi/vemro/sched.h>

static struct kmem_cache *cred_jar __ro_after_init;

/* No supplementary groups: the boot task's and everyone's who never set any. */
struct group_info init_groups = {.usage = ATOMIC_INIT(2), .ngroups = 0};

/* The boot task's: root with every capability, in the initial namespace. */
struct cred init_cred = {
	.usage = ATOMIC_INIT(4),
	.uid = GLOBAL_ROOT_UID,
	.gid = GLOBAL_ROOT_GID,
	.suid = GLOBAL_ROOT_UID,
	.sgid = GLOBAL_ROOT_GID,
	.euid = GLOBAL_ROOT_UID,
	.egid = GLOBAL_ROOT_GID,
	.fsuid = GLOBAL_ROOT_UID,
	.fsgid = GLOBAL_ROOT_GID,
	.securebits = 0,
	.cap_inheritable = CAP_EMPTY_SET,
	.cap_permitted = CAP_FULL_SET,
	.cap_effective = CAP_FULL_SET,
	.cap_bset = CAP_FULL_SET,
	.cap_ambient = CAP_EMPTY_SET,
	.jit_keyring = 0,
	.session_keyring = nullptr,
	.process_keyring = nullptr,
	.thread_keyring = nullptr,
	.request_key_auth = nullptr,
	.security = nullptr,
	.user = &root_user,
	.user_ns = &init_user_ns,
	.group_info = &init_groups,
	.non_rcu = 0,
};

extern "C" void groups_free(struct group_info *group_info)
{
	kvfree(group_info);
}

/* The groups are kept sorted: a binary search. */
extern "C" bool groups_search(const struct group_info *group_info, kgid_t grp)
{
	unsigned int left, right;

	if (!group_info)
		return false;
	left = 0;
	right = group_info->ngroups;
	while (left < right) {
		unsigned int mid = (left + right) / 2;

		if (gid_gt(grp, group_info->gid[mid]))
			left = mid + 1;
		else if (gid_lt(grp, group_info->gid[mid]))
			right = mid;
		else
			return true;
	}
	return false;
}

extern "C" int in_group_p(kgid_t grp)
{
	const struct cred *cred = current_cred();

	if (gid_eq(grp, cred->fsgid))
		return 1;
	return groups_search(cred->group_info, grp);
}

extern "C" int in_egroup_p(kgid_t grp)
{
	const struct cred *cred = current_cred();

	if (gid_eq(grp, cred->egid))
		return 1;
	return groups_search(cred->group_info, grp);
}

/* The last reference is gone and no reader can still see the record. */
static void put_cred_rcu(struct rcu_head *rcu)
{
	struct cred *cred = container_of(rcu, struct cred, rcu);

	if (atomic_read(&cred->usage) != 0)
		panic("CRED: put_cred_rcu() sees %p with usage %d\n", cred, atomic_read(&cred->usage));

	security_cred_free(cred);
	key_put(cred->session_keyring);
	key_put(cred->process_keyring);
	key_put(cred->thread_keyring);
	key_put(cred->request_key_auth);
	if (cred->group_info)
		put_group_info(cred->group_info);
	free_uid(cred->user);
	put_user_ns(cred->user_ns);
	kmem_cache_free(cred_jar, cred);
}

extern "C" void __put_cred(struct cred *cred)
{
	BUG_ON(atomic_read(&cred->usage) != 0);
	BUG_ON(cred == current->cred);
	BUG_ON(cred == current->real_cred);

	if (cred->non_rcu)
		put_cred_rcu(&cred->rcu);
	else
		call_rcu(&cred->rcu, put_cred_rcu);
}

extern "C" void exit_creds(struct task_struct *tsk)
{
	const struct cred *cred;

	cred = tsk->real_cred;
	tsk->real_cred = nullptr;
	put_cred(cred);

	cred = tsk->cred;
	tsk->cred = nullptr;
	put_cred(cred);
}

extern "C" const struct cred *get_task_cred(struct task_struct *task)
{
	const struct cred *cred;
	rcu_read_guard guard;

	/* A record whose count already reached 0 is on its way out: read the pointer again. */
	do {
		cred = __task_cred(task);
		BUG_ON(!cred);
	} while (!atomic_inc_not_zero(&((struct cred *)cred)->usage));
	((struct cred *)cred)->non_rcu = 0;
	return cred;
}

extern "C" struct cred *cred_alloc_blank(void)
{
	struct cred *new_cred = (struct cred *)kmem_cache_zalloc(cred_jar, GFP_KERNEL);

	if (!new_cred)
		return nullptr;
	atomic_set(&new_cred->usage, 1);
	if (security_cred_alloc_blank(new_cred, GFP_KERNEL_ACCOUNT) < 0) {
		abort_creds(new_cred);
		return nullptr;
	}
	return new_cred;
}

/*
 * A private copy of @old with a count of 1 and references on what it
 * pins; the keys are the caller's to take or clear, and the security
 * modules fill in their data afterwards.
 */
static void copy_cred_record(struct cred *new_cred, const struct cred *old)
{
	*new_cred = *old;
	new_cred->non_rcu = 0;
	atomic_set(&new_cred->usage, 1);
	if (new_cred->group_info)
		get_group_info(new_cred->group_info);
	get_uid(new_cred->user);
	get_user_ns(new_cred->user_ns);
	new_cred->security = nullptr;
}

extern "C" struct cred *prepare_creds(void)
{
	struct task_struct *task = current;
	const struct cred *old;
	struct cred *new_cred = (struct cred *)kmem_cache_alloc(cred_jar, GFP_KERNEL);

	if (!new_cred)
		return nullptr;

	old = task->cred;
	copy_cred_record(new_cred, old);
	key_get(new_cred->session_keyring);
	key_get(new_cred->process_keyring);
	key_get(new_cred->thread_keyring);
	key_get(new_cred->request_key_auth);

	if (security_prepare_creds(new_cred, old, GFP_KERNEL_ACCOUNT) < 0) {
		abort_creds(new_cred);
		return nullptr;
	}
	return new_cred;
}

extern "C" struct cred *prepare_exec_creds(void)
{
	struct cred *new_cred = prepare_creds();

	if (!new_cred)
		return new_cred;
	/* A new program inherits neither keyring of its thread or process. */
	key_put(new_cred->thread_keyring);
	new_cred->thread_keyring = nullptr;
	key_put(new_cred->process_keyring);
	new_cred->process_keyring = nullptr;
	return new_cred;
}

extern "C" int copy_creds(struct task_struct *p, unsigned long clone_flags)
{
	struct cred *new_cred;
	int ret;

	/* A thread shares its creator's record unless it needs a thread keyring of its own. */
	if (!p->cred->thread_keyring && (clone_flags & CLN_THREAD)) {
		p->real_cred = get_cred(p->cred);
		get_cred(p->cred);
		atomic_inc(&p->cred->user->processes);
		return 0;
	}

	new_cred = prepare_creds();
	if (!new_cred)
		return -ENOMEM;

	if (clone_flags & CLN_NEWUSER) {
		ret = create_user_ns(new_cred);
		if (ret < 0)
			goto error_put;
	}

	if (new_cred->thread_keyring) {
		key_put(new_cred->thread_keyring);
		new_cred->thread_keyring = nullptr;
		if (clone_flags & CLN_THREAD)
			install_thread_keyring_to_cred(new_cred);
	}
	if (!(clone_flags & CLN_THREAD)) {
		key_put(new_cred->process_keyring);
		new_cred->process_keyring = nullptr;
	}

	atomic_inc(&new_cred->user->processes);
	p->cred = p->real_cred = get_cred(new_cred);
	return 0;

error_put:
	put_cred(new_cred);
	return ret;
}

/* Whether @subset is no more capable than @set. */
static bool cred_cap_issubset(const struct cred *set, const struct cred *subset)
{
	const struct user_namespace *set_ns = set->user_ns;
	const struct user_namespace *subset_ns = subset->user_ns;

	if (set_ns == subset_ns)
		return cap_issubset(subset->cap_permitted, set->cap_permitted);

	/* Entering a namespace the old euid owns, below the old one, gains nothing. */
	for (; subset_ns != &init_user_ns; subset_ns = subset_ns->parent) {
		if (subset_ns->parent == set_ns && uid_eq(subset_ns->owner, set->euid))
			return true;
	}
	return false;
}

extern "C" int commit_creds(struct cred *new_cred)
{
	struct task_struct *task = current;
	const struct cred *old = task->real_cred;

	/* Committing inside an override, or a record already dropped, is a bug of the caller. */
	BUG_ON(task->cred != old);
	BUG_ON(atomic_read(&new_cred->usage) < 1);

	get_cred(new_cred);

	/*
	 * A change of identity or a gain of capabilities: the parent-death
	 * signal does not survive it. (Address spaces, whose dump mode would
	 * follow, belong to user programs, which do not exist yet.)
	 */
	if (!uid_eq(old->euid, new_cred->euid) || !gid_eq(old->egid, new_cred->egid) ||
	    !uid_eq(old->fsuid, new_cred->fsuid) || !gid_eq(old->fsgid, new_cred->fsgid) ||
	    !cred_cap_issubset(old, new_cred)) {
		task->pdeath_signal = 0;
		smp_wmb();
	}

	if (!uid_eq(new_cred->fsuid, old->fsuid))
		key_fsuid_changed(new_cred);
	if (!gid_eq(new_cred->fsgid, old->fsgid))
		key_fsgid_changed(new_cred);

	if (new_cred->user != old->user)
		atomic_inc(&new_cred->user->processes);
	rcu_assign_pointer(task->real_cred, new_cred);
	rcu_assign_pointer(task->cred, new_cred);
	if (new_cred->user != old->user)
		atomic_dec(&old->user->processes);

	/* One reference for each pointer that held the old record. */
	put_cred(old);
	put_cred(old);
	return 0;
}

extern "C" void abort_creds(struct cred *new_cred)
{
	BUG_ON(atomic_read(&new_cred->usage) < 1);
	put_cred(new_cred);
}

extern "C" const struct cred *override_creds(const struct cred *new_cred)
{
	const struct cred *old = current->cred;

	/* The overriding record may never have been seen by readers: keep non_rcu. */
	get_new_cred((struct cred *)new_cred);
	rcu_assign_pointer(current->cred, new_cred);
	return old;
}

extern "C" void revert_creds(const struct cred *old)
{
	const struct cred *override = current->cred;

	rcu_assign_pointer(current->cred, old);
	put_cred(override);
}

extern "C" int cred_fscmp(const struct cred *a, const struct cred *b)
{
	struct group_info *ga, *gb;

	if (a == b)
		return 0;
	if (uid_lt(a->fsuid, b->fsuid))
		return -1;
	if (uid_gt(a->fsuid, b->fsuid))
		return 1;
	if (gid_lt(a->fsgid, b->fsgid))
		return -1;
	if (gid_gt(a->fsgid, b->fsgid))
		return 1;

	ga = a->group_info;
	gb = b->group_info;
	if (ga == gb)
		return 0;
	if (ga == nullptr)
		return -1;
	if (gb == nullptr)
		return 1;
	if (ga->ngroups < gb->ngroups)
		return -1;
	if (ga->ngroups > gb->ngroups)
		return 1;
	for (int g = 0; g < ga->ngroups; g++) {
		if (gid_lt(ga->gid[g], gb->gid[g]))
			return -1;
		if (gid_gt(ga->gid[g], gb->gid[g]))
			return 1;
	}
	return 0;
}

extern "C" struct cred *prepare_kernel_cred(struct task_struct *daemon)
{
	const struct cred *old;
	struct cred *new_cred = (struct cred *)kmem_cache_alloc(cred_jar, GFP_KERNEL);

	if (!new_cred)
		return nullptr;

	if (daemon)
		old = get_task_cred(daemon);
	else
		old = get_cred(&init_cred);

	copy_cred_record(new_cred, old);
	new_cred->session_keyring = nullptr;
	new_cred->process_keyring = nullptr;
	new_cred->thread_keyring = nullptr;
	new_cred->request_key_auth = nullptr;
	new_cred->jit_keyring = KEY_REQKEY_DEFAULT_THREAD_KEYRING;

	if (security_prepare_creds(new_cred, old, GFP_KERNEL_ACCOUNT) < 0) {
		put_cred(new_cred);
		put_cred(old);
		return nullptr;
	}
	put_cred(old);
	return new_cred;
}

extern "C" int set_security_override(struct cred *new_cred, u32 secid)
{
	return security_kernel_act_as(new_cred, secid);
}

extern "C" int set_security_override_from_ctx(struct cred *new_cred, const char *secctx)
{
	u32 secid;
	int ret = security_secctx_to_secid(secctx, strlen(secctx), &secid);

	if (ret < 0)
		return ret;
	return set_security_override(new_cred, secid);
}

extern "C" void __init cred_init(void)
{
	cred_jar = kmem_cache_create("cred_jar", sizeof(struct cred), 0,
				     SLABF_HWCACHE_ALIGN | SLABF_PANIC | SLABF_ACCOUNT, nullptr);
}
