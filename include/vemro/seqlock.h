/*
 * Sequence locks: writers serialise on a spin lock and make the count
 * odd while they write; readers retry when the count moved or was odd.
 */
#pragma once

#include <vemro/spinlock.h>

struct seqlock_t {
	unsigned int sequence;
	spinlock_t lock;
};

#define __SEQLOCK_UNLOCKED(name) {0, __SPIN_LOCK_UNLOCKED(name.lock)}
#define DEFINE_SEQLOCK(name) seqlock_t name = __SEQLOCK_UNLOCKED(name)

static inline void seqlock_init(seqlock_t *sl)
{
	sl->sequence = 0;
	spin_lock_init(&sl->lock);
}

static inline unsigned int read_seqbegin(const seqlock_t *sl)
{
	unsigned int s;

	while ((s = __atomic_load_n(&sl->sequence, __ATOMIC_ACQUIRE)) & 1)
		cpu_relax();
	return s;
}

static inline bool read_seqretry(const seqlock_t *sl, unsigned int start)
{
	__atomic_thread_fence(__ATOMIC_ACQUIRE);
	return __atomic_load_n(&sl->sequence, __ATOMIC_RELAXED) != start;
}

static inline void write_seqlock(seqlock_t *sl) __acquires(sl->lock) __no_thread_safety
{
	spin_lock(&sl->lock);
	__atomic_store_n(&sl->sequence, sl->sequence + 1, __ATOMIC_RELAXED);
	__atomic_thread_fence(__ATOMIC_RELEASE);
}

static inline void write_sequnlock(seqlock_t *sl) __releases(sl->lock) __no_thread_safety
{
	__atomic_store_n(&sl->sequence, sl->sequence + 1, __ATOMIC_RELEASE);
	spin_unlock(&sl->lock);
}

/*
 * Bare sequence counts, for writers serialised by other means. The latch
 * form keeps two copies: a reader uses the copy the count's low bit
 * names, so it never waits for a writer, even one it interrupted.
 */
struct seqcount_t {
	unsigned int sequence;
};

static inline unsigned int read_seqcount_begin(const seqcount_t *s)
{
	unsigned int v;

	while ((v = __atomic_load_n(&s->sequence, __ATOMIC_ACQUIRE)) & 1)
		cpu_relax();
	return v;
}

static inline bool read_seqcount_retry(const seqcount_t *s, unsigned int start)
{
	__atomic_thread_fence(__ATOMIC_ACQUIRE);
	return __atomic_load_n(&s->sequence, __ATOMIC_RELAXED) != start;
}

static inline void write_seqcount_begin(seqcount_t *s)
{
	__atomic_store_n(&s->sequence, s->sequence + 1, __ATOMIC_RELAXED);
	__atomic_thread_fence(__ATOMIC_RELEASE);
}

static inline void write_seqcount_end(seqcount_t *s)
{
	__atomic_store_n(&s->sequence, s->sequence + 1, __ATOMIC_RELEASE);
}

static inline unsigned int raw_read_seqcount_latch(const seqcount_t *s)
{
	return __atomic_load_n(&s->sequence, __ATOMIC_ACQUIRE);
}

static inline void raw_write_seqcount_latch(seqcount_t *s)
{
	__atomic_thread_fence(__ATOMIC_RELEASE);
	__atomic_store_n(&s->sequence, s->sequence + 1, __ATOMIC_RELAXED);
	__atomic_thread_fence(__ATOMIC_RELEASE);
}
