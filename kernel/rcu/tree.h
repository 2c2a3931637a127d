/* The records of tree RCU: the node tree, each CPU's state and the global state. */
#pragma once

#include "rcu.h"
#include <vemro/spinlock.h>
#include <vemro/mutex.h>
#include <vemro/swait.h>
#include <vemro/completion.h>
#include <vemro/atomic.h>
#include <vemro/irq_work.h>
#include <vemro/list.h>

#define RCU_GP_FLAG_INIT 0x1
#define RCU_GP_FLAG_FQS 0x2

enum {
	RCU_GP_IDLE = 0,
	RCU_GP_WAIT_GPS = 1,
	RCU_GP_DONE_GPS = 2,
	RCU_GP_ONOFF = 3,
	RCU_GP_INIT = 4,
	RCU_GP_WAIT_FQS = 5,
	RCU_GP_DOING_FQS = 6,
	RCU_GP_CLEANUP = 7,
	RCU_GP_CLEANED = 8,
};

struct rcu_node {
	/* Guards the masks and numbers below; taken with interrupts off. */
	raw_spinlock_t lock;
	unsigned long gp_seq;
	unsigned long gp_seq_needed;
	unsigned long completedqs;
	unsigned long qsmask;
	unsigned long rcu_gp_init_mask;
	unsigned long qsmaskinit;
	unsigned long qsmaskinitnext;
	unsigned long expmask;
	unsigned long expmaskinit;
	unsigned long expmaskinitnext;
	unsigned long ffmask;
	unsigned long grpmask;
	int grplo;
	int grphi;
	u8 grpnum;
	u8 level;
	bool wait_blkd_tasks;
	struct rcu_node *parent;
	struct list_head blkd_tasks;
	/* Only ever tried, never waited for: the forcing funnel. */
	raw_spinlock_t fqslock;
	unsigned long exp_seq_rq;
};

union rcu_noqs {
	struct {
		u8 norm;
		u8 exp;
	} b;
	u16 s;
};

struct rcu_data {
	unsigned long gp_seq;
	unsigned long gp_seq_needed;
	union rcu_noqs cpu_no_qs;
	bool core_needs_qs;
	bool beenonline;
	bool gpwrap;
	bool exp_deferred_qs;
	struct rcu_node *mynode;
	unsigned long grpmask;
	unsigned long ticks_this_gp;
	struct rcu_segcblist cblist;
	long qlen_last_fqs_check;
	unsigned long n_force_qs_snap;
	long blimit;
	int dynticks_snap;
	long dynticks_nesting;
	long dynticks_nmi_nesting;
	atomic_t dynticks;
	bool rcu_need_heavy_qs;
	bool rcu_urgent_qs;
	struct rcu_head barrier_head;
	int exp_dynticks_snap;
	struct task_struct *rcu_cpu_kthread_task;
	unsigned int rcu_cpu_kthread_status;
	char rcu_cpu_has_work;
	unsigned int softirq_snap;
	struct irq_work rcu_iw;
	bool rcu_iw_pending;
	unsigned long rcu_iw_gp_seq;
	unsigned long rcu_ofl_gp_seq;
	short rcu_ofl_gp_flags;
	unsigned long rcu_onl_gp_seq;
	short rcu_onl_gp_flags;
	unsigned long last_fqs_resched;
	int cpu;
};

struct rcu_state {
	struct rcu_node node[RCU_NUM_NODES];
	struct rcu_node *level[RCU_NUM_LVLS + 1];
	int ncpus;
	u8 boost;
	unsigned long gp_seq;
	struct task_struct *gp_kthread;
	struct swait_queue_head gp_wq;
	short gp_flags;
	short gp_state;
	unsigned long gp_wake_time;
	unsigned long gp_wake_seq;
	/* Serialises rcu_barrier; barrier_sequence is only written under it. */
	struct mutex barrier_mutex;
	atomic_t barrier_cpu_count;
	struct completion barrier_completion;
	unsigned long barrier_sequence;
	/* Serialises expedited grace periods. */
	struct mutex exp_mutex;
	unsigned long expedited_sequence;
	struct swait_queue_head expedited_wq;
	int ncpus_snap;
	unsigned long jiffies_force_qs;
	unsigned long jiffies_kick_kthreads;
	unsigned long n_force_qs;
	unsigned long gp_start;
	unsigned long gp_end;
	unsigned long gp_activity;
	unsigned long gp_req_activity;
	unsigned long jiffies_stall;
	unsigned long jiffies_resched;
	unsigned long n_force_qs_gpstart;
	unsigned long gp_max;
	const char *name;
	char abbr;
	/* Orders CPU-offline bookkeeping against grace-period set-up. */
	raw_spinlock_t ofl_lock;
};

extern struct rcu_state rcu_state;
extern int rcu_num_lvls;
extern int num_rcu_lvl[RCU_NUM_LVLS + 1];
extern int rcu_num_nodes;

__BEGIN_DECLS
const char *gp_state_getname(short gs);
void rcu_qs(void);
int rcu_dynticks_snap(struct rcu_data *rdp);
void rcu_spawn_core_kthreads(void);
void rcu_check_gp_start_stall(void);
void rcu_print_stall_reports(void);
void record_gp_stall_check_time_for_test(void);
void check_cpu_stall(struct rcu_data *rdp);
void rcu_stall_reset_on_gp_start(void);
__END_DECLS
