/*
 * The boot task: the flow that runs start_kernel on the boot stack. The
 * scheduler makes it the boot CPU's idle task, "swapper/0".
 */
#include <vemro/sched.h>
#include <vemro/mm_struct.h>
#include <asm/page_types.h>

extern "C" char init_stack[];

struct task_struct init_task __aligned(64) = {
	.thread_info = INIT_THREAD_INFO(init_task),
	.state = TASK_RUNNING,
	.stack = init_stack,
	.usage = REFCOUNT_INIT(2),
	.flags = PF_KTHREAD,
	.prio = DEFAULT_PRIO,
	.static_prio = DEFAULT_PRIO,
	.normal_prio = DEFAULT_PRIO,
	.policy = SCHED_NORMAL,
	.nr_cpus_allowed = NR_CPUS,
	.cpus_ptr = &init_task.cpus_mask,
	.tasks = LIST_HEAD_INIT(init_task.tasks),
	.mm = nullptr,
	.active_mm = &init_mm,
	.real_parent = &init_task,
	.parent = &init_task,
	.group_leader = &init_task,
	.comm = "swapper",
	.pi_lock = __RAW_SPIN_LOCK_UNLOCKED(init_task.pi_lock),
	.rcu_users = REFCOUNT_INIT(2),
};
