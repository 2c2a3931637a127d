/*
 * The random-number generator.
 *
 * Three parts, one state:
 *  - the entropy side: two pools of words stirred by a twisted linear
 *    feedback mixer, each with a count of the unpredictability it is
 *    believed to hold, fed by interrupts, input events, disks and device
 *    data, and emptied through the SHA-1 compression function;
 *  - the ChaCha20 generator keyed from the input pool, which serves the
 *    kernel (get_random_bytes and the batched integers) and the
 *    non-blocking reads; it erases its key after every request, so a
 *    later compromise does not reveal earlier output;
 *  - the user-space side: getrandom and the reads, writes and ioctls of
 *    the random devices.
 */
#define pr_fmt(fmt) "random: " fmt
#define MODULE_PARAM_PREFIX "random."

#include "random_internal.h"
#include <vemro/moduleparam.h>
#include <vemro/init.h>
#include <vemro/printk.h>
#include <vemro/ratelimit.h>
#include <vemro/sched.h>
#include <vemro/kthread.h>
#include <vemro/slab.h>
#include <vemro/string.h>
#include <vemro/bitops.h>
#include <vemro/kernel.h>
#include <vemro/sha1.h>
#include <vemro/fips.h>
#include <vemro/utsname.h>
#include <vemro/nodemask.h>
#include <vemro/topology.h>
#include <vemro/percpu.h>
#include <vemro/cpumask.h>
#include <vemro/hrtimer.h>
#include <vemro/genhd.h>
#include <vemro/kstrtox.h>
#include <vemro/panic.h>
#include <vemro/errno.h>
#include <vemro/bug.h>
#include <vemro/uaccess.h>
#include <vemro/capability.h>
#include <vemro/syscalls.h>
#include <uapi/vemro/random.h>
#include <asm/archrandom.h>
#include <asm/timex.h>
#include <asm/page_types.h>
#include <asm/ptrace.h>

/* ---- the processor's generators and the cycle counter ---- */

/* Looked up once: CPUID is slow to ask, in a guest most of all. */
enum { HW_PROBED = 1, HW_RDRAND = 2, HW_RDSEED = 4 };
static u8 hw_random_caps;

static u8 hw_caps(void)
{
	u8 caps = READ_ONCE(hw_random_caps);

	if (unlikely(!caps)) {
		caps = HW_PROBED | (cpu_has_rdrand() ? HW_RDRAND : 0) | (cpu_has_rdseed() ? HW_RDSEED : 0);
		WRITE_ONCE(hw_random_caps, caps);
	}
	return caps;
}

static bool arch_get_random_long(unsigned long *v)
{
	if (!(hw_caps() & HW_RDRAND))
		return false;
	for (int i = 0; i < RDRAND_RETRY_LOOPS; i++)
		if (rdrand_u64((u64 *)v))
			return true;
	return false;
}

/* The seed instruction is tried once: it fails often and callers have a fallback. */
static bool arch_get_random_seed_long(unsigned long *v)
{
	return (hw_caps() & HW_RDSEED) && rdseed_u64((u64 *)v);
}

static inline unsigned long random_get_entropy(void)
{
	return (unsigned long)get_cycles();
}

/* A seed word for the key: the seed instruction, else the random one, else the counter. */
static unsigned long hw_or_cycles(bool *from_hw)
{
	unsigned long v;

	if (arch_get_random_seed_long(&v) || arch_get_random_long(&v))
		return v;
	if (from_hw)
		*from_hw = false;
	return random_get_entropy();
}

/* The jiffy counter's value at boot: a new timing source has seen no event since. */
#ifndef INITIAL_JIFFIES
#define INITIAL_JIFFIES ((unsigned long)(unsigned int)(-300 * HZ))
#endif

/* ---- settings ---- */

int random_read_wakeup_bits = 64;
int random_write_wakeup_bits = 28 * 32;
/* Shown and settable with the others; nothing reads it. */
int random_min_urandom_seed = 60;

bool trust_cpu = true;

static int __init parse_trust_cpu(char *arg)
{
	return kstrtobool(arg, &trust_cpu);
}
early_param("random.trust_cpu", parse_trust_cpu);

static int ratelimit_disable;
module_param_named(ratelimit_disable, ratelimit_disable, int, 0644);

static DEFINE_RATELIMIT_STATE(unseeded_warning, HZ, 3);
static DEFINE_RATELIMIT_STATE(urandom_warning, HZ, 3);

/* ---- the pools ---- */

const struct poolinfo poolinfo_table[2] = {
	/* input: 4096 bits */
	{12, 128, 512, 128 * 32 << ENTROPY_SHIFT, 104, 76, 51, 25, 1},
	/* blocking: 1024 bits */
	{10, 32, 128, 32 * 32 << ENTROPY_SHIFT, 26, 19, 14, 7, 1},
};

/* Three steps of reflected CRC-32 division of i: the CRC table entry of the byte 32 * i. */
static constexpr u32 twist_entry(u32 i)
{
	for (int k = 0; k < 3; k++)
		i = (i >> 1) ^ ((i & 1) ? 0xedb88320U : 0);
	return i;
}

static constexpr u32 twist_table[8] = {
	twist_entry(0), twist_entry(1), twist_entry(2), twist_entry(3),
	twist_entry(4), twist_entry(5), twist_entry(6), twist_entry(7),
};
static_assert(twist_table[1] == 0x3b6e20c8 && twist_table[4] == 0xedb88320, "twist table");

static u32 input_pool_data[128];
static u32 blocking_pool_data[32];

static void push_to_pool(struct work_struct *work);

struct entropy_store input_pool = {
	&poolinfo_table[0], input_pool_data, "input", nullptr, __WORK_INITIALIZER(input_pool.push_work, nullptr),
};

struct entropy_store blocking_pool = {
	&poolinfo_table[1], blocking_pool_data, "blocking", &input_pool,
	__WORK_INITIALIZER(blocking_pool.push_work, push_to_pool),
};

DECLARE_WAIT_QUEUE_HEAD(random_read_wait);
DECLARE_WAIT_QUEUE_HEAD(random_write_wait);

/*
 * The mixer: each byte, sign-extended and rotated, is folded with five
 * tapped words into the word before the last one written, walking the
 * pool backwards, and the result is twisted by the CRC table.
 */
static void _mix_pool_bytes(struct entropy_store *r, const void *in, size_t nbytes) __requires(r->lock)
{
	const unsigned int wordmask = (unsigned int)r->poolinfo->poolwords - 1;
	const unsigned int tap1 = (unsigned int)r->poolinfo->tap1, tap2 = (unsigned int)r->poolinfo->tap2,
			   tap3 = (unsigned int)r->poolinfo->tap3, tap4 = (unsigned int)r->poolinfo->tap4,
			   tap5 = (unsigned int)r->poolinfo->tap5;
	const signed char *bytes = (const signed char *)in;
	unsigned int rot = r->input_rotate;
	unsigned int i = r->add_ptr;

	while (nbytes--) {
		u32 w = rol32((u32)(s32)*bytes++, rot);

		i = (i - 1) & wordmask;
		w ^= r->pool[i];
		w ^= r->pool[(i + tap1) & wordmask];
		w ^= r->pool[(i + tap2) & wordmask];
		w ^= r->pool[(i + tap3) & wordmask];
		w ^= r->pool[(i + tap4) & wordmask];
		w ^= r->pool[(i + tap5) & wordmask];
		r->pool[i] = (w >> 3) ^ twist_table[w & 7];
		/* A wider step at each wrap, so a pass never meets the same rotation on a word. */
		rot = (rot + (i ? 7 : 14)) & 31;
	}
	r->input_rotate = (u16)rot;
	r->add_ptr = (u16)i;
}

void __mix_pool_bytes(struct entropy_store *r, const void *in, size_t nbytes)
{
	_mix_pool_bytes(r, in, nbytes);
}

void mix_pool_bytes(struct entropy_store *r, const void *in, size_t nbytes)
{
	spin_irqsave_guard guard(&r->lock);
	_mix_pool_bytes(r, in, nbytes);
}

static bool crng_ready(void)
{
	return likely(READ_ONCE(crng_init) > 1);
}

void credit_entropy_bits(struct entropy_store *r, int nbits)
{
	const int pool_size = r->poolinfo->poolfracbits;
	int entropy_count, orig;
	bool has_initialized;

	if (!nbits)
		return;
	/* Claims that large mean nothing more; this keeps the eighths in an int. */
	nbits = clamp(nbits, -(INT_MAX >> ENTROPY_SHIFT), INT_MAX >> ENTROPY_SHIFT);
	const int nfrac = nbits * (1 << ENTROPY_SHIFT);
	do {
		has_initialized = false;
		entropy_count = orig = READ_ONCE(r->entropy_count);
		if (nfrac < 0) {
			entropy_count += nfrac;
		} else {
			/*
			 * Each step adds 3/4 of its share of the room still free, so
			 * the count nears the size but never reaches it: entropy
			 * mixed into a nearly full pool mostly overwrites entropy.
			 */
			const int s = r->poolinfo->poolbitshift + ENTROPY_SHIFT + 2;
			int rest = nfrac;

			do {
				unsigned int step = (unsigned int)min(rest, pool_size / 2);

				entropy_count += (int)(((unsigned int)(pool_size - entropy_count) * step * 3) >> s);
				rest -= (int)step;
			} while (unlikely(entropy_count < pool_size - 2 && rest));
		}
		if (entropy_count < 0) {
			pr_warn("negative entropy/overflow: pool %s count %d\n", r->name, entropy_count);
			WARN_ON(1);
			entropy_count = 0;
		} else if (entropy_count > pool_size) {
			entropy_count = pool_size;
		}
		if (r == &blocking_pool && !READ_ONCE(r->initialized) && (entropy_count >> ENTROPY_SHIFT) > 128)
			has_initialized = true;
	} while (!__atomic_compare_exchange_n(&r->entropy_count, &orig, entropy_count, false, __ATOMIC_SEQ_CST,
					      __ATOMIC_SEQ_CST));

	if (has_initialized && !__atomic_exchange_n(&r->initialized, true, __ATOMIC_SEQ_CST))
		wake_up_interruptible(&random_read_wait);

	if (r != &input_pool)
		return;

	int bits = entropy_count >> ENTROPY_SHIFT;
	struct entropy_store *other = &blocking_pool;

	if (!crng_ready()) {
		if (bits < 128)
			return;
		crng_reseed(&primary_crng, r);
		bits = entropy_bits(r);
	}
	if (bits >= random_read_wakeup_bits) {
		if (!READ_ONCE(other->initialized)) {
			schedule_work(&other->push_work);
			return;
		}
		if (wq_has_sleeper(&random_read_wait))
			wake_up_interruptible(&random_read_wait);
	}
	/* The input pool nears full and the blocking one has room: move some over. */
	if (!work_pending(&other->push_work) && entropy_bits(r) > 6 * r->poolinfo->poolbytes &&
	    entropy_bits(other) <= 6 * other->poolinfo->poolbytes)
		schedule_work(&other->push_work);
}

size_t account(struct entropy_store *r, size_t nbytes, int min_bytes)
{
	int entropy_count, orig;
	size_t take;

	do {
		entropy_count = orig = READ_ONCE(r->entropy_count);
		size_t have = entropy_count > 0 ? (size_t)(entropy_count >> (ENTROPY_SHIFT + 3)) : 0;

		take = min(nbytes, have);
		if ((long)take < min_bytes)
			take = 0;
		if (entropy_count < 0) {
			pr_warn("negative entropy count: pool %s count %d\n", r->name, entropy_count);
			WARN_ON(1);
			entropy_count = 0;
		}
		size_t nfrac = take << (ENTROPY_SHIFT + 3);
		entropy_count = (size_t)entropy_count > nfrac ? entropy_count - (int)nfrac : 0;
	} while (!__atomic_compare_exchange_n(&r->entropy_count, &orig, entropy_count, false, __ATOMIC_SEQ_CST,
					      __ATOMIC_SEQ_CST));

	if (take && entropy_bits(r) < random_write_wakeup_bits)
		wake_up_interruptible(&random_write_wait);
	return take;
}

void extract_buf(struct entropy_store *r, u8 *out)
{
	/* Three longs over the five digest words: the third reaches 4 bytes past them. */
	union {
		u32 w[SHA_DIGEST_WORDS];
		unsigned long l[3];
	} hash;
	u32 workspace[SHA_WORKSPACE_WORDS];

	sha_init(hash.w);
	for (unsigned long &l : hash.l) {
		unsigned long v;

		if (!arch_get_random_long(&v))
			break;
		l = v;
	}

	{
		spin_irqsave_guard guard(&r->lock);

		for (int i = 0; i < r->poolinfo->poolwords; i += SHA_WORKSPACE_WORDS)
			sha_transform(hash.w, (const char *)(r->pool + i), workspace);
		/*
		 * The hash goes back into the pool: the next extraction starts
		 * from a different pool even when nothing was added meanwhile.
		 */
		_mix_pool_bytes(r, hash.w, sizeof(hash.w));
	}
	memzero_explicit(workspace, sizeof(workspace));

	/* Folded in half: the output does not show the whole hash state. */
	hash.w[0] ^= hash.w[3];
	hash.w[1] ^= hash.w[4];
	hash.w[2] ^= rol32(hash.w[2], 16);
	memcpy(out, hash.w, EXTRACT_SIZE);
	memzero_explicit(&hash, sizeof(hash));
}

static void fips_check_block(struct entropy_store *r, const u8 *block)
{
	spin_irqsave_guard guard(&r->lock);

	if (!memcmp(block, r->last_data, EXTRACT_SIZE))
		panic("Hardware RNG duplicated output!\n");
	memcpy(r->last_data, block, EXTRACT_SIZE);
}

ssize_t _extract_entropy(struct entropy_store *r, void *buf, size_t nbytes, int fips)
{
	u8 *p = (u8 *)buf;
	u8 tmp[EXTRACT_SIZE];
	ssize_t ret = 0;

	while (nbytes) {
		extract_buf(r, tmp);
		if (fips)
			fips_check_block(r, tmp);
		size_t i = min(nbytes, (size_t)EXTRACT_SIZE);
		memcpy(p, tmp, i);
		nbytes -= i;
		p += i;
		ret += (ssize_t)i;
	}
	memzero_explicit(tmp, sizeof(tmp));
	return ret;
}

ssize_t extract_entropy(struct entropy_store *r, void *buf, size_t nbytes, int min_bytes)
{
	if (fips_enabled) {
		bool prime;
		{
			spin_irqsave_guard guard(&r->lock);
			prime = !r->last_data_init;
			r->last_data_init = true;
		}
		if (prime) {
			u8 tmp[EXTRACT_SIZE];

			xfer_secondary_pool(r, EXTRACT_SIZE);
			extract_buf(r, tmp);
			{
				spin_irqsave_guard guard(&r->lock);
				memcpy(r->last_data, tmp, EXTRACT_SIZE);
			}
			memzero_explicit(tmp, sizeof(tmp));
		}
	}
	xfer_secondary_pool(r, nbytes);
	nbytes = account(r, nbytes, min_bytes);
	return _extract_entropy(r, buf, nbytes, fips_enabled);
}

static void _xfer_secondary_pool(struct entropy_store *r, size_t nbytes)
{
	u32 tmp[ARRAY_SIZE(blocking_pool_data)];
	size_t bytes = max(nbytes, (size_t)(random_read_wakeup_bits / 8));

	bytes = min(bytes, sizeof(tmp));
	ssize_t got = extract_entropy(r->pull, tmp, bytes, random_read_wakeup_bits / 8);
	mix_pool_bytes(r, tmp, (size_t)got);
	credit_entropy_bits(r, (int)got * 8);
	memzero_explicit(tmp, sizeof(tmp));
}

void xfer_secondary_pool(struct entropy_store *r, size_t nbytes)
{
	int count = READ_ONCE(r->entropy_count);

	if (!r->pull || (size_t)max(count, 0) >= (nbytes << (ENTROPY_SHIFT + 3)) ||
	    count > r->poolinfo->poolfracbits)
		return;
	_xfer_secondary_pool(r, nbytes);
}

static void push_to_pool(struct work_struct *work)
{
	struct entropy_store *r = container_of(work, struct entropy_store, push_work);

	_xfer_secondary_pool(r, (size_t)(random_read_wakeup_bits / 8));
}

/* ---- the event sources ---- */

void add_timer_randomness(struct timer_rand_state *state, unsigned int num)
{
	struct {
		long jiffies;
		unsigned int cycles;
		unsigned int num;
	} sample;
	static_assert(sizeof(sample) == 16, "timing sample");

	sample.jiffies = (long)jiffies;
	sample.cycles = (unsigned int)random_get_entropy();
	sample.num = num;
	mix_pool_bytes(&input_pool, &sample, sizeof(sample));

	/* How far the event's timing was from what its last three predicted. */
	long delta = sample.jiffies - READ_ONCE(state->last_time);
	WRITE_ONCE(state->last_time, sample.jiffies);
	long delta2 = delta - READ_ONCE(state->last_delta);
	WRITE_ONCE(state->last_delta, delta);
	long delta3 = delta2 - READ_ONCE(state->last_delta2);
	WRITE_ONCE(state->last_delta2, delta2);

	auto mag = [](long d) { return d < 0 ? -(unsigned long)d : (unsigned long)d; };
	unsigned long d = min(mag(delta), min(mag(delta2), mag(delta3)));
	credit_entropy_bits(&input_pool, min(fls((u32)(d >> 1)), 11));
}

static struct timer_rand_state input_timer_state = {(long)INITIAL_JIFFIES, 0, 0};

void add_input_randomness(unsigned int type, unsigned int code, unsigned int value)
{
	/* Only the low byte is kept: enough to drop auto-repeat. */
	static unsigned char last_value;

	if (value == READ_ONCE(last_value))
		return;
	WRITE_ONCE(last_value, (unsigned char)value);
	add_timer_randomness(&input_timer_state, (type << 4) ^ code ^ (code >> 4) ^ value);
}

void rand_initialize_disk(struct gendisk *disk)
{
	struct timer_rand_state *state = (struct timer_rand_state *)kzalloc(sizeof(*state), GFP_KERNEL);

	if (state) {
		state->last_time = (long)INITIAL_JIFFIES;
		disk->random = state;
	}
}

void add_disk_randomness(struct gendisk *disk)
{
	if (!disk || !disk->random)
		return;
	add_timer_randomness(disk->random, 0x100 + ((unsigned int)disk->major << 20 | (unsigned int)disk->first_minor));
}

void add_device_randomness(const void *buf, unsigned int size)
{
	unsigned long time = random_get_entropy() ^ jiffies;

	if (!crng_ready() && size)
		crng_slow_load((const char *)buf, size);

	spin_irqsave_guard guard(&input_pool.lock);
	_mix_pool_bytes(&input_pool, buf, size);
	_mix_pool_bytes(&input_pool, &time, sizeof(time));
}

void add_bootloader_randomness(const void *buf, unsigned int size)
{
	add_device_randomness(buf, size);
}

/* Per CPU: interrupts are folded in here, cheaply, and spilled into the input pool now and then. */
struct fast_pool {
	u32 pool[4];
	unsigned long last;
	u16 reg_idx;
	u8 count;
};
static DEFINE_PER_CPU(struct fast_pool, irq_randomness);

/* Two rounds of an add-rotate-xor mix over the four words. */
static void fast_mix(struct fast_pool *f)
{
	u32 a = f->pool[0], b = f->pool[1], c = f->pool[2], d = f->pool[3];

	for (int round = 0; round < 2; round++) {
		a += b; c += d;
		b = rol32(b, 6); d = rol32(d, 27);
		d ^= a; b ^= c;

		a += b; c += d;
		b = rol32(b, 16); d = rol32(d, 14);
		d ^= a; b ^= c;
	}
	f->pool[0] = a;
	f->pool[1] = b;
	f->pool[2] = c;
	f->pool[3] = d;
	f->count++;
}

void add_interrupt_randomness(int irq, int irq_flags)
{
	struct fast_pool *fast_pool = this_cpu_ptr(&irq_randomness);
	unsigned long now = jiffies;
	u64 cycles = get_cycles();
	/* The interrupted frame is not kept per CPU yet: the caller's address stands in for its ip. */
	u64 ip = _RET_IP_;
	unsigned long seed;
	int credit = 0;

	fast_pool->pool[0] ^= (u32)cycles ^ (u32)((u64)now >> 32) ^ (u32)irq;
	fast_pool->pool[1] ^= (u32)now ^ (u32)(cycles >> 32);
	fast_pool->pool[2] ^= (u32)ip;
	fast_pool->pool[3] ^= (u32)(ip >> 32);
	fast_mix(fast_pool);

	if (unlikely(READ_ONCE(crng_init) == 0)) {
		if (fast_pool->count >= 64 && crng_fast_load((const char *)fast_pool->pool, sizeof(fast_pool->pool))) {
			fast_pool->count = 0;
			fast_pool->last = now;
		}
		return;
	}

	if (fast_pool->count < 64 && !time_after(now, fast_pool->last + HZ))
		return;

	struct entropy_store *r = &input_pool;
	/* Never spin in an interrupt: a busy pool waits for a later one. */
	if (!spin_trylock(&r->lock))
		return;
	fast_pool->last = now;
	__mix_pool_bytes(r, &fast_pool->pool, sizeof(fast_pool->pool));
	if (arch_get_random_seed_long(&seed)) {
		__mix_pool_bytes(r, &seed, sizeof(seed));
		credit = 1;
	}
	spin_unlock(&r->lock);
	fast_pool->count = 0;
	/* One bit for 64 interrupts: their timing is not trusted for more. */
	credit_entropy_bits(r, credit + 1);
}

void add_hwgenerator_randomness(const char *buffer, size_t count, size_t entropy)
{
	struct entropy_store *poolp = &input_pool;

	if (unlikely(READ_ONCE(crng_init) == 0)) {
		crng_fast_load(buffer, count);
		return;
	}
	/* Feed only when the pool runs low: the generator's thread sleeps here. */
	wait_event_interruptible(random_write_wait,
				 kthread_should_stop() || entropy_bits(poolp) <= random_write_wakeup_bits);
	mix_pool_bytes(poolp, buffer, count);
	credit_entropy_bits(poolp, (int)min(entropy, (size_t)INT_MAX));
}

/* Start-up: everything that differs between boots and machines, none of it credited. */
static void __init init_std_data(struct entropy_store *r)
{
	ktime_t now = ktime_get();

	mix_pool_bytes(r, &now, sizeof(now));
	for (int i = r->poolinfo->poolbytes / (int)sizeof(unsigned long); i > 0; i--) {
		unsigned long rv = hw_or_cycles(nullptr);

		mix_pool_bytes(r, &rv, sizeof(rv));
	}
	mix_pool_bytes(r, init_utsname(), sizeof(*init_utsname()));
}

/* ---- the ChaCha generator ---- */

/* A ChaCha state from the start: output before start-up is predictable, never all zeros. */
struct crng_state primary_crng = {{CHACHA_CONSTANTS}};
int crng_init;
int crng_init_cnt;
unsigned long crng_global_init_time;
DECLARE_WAIT_QUEUE_HEAD(crng_init_wait);

/* One generator per node once published; a null entry is served by the primary. */
static struct crng_state **crng_node_pool;

/* Sixty-four bytes of output, handed out as 16 or 8 values; refilled when used up. */
union batch_words {
	u64 entropy_u64[CHACHA_BLOCK_SIZE / sizeof(u64)];
	u32 entropy_u32[CHACHA_BLOCK_SIZE / sizeof(u32)];
};
struct batched_entropy {
	union batch_words words __guarded_by(batch_lock);
	unsigned int position __guarded_by(batch_lock);
	spinlock_t batch_lock;
};
static DEFINE_PER_CPU(struct batched_entropy, batched_entropy_u32);
static DEFINE_PER_CPU(struct batched_entropy, batched_entropy_u64);

static DEFINE_SPINLOCK(random_ready_list_lock);
static struct list_head random_ready_list __guarded_by(random_ready_list_lock) = LIST_HEAD_INIT(random_ready_list);

/* The slow loader's feedback register, kept between calls. */
static u8 slow_load_lfsr __guarded_by(primary_crng.lock) = 1;

static void _get_random_bytes(void *buf, size_t nbytes);
static void process_random_ready_list(void);

static void numa_crng_init(void);

static void crng_initialize(struct crng_state *crng)
{
	u32 seed[CHACHA_STATE_WORDS - 4];
	bool arch_init = true;

	if (crng == &primary_crng)
		_extract_entropy(&input_pool, seed, sizeof(seed), 0);
	else
		_get_random_bytes(seed, sizeof(seed));
	for (u32 &w : seed)
		w ^= (u32)hw_or_cycles(&arch_init);

	{
		spin_irqsave_guard guard(&crng->lock);
		chacha_init_consts(crng->state);
		memcpy(&crng->state[4], seed, sizeof(seed));
	}
	memzero_explicit(seed, sizeof(seed));

	if (trust_cpu && arch_init && crng == &primary_crng) {
		invalidate_batched_entropy();
		numa_crng_init();
		WRITE_ONCE(crng_init, 2);
		pr_notice("crng done (trusting CPU's manufacturer)\n");
		/* Anything that waited or registered before start-up learns of it too. */
		process_random_ready_list();
		wake_up_interruptible(&crng_init_wait);
	}
	/* Due for a reseed at its first use, so pool entropy reaches it as soon as there is some. */
	WRITE_ONCE(crng->init_time, jiffies - CRNG_RESEED_INTERVAL - 1);
}

static void do_numa_crng_init(struct work_struct *work)
{
	struct crng_state **pool =
		(struct crng_state **)kcalloc(nr_node_ids, sizeof(*pool), GFP_KERNEL | __GFP_NOFAIL);
	int i;

	for_each_online_node (i) {
		struct crng_state *crng = (struct crng_state *)kmalloc_node(sizeof(struct crng_state),
									    GFP_KERNEL | __GFP_NOFAIL, i);

		spin_lock_init(&crng->lock);
		crng_initialize(crng);
		pool[i] = crng;
	}
	smp_mb();
	struct crng_state **none = nullptr;
	if (!__atomic_compare_exchange_n(&crng_node_pool, &none, pool, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
		for_each_node (i)
			kfree(pool[i]);
		kfree(pool);
	}
}

static DECLARE_WORK(numa_crng_init_work, do_numa_crng_init);

static void numa_crng_init(void)
{
	schedule_work(&numa_crng_init_work);
}

struct crng_state *select_crng(void)
{
	struct crng_state **pool = __atomic_load_n(&crng_node_pool, __ATOMIC_ACQUIRE);

	if (pool) {
		struct crng_state *crng = pool[numa_node_id()];

		if (crng)
			return crng;
	}
	return &primary_crng;
}

static void _crng_backtrack_protect(struct crng_state *crng, u8 tmp[CHACHA_BLOCK_SIZE], int used);

/* The messages a limit suppressed, counted afresh from now. */
static int take_missed(struct ratelimit_state *rs)
{
	raw_spin_irqsave_guard guard(&rs->lock);
	int missed = rs->missed;

	rs->missed = 0;
	return missed;
}

void crng_reseed(struct crng_state *crng, struct entropy_store *r)
{
	union {
		u8 block[CHACHA_BLOCK_SIZE];
		u32 key[8];
	} buf;

	if (r) {
		/* Fewer than 32 bytes leave the rest zero: the new key is no worse than the old. */
		memset(&buf, 0, sizeof(buf));
		if (extract_entropy(r, &buf, 32, 16) == 0)
			return;
	} else {
		_extract_crng(&primary_crng, buf.block);
		_crng_backtrack_protect(&primary_crng, buf.block, CHACHA_KEY_SIZE);
	}
	{
		spin_irqsave_guard guard(&crng->lock);

		for (int i = 0; i < 8; i++)
			crng->state[i + 4] ^= buf.key[i] ^ (u32)hw_or_cycles(nullptr);
		WRITE_ONCE(crng->init_time, jiffies);
	}
	memzero_explicit(&buf, sizeof(buf));

	if (crng != &primary_crng || crng_ready())
		return;
	invalidate_batched_entropy();
	numa_crng_init();
	/* Concurrent first reseeds: one of them announces it. */
	if (__atomic_exchange_n(&crng_init, 2, __ATOMIC_SEQ_CST) == 2)
		return;
	process_random_ready_list();
	wake_up_interruptible(&crng_init_wait);
	pr_notice("crng init done\n");
	int missed = take_missed(&unseeded_warning);
	if (missed)
		pr_notice("%d get_random_xx warning(s) missed due to ratelimiting\n", missed);
	missed = take_missed(&urandom_warning);
	if (missed)
		pr_notice("%d urandom warning(s) missed due to ratelimiting\n", missed);
}

void _extract_crng(struct crng_state *crng, u8 out[CHACHA_BLOCK_SIZE])
{
	unsigned long init_time = READ_ONCE(crng->init_time);
	unsigned long v;

	if (crng_ready() && (time_after(crng_global_init_time, init_time) ||
			     time_after(jiffies, init_time + CRNG_RESEED_INTERVAL)))
		crng_reseed(crng, crng == &primary_crng ? &input_pool : nullptr);

	spin_irqsave_guard guard(&crng->lock);
	if (arch_get_random_long(&v))
		crng->state[14] ^= (u32)v;
	chacha20_block(crng->state, out);
	if (crng->state[12] == 0)
		crng->state[13]++;
}

void extract_crng(u8 out[CHACHA_BLOCK_SIZE])
{
	_extract_crng(select_crng(), out);
}

/*
 * Fast key erasure: the bytes of a block the caller did not use become the
 * next key, so what was handed out cannot be recomputed from a later state.
 */
static void _crng_backtrack_protect(struct crng_state *crng, u8 tmp[CHACHA_BLOCK_SIZE], int used)
{
	used = round_up(used, (int)sizeof(u32));
	if (used + CHACHA_KEY_SIZE > CHACHA_BLOCK_SIZE) {
		extract_crng(tmp);
		used = 0;
	}
	u32 key[CHACHA_KEY_SIZE / sizeof(u32)];
	memcpy(key, tmp + used, sizeof(key));

	spin_irqsave_guard guard(&crng->lock);
	for (unsigned int i = 0; i < ARRAY_SIZE(key); i++)
		crng->state[i + 4] ^= key[i];
	memzero_explicit(key, sizeof(key));
}

void crng_backtrack_protect(u8 tmp[CHACHA_BLOCK_SIZE], int used)
{
	_crng_backtrack_protect(select_crng(), tmp, used);
}

/*
 * The early loaders fold input into the primary key before the generator
 * is seeded. They never wait: with the primary busy, or past its first
 * stage, the input is dropped (0). The fast loader (interrupts, hardware
 * generators) XORs bytes into the key until it has taken 64; the slow one
 * (device data) stirs them in through a byte-wide feedback register, so
 * that the key depends on every byte, and counts nothing.
 */
static int crng_early_load(const char *cp, size_t len, bool fast)
{
	unsigned long flags;
	bool done = false;

	local_irq_save(flags);
	if (!spin_trylock(&primary_crng.lock)) {
		local_irq_restore(flags);
		return 0;
	}
	if (crng_init != 0) {
		spin_unlock_irqrestore(&primary_crng.lock, flags);
		return 0;
	}
	u8 *key = (u8 *)&primary_crng.state[4];
	if (fast) {
		while (len > 0 && crng_init_cnt < CRNG_INIT_CNT_THRESH) {
			key[crng_init_cnt % CHACHA_KEY_SIZE] ^= (u8)*cp++;
			WRITE_ONCE(crng_init_cnt, crng_init_cnt + 1);
			len--;
		}
		if (crng_init_cnt >= CRNG_INIT_CNT_THRESH) {
			WRITE_ONCE(crng_init, 1);
			done = true;
		}
	} else {
		size_t n = max(len, (size_t)CHACHA_KEY_SIZE);

		for (size_t i = 0; i < n; i++) {
			u8 t = slow_load_lfsr;

			slow_load_lfsr >>= 1;
			if (t & 1)
				slow_load_lfsr ^= 0xe1;
			u8 k = key[i % CHACHA_KEY_SIZE];
			key[i % CHACHA_KEY_SIZE] ^= (u8)cp[i % len] ^ slow_load_lfsr;
			slow_load_lfsr += (u8)(k << 3 | k >> 5);
		}
	}
	spin_unlock_irqrestore(&primary_crng.lock, flags);
	if (done) {
		invalidate_batched_entropy();
		wake_up_interruptible(&crng_init_wait);
		pr_notice("fast init done\n");
	}
	return 1;
}

int crng_fast_load(const char *cp, size_t len)
{
	return crng_early_load(cp, len, true);
}

int crng_slow_load(const char *cp, size_t len)
{
	return len ? crng_early_load(cp, len, false) : 0;
}

void invalidate_batched_entropy(void)
{
	int cpu;

	for_each_possible_cpu (cpu) {
		struct batched_entropy *b32 = per_cpu_ptr(&batched_entropy_u32, cpu);
		struct batched_entropy *b64 = per_cpu_ptr(&batched_entropy_u64, cpu);
		{
			spin_irqsave_guard guard(&b32->batch_lock);
			b32->position = 0;
		}
		{
			spin_irqsave_guard guard(&b64->batch_lock);
			b64->position = 0;
		}
	}
}

/* The once-per-boot notice of a caller that took output before the generator was seeded. */
static void warn_unseeded_randomness(const char *func_name, void *caller, void **previous)
{
	static bool print_once;

	if (READ_ONCE(print_once) || crng_ready() || caller == READ_ONCE(*previous))
		return;
	WRITE_ONCE(*previous, caller);
	WRITE_ONCE(print_once, true);
	if (__ratelimit(&unseeded_warning))
		printk_deferred(KERN_NOTICE "random: %s called from %pS with crng_init=%d\n", func_name, caller,
				READ_ONCE(crng_init));
}

static void _get_random_bytes(void *buf, size_t nbytes)
{
	u8 *p = (u8 *)buf;
	u8 tmp[CHACHA_BLOCK_SIZE] __aligned(4);

	while (nbytes >= CHACHA_BLOCK_SIZE) {
		extract_crng(p);
		p += CHACHA_BLOCK_SIZE;
		nbytes -= CHACHA_BLOCK_SIZE;
	}
	if (nbytes > 0) {
		extract_crng(tmp);
		memcpy(p, tmp, nbytes);
		crng_backtrack_protect(tmp, (int)nbytes);
	} else {
		crng_backtrack_protect(tmp, CHACHA_BLOCK_SIZE);
	}
	memzero_explicit(tmp, sizeof(tmp));
}

void get_random_bytes(void *buf, size_t nbytes)
{
	static void *previous;

	warn_unseeded_randomness("get_random_bytes", __builtin_return_address(0), &previous);
	_get_random_bytes(buf, nbytes);
}

template <typename T> static T get_batched(struct batched_entropy *batch)
{
	constexpr unsigned int per_batch = CHACHA_BLOCK_SIZE / sizeof(T);
	T ret;

	spin_irqsave_guard guard(&batch->batch_lock);
	if (batch->position % per_batch == 0) {
		extract_crng((u8 *)&batch->words);
		batch->position = 0;
	}
	memcpy(&ret, (const u8 *)&batch->words + sizeof(T) * batch->position++, sizeof(T));
	return ret;
}

u64 get_random_u64(void)
{
	static void *previous;

	warn_unseeded_randomness("get_random_u64", __builtin_return_address(0), &previous);
	return get_batched<u64>(raw_cpu_ptr(&batched_entropy_u64));
}

u32 get_random_u32(void)
{
	static void *previous;

	warn_unseeded_randomness("get_random_u32", __builtin_return_address(0), &previous);
	return get_batched<u32>(raw_cpu_ptr(&batched_entropy_u32));
}

bool rng_is_initialized(void)
{
	return crng_ready();
}

int get_random_bytes_arch(void *buf, int nbytes)
{
	u8 *p = (u8 *)buf;
	int left = nbytes;

	if (nbytes <= 0)
		return 0;
	while (left > 0) {
		unsigned long v;
		int chunk = min(left, (int)sizeof(v));

		if (!arch_get_random_long(&v))
			break;
		memcpy(p, &v, (size_t)chunk);
		p += chunk;
		left -= chunk;
	}
	return nbytes - left;
}

unsigned long randomize_page(unsigned long start, unsigned long range)
{
	if (start & ~PAGE_MASK) {
		unsigned long skip = PAGE_SIZE - (start & ~PAGE_MASK);

		/* A range that ends before the next page holds no page: only the rounded start. */
		range = range > skip ? range - skip : 0;
		start += skip;
	}
	if (start > ULONG_MAX - range)
		range = ULONG_MAX - start;
	unsigned long pages = range >> PAGE_SHIFT;
	if (pages == 0)
		return start;
	return start + ((get_random_u64() % pages) << PAGE_SHIFT);
}

/* ---- waiting for the seed, and ready callbacks ---- */

struct entropy_timer_state {
	struct hrtimer timer;
	struct task_struct *task;
};

static enum hrtimer_restart entropy_timer(struct hrtimer *t)
{
	struct entropy_timer_state *s = container_of(t, struct entropy_timer_state, timer);

	credit_entropy_bits(&input_pool, 1);
	wake_up_process(s->task);
	return HRTIMER_NORESTART;
}

/*
 * Entropy from the jitter between a timer tick and the instruction stream:
 * each tick credits one bit while the counter read around it is mixed in.
 * The task sleeps until its timer fires (or the seed arrives another way)
 * rather than spinning, so it neither burns the CPU nor depends on being
 * preempted for the timer to run.
 */
static void try_to_generate_entropy(void)
{
	struct entropy_timer_state s;
	unsigned long now = random_get_entropy();

	/* No counter that moves: no jitter to collect. */
	if (now == random_get_entropy())
		return;

	hrtimer_init(&s.timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
	s.timer.function = entropy_timer;
	s.task = current;
	while (!crng_ready() && !signal_pending(current)) {
		DEFINE_WAIT(wait);

		prepare_to_wait(&crng_init_wait, &wait, TASK_INTERRUPTIBLE);
		if (!hrtimer_is_queued(&s.timer))
			hrtimer_start(&s.timer, ns_to_ktime(NSEC_PER_SEC / HZ), HRTIMER_MODE_REL);
		mix_pool_bytes(&input_pool, &now, sizeof(now));
		if (!crng_ready())
			schedule();
		finish_wait(&crng_init_wait, &wait);
		now = random_get_entropy();
	}
	hrtimer_cancel(&s.timer);
	mix_pool_bytes(&input_pool, &now, sizeof(now));
}

int wait_for_random_bytes(void)
{
	if (likely(crng_ready()))
		return 0;
	do {
		long ret = wait_event_interruptible_timeout(crng_init_wait, crng_ready(), HZ);

		if (ret)
			return ret > 0 ? 0 : (int)ret;
		try_to_generate_entropy();
	} while (!crng_ready());
	return 0;
}

int add_random_ready_callback(struct random_ready_callback *rdy)
{
	if (crng_ready())
		return -EALREADY;

	spin_irqsave_guard guard(&random_ready_list_lock);
	if (crng_ready())
		return -EALREADY;
	list_add(&rdy->list, &random_ready_list);
	return 0;
}

void del_random_ready_callback(struct random_ready_callback *rdy)
{
	spin_irqsave_guard guard(&random_ready_list_lock);

	/* One that ran was unlinked and left pointing at itself; one never added is null. */
	if (rdy->list.next && !list_empty(&rdy->list))
		list_del_init(&rdy->list);
}

static void process_random_ready_list(void)
{
	spin_irqsave_guard guard(&random_ready_list_lock);

	while (!list_empty(&random_ready_list)) {
		struct random_ready_callback *rdy =
			list_first_entry(&random_ready_list, struct random_ready_callback, list);

		list_del_init(&rdy->list);
		rdy->func(rdy);
	}
}

int __init rand_initialize(void)
{
	init_std_data(&input_pool);
	init_std_data(&blocking_pool);
	crng_initialize(&primary_crng);
	crng_global_init_time = jiffies;
	if (ratelimit_disable) {
		urandom_warning.interval = 0;
		unseeded_warning.interval = 0;
	}
	return 0;
}

/* ---- user space: getrandom and the random devices ---- */

#ifdef VEMRO_HAVE_USER_COPY

/* Long copies stop for a pending signal, and give the CPU up when asked. */
static bool long_copy_yields(ssize_t *ret)
{
	if (!need_resched())
		return false;
	if (signal_pending(current)) {
		if (*ret == 0)
			*ret = -ERESTARTSYS;
		return true;
	}
	schedule();
	return false;
}

/*
 * Copies nbytes to user memory a block at a time, each made by fill into
 * tmp: the bytes copied, or -EFAULT at the first fault. Large requests
 * give the CPU up when asked and stop for a signal. *last, when given, is
 * how much of the last block was used.
 */
template <typename Fill>
static ssize_t copy_blocks_to_user(char __user *buf, size_t nbytes, bool large_request, u8 *tmp, size_t block,
				   size_t *last, Fill fill)
{
	ssize_t ret = 0;

	while (nbytes) {
		if (large_request && long_copy_yields(&ret))
			break;
		fill(tmp);
		size_t i = min(nbytes, block);
		if (last)
			*last = i;
		if (copy_to_user(buf, tmp, i))
			return -EFAULT;
		nbytes -= i;
		buf += i;
		ret += (ssize_t)i;
	}
	return ret;
}

static ssize_t extract_entropy_user(struct entropy_store *r, char __user *buf, size_t nbytes)
{
	const bool large_request = nbytes > 256;
	u8 tmp[EXTRACT_SIZE];

	if (!READ_ONCE(r->initialized) && r->pull) {
		xfer_secondary_pool(r, (size_t)entropy_bits(r->pull) / 8);
		if (!READ_ONCE(r->initialized))
			return 0;
	}
	xfer_secondary_pool(r, nbytes);
	nbytes = account(r, nbytes, 0);
	/* The entropy debited for a block that did not arrive is gone: a retry gets fresh bytes. */
	ssize_t ret = copy_blocks_to_user(buf, nbytes, large_request, tmp, sizeof(tmp), nullptr,
					  [r](u8 *block) { extract_buf(r, block); });
	memzero_explicit(tmp, sizeof(tmp));
	return ret;
}

ssize_t _random_read(int nonblock, char __user *buf, size_t nbytes)
{
	if (nbytes == 0)
		return 0;
	nbytes = min(nbytes, (size_t)SEC_XFER_SIZE);
	for (;;) {
		ssize_t n = extract_entropy_user(&blocking_pool, buf, nbytes);

		if (n != 0)
			return n;
		if (nonblock)
			return -EAGAIN;
		_cond_resched();
		if (wait_event_interruptible(random_read_wait,
					     READ_ONCE(blocking_pool.initialized) &&
						     entropy_bits(&input_pool) >= random_read_wakeup_bits))
			return -ERESTARTSYS;
	}
}

static ssize_t extract_crng_user(char __user *buf, size_t nbytes)
{
	u8 tmp[CHACHA_BLOCK_SIZE] __aligned(4);
	size_t last = CHACHA_BLOCK_SIZE;

	ssize_t ret = copy_blocks_to_user(buf, nbytes, nbytes > 256, tmp, sizeof(tmp), &last,
					  [](u8 *block) { extract_crng(block); });
	/* What was left of the last block rekeys the generator (a fresh block when nothing was read). */
	crng_backtrack_protect(tmp, (int)last);
	memzero_explicit(tmp, sizeof(tmp));
	return ret;
}

ssize_t urandom_read(struct file *file, char __user *buf, size_t nbytes, loff_t *ppos)
{
	static int maxwarn = 10;

	if (!crng_ready() && READ_ONCE(maxwarn) > 0 && __atomic_fetch_sub(&maxwarn, 1, __ATOMIC_RELAXED) > 0) {
		if (__ratelimit(&urandom_warning))
			pr_notice("%s: uninitialized urandom read (%zd bytes read)\n", current->comm, (ssize_t)nbytes);
		/* The early key was seen by user space: the first stage needs 64 fresh bytes. */
		spin_irqsave_guard guard(&primary_crng.lock);
		WRITE_ONCE(crng_init_cnt, 0);
	}
	nbytes = min(nbytes, (size_t)(INT_MAX >> (ENTROPY_SHIFT + 3)));
	return extract_crng_user(buf, nbytes);
}

static bool arch_get_random_int(u32 *v)
{
	if (!(hw_caps() & HW_RDRAND))
		return false;
	for (int i = 0; i < RDRAND_RETRY_LOOPS; i++)
		if (rdrand_u32(v))
			return true;
	return false;
}

/* Written data is mixed in but never credited: anyone may write. */
static int write_pool(struct entropy_store *r, const char __user *buffer, size_t count)
{
	u32 buf[16];

	while (count > 0) {
		size_t bytes = min(count, sizeof(buf));

		if (copy_from_user(buf, buffer, bytes))
			return -EFAULT;
		for (unsigned int i = 0; i < DIV_ROUND_UP(bytes, sizeof(u32)); i++) {
			u32 t;

			if (!arch_get_random_int(&t))
				break;
			buf[i] ^= t;
		}
		count -= bytes;
		buffer += bytes;
		mix_pool_bytes(r, buf, bytes);
		cond_resched();
	}
	memzero_explicit(buf, sizeof(buf));
	return 0;
}

ssize_t random_write(struct file *file, const char __user *buffer, size_t count, loff_t *ppos)
{
	int ret = write_pool(&input_pool, buffer, count);

	return ret ? ret : (ssize_t)count;
}

/* Credits from user space, never more than the pool holds. */
static int credit_entropy_bits_safe(struct entropy_store *r, int nbits)
{
	if (nbits < 0)
		return -EINVAL;
	credit_entropy_bits(r, min(nbits, r->poolinfo->poolwords * 32));
	return 0;
}

long random_ioctl(struct file *f, unsigned int cmd, unsigned long arg)
{
	int __user *p = (int __user *)arg;
	int ent_count, size, ret;

	switch (cmd) {
	case RNDGETENTCNT:
		ent_count = entropy_bits(&input_pool);
		return copy_to_user(p, &ent_count, sizeof(ent_count)) ? -EFAULT : 0;
	case RNDADDTOENTCNT:
		if (!capable(CAP_SYS_ADMIN))
			return -EPERM;
		if (copy_from_user(&ent_count, p, sizeof(ent_count)))
			return -EFAULT;
		return credit_entropy_bits_safe(&input_pool, ent_count);
	case RNDADDENTROPY:
		if (!capable(CAP_SYS_ADMIN))
			return -EPERM;
		if (copy_from_user(&ent_count, p, sizeof(ent_count)))
			return -EFAULT;
		if (ent_count < 0)
			return -EINVAL;
		if (copy_from_user(&size, p + 1, sizeof(size)))
			return -EFAULT;
		/* A negative length is no length at all, not a huge one. */
		if (size < 0)
			return -EINVAL;
		ret = write_pool(&input_pool, (const char __user *)(p + 2), (size_t)size);
		if (ret < 0)
			return ret;
		return credit_entropy_bits_safe(&input_pool, ent_count);
	case RNDZAPENTCNT:
	case RNDCLEARPOOL:
		if (!capable(CAP_SYS_ADMIN))
			return -EPERM;
		WRITE_ONCE(input_pool.entropy_count, 0);
		WRITE_ONCE(blocking_pool.entropy_count, 0);
		return 0;
	case RNDRESEEDCRNG:
		if (!capable(CAP_SYS_ADMIN))
			return -EPERM;
		if (!crng_ready())
			return -ENODATA;
		crng_reseed(&primary_crng, nullptr);
		/* Every node generator is now older than this: each reseeds at its next block. */
		WRITE_ONCE(crng_global_init_time, jiffies - 1);
		return 0;
	default:
		return -EINVAL;
	}
}

SYSCALL_DEFINE3(getrandom, char __user *, buf, size_t, count, unsigned int, flags)
{
	if (flags & ~(unsigned int)(GRND_NONBLOCK | GRND_RANDOM))
		return -EINVAL;
	if (count > INT_MAX)
		count = INT_MAX;
	if (flags & GRND_RANDOM)
		return _random_read(flags & GRND_NONBLOCK, buf, count);
	if (!crng_ready()) {
		if (flags & GRND_NONBLOCK)
			return -EAGAIN;
		int ret = wait_for_random_bytes();
		if (unlikely(ret))
			return ret;
	}
	return urandom_read(nullptr, buf, count, nullptr);
}

#endif /* VEMRO_HAVE_USER_COPY */
