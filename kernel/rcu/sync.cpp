/*
 * The gate between a reader fast path and a slow path: a writer entering
 * an idle gate pays for a grace period, later writers wait for that one;
 * the last writer out lets readers back after another grace period,
 * queued as a callback so that leaving never sleeps.
 */
#include <vemro/rcu_sync.h>
#include <vemro/rcupdate.h>
#include <vemro/bug.h>
#include <vemro/string.h>
#include <vemro/kernel.h>

void rcu_sync_init(struct rcu_sync *rsp)
{
	memset(rsp, 0, sizeof(*rsp));
	init_waitqueue_head(&rsp->gp_wait);
}

void rcu_sync_enter_start(struct rcu_sync *rsp)
{
	rsp->gp_count++;
	rsp->gp_state = GP_PASSED;
}

static void rcu_sync_func(struct rcu_head *rhp);

static void rcu_sync_call(struct rcu_sync *rsp)
{
	call_rcu(&rsp->cb_head, rcu_sync_func);
}

static void rcu_sync_func(struct rcu_head *rhp)
{
	struct rcu_sync *rsp = container_of(rhp, struct rcu_sync, cb_head);
	spin_irqsave_guard guard(&rsp->gp_wait.lock);

	WARN_ON_ONCE(READ_ONCE(rsp->gp_state) == GP_IDLE);
	WARN_ON_ONCE(READ_ONCE(rsp->gp_state) == GP_PASSED);
	if (rsp->gp_count) {
		/* A writer is inside or waiting: readers stay on the slow path. */
		__atomic_store_n(&rsp->gp_state, (int)GP_PASSED, __ATOMIC_RELEASE);
		__wake_up_locked(&rsp->gp_wait, TASK_NORMAL, 0);
	} else if (rsp->gp_state == GP_REPLAY) {
		/* An exit came during the pending grace period: one more. */
		WRITE_ONCE(rsp->gp_state, GP_EXIT);
		rcu_sync_call(rsp);
	} else {
		__atomic_store_n(&rsp->gp_state, (int)GP_IDLE, __ATOMIC_RELEASE);
	}
}

void rcu_sync_enter(struct rcu_sync *rsp)
{
	int gp_state;

	{
		spin_irq_guard guard(&rsp->gp_wait.lock);
		gp_state = rsp->gp_state;
		if (gp_state == GP_IDLE) {
			WRITE_ONCE(rsp->gp_state, GP_ENTER);
			WARN_ON_ONCE(rsp->gp_count);
		}
		rsp->gp_count++;
	}
	if (gp_state == GP_IDLE) {
		synchronize_rcu();
		rcu_sync_func(&rsp->cb_head);
		return;
	}
	wait_event(rsp->gp_wait, READ_ONCE(rsp->gp_state) >= GP_PASSED);
}

void rcu_sync_exit(struct rcu_sync *rsp)
{
	WARN_ON_ONCE(READ_ONCE(rsp->gp_state) == GP_IDLE);
	WARN_ON_ONCE(READ_ONCE(rsp->gp_count) == 0);

	spin_irq_guard guard(&rsp->gp_wait.lock);
	if (!--rsp->gp_count) {
		if (rsp->gp_state == GP_PASSED) {
			WRITE_ONCE(rsp->gp_state, GP_EXIT);
			rcu_sync_call(rsp);
		} else if (rsp->gp_state == GP_EXIT) {
			WRITE_ONCE(rsp->gp_state, GP_REPLAY);
		}
	}
}

void rcu_sync_dtor(struct rcu_sync *rsp)
{
	int gp_state;

	WARN_ON_ONCE(READ_ONCE(rsp->gp_count));
	WARN_ON_ONCE(READ_ONCE(rsp->gp_state) == GP_PASSED);

	{
		spin_irq_guard guard(&rsp->gp_wait.lock);
		if (rsp->gp_state == GP_REPLAY)
			WRITE_ONCE(rsp->gp_state, GP_EXIT);
		gp_state = rsp->gp_state;
	}
	if (gp_state != GP_IDLE) {
		rcu_barrier();
		WARN_ON_ONCE(READ_ONCE(rsp->gp_state) != GP_IDLE);
	}
}
