/*
 * The random pool until the random device is built: SipHash of a counter
 * under a key taken at first use from the cycle counter and, where the
 * processor has it, RDRAND. Weak by design and honest about it:
 * rng_is_initialized() never says yes, so users that need real entropy
 * keep waiting for the device that replaces this file.
 */
#include <vemro/random.h>
#include <vemro/siphash.h>
#include <vemro/spinlock.h>
#include <vemro/kernel.h>
#include <vemro/list.h>
#include <vemro/errno.h>
#include <asm/archrandom.h>
#include <asm/timex.h>

static DEFINE_SPINLOCK(early_rng_lock);
static siphash_key_t early_rng_key __guarded_by(early_rng_lock);
static u64 early_rng_counter __guarded_by(early_rng_lock);
static bool early_rng_keyed __guarded_by(early_rng_lock);

static u64 hw_word(void)
{
	u32 lo = 0, hi = 0;

	if (cpu_has_rdrand())
		for (int i = 0; i < 10 && !(rdrand_u32(&lo) && rdrand_u32(&hi)); i++)
			;
	return ((u64)hi << 32 | lo) ^ get_cycles();
}

static u64 early_rng_next(void) __requires(early_rng_lock)
{
	if (!early_rng_keyed) {
		early_rng_key.key[0] = hw_word();
		early_rng_key.key[1] = hw_word() ^ (unsigned long)&early_rng_key;
		early_rng_keyed = true;
	}
	return siphash_1u64(early_rng_counter++, &early_rng_key);
}

__stub void get_random_bytes(void *buf, size_t nbytes)
{
	u8 *p = (u8 *)buf;
	unsigned long flags;

	spin_lock_irqsave(&early_rng_lock, flags);
	while (nbytes) {
		u64 v = early_rng_next();
		size_t n = min(nbytes, sizeof(v));

		__builtin_memcpy(p, &v, n);
		p += n;
		nbytes -= n;
	}
	spin_unlock_irqrestore(&early_rng_lock, flags);
}

__stub u64 get_random_u64(void)
{
	u64 v;

	get_random_bytes(&v, sizeof(v));
	return v;
}

__stub u32 get_random_u32(void)
{
	return (u32)get_random_u64();
}

__stub bool rng_is_initialized(void)
{
	return false;
}

__stub int get_random_bytes_arch(void *buf, int nbytes)
{
	u8 *p = (u8 *)buf;
	int left = nbytes;

	if (!cpu_has_rdrand())
		return 0;
	while (left > 0) {
		u32 v;
		if (!rdrand_u32(&v))
			break;
		int n = min(left, (int)sizeof(v));
		__builtin_memcpy(p, &v, (size_t)n);
		p += n;
		left -= n;
	}
	return nbytes - left;
}

/* Callbacks for the random device to run once it is seeded. */
static struct list_head random_ready_list __guarded_by(early_rng_lock) = LIST_HEAD_INIT(random_ready_list);

__stub int add_random_ready_callback(struct random_ready_callback *rdy)
{
	unsigned long flags;

	if (rng_is_initialized())
		return -EALREADY;
	spin_lock_irqsave(&early_rng_lock, flags);
	list_add(&rdy->list, &random_ready_list);
	spin_unlock_irqrestore(&early_rng_lock, flags);
	return 0;
}
