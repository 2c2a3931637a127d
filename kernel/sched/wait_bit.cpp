/*
 * Bit and variable waits on the shared table of wait queues.
 */
#include <vemro/wait_bit.h>
#include <vemro/init.h>

struct wait_queue_head bit_wait_table[WAIT_TABLE_SIZE] __aligned(64);

/* The top bits of the 64-bit golden-ratio product: neighbouring words spread over the table. */
static inline unsigned int wait_table_index(unsigned long v)
{
	return (unsigned int)((v * 0x61c8864680b583ebUL) >> (64 - WAIT_TABLE_BITS));
}

struct wait_queue_head *bit_waitqueue(void *word, int bit)
{
	return bit_wait_table + wait_table_index((unsigned long)word << 6 | (unsigned long)bit);
}

struct wait_queue_head *__var_waitqueue(void *p)
{
	return bit_wait_table + wait_table_index((unsigned long)p);
}

static inline bool key_bit_set(const struct wait_bit_key *key)
{
	return test_bit(key->bit_nr, (const unsigned long *)key->flags);
}

int wake_bit_function(struct wait_queue_entry *wq_entry, unsigned int mode, int sync, void *arg)
{
	struct wait_bit_key *key = (struct wait_bit_key *)arg;
	struct wait_bit_queue_entry *wait_bit = container_of(wq_entry, struct wait_bit_queue_entry, wq_entry);

	if (wait_bit->key.flags != key->flags || wait_bit->key.bit_nr != key->bit_nr || key_bit_set(key))
		return 0;
	return autoremove_wake_function(wq_entry, mode, sync, key);
}

int var_wake_function(struct wait_queue_entry *wq_entry, unsigned int mode, int sync, void *arg)
{
	struct wait_bit_key *key = (struct wait_bit_key *)arg;
	struct wait_bit_queue_entry *wbq_entry = container_of(wq_entry, struct wait_bit_queue_entry, wq_entry);

	if (wbq_entry->key.flags != key->flags || wbq_entry->key.bit_nr != key->bit_nr)
		return 0;
	return autoremove_wake_function(wq_entry, mode, sync, key);
}

void init_wait_var_entry(struct wait_bit_queue_entry *wbq_entry, void *var, int flags)
{
	wbq_entry->key.flags = var;
	wbq_entry->key.bit_nr = WAIT_VAR_BIT_NR;
	wbq_entry->key.timeout = 0;
	wbq_entry->wq_entry.flags = (unsigned int)flags;
	wbq_entry->wq_entry.private_ = current;
	wbq_entry->wq_entry.func = var_wake_function;
	INIT_LIST_HEAD(&wbq_entry->wq_entry.entry);
}

/*
 * The unlocked test skips the walk when nobody waits on the shared queue;
 * the caller's full barrier after its change makes that safe.
 */
void __wake_up_bit(struct wait_queue_head *wq_head, void *word, int bit)
{
	struct wait_bit_key key = __WAIT_BIT_KEY_INITIALIZER(word, bit);

	if (waitqueue_active(wq_head))
		__wake_up(wq_head, TASK_NORMAL, 1, &key);
}

void wake_up_bit(void *word, int bit)
{
	__wake_up_bit(bit_waitqueue(word, bit), word, bit);
}

void wake_up_var(void *var)
{
	__wake_up_bit(__var_waitqueue(var), var, WAIT_VAR_BIT_NR);
}

int __sched __wait_on_bit(struct wait_queue_head *wq_head, struct wait_bit_queue_entry *wbq_entry,
			  wait_bit_action_f *action, unsigned int mode)
{
	int ret = 0;

	do {
		prepare_to_wait(wq_head, &wbq_entry->wq_entry, (int)mode);
		if (key_bit_set(&wbq_entry->key))
			ret = (*action)(&wbq_entry->key, (int)mode);
	} while (key_bit_set(&wbq_entry->key) && !ret);
	finish_wait(wq_head, &wbq_entry->wq_entry);
	return ret;
}

/*
 * Exclusive, so a release wakes one contender. A contender whose action
 * fails still owns the bit if it finds it clear right after: the wake-up
 * meant for it is not lost to the others.
 */
int __sched __wait_on_bit_lock(struct wait_queue_head *wq_head, struct wait_bit_queue_entry *wbq_entry,
			       wait_bit_action_f *action, unsigned int mode)
{
	int ret = 0;

	for (;;) {
		prepare_to_wait_exclusive(wq_head, &wbq_entry->wq_entry, (int)mode);
		if (key_bit_set(&wbq_entry->key)) {
			ret = (*action)(&wbq_entry->key, (int)mode);
			/* Off the queue before the last try: the next wake-up goes to another contender. */
			if (ret)
				finish_wait(wq_head, &wbq_entry->wq_entry);
		}
		if (!test_and_set_bit(wbq_entry->key.bit_nr, (unsigned long *)wbq_entry->key.flags)) {
			if (!ret)
				finish_wait(wq_head, &wbq_entry->wq_entry);
			return 0;
		}
		if (ret)
			return ret;
	}
}

int __sched out_of_line_wait_on_bit(void *word, int bit, wait_bit_action_f *action, unsigned int mode)
{
	struct wait_queue_head *wq_head = bit_waitqueue(word, bit);
	DEFINE_WAIT_BIT(wq_entry, word, bit);

	return __wait_on_bit(wq_head, &wq_entry, action, mode);
}

int __sched out_of_line_wait_on_bit_timeout(void *word, int bit, wait_bit_action_f *action, unsigned int mode,
					    unsigned long timeout)
{
	struct wait_queue_head *wq_head = bit_waitqueue(word, bit);
	DEFINE_WAIT_BIT(wq_entry, word, bit);

	wq_entry.key.timeout = jiffies + timeout;
	return __wait_on_bit(wq_head, &wq_entry, action, mode);
}

int __sched out_of_line_wait_on_bit_lock(void *word, int bit, wait_bit_action_f *action, unsigned int mode)
{
	struct wait_queue_head *wq_head = bit_waitqueue(word, bit);
	DEFINE_WAIT_BIT(wq_entry, word, bit);

	return __wait_on_bit_lock(wq_head, &wq_entry, action, mode);
}

/* A signal ends the wait only in a state it may interrupt. */
static inline int bit_wait_signalled(int mode)
{
	return signal_pending_state(mode, current) ? -EINTR : 0;
}

int __sched bit_wait(struct wait_bit_key *word, int mode)
{
	schedule();
	return bit_wait_signalled(mode);
}

int __sched bit_wait_io(struct wait_bit_key *word, int mode)
{
	io_schedule();
	return bit_wait_signalled(mode);
}

/* The deadline is absolute, so the sleeps of a long wait do not add up past it. */
static int __sched bit_wait_until(struct wait_bit_key *key, int mode, long (*sleep)(long))
{
	unsigned long now = READ_ONCE(jiffies);

	if ((long)(now - key->timeout) >= 0)
		return -EAGAIN;
	sleep((long)(key->timeout - now));
	return bit_wait_signalled(mode);
}

int __sched bit_wait_timeout(struct wait_bit_key *word, int mode)
{
	return bit_wait_until(word, mode, schedule_timeout);
}

int __sched bit_wait_io_timeout(struct wait_bit_key *word, int mode)
{
	return bit_wait_until(word, mode, io_schedule_timeout);
}

void __init wait_bit_init(void)
{
	for (int i = 0; i < WAIT_TABLE_SIZE; i++)
		init_waitqueue_head(bit_wait_table + i);
}
