/*
 * Pid namespaces: creation below a parent, release up the chain, and the
 * end of a namespace whose init exits.
 */
#include <vemro/pid_namespace.h>
#include <vemro/pid.h>
#include <vemro/sched/task.h>
#include <vemro/sched/signal.h>
#include <vemro/signal.h>
#include <vemro/user_namespace.h>
#include <vemro/cred.h>
#include <vemro/reboot.h>
#include <vemro/mutex.h>
#include <vemro/slab.h>
#include <vemro/kernel.h>
#include <vemro/err.h>
#include <vemro/errno.h>
#include <vemro/barrier.h>
#include <vemro/init.h>

static struct kmem_cache *pid_ns_cachep;

/* The pid caches of levels 1 and deeper, made on first use and kept. */
static DEFINE_MUTEX(pid_caches_mutex);
static struct kmem_cache *pid_cache[MAX_PID_NS_LEVEL];
static char pid_cache_name[MAX_PID_NS_LEVEL][8] __guarded_by(pid_caches_mutex);

static struct kmem_cache *create_pid_cachep(unsigned int level)
{
	struct kmem_cache **pkc = &pid_cache[level - 1];
	struct kmem_cache *kc = smp_load_acquire(pkc);

	if (kc)
		return kc;

	mutex_guard guard(&pid_caches_mutex);
	if (*pkc)
		return *pkc;
	/* Named for the number of ids a pid of the level carries. */
	snprintf(pid_cache_name[level - 1], sizeof(pid_cache_name[0]), "pid_%u", level + 1);
	kc = kmem_cache_create(pid_cache_name[level - 1], (unsigned int)(sizeof(struct pid) + level * sizeof(struct upid)),
			       0, SLABF_HWCACHE_ALIGN | SLABF_ACCOUNT, nullptr);
	smp_store_release(pkc, kc);
	return kc;
}

struct pid_namespace *create_pid_namespace(struct user_namespace *user_ns, struct pid_namespace *parent)
{
	struct pid_namespace *ns;
	unsigned int level = parent->level + 1;
	struct ucounts *ucounts;
	int err;

	err = -EINVAL;
	if (!in_userns(parent->user_ns, user_ns))
		goto out;

	err = -ENOSPC;
	if (level > MAX_PID_NS_LEVEL)
		goto out;
	ucounts = inc_ucount(user_ns, current_euid(), UCOUNT_PID_NAMESPACES);
	if (!ucounts)
		goto out;

	err = -ENOMEM;
	ns = (struct pid_namespace *)kmem_cache_zalloc(pid_ns_cachep, GFP_KERNEL);
	if (!ns)
		goto out_dec;
	idr_init(&ns->idr);
	ns->pid_cachep = create_pid_cachep(level);
	if (!ns->pid_cachep)
		goto out_free;

	kref_init(&ns->kref);
	ns->level = level;
	ns->parent = get_pid_ns(parent);
	ns->user_ns = get_user_ns(user_ns);
	ns->ucounts = ucounts;
	ns->pid_allocated = PIDNS_ACCEPTING;
	return ns;

out_free:
	kmem_cache_free(pid_ns_cachep, ns);
out_dec:
	dec_ucount(ucounts, UCOUNT_PID_NAMESPACES);
out:
	return (struct pid_namespace *)ERR_PTR(err);
}

/* Lookups may still read the namespace: it goes after a grace period. */
static void delayed_free_pidns(struct rcu_head *p)
{
	struct pid_namespace *ns = container_of(p, struct pid_namespace, rcu);

	dec_ucount(ns->ucounts, UCOUNT_PID_NAMESPACES);
	put_user_ns(ns->user_ns);
	kmem_cache_free(pid_ns_cachep, ns);
}

static void free_pid_ns(struct kref *kref)
{
	struct pid_namespace *ns = container_of(kref, struct pid_namespace, kref);

	idr_destroy(&ns->idr);
	call_rcu(&ns->rcu, delayed_free_pidns);
}

struct pid_namespace *copy_pid_ns(unsigned long flags, struct user_namespace *user_ns,
				  struct pid_namespace *old_ns)
{
	if (!(flags & CLN_NEWPID))
		return get_pid_ns(old_ns);
	/* A caller that already chose another namespace for its children forks before nesting again. */
	if (task_active_pid_ns(current) != old_ns)
		return (struct pid_namespace *)ERR_PTR(-EINVAL);
	return create_pid_namespace(user_ns, old_ns);
}

void put_pid_ns(struct pid_namespace *ns)
{
	while (ns != &init_pid_ns) {
		struct pid_namespace *parent = ns->parent;

		if (!kref_put(&ns->kref, free_pid_ns))
			break;
		ns = parent;
	}
}

void zap_pid_ns_processes(struct pid_namespace *pid_ns)
{
	struct task_struct *me = current;
	/* The leader of the init's group still holds a number while another thread waits here. */
	unsigned int init_pids = me->group_leader == me ? 1 : 2;
	struct pid *pid;
	long rc;

	disable_pid_allocation(pid_ns);

	/* The children that die from now on reap themselves. */
	spin_lock_irq(&me->sighand->siglock);
	me->sighand->action[SIGCHLD - 1].sa.sa_handler = SIG_IGN;
	spin_unlock_irq(&me->sighand->siglock);

	{
		rcu_read_guard rcu;
		read_guard guard(&tasklist_lock);

		for (int nr = 2; (pid = (struct pid *)idr_get_next(&pid_ns->idr, &nr)) != nullptr; nr++) {
			struct task_struct *task = pid_task(pid, PIDTYPE_PID);

			if (task && !__fatal_signal_pending(task))
				group_send_sig_info(SIGKILL, SENDINFO_PRIV, task, PIDTYPE_TGID);
		}
	}

	/* Reaps the zombies from before, and waits for those an outer tracer still holds. */
	do {
		clear_thread_flag(TF_SIGNAL_PENDING);
		rc = kernel_wait4(-1, nullptr, WAIT_ALL, nullptr);
	} while (rc != -ECHILD);

	/* The self-reaping children and the outer tracers' ones leave last; free_pid wakes us. */
	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE);
		if (READ_ONCE(pid_ns->pid_allocated) == init_pids)
			break;
		schedule();
	}
	__set_current_state(TASK_RUNNING);

	if (pid_ns->reboot)
		me->signal->group_exit_code = pid_ns->reboot;
}

int reboot_pid_ns(struct pid_namespace *pid_ns, int cmd)
{
	if (pid_ns == &init_pid_ns)
		return 0;

	switch ((unsigned int)cmd) {
	case REBOOT_CMD_RESTART2:
	case REBOOT_CMD_RESTART:
		pid_ns->reboot = SIGHUP;
		break;
	case REBOOT_CMD_POWER_OFF:
	case REBOOT_CMD_HALT:
		pid_ns->reboot = SIGINT;
		break;
	default:
		return -EINVAL;
	}

	{
		read_guard guard(&tasklist_lock);

		group_send_sig_info(SIGKILL, SENDINFO_PRIV, pid_ns->child_reaper, PIDTYPE_TGID);
	}
	do_exit(0);
}

extern "C" int __init pid_namespaces_init(void)
{
	pid_ns_cachep = KMEM_CACHE(pid_namespace, SLABF_PANIC | SLABF_ACCOUNT);
	return 0;
}
core_initcall(pid_namespaces_init);
