/*
 * Static keys: the counts, the image's table of jump sites, and which sites
 * change when a key crosses zero. The instruction rewrite itself is the
 * architecture's (arch/x86/kernel/jump_label.cpp).
 *
 * Lock order: the CPU hot-plug read lock, jump_label_mutex, text_mutex.
 */
#include <vemro/jump_label.h>
#include <vemro/kernel.h>
#include <vemro/extable.h>
#include <vemro/mutex.h>
#include <vemro/cpu.h>
#include <vemro/bug.h>
#include <vemro/sort.h>
#include <vemro/printk.h>
#include <vemro/barrier.h>
#include <asm/sections.h>

static DEFINE_MUTEX(jump_label_mutex);
bool static_key_initialized __read_mostly;

/* The lock and unlock pair for probes, which hold it across their own checks. */
void jump_label_lock(void) __no_thread_safety
{
	mutex_lock(&jump_label_mutex);
}

void jump_label_unlock(void) __no_thread_safety
{
	mutex_unlock(&jump_label_mutex);
}

#define STATIC_KEY_CHECK_USE(key)                                                                  \
	WARN(!static_key_initialized, "%s(): static key '%pS' used before call to jump_label_init()", \
	     __func__, (key))

static int jump_label_cmp(const void *a, const void *b)
{
	const struct jump_entry *jea = (const struct jump_entry *)a;
	const struct jump_entry *jeb = (const struct jump_entry *)b;

	if (jump_entry_key(jea) != jump_entry_key(jeb))
		return jump_entry_key(jea) < jump_entry_key(jeb) ? -1 : 1;
	if (jump_entry_code(jea) != jump_entry_code(jeb))
		return jump_entry_code(jea) < jump_entry_code(jeb) ? -1 : 1;
	return 0;
}

/* The fields are relative to their own address: moving a record rebases them. */
static void jump_label_swap(void *a, void *b, int size)
{
	long delta = (unsigned long)a - (unsigned long)b;
	struct jump_entry *jea = (struct jump_entry *)a;
	struct jump_entry *jeb = (struct jump_entry *)b;
	struct jump_entry tmp = *jea;

	jea->code = jeb->code - delta;
	jea->target = jeb->target - delta;
	jea->key = jeb->key - delta;

	jeb->code = tmp.code + delta;
	jeb->target = tmp.target + delta;
	jeb->key = tmp.key + delta;
}

static void jump_label_sort_entries(struct jump_entry *start, struct jump_entry *stop)
{
	sort(start, stop - start, sizeof(*start), jump_label_cmp, jump_label_swap);
}

int static_key_count(struct static_key *key)
{
	int n = atomic_read(&key->enabled);

	return n >= 0 ? n : 1;
}

static inline bool static_key_is_enabled(struct static_key *key)
{
	return static_key_count(key) > 0;
}

static inline bool static_key_type(struct static_key *key)
{
	return key->type & JUMP_TYPE_TRUE;
}

static inline struct jump_entry *static_key_entries(struct static_key *key)
{
	return (struct jump_entry *)(key->type & ~JUMP_TYPE_MASK);
}

static inline void static_key_set_entries(struct static_key *key, struct jump_entry *entries)
{
	unsigned long type = key->type & JUMP_TYPE_MASK;

	key->entries = entries;
	key->type |= type;
}

static enum jump_label_type jump_label_type(struct jump_entry *entry)
{
	struct static_key *key = jump_entry_key(entry);

	return (enum jump_label_type)(static_key_is_enabled(key) ^ jump_entry_is_branch(entry));
}

static bool jump_label_can_update(struct jump_entry *entry, bool init)
{
	if (!init && jump_entry_is_init(entry))
		return false;
	if (!kernel_text_address(jump_entry_code(entry))) {
		/* Exit code of the image, and start-up code once freed, are not patched. */
		WARN_ONCE(!jump_entry_is_init(entry), "can't patch jump_label at %pS",
			  (void *)jump_entry_code(entry));
		return false;
	}
	return true;
}

static void __jump_label_update(struct static_key *key, struct jump_entry *entry,
				struct jump_entry *stop, bool init)
{
	for (; entry < stop && jump_entry_key(entry) == key; entry++) {
		if (!jump_label_can_update(entry, init))
			continue;
		if (!arch_jump_label_transform_queue(entry, jump_label_type(entry))) {
			/* Full or out of order: apply what is queued and start a new batch. */
			arch_jump_label_transform_apply();
			BUG_ON(!arch_jump_label_transform_queue(entry, jump_label_type(entry)));
		}
	}
	arch_jump_label_transform_apply();
}

static void jump_label_update(struct static_key *key)
{
	struct jump_entry *entry = static_key_entries(key);

	/* A key without sites in the image: nothing to rewrite. */
	if (entry)
		__jump_label_update(key, entry, __stop___jump_table, system_state < SYSTEM_RUNNING);
}

/*
 * The mutex is held and the count is 0: -1 while the sites change sends
 * racing increments to the mutex; a reader that sees the final count also
 * sees the rewritten code.
 */
static void static_key_first_enable(struct static_key *key)
{
	atomic_set(&key->enabled, -1);
	jump_label_update(key);
	smp_store_release(&key->enabled.counter, 1);
}

void static_key_slow_inc_cpuslocked(struct static_key *key)
{
	STATIC_KEY_CHECK_USE(key);

	/* Counts above zero move without the lock; 0 and -1 go through it. */
	for (int v = atomic_read(&key->enabled); v > 0;) {
		int old = atomic_cmpxchg(&key->enabled, v, v + 1);

		if (old == v)
			return;
		v = old;
	}

	jump_label_lock();
	if (atomic_read(&key->enabled) == 0)
		static_key_first_enable(key);
	else
		atomic_inc(&key->enabled);
	jump_label_unlock();
}

void static_key_slow_inc(struct static_key *key)
{
	cpus_read_lock();
	static_key_slow_inc_cpuslocked(key);
	cpus_read_unlock();
}

void static_key_enable_cpuslocked(struct static_key *key)
{
	STATIC_KEY_CHECK_USE(key);

	if (atomic_read(&key->enabled) > 0) {
		WARN_ON_ONCE(atomic_read(&key->enabled) != 1);
		return;
	}

	jump_label_lock();
	if (atomic_read(&key->enabled) == 0)
		static_key_first_enable(key);
	jump_label_unlock();
}

void static_key_enable(struct static_key *key)
{
	cpus_read_lock();
	static_key_enable_cpuslocked(key);
	cpus_read_unlock();
}

void static_key_disable_cpuslocked(struct static_key *key)
{
	STATIC_KEY_CHECK_USE(key);

	if (atomic_read(&key->enabled) != 1) {
		WARN_ON_ONCE(atomic_read(&key->enabled) != 0);
		return;
	}

	jump_label_lock();
	if (atomic_cmpxchg(&key->enabled, 1, 0) == 1)
		jump_label_update(key);
	jump_label_unlock();
}

void static_key_disable(struct static_key *key)
{
	cpus_read_lock();
	static_key_disable_cpuslocked(key);
	cpus_read_unlock();
}

/* -1 unless the count is 1; true when done. */
static bool static_key_slow_try_dec(struct static_key *key)
{
	int v = atomic_read(&key->enabled);

	while (v != 1) {
		int old = atomic_cmpxchg(&key->enabled, v, v - 1);

		if (old == v) {
			WARN(v < 0, "jump label: negative count!\n");
			return true;
		}
		v = old;
	}
	return false;
}

static void __static_key_slow_dec_cpuslocked(struct static_key *key)
{
	if (static_key_slow_try_dec(key))
		return;

	jump_label_lock();
	if (atomic_dec_and_test(&key->enabled))
		jump_label_update(key);
	jump_label_unlock();
}

void static_key_slow_dec_cpuslocked(struct static_key *key)
{
	STATIC_KEY_CHECK_USE(key);
	__static_key_slow_dec_cpuslocked(key);
}

void static_key_slow_dec(struct static_key *key)
{
	STATIC_KEY_CHECK_USE(key);
	cpus_read_lock();
	__static_key_slow_dec_cpuslocked(key);
	cpus_read_unlock();
}

void jump_label_update_timeout(struct work_struct *work)
{
	struct static_key_deferred *key = container_of(work, struct static_key_deferred, work.work);

	cpus_read_lock();
	__static_key_slow_dec_cpuslocked(&key->key);
	cpus_read_unlock();
}

void __static_key_slow_dec_deferred(struct static_key *key, struct delayed_work *work,
				    unsigned long timeout)
{
	STATIC_KEY_CHECK_USE(key);

	if (static_key_slow_try_dec(key))
		return;
	/* The last holder's decrement waits; queuing again while pending adds nothing. */
	queue_delayed_work(system_wq, work, timeout);
}

void __static_key_deferred_flush(void *key, struct delayed_work *work)
{
	STATIC_KEY_CHECK_USE(key);
	flush_delayed_work(work);
}

void jump_label_rate_limit(struct static_key_deferred *key, unsigned long rl)
{
	STATIC_KEY_CHECK_USE(key);
	key->timeout = rl;
	INIT_DELAYED_WORK(&key->work, jump_label_update_timeout);
}

void __init jump_label_init(void)
{
	struct jump_entry *iter_start = __start___jump_table;
	struct jump_entry *iter_stop = __stop___jump_table;
	struct static_key *key = nullptr;

	/* Called from the architecture set-up and again from the start routine. */
	if (static_key_initialized)
		return;

	cpus_read_lock();
	jump_label_lock();
	jump_label_sort_entries(iter_start, iter_stop);

	for (struct jump_entry *iter = iter_start; iter < iter_stop; iter++) {
		struct static_key *iterk;

		if (jump_label_type(iter) == JUMP_LABEL_NOP)
			arch_jump_label_transform_static(iter, JUMP_LABEL_NOP);

		unsigned long code = jump_entry_code(iter);
		if (code >= (unsigned long)__init_begin && code < (unsigned long)__init_end)
			jump_entry_set_init(iter);

		iterk = jump_entry_key(iter);
		if (iterk == key)
			continue;
		key = iterk;
		static_key_set_entries(key, iter);
	}
	static_key_initialized = true;
	jump_label_unlock();
	cpus_read_unlock();
}

/* Callers (probes) hold jump_label_lock() around this and their own checks. */
int jump_label_text_reserved(void *start, void *end)
{
	for (struct jump_entry *iter = __start___jump_table; iter < __stop___jump_table; iter++) {
		unsigned long c = jump_entry_code(iter);

		if (c <= (unsigned long)end && c + JUMP_LABEL_NOP_SIZE > (unsigned long)start)
			return 1;
	}
	return 0;
}
