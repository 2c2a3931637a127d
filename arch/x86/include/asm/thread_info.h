/*
 * Thread flags: the per-task word other CPUs set atomically (a reschedule
 * request, a pending signal) and the task reads on its way back to user
 * mode and in the idle loop. The record is the first member of the task,
 * so a task pointer is also a pointer to its flags.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>

#define TF_TRACE_SYSCALLS     0
#define TF_RESUME_WORK        1
#define TF_SIGNAL_PENDING     2
#define TF_RESCHED            3
#define TF_SINGLE_STEP        4
#define TF_SSB_DISABLE        5
#define TF_SYSCALL_EMULATION  6
#define TF_AUDIT_SYSCALLS     7
#define TF_SECCOMP            8
#define TF_SPEC_IB            9
#define TF_SPEC_FORCE_UPDATE  10
#define TF_USER_RETURN_NOTIFY 11
#define TF_UPROBE             12
#define TF_LIVEPATCH_PENDING  13
#define TF_FPU_RELOAD         14
#define TF_NO_CPUID           15
#define TF_NO_TSC             16
#define TF_IA32               17
#define TF_CONTEXT_TRACK      19
#define TF_POLLING_IDLE       21
#define TF_IO_BITMAP          22
#define TF_BLOCK_STEP         25
#define TF_SYSCALL_TRACEPOINT 28
#define TF_ADDR32             29
#define TF_X32                30
#define TF_FS_CHECK           31

/* Work the switch does for the next task, and for the previous one. */
#define TF_WORK_CTXSW_NEXT 0x2018620UL
#define TF_WORK_CTXSW_PREV 0x2418e20UL

/* Status bits, touched only by the task itself. */
#define TST_COMPAT          (1u << 1)
#define TST_I386_REGS_POKED (1u << 2)

struct thread_info {
	unsigned long flags;
	u32 status;
};

#define INIT_THREAD_INFO(tsk) {0, 0}

static inline void set_ti_thread_flag(struct thread_info *ti, int flag)
{
	__atomic_fetch_or(&ti->flags, 1UL << flag, __ATOMIC_SEQ_CST);
}
static inline void clear_ti_thread_flag(struct thread_info *ti, int flag)
{
	__atomic_fetch_and(&ti->flags, ~(1UL << flag), __ATOMIC_SEQ_CST);
}
static inline bool test_ti_thread_flag(const struct thread_info *ti, int flag)
{
	return (__atomic_load_n(&ti->flags, __ATOMIC_RELAXED) >> flag) & 1;
}
static inline bool test_and_set_ti_thread_flag(struct thread_info *ti, int flag)
{
	return (__atomic_fetch_or(&ti->flags, 1UL << flag, __ATOMIC_SEQ_CST) >> flag) & 1;
}
static inline bool test_and_clear_ti_thread_flag(struct thread_info *ti, int flag)
{
	return (__atomic_fetch_and(&ti->flags, ~(1UL << flag), __ATOMIC_SEQ_CST) >> flag) & 1;
}
