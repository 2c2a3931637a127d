/* Waiting for grace periods through on-stack callbacks. */
#pragma once

#include <vemro/rcupdate.h>
#include <vemro/completion.h>
#include <vemro/kernel.h>

/* One waiter: its callback completes the completion after a grace period. */
struct rcu_synchronize {
	struct rcu_head head;
	struct completion completion;
};

/* Waits for a grace period of each distinct queueing function listed. May sleep. */
#define wait_rcu_gp(...)                                                              \
	do {                                                                          \
		call_rcu_func_t __crcu_array[] = {__VA_ARGS__};                       \
		struct rcu_synchronize __rs_array[ARRAY_SIZE(__crcu_array)];          \
		__wait_rcu_gp(false, ARRAY_SIZE(__crcu_array), __crcu_array, __rs_array); \
	} while (0)
