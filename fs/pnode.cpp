/*
 * Mount propagation: peer groups share mount events both ways, a slave
 * receives its master's events, private and unbindable mounts take part
 * in neither.
 */
#include <vemro/fs.h>
#include <vemro/mount.h>
#include <vemro/dcache.h>
#include <vemro/list.h>
#include <vemro/err.h>
#include <vemro/bug.h>
#include "internal.h"
#include "mount.h"

static inline struct mount *next_peer(struct mount *p)
{
	return list_entry(p->mnt_share.next, struct mount, mnt_share);
}

static inline struct mount *first_slave(struct mount *p)
{
	return list_entry(p->mnt_slave_list.next, struct mount, mnt_slave);
}

static inline struct mount *next_slave(struct mount *p)
{
	return list_entry(p->mnt_slave.next, struct mount, mnt_slave);
}

static inline bool peers(struct mount *m1, struct mount *m2)
{
	return m1->mnt_group_id == m2->mnt_group_id && m1->mnt_group_id;
}

static inline void set_mnt_shared(struct mount *mnt)
{
	mnt->mnt.mnt_flags |= MNT_SHARED;
}

static struct mount *get_peer_under_root(struct mount *mnt, struct mnt_namespace *ns, const struct path *root)
{
	struct mount *m = mnt;

	do {
		if (m->mnt_ns == ns && is_path_reachable(m, m->mnt.mnt_root, root))
			return m;
		m = next_peer(m);
	} while (m != mnt);
	return nullptr;
}

/* The group of the nearest master with a peer visible under @root; 0 if none. */
int get_dominating_id(struct mount *mnt, const struct path *root)
{
	struct mount *m;

	for (m = mnt->mnt_master; m; m = m->mnt_master) {
		struct mount *d = get_peer_under_root(m, mnt->mnt_ns, root);

		if (d)
			return d->mnt_group_id;
	}
	return 0;
}

/* Leave the peer group; the mount and its slaves become slaves of what remains. */
static void do_make_slave(struct mount *mnt)
{
	struct mount *master, *slave_mnt;

	if (list_empty(&mnt->mnt_share)) {
		if (IS_MNT_SHARED(mnt)) {
			mnt_release_group_id(mnt);
			CLEAR_MNT_SHARED(mnt);
		}
		master = mnt->mnt_master;
		if (!master) {
			struct list_head *p = &mnt->mnt_slave_list;

			while (!list_empty(p)) {
				slave_mnt = list_first_entry(p, struct mount, mnt_slave);
				list_del_init(&slave_mnt->mnt_slave);
				slave_mnt->mnt_master = nullptr;
			}
			return;
		}
	} else {
		struct mount *m;

		/* A peer showing the same tree makes the best master. */
		for (m = master = next_peer(mnt); m != mnt; m = next_peer(m)) {
			if (m->mnt.mnt_root == mnt->mnt.mnt_root) {
				master = m;
				break;
			}
		}
		list_del_init(&mnt->mnt_share);
		mnt->mnt_group_id = 0;
		CLEAR_MNT_SHARED(mnt);
	}
	list_for_each_entry(slave_mnt, &mnt->mnt_slave_list, mnt_slave)
		slave_mnt->mnt_master = master;
	list_move(&mnt->mnt_slave, &master->mnt_slave_list);
	list_splice(&mnt->mnt_slave_list, master->mnt_slave_list.prev);
	INIT_LIST_HEAD(&mnt->mnt_slave_list);
	mnt->mnt_master = master;
}

/* Make @mnt shared, slave, private or unbindable (MS_* values). */
void change_mnt_propagation(struct mount *mnt, int type)
{
	if (type == MS_SHARED) {
		set_mnt_shared(mnt);
		return;
	}
	do_make_slave(mnt);
	if (type != MS_SLAVE) {
		list_del_init(&mnt->mnt_slave);
		mnt->mnt_master = nullptr;
		if (type == MS_UNBINDABLE)
			mnt->mnt.mnt_flags |= MNT_UNBINDABLE;
		else
			mnt->mnt.mnt_flags &= ~MNT_UNBINDABLE;
	}
}

/*
 * The next mount after @m that receives events from @origin: peers,
 * then slaves depth first.
 */
static struct mount *propagation_next(struct mount *m, struct mount *origin)
{
	if (!IS_MNT_NEW(m) && !list_empty(&m->mnt_slave_list))
		return first_slave(m);

	while (1) {
		struct mount *master = m->mnt_master;

		if (master == origin->mnt_master) {
			struct mount *next = next_peer(m);

			return next == origin ? nullptr : next;
		} else if (m->mnt_slave.next != &master->mnt_slave_list) {
			return next_slave(m);
		}
		m = master;
	}
}

/* The first mount of the next group receiving @origin's events. */
static struct mount *next_group(struct mount *m, struct mount *origin)
{
	while (1) {
		while (1) {
			struct mount *next;

			if (!IS_MNT_NEW(m) && !list_empty(&m->mnt_slave_list))
				return first_slave(m);
			next = next_peer(m);
			if (m->mnt_group_id == origin->mnt_group_id) {
				if (next == origin)
					return nullptr;
			} else if (m->mnt_slave.next != &next->mnt_slave) {
				break;
			}
			m = next;
		}
		/* m is the last peer of its group. */
		while (1) {
			struct mount *master = m->mnt_master;

			if (m->mnt_slave.next != &master->mnt_slave_list)
				return next_slave(m);
			m = next_peer(master);
			if (master->mnt_group_id == origin->mnt_group_id)
				break;
			if (master->mnt_slave.next == &m->mnt_slave)
				break;
			m = master;
		}
		if (m == origin)
			return nullptr;
	}
}

/* The state of one propagate_mnt, under namespace_sem. */
struct propagation_walk {
	struct mount *last_dest, *first_source, *last_source, *dest_master;
	struct mountpoint *mp;
	struct hlist_head *list;
};

/* Give @m its copy of the tree being mounted, if its mountpoint lies under @m's root. */
static int propagate_one(struct propagation_walk *w, struct mount *m) __requires(namespace_sem)
{
	struct mount *child;
	int type;

	if (IS_MNT_NEW(m))
		return 0;
	if (!is_subdir(w->mp->m_dentry, m->mnt.mnt_root))
		return 0;
	if (peers(m, w->last_dest)) {
		type = CL_MAKE_SHARED;
	} else {
		struct mount *n, *p;
		bool done;

		/* Copy from the source whose destination is @m's nearest marked master. */
		for (n = m;; n = p) {
			p = n->mnt_master;
			if (p == w->dest_master || IS_MNT_MARKED(p))
				break;
		}
		do {
			struct mount *parent = w->last_source->mnt_parent;

			if (w->last_source == w->first_source)
				break;
			done = parent->mnt_master == p;
			if (done && peers(n, parent))
				break;
			w->last_source = w->last_source->mnt_master;
		} while (!done);

		type = CL_SLAVE;
		if (IS_MNT_SHARED(m))
			type |= CL_MAKE_SHARED;
	}

	child = copy_tree(w->last_source, w->last_source->mnt.mnt_root, type);
	if (IS_ERR(child))
		return (int)PTR_ERR(child);
	lock_mount_hash();
	mnt_set_mountpoint(m, w->mp, child);
	if (m->mnt_master != w->dest_master)
		SET_MNT_MARK(m->mnt_master);
	unlock_mount_hash();
	w->last_dest = m;
	w->last_source = child;
	hlist_add_head(&child->mnt_hash, w->list);
	return count_mounts(m->mnt_ns, child);
}

/*
 * Give every mount receiving @dest_mnt's events a copy of @source_mnt at
 * @dest_mp; the copies are linked on @tree_list through mnt_hash.
 */
int propagate_mnt(struct mount *dest_mnt, struct mountpoint *dest_mp, struct mount *source_mnt,
		  struct hlist_head *tree_list)
{
	struct propagation_walk w = {dest_mnt, source_mnt, source_mnt, dest_mnt->mnt_master, dest_mp, tree_list};
	struct mount *m, *n;
	int ret = 0;

	for (n = next_peer(dest_mnt); n != dest_mnt; n = next_peer(n)) {
		ret = propagate_one(&w, n);
		if (ret)
			goto out;
	}
	for (m = next_group(dest_mnt, dest_mnt); m; m = next_group(m, dest_mnt)) {
		n = m;
		do {
			ret = propagate_one(&w, n);
			if (ret)
				goto out;
			n = next_peer(n);
		} while (n != m);
	}
out:
	lock_mount_hash();
	hlist_for_each_entry(n, tree_list, mnt_hash) {
		m = n->mnt_parent;
		if (m->mnt_master != dest_mnt->mnt_master)
			CLEAR_MNT_MARK(m->mnt_master);
	}
	unlock_mount_hash();
	return ret;
}

/* The one mount covering all of @mnt, if that is all that is on it. */
static struct mount *find_topper(struct mount *mnt)
{
	struct mount *child;

	if (!list_is_singular(&mnt->mnt_mounts))
		return nullptr;
	child = list_first_entry(&mnt->mnt_mounts, struct mount, mnt_child);
	if (child->mnt_mountpoint != mnt->mnt.mnt_root)
		return nullptr;
	return child;
}

static inline bool do_refcount_check(struct mount *mnt, int count)
{
	return mnt_get_count(mnt) > count;
}

/*
 * Whether unmounting @mnt, or a copy propagation would unmount with it,
 * is blocked by users beyond @refcnt.
 */
int propagate_mount_busy(struct mount *mnt, int refcnt)
{
	struct mount *m, *child, *topper;
	struct mount *parent = mnt->mnt_parent;

	if (mnt == parent)
		return do_refcount_check(mnt, refcnt);
	if (!list_empty(&mnt->mnt_mounts) || do_refcount_check(mnt, refcnt))
		return 1;

	for (m = propagation_next(parent, parent); m; m = propagation_next(m, parent)) {
		int count = 1;

		child = __lookup_mnt_locked(&m->mnt, mnt->mnt_mountpoint);
		if (!child)
			continue;
		topper = find_topper(child);
		if (topper)
			count += 1;
		else if (!list_empty(&child->mnt_mounts))
			continue;
		if (do_refcount_check(child, count))
			return 1;
	}
	return 0;
}

/* The copies of @mnt propagation made may be unmounted on their own from now on. */
void propagate_mount_unlock(struct mount *mnt)
{
	struct mount *parent = mnt->mnt_parent;
	struct mount *m, *child;

	if (parent == mnt)
		return;
	for (m = propagation_next(parent, parent); m; m = propagation_next(m, parent)) {
		child = __lookup_mnt_locked(&m->mnt, mnt->mnt_mountpoint);
		if (child)
			child->mnt.mnt_flags &= ~MNT_LOCKED;
	}
}

/*
 * Add to @list (linked through mnt_list, every entry marked MNT_UMOUNT)
 * the copies of its mounts that propagation put elsewhere and that
 * nothing else is mounted on. A copy covered by a single mount hands
 * its place to that mount.
 */
int propagate_umount(struct list_head *list)
{
	struct mount *mnt;

	list_for_each_entry(mnt, list, mnt_list) {
		struct mount *parent = mnt->mnt_parent;
		struct mount *m;

		if (parent == mnt)
			continue;
		for (m = propagation_next(parent, parent); m; m = propagation_next(m, parent)) {
			struct mount *child = __lookup_mnt_locked(&m->mnt, mnt->mnt_mountpoint);
			struct mount *topper;

			if (!child || (child->mnt.mnt_flags & MNT_UMOUNT))
				continue;
			if (IS_MNT_LOCKED(child))
				continue;
			topper = find_topper(child);
			if (!topper && !list_empty(&child->mnt_mounts))
				continue;
			if (topper)
				mnt_change_mountpoint(child->mnt_parent, child->mnt_mp, topper);
			child->mnt.mnt_flags |= MNT_UMOUNT;
			list_del_init(&child->mnt_child);
			list_move_tail(&child->mnt_list, list);
		}
	}
	return 0;
}
