/*
 * Read-copy update: readers take no lock, writers publish with
 * rcu_assign_pointer and free what readers may still see only after a
 * grace period.
 *
 * A read-side section is any stretch of code that does not sleep or
 * reschedule (the kernel is never preempted involuntarily), so the reader
 * markers only stop the compiler. A callback queued with call_rcu runs
 * once, after every reader that began before the call has finished, with
 * softirqs disabled on the CPU that queued it, in queueing order per CPU;
 * it never runs inside call_rcu itself.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>
#include <vemro/barrier.h>
#include <vemro/mm_types.h>

typedef void (*rcu_callback_t)(struct rcu_head *head);

/* Readers: nesting is allowed; they must not sleep. */
static inline void rcu_read_lock(void) { barrier(); }
static inline void rcu_read_unlock(void) { barrier(); }
static inline void rcu_read_lock_bh(void) { barrier(); }
static inline void rcu_read_unlock_bh(void) { barrier(); }
static inline void rcu_read_lock_sched(void) { barrier(); }
static inline void rcu_read_unlock_sched(void) { barrier(); }
static inline bool rcu_read_lock_held(void) { return true; }
static inline bool rcu_read_lock_bh_held(void) { return true; }
static inline bool rcu_read_lock_sched_held(void) { return true; }

/*
 * A read-side section from construction to the end of the scope. Sections
 * nest, which the lock analysis cannot express, so this one is not checked.
 */
class rcu_read_guard {
public:
	rcu_read_guard() { rcu_read_lock(); }
	~rcu_read_guard() { rcu_read_unlock(); }
	rcu_read_guard(const rcu_read_guard &) = delete;
	rcu_read_guard &operator=(const rcu_read_guard &) = delete;
};

#define rcu_dereference_raw(p) READ_ONCE(p)
#define rcu_dereference_check(p, c) READ_ONCE(p)
#define rcu_dereference_protected(p, c) (p)
#define rcu_dereference(p) READ_ONCE(p)
#define rcu_dereference_bh(p) READ_ONCE(p)
#define rcu_dereference_sched(p) READ_ONCE(p)
#define rcu_access_pointer(p) READ_ONCE(p)
/* Publishes v: everything written before is visible to a reader that sees it. */
#define rcu_assign_pointer(p, v) __atomic_store_n(&(p), (v), __ATOMIC_RELEASE)
#define RCU_INIT_POINTER(p, v) WRITE_ONCE(p, v)
#define RCU_INITIALIZER(v) (v)
#define rcu_replace_pointer(rcu_ptr, ptr, c)                        \
	({                                                          \
		__typeof__(ptr) __old = (rcu_ptr);                  \
		rcu_assign_pointer((rcu_ptr), (ptr));               \
		__old;                                              \
	})

struct rcu_synchronize;
typedef void (*call_rcu_func_t)(struct rcu_head *head, rcu_callback_t func);

__BEGIN_DECLS
/* Queues func(head) to run after a grace period. Any context. */
void call_rcu(struct rcu_head *head, rcu_callback_t func);
/* Waits for a grace period: every callback queued before it has run. May sleep. */
void synchronize_rcu(void);
void synchronize_rcu_expedited(void);
/* Waits until every callback queued so far has run. May sleep. */
void rcu_barrier(void);
/* Callbacks queued and not yet run (for tests and reports). */
unsigned long rcu_pending_callbacks(void);
/* kfree_rcu: the "function" is the offset of the head inside the object. */
void kfree_call_rcu(struct rcu_head *head, rcu_callback_t func);
/* An NMI-like section (NMIs, exceptions on their own stacks) starts and ends. Any context. */
void rcu_nmi_enter(void);
void rcu_nmi_exit(void);
/* The scheduler's reports: a context switch, a voluntary quiescent point, idle entry and exit. */
void rcu_note_context_switch(bool preempt);
void rcu_all_qs(void);
void rcu_idle_enter(void);
/* From the tick of every CPU: @user when it interrupted user mode. */
void rcu_sched_clock_irq(int user);
void rcu_idle_exit(void);
void rcu_irq_enter(void);
void rcu_irq_exit(void);
void rcu_irq_enter_irqson(void);
void rcu_irq_exit_irqson(void);
/* True unless this CPU is in an extended quiescent state (idle). */
bool rcu_is_watching(void);
/* From the scheduling-clock interrupt; user is 1 when it interrupted user mode. */
void rcu_sched_clock_irq(int user);
/* 1 when this CPU holds callbacks, so its tick may not stop. */
int rcu_needs_cpu(u64 basemono, u64 *nextevt);
/* A cookie for cond_synchronize_rcu, which waits only if no grace period passed since. */
unsigned long get_state_synchronize_rcu(void);
void cond_synchronize_rcu(unsigned long oldstate);
void rcu_expedite_gp(void);
void rcu_unexpedite_gp(void);
bool rcu_gp_is_expedited(void);
void rcu_force_quiescent_state(void);
/* Stall reports: none for the grace period in progress; suppressed around system-request keys. */
void rcu_cpu_stall_reset(void);
void rcu_sysrq_start(void);
void rcu_sysrq_end(void);
/* The grace-period thread's summary, and the forward-progress report built on it. */
void show_rcu_gp_kthreads(void);
void rcu_fwd_progress_check(unsigned long j);
void rcu_momentary_dyntick_idle(void);
void rcu_softirq_qs(void);
unsigned long rcu_get_gp_seq(void);
/* Start-up: the tree, then the scheduler's start, then the end of the kernel's own boot. */
void rcu_init(void);
void rcu_scheduler_starting(void);
void rcu_end_inkernel_boot(void);
void exit_rcu(void);
void wakeme_after_rcu(struct rcu_head *head);
/* Waits for a grace period of each distinct function of crcu_array. May sleep. */
void __wait_rcu_gp(bool checktiny, int n, call_rcu_func_t *crcu_array, struct rcu_synchronize *rs_array);
/* CPU hot-plug steps. */
int rcutree_prepare_cpu(unsigned int cpu);
void rcu_cpu_starting(unsigned int cpu);
int rcutree_online_cpu(unsigned int cpu);
int rcutree_offline_cpu(unsigned int cpu);
int rcutree_dying_cpu(unsigned int cpu);
int rcutree_dead_cpu(unsigned int cpu);
void rcu_report_dead(unsigned int cpu);
void rcutree_migrate_callbacks(int cpu);
__END_DECLS



#define __is_kfree_rcu_offset(offset) ((offset) < 4096)
#define kfree_rcu(ptr, rhf)                                                              \
	kfree_call_rcu(&((ptr)->rhf),                                                    \
		       (rcu_callback_t)(unsigned long)__builtin_offsetof(__typeof__(*(ptr)), rhf))

#define synchronize_rcu_bh synchronize_rcu
#define synchronize_sched synchronize_rcu
#define call_rcu_bh call_rcu
#define call_rcu_sched call_rcu
