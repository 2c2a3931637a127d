/*
 * The random generator's own records and steps, for its three parts in
 * drivers/char/random.cpp and for their tests. Nothing else uses them.
 */
#pragma once

#include <vemro/random.h>
#include <vemro/spinlock.h>
#include <vemro/workqueue.h>
#include <vemro/wait.h>
#include <vemro/chacha.h>
#include <vemro/jiffies.h>

/* Entropy counts are kept in eighths of a bit. */
#define ENTROPY_SHIFT 3
#define EXTRACT_SIZE 10
/* Bytes the early loader must fold into the key before the first stage: twice the key. */
#define CRNG_INIT_CNT_THRESH (2 * CHACHA_KEY_SIZE)
#define CRNG_RESEED_INTERVAL (300 * HZ)
/* Retries of the processor's random instruction, which may be briefly drained. */
#define RDRAND_RETRY_LOOPS 10
/* The most one blocking read returns. */
#define SEC_XFER_SIZE 512

/* The geometry of one pool; the taps are the mixer's word offsets. */
struct poolinfo {
	int poolbitshift, poolwords, poolbytes, poolfracbits;
	int tap1, tap2, tap3, tap4, tap5;
};

struct entropy_store {
	const struct poolinfo *poolinfo;
	u32 *pool __pt_guarded_by(lock);
	const char *name;
	/* The pool this one is refilled from, by push_work. */
	struct entropy_store *pull;
	struct work_struct push_work;
	spinlock_t lock;
	u16 add_ptr __guarded_by(lock);
	u16 input_rotate __guarded_by(lock);
	/* Eighths of a bit, 0..poolfracbits; changed by compare-and-exchange only. */
	int entropy_count;
	/* Set once credits took it past 128 bits; readers of the blocking pool wait for it. */
	bool initialized;
	/* The FIPS repeat test: the last block out. */
	bool last_data_init __guarded_by(lock);
	u8 last_data[EXTRACT_SIZE] __guarded_by(lock);
};

static inline int entropy_bits(const struct entropy_store *r)
{
	return READ_ONCE(r->entropy_count) >> ENTROPY_SHIFT;
}

struct crng_state {
	/* ChaCha constants, key (4-11), block counter (12-13), nonce (14-15). */
	u32 state[CHACHA_STATE_WORDS] __guarded_by(lock);
	/* Jiffies of the last seeding; read without the lock to decide on a reseed. */
	unsigned long init_time;
	spinlock_t lock;
};

/* Timing history of one event source, in jiffies. */
struct timer_rand_state {
	long last_time;
	long last_delta;
	long last_delta2;
};

__BEGIN_DECLS
extern const struct poolinfo poolinfo_table[2];
extern struct entropy_store input_pool;
extern struct entropy_store blocking_pool;
extern struct crng_state primary_crng;
/* 0 unseeded, 1 early-loaded, 2 fully seeded; only rises. */
extern int crng_init;
extern int crng_init_cnt;
extern unsigned long crng_global_init_time;
extern struct wait_queue_head random_read_wait;
extern struct wait_queue_head random_write_wait;
extern struct wait_queue_head crng_init_wait;
/* The kernel.random settings, kept here until /proc/sys shows them. */
extern int random_read_wakeup_bits;
extern int random_write_wakeup_bits;
extern int random_min_urandom_seed;
extern bool trust_cpu;

/* Mixes bytes into the pool; the caller holds r->lock. */
void __mix_pool_bytes(struct entropy_store *r, const void *in, size_t nbytes) __requires(r->lock);
void mix_pool_bytes(struct entropy_store *r, const void *in, size_t nbytes);
/* Credits (or, negative, debits) whole bits; the count approaches the pool size asymptotically. */
void credit_entropy_bits(struct entropy_store *r, int nbits);
/* Debits up to nbytes of entropy, nothing when fewer than min_bytes are there; the bytes debited. */
size_t account(struct entropy_store *r, size_t nbytes, int min_bytes);
/* One 10-byte output block. */
void extract_buf(struct entropy_store *r, u8 *out);
/* Output as accounted: at most what the pool's entropy allows, nothing below min_bytes. */
ssize_t extract_entropy(struct entropy_store *r, void *buf, size_t nbytes, int min_bytes);
/* Output regardless of the count. */
ssize_t _extract_entropy(struct entropy_store *r, void *buf, size_t nbytes, int fips);
/* Refills r from its pull pool when it holds fewer than nbytes of entropy. */
void xfer_secondary_pool(struct entropy_store *r, size_t nbytes);
void add_timer_randomness(struct timer_rand_state *state, unsigned int num);

/* The generator serving this CPU: its node's, once published, else the primary. */
struct crng_state *select_crng(void);
/* Rekeys crng from the pool r, or from the primary's output when r is null. */
void crng_reseed(struct crng_state *crng, struct entropy_store *r);
void _extract_crng(struct crng_state *crng, u8 out[CHACHA_BLOCK_SIZE]);
void extract_crng(u8 out[CHACHA_BLOCK_SIZE]);
/* Overwrites the key with 32 unused bytes of tmp from used on (a fresh block when too few remain). */
void crng_backtrack_protect(u8 tmp[CHACHA_BLOCK_SIZE], int used);
/* The early loaders: 1 when the input was taken. */
int crng_fast_load(const char *cp, size_t len);
int crng_slow_load(const char *cp, size_t len);
void invalidate_batched_entropy(void);

/* The user-space side; where user copies exist. */
struct file;
struct pt_regs;
ssize_t _random_read(int nonblock, char __user *buf, size_t nbytes);
ssize_t urandom_read(struct file *file, char __user *buf, size_t nbytes, loff_t *ppos);
ssize_t random_write(struct file *file, const char __user *buffer, size_t count, loff_t *ppos);
long random_ioctl(struct file *f, unsigned int cmd, unsigned long arg);
long __x64_sys_getrandom(const struct pt_regs *regs);
__END_DECLS
