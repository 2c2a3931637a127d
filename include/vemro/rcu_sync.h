/*
 * A gate between a reader fast path and a slow path: while a writer is
 * inside (entered, not yet exited) readers take the slow path. Entering
 * pays for a grace period only when the gate was idle; leaving lets
 * readers back onto the fast path after a grace period.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>
#include <vemro/wait.h>

enum {
	GP_IDLE = 0,
	GP_ENTER,
	GP_PASSED,
	GP_EXIT,
	GP_REPLAY,
};

struct rcu_sync {
	int gp_state;
	int gp_count; /* writers entered and not yet exited */
	/* Its lock also guards gp_state and gp_count. */
	wait_queue_head_t gp_wait;
	struct rcu_head cb_head;
};

/* True while readers may use the fast path. */
static inline bool rcu_sync_is_idle(const struct rcu_sync *rsp)
{
	return __atomic_load_n(&rsp->gp_state, __ATOMIC_RELAXED) == GP_IDLE;
}

__BEGIN_DECLS
void rcu_sync_init(struct rcu_sync *rsp);
/* Set-up before any reader runs: entered, without waiting. */
void rcu_sync_enter_start(struct rcu_sync *rsp);
/* Returns once every new reader takes the slow path. May sleep. */
void rcu_sync_enter(struct rcu_sync *rsp);
/* Readers return to the fast path after a grace period. Does not sleep. */
void rcu_sync_exit(struct rcu_sync *rsp);
/* Waits until no callback of @rsp is pending, before it is freed. May sleep. */
void rcu_sync_dtor(struct rcu_sync *rsp);
__END_DECLS
