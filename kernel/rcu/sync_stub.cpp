/*
 * The reader gate before the grace-period machinery: grace periods are
 * the stand-in's explicit points, so an entering writer waits for one
 * itself (synchronize_rcu) instead of sleeping until another writer's
 * callback has run; the exit's callback runs at the next grace-period
 * point, and readers stay on the slow path until then.
 */
#include <vemro/rcu_sync.h>
#include <vemro/rcupdate.h>
#include <vemro/bug.h>
#include <vemro/string.h>
#include <vemro/kernel.h>

__stub void rcu_sync_init(struct rcu_sync *rsp)
{
	memset(rsp, 0, sizeof(*rsp));
	init_waitqueue_head(&rsp->gp_wait);
}

__stub void rcu_sync_enter_start(struct rcu_sync *rsp)
{
	rsp->gp_count++;
	rsp->gp_state = GP_PASSED;
}

static void rcu_sync_func(struct rcu_head *rhp)
{
	struct rcu_sync *rsp = container_of(rhp, struct rcu_sync, cb_head);
	spin_irqsave_guard guard(&rsp->gp_wait.lock);

	WARN_ON_ONCE(rsp->gp_state == GP_IDLE || rsp->gp_state == GP_PASSED);
	if (rsp->gp_count) {
		__atomic_store_n(&rsp->gp_state, (int)GP_PASSED, __ATOMIC_RELEASE);
	} else if (rsp->gp_state == GP_REPLAY) {
		/* An exit came during the pending grace period: one more. */
		rsp->gp_state = GP_EXIT;
		call_rcu(&rsp->cb_head, rcu_sync_func);
	} else {
		__atomic_store_n(&rsp->gp_state, (int)GP_IDLE, __ATOMIC_RELEASE);
	}
}

__stub void rcu_sync_enter(struct rcu_sync *rsp)
{
	int old;

	{
		spin_irq_guard guard(&rsp->gp_wait.lock);
		old = rsp->gp_state;
		if (old == GP_IDLE) {
			WARN_ON_ONCE(rsp->gp_count);
			__atomic_store_n(&rsp->gp_state, (int)GP_ENTER, __ATOMIC_SEQ_CST);
		}
		rsp->gp_count++;
	}
	/* Past ENTER, readers have seen the gate closed for a grace period already. */
	if (old != GP_IDLE && old != GP_ENTER)
		return;

	synchronize_rcu();

	spin_irq_guard guard(&rsp->gp_wait.lock);
	if (rsp->gp_state == GP_ENTER)
		__atomic_store_n(&rsp->gp_state, (int)GP_PASSED, __ATOMIC_RELEASE);
}

__stub void rcu_sync_exit(struct rcu_sync *rsp)
{
	WARN_ON_ONCE(READ_ONCE(rsp->gp_state) == GP_IDLE);
	WARN_ON_ONCE(READ_ONCE(rsp->gp_count) == 0);

	spin_irq_guard guard(&rsp->gp_wait.lock);
	if (!--rsp->gp_count) {
		if (rsp->gp_state == GP_PASSED) {
			rsp->gp_state = GP_EXIT;
			call_rcu(&rsp->cb_head, rcu_sync_func);
		} else if (rsp->gp_state == GP_EXIT) {
			rsp->gp_state = GP_REPLAY;
		}
	}
}

__stub void rcu_sync_dtor(struct rcu_sync *rsp)
{
	int gp_state;

	WARN_ON_ONCE(READ_ONCE(rsp->gp_count));
	WARN_ON_ONCE(READ_ONCE(rsp->gp_state) == GP_PASSED);

	{
		spin_irq_guard guard(&rsp->gp_wait.lock);
		if (rsp->gp_state == GP_REPLAY)
			rsp->gp_state = GP_EXIT;
		gp_state = rsp->gp_state;
	}

	if (gp_state != GP_IDLE) {
		rcu_barrier();
		WARN_ON_ONCE(READ_ONCE(rsp->gp_state) != GP_IDLE);
	}
}
