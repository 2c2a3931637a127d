/*
 * Fixtures of the credential suites: the current task with credentials of
 * its own for the length of a case, probe group lists whose counts show
 * how many records still hold them, and namespaces with written maps.
 */
#pragma once

#include <vtest.h>
#include <vemro/cred.h>
#include <vemro/user_namespace.h>
#include <vemro/kvmalloc.h>
#include <vemro/rcupdate.h>
#include <vemro/workqueue.h>

/*
 * Holds counted references for the current task's two pointers, whatever
 * made the task, and puts everything back at the end of the scope: cases
 * may commit, override and revert freely in between.
 */
class own_creds {
public:
	own_creds() : real_(current->real_cred), subj_(current->cred)
	{
		get_cred(real_);
		get_cred(subj_);
	}
	~own_creds()
	{
		/* Commit a copy of the original first so that the per-user process counts follow. */
		const struct cred *saved = override_creds(subj_);
		struct cred *copy = prepare_creds();

		revert_creds(saved);
		if (copy)
			commit_creds(copy);
		const struct cred *r = current->real_cred, *c = current->cred;

		/* The commits consumed the references taken at the start; the copy's two go now. */
		current->real_cred = real_;
		current->cred = subj_;
		put_cred(r);
		put_cred(c);
		rcu_barrier();
	}
	own_creds(const own_creds &) = delete;
	own_creds &operator=(const own_creds &) = delete;

private:
	const struct cred *real_, *subj_;
};

/* A copy of the current record acting as @euid; null when out of memory. */
static inline struct cred *prepare_as(uid_t euid)
{
	struct cred *c = prepare_creds();

	if (c)
		c->euid = KUIDT_INIT(euid);
	return c;
}

/* A group list held by the caller (count 1); every record that copies it adds one. */
static inline struct group_info *probe_groups(int n, const gid_t *gids)
{
	struct group_info *gi = (struct group_info *)kvmalloc(sizeof(*gi) + n * sizeof(kgid_t), GFP_KERNEL);

	if (!gi)
		return nullptr;
	atomic_set(&gi->usage, 1);
	gi->ngroups = n;
	for (int i = 0; i < n; i++)
		gi->gid[i] = KGIDT_INIT(gids[i]);
	return gi;
}

/* Gives a prepared record @gi in place of its own group list. */
static inline void install_groups(struct cred *c, struct group_info *gi)
{
	put_group_info(c->group_info);
	c->group_info = get_group_info(gi);
}

/* Every queued free has run: records after their grace period, namespaces from their work item. */
static inline void settle_frees(void)
{
	rcu_barrier();
	flush_workqueue(system_unbound_wq);
	rcu_barrier();
}

/* The counter of @type that @uid has in @ns (0 when nothing was counted). */
static inline int ucount_of(struct user_namespace *ns, kuid_t uid, enum ucount_type type)
{
	int saved[USERNS_MAX_PARENT_LEVEL + 2];
	struct user_namespace *n = ns;

	/* Count one more, with every level's limit lifted, to find the record; then undo it. */
	for (int i = 0; n; n = n->parent, i++) {
		saved[i] = n->ucount_max[type];
		n->ucount_max[type] = INT_MAX;
	}
	struct ucounts *uc = inc_ucount(ns, uid, type);
	int v = uc ? atomic_read(&uc->ucount[type]) - 1 : -1;

	if (uc)
		dec_ucount(uc, type);
	n = ns;
	for (int i = 0; n; n = n->parent, i++)
		n->ucount_max[type] = saved[i];
	return v;
}

/*
 * Limits of the initial namespace for the length of a case, at least
 * 1000: start-up derives them from the thread limit, which a small machine
 * keeps low.
 */
class userns_limits {
public:
	userns_limits()
	{
		for (int i = 0; i < UCOUNT_COUNTS; i++) {
			saved_[i] = init_user_ns.ucount_max[i];
			if (init_user_ns.ucount_max[i] < 1000)
				init_user_ns.ucount_max[i] = 1000;
		}
	}
	~userns_limits()
	{
		for (int i = 0; i < UCOUNT_COUNTS; i++)
			init_user_ns.ucount_max[i] = saved_[i];
	}
	userns_limits(const userns_limits &) = delete;
	userns_limits &operator=(const userns_limits &) = delete;

private:
	int saved_[UCOUNT_COUNTS];
};

/* Writes a one-extent map as the map files will: extents, a barrier, then the count. */
static inline void write_map(struct uid_gid_map *map, u32 first, u32 lower_first, u32 count)
{
	map->extent[0] = {first, lower_first, count};
	smp_wmb();
	WRITE_ONCE(map->nr_extents, 1);
}

/* Maps uid and gid @first..@first+@count-1 of @ns onto the parent's ids from @lower. */
static inline void write_id_maps(struct user_namespace *ns, u32 first, u32 lower, u32 count)
{
	write_map(&ns->uid_map, first, lower, count);
	write_map(&ns->gid_map, first, lower, count);
}
