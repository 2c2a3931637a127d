/*
 * Bit waits and variable waits: waiting for a bit in a word to clear, or
 * for any variable to change, on a table of wait queues shared by the
 * whole system, so that the objects holding the bits need no queue of
 * their own. Unrelated waits may share a queue; the wake functions match
 * the key. A waker makes its change visible with a full barrier, then
 * calls wake_up_bit() or wake_up_var().
 */
#pragma once

#include <vemro/wait.h>
#include <vemro/bitops.h>
#include <vemro/jiffies.h>

struct wait_bit_key {
	void *flags;		/* the word holding the bit, or the variable */
	int bit_nr;		/* WAIT_VAR_BIT_NR for a variable wait */
	unsigned long timeout;	/* absolute, in jiffies, for timed bit waits */
};

struct wait_bit_queue_entry {
	struct wait_bit_key key;
	struct wait_queue_entry wq_entry;
};

#define WAIT_VAR_BIT_NR (-1)
#define WAIT_TABLE_BITS 8
#define WAIT_TABLE_SIZE (1 << WAIT_TABLE_BITS)

#define __WAIT_BIT_KEY_INITIALIZER(word, bit) {(word), (bit), 0}

/* 0 to keep waiting, anything else to give up with that result. */
typedef int wait_bit_action_f(struct wait_bit_key *key, int mode);

__BEGIN_DECLS
extern struct wait_queue_head bit_wait_table[WAIT_TABLE_SIZE];
/* Scheduler start-up: the shared queues are usable from here on. */
void wait_bit_init(void);

struct wait_queue_head *bit_waitqueue(void *word, int bit);
struct wait_queue_head *__var_waitqueue(void *p);

void __wake_up_bit(struct wait_queue_head *wq_head, void *word, int bit);
void wake_up_bit(void *word, int bit);
void wake_up_var(void *var);

int wake_bit_function(struct wait_queue_entry *wq_entry, unsigned int mode, int sync, void *key);
int var_wake_function(struct wait_queue_entry *wq_entry, unsigned int mode, int sync, void *key);
void init_wait_var_entry(struct wait_bit_queue_entry *wbq_entry, void *var, int flags);

/* Sleeping: task context. mode is the sleeping state (and the wake mode). */
int __wait_on_bit(struct wait_queue_head *wq_head, struct wait_bit_queue_entry *wbq_entry,
		  wait_bit_action_f *action, unsigned int mode);
int __wait_on_bit_lock(struct wait_queue_head *wq_head, struct wait_bit_queue_entry *wbq_entry,
		       wait_bit_action_f *action, unsigned int mode);
int out_of_line_wait_on_bit(void *word, int bit, wait_bit_action_f *action, unsigned int mode);
int out_of_line_wait_on_bit_timeout(void *word, int bit, wait_bit_action_f *action, unsigned int mode,
				    unsigned long timeout);
int out_of_line_wait_on_bit_lock(void *word, int bit, wait_bit_action_f *action, unsigned int mode);

/* Actions: one sleep each; -EINTR on a signal the mode allows, -EAGAIN past the key's deadline. */
int bit_wait(struct wait_bit_key *key, int mode);
int bit_wait_io(struct wait_bit_key *key, int mode);
int bit_wait_timeout(struct wait_bit_key *key, int mode);
int bit_wait_io_timeout(struct wait_bit_key *key, int mode);
__END_DECLS

#define DEFINE_WAIT_BIT(name, word, bit)                                                    \
	struct wait_bit_queue_entry name = {__WAIT_BIT_KEY_INITIALIZER(word, bit),          \
					    {0, current, wake_bit_function,                 \
					     LIST_HEAD_INIT((name).wq_entry.entry)}}

/*
 * Waits for the bit to clear: 0, or the action's failure (-EINTR when a
 * signal the mode allows ends the wait). The acquire orders what the
 * caller reads next after the bit was seen clear.
 */
static inline int wait_on_bit(unsigned long *word, int bit, unsigned int mode)
{
	if (!test_bit(bit, word)) {
		smp_rmb();
		return 0;
	}
	return out_of_line_wait_on_bit(word, bit, bit_wait, mode);
}

static inline int wait_on_bit_io(unsigned long *word, int bit, unsigned int mode)
{
	if (!test_bit(bit, word)) {
		smp_rmb();
		return 0;
	}
	return out_of_line_wait_on_bit(word, bit, bit_wait_io, mode);
}

/* As wait_on_bit(), giving up with -EAGAIN after timeout jiffies. */
static inline int wait_on_bit_timeout(unsigned long *word, int bit, unsigned int mode, unsigned long timeout)
{
	if (!test_bit(bit, word)) {
		smp_rmb();
		return 0;
	}
	return out_of_line_wait_on_bit_timeout(word, bit, bit_wait_timeout, mode, timeout);
}

static inline int wait_on_bit_action(unsigned long *word, int bit, wait_bit_action_f *action, unsigned int mode)
{
	if (!test_bit(bit, word)) {
		smp_rmb();
		return 0;
	}
	return out_of_line_wait_on_bit(word, bit, action, mode);
}

/*
 * Takes the bit as a lock: returns 0 once this caller set it, or the
 * action's failure. The owner releases it with clear_bit_unlock(), a full
 * barrier (smp_mb__after_atomic()) and wake_up_bit().
 */
static inline int wait_on_bit_lock(unsigned long *word, int bit, unsigned int mode)
{
	if (!test_and_set_bit(bit, word))
		return 0;
	return out_of_line_wait_on_bit_lock(word, bit, bit_wait, mode);
}

static inline int wait_on_bit_lock_io(unsigned long *word, int bit, unsigned int mode)
{
	if (!test_and_set_bit(bit, word))
		return 0;
	return out_of_line_wait_on_bit_lock(word, bit, bit_wait_io, mode);
}

static inline int wait_on_bit_lock_action(unsigned long *word, int bit, wait_bit_action_f *action,
					  unsigned int mode)
{
	if (!test_and_set_bit(bit, word))
		return 0;
	return out_of_line_wait_on_bit_lock(word, bit, action, mode);
}

/*
 * Waiting for a variable: the wait_event*() loop on the variable's shared
 * queue, with an entry that only its own wake_up_var() wakes.
 */
#define ___wait_var_event(var, condition, state, exclusive, ret, cmd)                                  \
	({                                                                                             \
		struct wait_bit_queue_entry __wbq_entry;                                               \
		init_wait_var_entry(&__wbq_entry, var, (exclusive) ? WQ_FLAG_EXCLUSIVE : 0);           \
		___wait_loop(prepare_to_wait_event, finish_wait, __var_waitqueue(var), &__wbq_entry.wq_entry, \
			     condition, state, ret, cmd);                                              \
	})

#define wait_var_event(var, condition) \
	___wait_void(condition, ___wait_var_event(var, condition, TASK_UNINTERRUPTIBLE, 0, 0, schedule()))

/* 0, or -ERESTARTSYS when a fatal signal ends the wait. */
#define wait_var_event_killable(var, condition) \
	___wait_int(condition, ___wait_var_event(var, condition, TASK_KILLABLE, 0, 0, schedule()))

/* 0 if the time ran out with condition false, else the jiffies left (at least 1). */
#define wait_var_event_timeout(var, condition, timeout)                                                   \
	___wait_timed(condition, timeout,                                                                 \
		      ___wait_var_event(var, ___wait_cond_timeout(condition), TASK_UNINTERRUPTIBLE, 0, timeout, \
					__ret = schedule_timeout(__ret)))

/* 0, or -ERESTARTSYS when a signal ends the wait. */
#define wait_var_event_interruptible(var, condition) \
	___wait_int(condition, ___wait_var_event(var, condition, TASK_INTERRUPTIBLE, 0, 0, schedule()))
