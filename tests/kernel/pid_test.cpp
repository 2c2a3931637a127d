/*
 * Process ids and their namespaces inside the image: cyclic allocation
 * with the low numbers kept after the first pass, requested numbers,
 * numbers as seen from nested namespaces, the task links and lookups on
 * small fixture tasks, the release of a pid when its last task leaves
 * (counted in its cache), and namespace sets and host names.
 */
#include <vtest.h>
#include <vemro/pid.h>
#include <vemro/pid_namespace.h>
#include <vemro/nsproxy.h>
#include <vemro/utsname.h>
#include <vemro/user_namespace.h>
#include <vemro/cred.h>
#include <vemro/reboot.h>
#include <vemro/sched/task.h>
#include <vemro/rcupdate.h>
#include <vemro/slab.h>
#include <vemro/string.h>
#include <vemro/err.h>
#include <vemro/errno.h>
#include <generated/compile.h>
#include "cred_test_helpers.h"
#include "../../mm/slab.h"

namespace {

/*
 * The allocator takes the initial namespace's init to hold a number for
 * the life of the system. Before processes exist nobody does, so the
 * suite keeps one itself, or freeing its last pid would close the
 * namespace.
 */
void hold_initial_namespace()
{
	static struct pid *keeper;

	if (!keeper && READ_ONCE(init_pid_ns.pid_allocated) == PIDNS_ACCEPTING)
		keeper = alloc_pid(&init_pid_ns, nullptr, 0);
}

/* What "ns_last_pid" does: the next search starts at @next. */
void set_ns_cursor(struct pid_namespace *ns, unsigned int next)
{
	spin_irq_guard guard(&pidmap_lock);

	ns->idr.idr_next = next;
}

unsigned int ns_allocated(struct pid_namespace *ns)
{
	spin_irq_guard guard(&pidmap_lock);

	return ns->pid_allocated;
}

/* Objects of @s in use, after a grace period and with empty slabs given back. */
long objects_in_use(struct kmem_cache *s)
{
	struct kmem_cache_node *n;
	long in_use = 0;
	int node;

	rcu_barrier();
	kmem_cache_shrink(s);
	for_each_kmem_cache_node (s, node, n) {
		struct page *page;
		spin_irqsave_guard guard(&n->list_lock);

		in_use += atomic_long_read(&n->total_objects);
		list_for_each_entry (page, &n->partial, slab_list)
			in_use -= page->objects - page->inuse;
	}
	return in_use;
}

/* A namespace below @parent with its init's number taken, as after the init's fork. */
struct pid_namespace *namespace_with_init(struct pid_namespace *parent, struct pid **init)
{
	struct pid_namespace *ns = create_pid_namespace(&init_user_ns, parent);

	if (IS_ERR(ns))
		return ns;
	*init = alloc_pid(ns, nullptr, 0);
	ns->child_reaper = current;
	return ns;
}

/* As the init's exit leaves it: closed, its init's number gone, our reference dropped. */
void put_namespace(struct pid_namespace *ns, struct pid *init)
{
	disable_pid_allocation(ns);
	if (!IS_ERR_OR_NULL(init))
		free_pid(init);
	put_pid_ns(ns);
}

/* The parts of a task the id code touches: its links, its thread pid and its group's ids. */
struct fixture_task {
	struct task_struct *task;
	struct signal_struct *signal;
};

fixture_task make_task()
{
	fixture_task f;

	f.task = (struct task_struct *)kzalloc(sizeof(struct task_struct), GFP_KERNEL);
	f.signal = (struct signal_struct *)kzalloc(sizeof(struct signal_struct), GFP_KERNEL);
	if (f.task && f.signal) {
		f.task->signal = f.signal;
		refcount_set(&f.task->usage, 1);
		for (auto &link : f.task->pid_links)
			INIT_HLIST_NODE(&link);
	}
	return f;
}

void drop_task(fixture_task &f)
{
	kfree(f.task);
	kfree(f.signal);
}

void link_task(struct task_struct *t, enum pid_type type, struct pid *pid)
{
	write_irq_guard guard(&tasklist_lock);

	if (type == PIDTYPE_PID)
		t->thread_pid = pid;
	else
		t->signal->pids[type] = pid;
	attach_pid(t, type);
}

void unlink_task(struct task_struct *t, enum pid_type type)
{
	write_irq_guard guard(&tasklist_lock);

	detach_pid(t, type);
}

int tasks_on(struct pid *pid, enum pid_type type)
{
	struct hlist_node *node;
	int n = 0;

	hlist_for_each (node, &pid->tasks[type])
		n++;
	return n;
}

} // namespace

VTEST(pid, allocation_wraps_at_pid_max_and_skips_numbers_in_use)
{
	userns_limits limits;
	hold_initial_namespace();
	int saved_max = pid_max;
	/* A namespace of its own, so that every number in it is the case's. */
	struct pid *init = nullptr;
	struct pid_namespace *ns = namespace_with_init(&init_pid_ns, &init);
	VASSERT_FALSE(IS_ERR(ns));
	VASSERT_FALSE(IS_ERR(init));
	VEXPECT_EQ(1, pid_nr_ns(init, ns));

	/* Each step: where the search starts (0: where the last one left it), and the number it gives. */
	static const struct {
		unsigned int cursor;
		int nr;
	} steps[] = {
		{2, 2},		/* the first pass hands out low numbers */
		{397, 397}, {0, 398}, {0, 399},
		{0, 300},	/* wrapped: past the first pass, nothing below 300 */
		{0, 301},
		{398, 302},	/* 398, 399, 300 and 301 are taken */
	};
	const size_t nr_steps = sizeof(steps) / sizeof(steps[0]);
	struct pid *pids[nr_steps] = {};

	pid_max = 400;
	for (size_t i = 0; i < nr_steps; i++) {
		if (steps[i].cursor)
			set_ns_cursor(ns, steps[i].cursor);
		pids[i] = alloc_pid(ns, nullptr, 0);
		VASSERT_FALSE(IS_ERR(pids[i])) << "step " << i << ": " << PTR_ERR(pids[i]);
		VEXPECT_EQ(steps[i].nr, pid_nr_ns(pids[i], ns)) << "step " << i;
		VEXPECT_EQ(pids[i], find_pid_ns(steps[i].nr, ns)) << "step " << i;
	}
	VEXPECT_EQ(PIDNS_ACCEPTING + 1 + nr_steps, ns_allocated(ns));

	/* The smallest number at or above: the iteration of process directories. */
	free_pid(pids[2]);
	pids[2] = nullptr;
	VEXPECT_EQ(nullptr, find_pid_ns(398, ns));
	VEXPECT_EQ(pids[3], find_ge_pid(398, ns));

	/* Only 300 is left to the search, and it is taken: the namespace is full. */
	pid_max = RESERVED_PIDS + 1;
	VEXPECT_EQ(-EAGAIN, PTR_ERR(alloc_pid(ns, nullptr, 0)));
	VEXPECT_EQ(PIDNS_ACCEPTING + nr_steps, ns_allocated(ns));
	pid_max = saved_max;

	for (auto *p : pids)
		if (p)
			free_pid(p);
	put_namespace(ns, init);
}

VTEST(pid, requested_numbers)
{
	userns_limits limits;
	hold_initial_namespace();
	struct pid_namespace *ns = create_pid_namespace(&init_user_ns, &init_pid_ns);
	VASSERT_FALSE(IS_ERR(ns));
	unsigned int outer = ns_allocated(&init_pid_ns);

	/* Innermost first; in order, so that the init exists before the later cases. */
	const struct {
		pid_t tid[3];
		size_t size;
		long err;	/* 0: granted */
	} cases[] = {
		{{5}, 1, -EINVAL},		/* no init in the namespace yet */
		{{1, 2, 3}, 3, -EINVAL},	/* more numbers than levels */
		{{0}, 1, -EINVAL},
		{{-4}, 1, -EINVAL},
		{{pid_max}, 1, -EINVAL},	/* not below pid_max */
		{{pid_max - 1}, 1, -EINVAL},	/* in range, but still no init */
		{{1}, 1, 0},
		{{1}, 1, -EEXIST},
		{{7, 350}, 2, 0},
		{{8, 350}, 2, -EEXIST},	/* the outer one is taken: 8 must be given back */
		{{8}, 1, 0},
	};
	const size_t nr_cases = sizeof(cases) / sizeof(cases[0]);
	struct pid *got[nr_cases] = {};

	/* 350 in the initial namespace must be free for the case that asks for it. */
	{
		rcu_read_guard rcu;

		if (find_pid_ns(350, &init_pid_ns))
			VSKIP("number 350 of the initial namespace is in use");
	}
	for (size_t i = 0; i < nr_cases; i++) {
		pid_t tid[3];

		memcpy(tid, cases[i].tid, sizeof(tid));
		got[i] = alloc_pid(ns, tid, cases[i].size);
		if (cases[i].err) {
			VEXPECT_EQ(cases[i].err, PTR_ERR(got[i])) << "case " << i;
			got[i] = nullptr;
			continue;
		}
		VASSERT_FALSE(IS_ERR(got[i])) << "case " << i << ": " << PTR_ERR(got[i]);
		VEXPECT_EQ(cases[i].tid[0], got[i]->numbers[1].nr) << "case " << i;
		if (cases[i].size == 2) {
			VEXPECT_EQ(cases[i].tid[1], got[i]->numbers[0].nr) << "case " << i;
		}
		if (cases[i].tid[0] == 1)
			ns->child_reaper = current;
	}
	VEXPECT_EQ(PIDNS_ACCEPTING + 3, ns_allocated(ns));
	VEXPECT_EQ(outer + 3, ns_allocated(&init_pid_ns));

	disable_pid_allocation(ns);
	for (auto *p : got)
		if (p)
			free_pid(p);
	VEXPECT_EQ(0u, ns_allocated(ns));
	VEXPECT_EQ(outer, ns_allocated(&init_pid_ns));
	put_pid_ns(ns);
}

VTEST(pid, first_number_of_a_namespace_after_a_failed_attempt)
{
	userns_limits limits;
	hold_initial_namespace();
	int saved_max = pid_max;
	struct pid *outer_init = nullptr;
	struct pid_namespace *outer = namespace_with_init(&init_pid_ns, &outer_init);
	VASSERT_FALSE(IS_ERR(outer));
	VASSERT_FALSE(IS_ERR(outer_init));
	struct pid_namespace *ns = create_pid_namespace(&init_user_ns, outer);
	VASSERT_FALSE(IS_ERR(ns));

	/* Take 300 and leave the outer search nothing else: the inner 1 is reserved, the outer level fails. */
	set_ns_cursor(outer, RESERVED_PIDS);
	struct pid *blocker = alloc_pid(outer, nullptr, 0);
	VASSERT_FALSE(IS_ERR(blocker));
	VEXPECT_EQ(RESERVED_PIDS, pid_nr_ns(blocker, outer));
	pid_max = RESERVED_PIDS + 1;
	VEXPECT_EQ(-EAGAIN, PTR_ERR(alloc_pid(ns, nullptr, 0)));
	pid_max = saved_max;

	struct pid *init = alloc_pid(ns, nullptr, 0);
	VASSERT_FALSE(IS_ERR(init));
	VEXPECT_EQ(1, pid_nr_ns(init, ns));
	VEXPECT_EQ(ns, ns_of_pid(init));
	VEXPECT_TRUE(is_child_reaper(init));
	ns->child_reaper = current;

	/* A namespace whose init has gone takes no more, and keeps no number of the attempt. */
	unsigned int in_outer = ns_allocated(outer);
	disable_pid_allocation(ns);
	VEXPECT_EQ(-ENOMEM, PTR_ERR(alloc_pid(ns, nullptr, 0)));
	VEXPECT_EQ(in_outer, ns_allocated(outer));
	VEXPECT_EQ(1u, ns_allocated(ns));

	free_pid(init);
	VEXPECT_EQ(0u, ns_allocated(ns));
	put_pid_ns(ns);
	free_pid(blocker);
	put_namespace(outer, outer_init);
}

VTEST(pid, numbers_as_seen_from_each_namespace)
{
	userns_limits limits;
	hold_initial_namespace();
	struct pid *init1 = nullptr, *init2 = nullptr, *init_sib = nullptr;
	struct pid_namespace *ns1 = namespace_with_init(&init_pid_ns, &init1);
	VASSERT_FALSE(IS_ERR(ns1));
	struct pid_namespace *ns2 = namespace_with_init(ns1, &init2);
	VASSERT_FALSE(IS_ERR(ns2));
	struct pid_namespace *sib = namespace_with_init(&init_pid_ns, &init_sib);
	VASSERT_FALSE(IS_ERR(sib));
	VASSERT_FALSE(IS_ERR(init1));
	VASSERT_FALSE(IS_ERR(init2));
	VASSERT_FALSE(IS_ERR(init_sib));
	VEXPECT_EQ(2u, ns2->level);

	struct pid *p = alloc_pid(ns2, nullptr, 0);
	VASSERT_FALSE(IS_ERR(p));
	VASSERT_EQ(2u, p->level);

	const struct {
		struct pid *pid;
		struct pid_namespace *ns;
		pid_t nr;
	} cases[] = {
		{p, &init_pid_ns, p->numbers[0].nr},
		{p, ns1, p->numbers[1].nr},
		{p, ns2, 2},	/* the second process of its own namespace */
		{p, sib, 0},	/* a sibling namespace does not see it */
		{init2, ns2, 1},
		{init2, ns1, init2->numbers[1].nr},
		{init1, ns2, 0},	/* a pid has no number deeper than its own level */
		{init1, ns1, 1},
		{init_sib, ns1, 0},
		{&init_struct_pid, &init_pid_ns, 0},
		{&init_struct_pid, ns1, 0},
		{nullptr, &init_pid_ns, 0},
	};
	for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		VEXPECT_EQ(cases[i].nr, pid_nr_ns(cases[i].pid, cases[i].ns)) << "case " << i;
		if (cases[i].pid && cases[i].nr > 0) {
			rcu_read_guard rcu;

			VEXPECT_EQ(cases[i].pid, find_pid_ns(cases[i].nr, cases[i].ns)) << "case " << i;
		}
	}
	VEXPECT_EQ(p->numbers[0].nr, pid_nr(p));
	VEXPECT_NE(p->numbers[0].nr, p->numbers[1].nr);

	free_pid(p);
	put_namespace(sib, init_sib);
	put_namespace(ns2, init2);
	put_namespace(ns1, init1);
}

VTEST(pid, nesting_stops_at_the_deepest_level)
{
	userns_limits limits;
	struct pid_namespace *chain[MAX_PID_NS_LEVEL + 1] = {&init_pid_ns};
	unsigned int level;

	for (level = 1; level <= MAX_PID_NS_LEVEL; level++) {
		chain[level] = create_pid_namespace(&init_user_ns, chain[level - 1]);
		VASSERT_FALSE(IS_ERR(chain[level])) << "level " << level << ": " << PTR_ERR(chain[level]);
		VEXPECT_EQ(level, chain[level]->level);
	}
	VEXPECT_EQ(-ENOSPC, PTR_ERR(create_pid_namespace(&init_user_ns, chain[MAX_PID_NS_LEVEL])));

	/* The deepest pid carries a number at every level. */
	struct pid *init = alloc_pid(chain[MAX_PID_NS_LEVEL], nullptr, 0);
	VASSERT_FALSE(IS_ERR(init));
	VEXPECT_EQ(1, pid_nr_ns(init, chain[MAX_PID_NS_LEVEL]));
	VEXPECT_EQ(1, pid_nr_ns(init, chain[1]));
	VEXPECT_EQ(init->numbers[0].nr, pid_nr_ns(init, &init_pid_ns));
	/* As when the first process fails: every level is left empty and closed. */
	free_pid(init);
	VEXPECT_EQ(0u, ns_allocated(chain[MAX_PID_NS_LEVEL]));
	VEXPECT_EQ(0u, ns_allocated(chain[1]));

	/* Each namespace also holds its parent: the chain goes as our references do. */
	for (level = MAX_PID_NS_LEVEL; level >= 1; level--)
		put_pid_ns(chain[level]);
}

VTEST(pid, links_and_lookups_follow_the_tasks)
{
	hold_initial_namespace();
	struct kmem_cache *cache = init_pid_ns.pid_cachep;
	long in_use = objects_in_use(cache);
	unsigned int allocated = ns_allocated(&init_pid_ns);
	fixture_task leader = make_task(), other = make_task(), heir = make_task();
	VASSERT_TRUE(leader.task && leader.signal && other.task && other.signal && heir.task && heir.signal);

	struct pid *p = alloc_pid(&init_pid_ns, nullptr, 0);
	struct pid *grp = alloc_pid(&init_pid_ns, nullptr, 0);
	struct pid *grp2 = alloc_pid(&init_pid_ns, nullptr, 0);
	VASSERT_FALSE(IS_ERR(p) || IS_ERR(grp) || IS_ERR(grp2));
	pid_t nr = pid_nr(p), grp_nr = pid_nr(grp);
	VEXPECT_EQ(in_use + 3, objects_in_use(cache));

	/* A group leader: its own pid as thread and group, grp as process group and session. */
	link_task(leader.task, PIDTYPE_PID, p);
	link_task(leader.task, PIDTYPE_TGID, p);
	link_task(leader.task, PIDTYPE_PGID, grp);
	link_task(leader.task, PIDTYPE_SID, grp);
	/* Another process in the same process group. */
	link_task(other.task, PIDTYPE_PGID, grp);

	{
		rcu_read_guard rcu;

		VEXPECT_EQ(leader.task, pid_task(p, PIDTYPE_PID));
		VEXPECT_EQ(leader.task, pid_task(p, PIDTYPE_TGID));
		VEXPECT_EQ(nullptr, pid_task(p, PIDTYPE_PGID));
		VEXPECT_EQ(leader.task, find_task_by_vpid(nr));
		VEXPECT_EQ(leader.task, find_task_by_pid_ns(nr, &init_pid_ns));
		/* A process-group id is no thread id. */
		VEXPECT_EQ(nullptr, find_task_by_vpid(grp_nr));
		VEXPECT_EQ(&init_pid_ns, task_active_pid_ns(leader.task));
	}
	VEXPECT_EQ(2, tasks_on(grp, PIDTYPE_PGID));
	VEXPECT_EQ(nr, task_pid_vnr(leader.task));
	VEXPECT_EQ(nr, task_tgid_nr_ns(leader.task, &init_pid_ns));
	VEXPECT_EQ(grp_nr, task_pgrp_vnr(leader.task));
	VEXPECT_EQ(grp_nr, task_session_vnr(leader.task));

	/* Referenced lookups take what they say. */
	struct task_struct *found = find_get_task_by_vpid(nr);
	VEXPECT_EQ(leader.task, found);
	VEXPECT_EQ(2u, refcount_read(&leader.task->usage));
	refcount_dec(&leader.task->usage);
	struct pid *ref = find_get_pid(nr);
	VEXPECT_EQ(p, ref);
	VEXPECT_EQ(2u, refcount_read(&p->count));
	put_pid(ref);
	ref = get_task_pid(leader.task, PIDTYPE_PGID);
	VEXPECT_EQ(grp, ref);
	put_pid(ref);

	/* Moving one member to another group: grp stays while anyone uses it in any role. */
	{
		write_irq_guard guard(&tasklist_lock);

		change_pid(other.task, PIDTYPE_PGID, grp2);
		change_pid(leader.task, PIDTYPE_PGID, grp2);
	}
	VEXPECT_EQ(2, tasks_on(grp2, PIDTYPE_PGID));
	VEXPECT_EQ(0, tasks_on(grp, PIDTYPE_PGID));
	VEXPECT_EQ(grp, find_pid_ns(grp_nr, &init_pid_ns));	/* still the leader's session */
	unlink_task(leader.task, PIDTYPE_SID);
	VEXPECT_EQ(nullptr, leader.signal->pids[PIDTYPE_SID]);
	VEXPECT_EQ(nullptr, find_pid_ns(grp_nr, &init_pid_ns));
	VEXPECT_EQ(allocated + 2, ns_allocated(&init_pid_ns));

	/* An exec by another thread: it takes the leader's thread id in place. */
	{
		write_irq_guard guard(&tasklist_lock);

		transfer_pid(leader.task, heir.task, PIDTYPE_PID);
	}
	VEXPECT_EQ(p, heir.task->thread_pid);
	{
		rcu_read_guard rcu;

		VEXPECT_EQ(heir.task, pid_task(p, PIDTYPE_PID));
	}
	leader.task->thread_pid = nullptr;
	/* A released task has no ids. */
	VEXPECT_EQ(0, task_pid_vnr(leader.task));
	VEXPECT_EQ(0, task_tgid_vnr(leader.task));

	unlink_task(heir.task, PIDTYPE_PID);
	VEXPECT_EQ(p, find_pid_ns(nr, &init_pid_ns));	/* still the group's id */
	unlink_task(leader.task, PIDTYPE_TGID);
	unlink_task(leader.task, PIDTYPE_PGID);
	VEXPECT_EQ(grp2, find_pid_ns(pid_nr(grp2), &init_pid_ns));
	unlink_task(other.task, PIDTYPE_PGID);

	VEXPECT_EQ(nullptr, find_pid_ns(nr, &init_pid_ns));
	VEXPECT_EQ(allocated, ns_allocated(&init_pid_ns));
	/* The last task out frees the pid, a grace period later. */
	VEXPECT_EQ(in_use, objects_in_use(cache));

	drop_task(leader);
	drop_task(other);
	drop_task(heir);
}

VTEST(pid, many_cycles_leave_the_cache_as_it_was)
{
	userns_limits limits;
	hold_initial_namespace();
	struct pid *init = nullptr;
	struct pid_namespace *ns = namespace_with_init(&init_pid_ns, &init);
	VASSERT_FALSE(IS_ERR(ns));
	VASSERT_FALSE(IS_ERR(init));
	long outer = objects_in_use(init_pid_ns.pid_cachep);
	long inner = objects_in_use(ns->pid_cachep);
	fixture_task t = make_task();
	VASSERT_TRUE(t.task && t.signal);

	for (int i = 0; i < 2000; i++) {
		struct pid *p = alloc_pid(i & 1 ? ns : &init_pid_ns, nullptr, 0);

		VASSERT_FALSE(IS_ERR(p)) << "cycle " << i << ": " << PTR_ERR(p);
		link_task(t.task, PIDTYPE_PID, p);
		unlink_task(t.task, PIDTYPE_PID);
		if (i % 500 == 0)
			rcu_barrier();
	}
	VEXPECT_EQ(outer, objects_in_use(init_pid_ns.pid_cachep));
	VEXPECT_EQ(inner, objects_in_use(ns->pid_cachep));

	drop_task(t);
	put_namespace(ns, init);
}

VTEST(pid, namespace_sets)
{
	userns_limits limits;
	fixture_task t = make_task();
	VASSERT_TRUE(t.task && t.signal);
	struct cred cred = {};
	cred.user_ns = &init_user_ns;
	t.task->cred = &cred;
	t.task->nsproxy = &init_nsproxy;
	int users = atomic_read(&init_nsproxy.count);

	/* Without namespace flags the set is shared. */
	VEXPECT_EQ(0, copy_namespaces(CLONE_FS | CLONE_VM, t.task));
	VEXPECT_EQ(&init_nsproxy, t.task->nsproxy);
	VEXPECT_EQ(users + 1, atomic_read(&init_nsproxy.count));
	exit_task_namespaces(t.task);
	VEXPECT_EQ(nullptr, t.task->nsproxy);
	VEXPECT_EQ(users, atomic_read(&init_nsproxy.count));

	/* Refused flags leave the creator's set as it was. */
	static const struct {
		unsigned long flags;
		int err;
	} refused[] = {
		{CLN_NEWIPC | CLN_SYSVSEM, -EINVAL},
		{CLN_NEWNET, -EINVAL},	/* kinds this kernel has none of */
		{CLN_NEWMNT | CLN_NEWUTS, -EINVAL},
		{CLN_NEWCGROUP | CLN_NEWPID, -EINVAL},
	};
	for (const auto &c : refused) {
		t.task->nsproxy = &init_nsproxy;
		VEXPECT_EQ(c.err, copy_namespaces(c.flags, t.task)) << c.flags;
		VEXPECT_EQ(&init_nsproxy, t.task->nsproxy) << c.flags;
		VEXPECT_EQ(users, atomic_read(&init_nsproxy.count)) << c.flags;
	}

	/* New host names and a new pid namespace for the children; the rest shared. */
	t.task->nsproxy = &init_nsproxy;
	unsigned int uts_users = kref_read(&init_uts_ns.kref);
	VASSERT_EQ(0, copy_namespaces(CLN_NEWUTS | CLN_NEWPID, t.task));
	struct nsproxy *set = t.task->nsproxy;
	VASSERT_NE(&init_nsproxy, set);
	VEXPECT_EQ(1, atomic_read(&set->count));
	VEXPECT_NE(&init_uts_ns, set->uts_ns);
	{
		rwsem_write_guard guard(&uts_sem);
		struct new_utsname *name = &set->uts_ns->name;

		VEXPECT_STREQ("Vemro", name->sysname);
		VEXPECT_STREQ("(none)", name->nodename);
		VEXPECT_STREQ(init_uts_ns.name.release, name->release);
		VEXPECT_STREQ(UTS_VERSION, name->version);
		VEXPECT_STREQ("x86_64", name->machine);
		VEXPECT_STREQ("(none)", name->domainname);
		/* A name set in the copy stays there. */
		strscpy(name->nodename, "elsewhere", sizeof(name->nodename));
		VEXPECT_STREQ("(none)", init_uts_ns.name.nodename);
	}
	VEXPECT_EQ(uts_users, kref_read(&init_uts_ns.kref));
	struct pid_namespace *children = set->pid_ns_for_children;
	VEXPECT_EQ(1u, children->level);
	VEXPECT_EQ(&init_pid_ns, children->parent);

	/* Another child sharing the new set; then both leave and the set goes. */
	fixture_task sibling = make_task();
	VASSERT_TRUE(sibling.task && sibling.signal);
	sibling.task->cred = &cred;
	sibling.task->nsproxy = set;
	VEXPECT_EQ(0, copy_namespaces(0, sibling.task));
	VEXPECT_EQ(2, atomic_read(&set->count));
	exit_task_namespaces(sibling.task);
	exit_task_namespaces(t.task);
	VEXPECT_EQ(users, atomic_read(&init_nsproxy.count));

	/* Only the caller's own namespace can be nested under. */
	struct pid_namespace *other = create_pid_namespace(&init_user_ns, &init_pid_ns);
	VASSERT_FALSE(IS_ERR(other));
	VEXPECT_EQ(-EINVAL, PTR_ERR(copy_pid_ns(CLN_NEWPID, &init_user_ns, other)));
	struct pid_namespace *same = copy_pid_ns(0, &init_user_ns, other);
	VEXPECT_EQ(other, same);
	VEXPECT_EQ(2u, kref_read(&other->kref));
	put_pid_ns(same);

	/* Reboot inside: the initial namespace goes on to the real one; unknown commands are refused. */
	VEXPECT_EQ(0, reboot_pid_ns(&init_pid_ns, (int)REBOOT_CMD_HALT));
	VEXPECT_EQ(-EINVAL, reboot_pid_ns(other, (int)REBOOT_CMD_CAD_ON));
	VEXPECT_EQ(0, other->reboot);
	put_pid_ns(other);

	drop_task(sibling);
	drop_task(t);
}
