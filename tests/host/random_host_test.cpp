/*
 * Host-only checks of the random generator: its stages from unseeded to
 * seeded (each sequence in a fresh copy of the program, where the
 * generator starts unseeded), getrandom with user memory that can fault,
 * the devices' reads, writes and ioctls, and a waiter woken by the seed.
 */
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>
#include <vtest.h>
#include "host_hooks.h"
#include "fresh_process.h"
#include "../../drivers/char/random_internal.h"
#include <uapi/vemro/random.h>
#include <asm/ptrace.h>
#include <vemro/errno.h>
#include <vemro/genhd.h>
#include <vemro/slab.h>

namespace {

#define REQUIRE FRESH_CHECK

long sys_getrandom(void *buf, size_t count, unsigned long flags)
{
	struct pt_regs regs = {};

	regs.di = (unsigned long)buf;
	regs.si = count;
	regs.dx = flags;
	return __x64_sys_getrandom(&regs);
}

size_t occurrences(const char *text)
{
	std::string log = vemro_host_log();
	size_t n = 0;

	for (size_t pos = log.find(text); pos != std::string::npos; pos = log.find(text, pos + 1))
		n++;
	return n;
}

int input_count(void)
{
	return READ_ONCE(input_pool.entropy_count);
}

void primary_key(u32 key[8])
{
	spin_irqsave_guard guard(&primary_crng.lock);
	memcpy(key, &primary_crng.state[4], 8 * sizeof(u32));
}

u32 select_counter(void)
{
	struct crng_state *crng = select_crng();
	spin_irqsave_guard guard(&crng->lock);
	return crng->state[12];
}

u16 input_cursor(void)
{
	spin_irqsave_guard guard(&input_pool.lock);
	return input_pool.add_ptr;
}

int ready_runs;
void count_ready(struct random_ready_callback *) { ready_runs++; }

/* Credits the input pool until the generator is seeded. */
bool seed_now(void)
{
	credit_entropy_bits(&input_pool, 200);
	return rng_is_initialized();
}

} // namespace

/*
 * Interrupts feed the early loader 16 bytes per 64 until the key has taken
 * 64; then they spill into the input pool, whose first 128 bits seed the
 * generator and run the callbacks once.
 */
TEST(random_stages, interrupts_then_input_pool)
{
	in_fresh_process([] {
		struct random_ready_callback early = {{nullptr, nullptr}, count_ready};
		struct random_ready_callback taken_back = {{nullptr, nullptr}, count_ready};
		struct random_ready_callback late = {{nullptr, nullptr}, count_ready};
		u8 buf[16];

		REQUIRE(crng_init == 0 && !rng_is_initialized());
		REQUIRE(add_random_ready_callback(&early) == 0);
		REQUIRE(add_random_ready_callback(&taken_back) == 0);
		del_random_ready_callback(&taken_back);
		REQUIRE(sys_getrandom(buf, sizeof(buf), GRND_NONBLOCK) == -EAGAIN);

		/* The unseeded notice: once, however many callers. */
		get_random_u32();
		get_random_u32();
		get_random_bytes(buf, sizeof(buf));
		REQUIRE(occurrences("random: get_random_u32 called from ") == 1);
		REQUIRE(occurrences(" called from ") == 1);
		REQUIRE(occurrences("with crng_init=0\n") == 1);

		for (int i = 0; i < 63; i++)
			add_interrupt_randomness(i, 0);
		REQUIRE(crng_init_cnt == 0);
		add_interrupt_randomness(0, 0);
		REQUIRE(crng_init_cnt == 16);
		for (int i = 0; i < 64; i++)
			add_interrupt_randomness(1, 0);
		REQUIRE(crng_init_cnt == 32);
		/* A read of the early key: the loader starts over. */
		REQUIRE(urandom_read(nullptr, (char *)buf, sizeof(buf), nullptr) == 16);
		REQUIRE(occurrences("random: swapper/0: uninitialized urandom read (16 bytes read)\n") == 1);
		REQUIRE(crng_init_cnt == 0);
		for (int i = 0; i < 4 * 64; i++)
			add_interrupt_randomness(2, 0);
		REQUIRE(crng_init == 1 && crng_init_cnt == 64);
		REQUIRE(occurrences("random: fast init done\n") == 1);
		/* Early-loaded is not ready. */
		REQUIRE(sys_getrandom(buf, sizeof(buf), GRND_NONBLOCK) == -EAGAIN);
		REQUIRE(input_count() == 0);

		/* From now on 64 interrupts spill into the input pool for one bit. */
		for (int i = 0; i < 63; i++)
			add_interrupt_randomness(3, 0);
		REQUIRE(input_count() == 0);
		add_interrupt_randomness(3, 0);
		REQUIRE(input_count() == 6);

		/* 150 bits in all: the reseed takes 18 whole bytes, the rest stays. */
		credit_entropy_bits(&input_pool, 200);
		REQUIRE(crng_init == 2 && rng_is_initialized());
		REQUIRE(input_count() == 1205 - 18 * 64);
		REQUIRE(occurrences("random: crng init done\n") == 1);
		REQUIRE(ready_runs == 1);
		REQUIRE(add_random_ready_callback(&late) == -EALREADY);
		del_random_ready_callback(&early);
		REQUIRE(ready_runs == 1);
		REQUIRE(wait_for_random_bytes() == 0);
		REQUIRE(sys_getrandom(buf, sizeof(buf), GRND_NONBLOCK) == 16);

		/* Seeded: a reseed from the pool once the interval is over. */
		credit_entropy_bits(&input_pool, 512);
		int count = input_count();
		u32 key[8], now[8];
		primary_key(key);
		WRITE_ONCE(primary_crng.init_time, jiffies - CRNG_RESEED_INTERVAL - 1);
		u8 block[CHACHA_BLOCK_SIZE];
		_extract_crng(&primary_crng, block);
		primary_key(now);
		REQUIRE(memcmp(key, now, sizeof(key)) != 0);
		REQUIRE(input_count() == count - 32 * 64);
		REQUIRE(occurrences("random: crng init done\n") == 1);
		return true;
	});
}

/*
 * Input events: a repeat of the last value's low byte adds nothing. Each
 * source's first event after boot looks far from its predecessor (11
 * bits), the ones right after it close (nothing). Device data goes into
 * the key as well while the generator is unseeded, and is not credited.
 */
TEST(random_stages, event_sources)
{
	in_fresh_process([] {
		static const struct {
			unsigned int value;
			bool mixed;
		} events[] = {{0, false}, {256, true}, {0, false}, {5, true}, {5, false}, {261, true}, {5, false}};

		for (const auto &e : events) {
			u16 before = input_cursor();
			add_input_randomness(1, 30, e.value);
			REQUIRE((input_cursor() != before) == e.mixed);
		}
		REQUIRE(input_count() == 66);

		struct gendisk disk = {"vda", 254, 0, nullptr};
		add_disk_randomness(nullptr);
		add_disk_randomness(&disk);
		REQUIRE(input_count() == 66);
		vemro_host_alloc_fail_after(0);
		rand_initialize_disk(&disk);
		vemro_host_alloc_fail_after(-1);
		REQUIRE(disk.random == nullptr);
		rand_initialize_disk(&disk);
		REQUIRE(disk.random != nullptr);
		u16 before = input_cursor();
		add_disk_randomness(&disk);
		REQUIRE(input_cursor() != before);
		REQUIRE(input_count() == 131);
		add_disk_randomness(&disk);
		REQUIRE(input_count() == 131);
		kfree(disk.random);

		u32 key[8], now[8];
		primary_key(key);
		before = input_cursor();
		add_device_randomness("serial 1234", 11);
		primary_key(now);
		REQUIRE(memcmp(key, now, sizeof(key)) != 0);
		/* the bytes, then the 8-byte time, walking the pool backwards */
		REQUIRE((u16)((before - input_cursor()) & 127) == 19);
		REQUIRE(input_count() == 131);
		return true;
	});
}

/* A hardware generator's data goes to the early loader first, then into the pool with its credit. */
TEST(random_stages, hardware_generator)
{
	in_fresh_process([] {
		char data[64];

		for (int i = 0; i < 64; i++)
			data[i] = (char)(i * 37);
		add_hwgenerator_randomness(data, sizeof(data), 512);
		REQUIRE(crng_init == 1 && input_count() == 0);
		/* The pool is below the writers' threshold: no wait, mixed and credited. */
		add_hwgenerator_randomness(data, 32, 64);
		REQUIRE(input_count() == 384);
		return true;
	});
}

/* A getrandom that must wait sleeps until the seed arrives, then returns every byte. */
TEST(random_stages, getrandom_waits_for_the_seed)
{
	in_fresh_process([] {
		long got = 0;
		u8 buf[40];
		std::thread reader([&] { got = sys_getrandom(buf, sizeof(buf), 0); });

		std::this_thread::sleep_for(std::chrono::milliseconds(50));
		REQUIRE(got == 0);
		REQUIRE(seed_now());
		reader.join();
		REQUIRE(got == (long)sizeof(buf));
		return true;
	});
}

TEST(random_user, getrandom)
{
	in_fresh_process([] {
		REQUIRE(seed_now());

		/* Unknown flags are refused before anything else, even for no bytes. */
		static const unsigned long bad_flags[] = {4, 8, 6, 7, 0x80000000, 0xffffffff};
		u8 small[16];
		for (unsigned long f : bad_flags) {
			REQUIRE(sys_getrandom(small, 0, f) == -EINVAL);
			REQUIRE(sys_getrandom(small, sizeof(small), f) == -EINVAL);
		}
		/* The flags are an unsigned int: the upper half of the register is not looked at. */
		REQUIRE(sys_getrandom(small, sizeof(small), 0x100000000UL | GRND_NONBLOCK) == 16);
		REQUIRE(sys_getrandom(small, 0, GRND_RANDOM) == 0);

		/* Every byte asked and no more. */
		static const size_t sizes[] = {0, 1, 63, 64, 65, 256, 4096, 5000, 70000};
		std::vector<u8> buf(70000 + 64), prev(70000 + 64);
		for (size_t n : sizes) {
			std::fill(buf.begin(), buf.end(), 0xa5);
			REQUIRE(sys_getrandom(buf.data(), n, 0) == (long)n);
			for (size_t i = n; i < buf.size(); i++)
				REQUIRE(buf[i] == 0xa5);
			if (n >= 16)
				REQUIRE(memcmp(buf.data(), prev.data(), n) != 0);
			prev = buf;
		}

		/* A fault anywhere fails the call, whatever went before it. */
		for (size_t at : {0, 100, 4999}) {
			vemro_host_user_fault_at(buf.data() + at);
			long r = sys_getrandom(buf.data(), 5000, 0);
			vemro_host_user_fault_at(nullptr);
			REQUIRE(r == -EFAULT);
		}

		/* One call gives at most 2^25 - 1 bytes. */
		std::vector<u8> big((1 << 25) + 64);
		REQUIRE(sys_getrandom(big.data(), big.size(), 0) == 0x1ffffff);
		return true;
	});
}

/* The blocking pool: filled from the input pool, at most 512 bytes a read, -EAGAIN when empty. */
TEST(random_user, blocking_reads)
{
	in_fresh_process([] {
		u8 buf[1000];

		REQUIRE(seed_now());
		REQUIRE(random_ioctl(nullptr, RNDZAPENTCNT, 0) == 0);
		REQUIRE(sys_getrandom(buf, sizeof(buf), GRND_RANDOM | GRND_NONBLOCK) == -EAGAIN);
		REQUIRE(_random_read(1, (char *)buf, sizeof(buf)) == -EAGAIN);

		/*
		 * 1536 bits in the input pool: the first transfer (128 bytes)
		 * takes the blocking pool past 128 bits, the second brings the
		 * other 64, and the read gets what that pool then holds.
		 */
		credit_entropy_bits(&input_pool, 2048);
		REQUIRE(input_count() == 12288);
		REQUIRE(sys_getrandom(buf, sizeof(buf), GRND_RANDOM | GRND_NONBLOCK) == 96);
		REQUIRE(blocking_pool.initialized);

		credit_entropy_bits(&input_pool, 4096);
		credit_entropy_bits(&blocking_pool, 1024);
		long got = sys_getrandom(buf, sizeof(buf), GRND_RANDOM);
		REQUIRE(got > 0 && got <= 512);

		/* A fault fails the read; the entropy it took is not given back. */
		REQUIRE(random_ioctl(nullptr, RNDZAPENTCNT, 0) == 0);
		credit_entropy_bits(&blocking_pool, 1024);
		REQUIRE(READ_ONCE(blocking_pool.entropy_count) == 4992);
		vemro_host_user_fault_at(buf + 15);
		got = sys_getrandom(buf, 64, GRND_RANDOM | GRND_NONBLOCK);
		vemro_host_user_fault_at(nullptr);
		REQUIRE(got == -EFAULT);
		REQUIRE(READ_ONCE(blocking_pool.entropy_count) == 4992 - 64 * 64);
		return true;
	});
}

/* The non-blocking read's blocks: backtrack protection even for nothing, a tail in the last block. */
TEST(random_user, urandom_reads_and_writes)
{
	in_fresh_process([] {
		u8 buf[70];
		u32 key[8], now[8];

		REQUIRE(seed_now());
		invalidate_batched_entropy();
		primary_key(key);
		u32 before = select_counter();
		REQUIRE(urandom_read(nullptr, (char *)buf, 0, nullptr) == 0);
		primary_key(now);
		REQUIRE(memcmp(key, now, sizeof(key)) != 0);
		REQUIRE(select_counter() - before == 1);
		before = select_counter();
		REQUIRE(urandom_read(nullptr, (char *)buf, 70, nullptr) == 70);
		REQUIRE(select_counter() - before == 2);

		/* Writes stir the pool without crediting it. */
		u32 words[128];
		{
			spin_irqsave_guard guard(&input_pool.lock);
			memcpy(words, input_pool.pool, sizeof(words));
		}
		int count = input_count();
		char data[100];
		memset(data, 'x', sizeof(data));
		REQUIRE(random_write(nullptr, data, sizeof(data), nullptr) == 100);
		REQUIRE(input_count() == count);
		{
			spin_irqsave_guard guard(&input_pool.lock);
			REQUIRE(memcmp(words, input_pool.pool, sizeof(words)) != 0);
		}
		vemro_host_user_fault_at(data + 70);
		long r = random_write(nullptr, data, sizeof(data), nullptr);
		vemro_host_user_fault_at(nullptr);
		REQUIRE(r == -EFAULT);
		return true;
	});
}

TEST(random_user, ioctls)
{
	in_fresh_process([] {
		int n;
		struct {
			int entropy_count;
			int buf_size;
			u8 data[16];
		} info = {64, 16, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};
		static_assert(__builtin_offsetof(decltype(info), data) == __builtin_offsetof(struct rand_pool_info, buf));
		unsigned long argp = (unsigned long)&info;

		/* Before the generator is seeded there is nothing to reseed from. */
		REQUIRE(random_ioctl(nullptr, RNDRESEEDCRNG, 0) == -ENODATA);

		/* Without the capability: refused before the argument is even read. */
		vemro_host_set_capable(0);
		vemro_host_user_fault_at(&info);
		static const unsigned int privileged[] = {RNDADDTOENTCNT, RNDADDENTROPY, RNDZAPENTCNT, RNDCLEARPOOL,
							  RNDRESEEDCRNG};
		for (unsigned int cmd : privileged)
			REQUIRE(random_ioctl(nullptr, cmd, argp) == -EPERM);
		vemro_host_user_fault_at(nullptr);
		REQUIRE(random_ioctl(nullptr, RNDGETENTCNT, (unsigned long)&n) == 0 && n == 0);
		vemro_host_set_capable(1);

		static const unsigned int unknown[] = {0x5205, 0x80085202, 0x5208, 0x40045200};
		for (unsigned int cmd : unknown)
			REQUIRE(random_ioctl(nullptr, cmd, argp) == -EINVAL);

		/* Credits are capped at the pool's 4096 bits, then rise as any credit does. */
		n = -1;
		REQUIRE(random_ioctl(nullptr, RNDADDTOENTCNT, (unsigned long)&n) == -EINVAL);
		n = 10000;
		REQUIRE(random_ioctl(nullptr, RNDADDTOENTCNT, (unsigned long)&n) == 0);
		REQUIRE(rng_is_initialized());
		int left = input_count();
		REQUIRE(left == 19968 - 32 * 64);
		REQUIRE(random_ioctl(nullptr, RNDGETENTCNT, (unsigned long)&n) == 0 && n == left / 8);
		vemro_host_user_fault_at(&n);
		REQUIRE(random_ioctl(nullptr, RNDGETENTCNT, (unsigned long)&n) == -EFAULT);
		vemro_host_user_fault_at(nullptr);

		REQUIRE(random_ioctl(nullptr, RNDCLEARPOOL, 0) == 0);
		REQUIRE(input_count() == 0 && READ_ONCE(blocking_pool.entropy_count) == 0);

		/* Add entropy: data mixed as a write is, then the count credited; bad counts refused. */
		REQUIRE(random_ioctl(nullptr, RNDADDENTROPY, argp) == 0);
		REQUIRE(input_count() == 384);
		info.entropy_count = -1;
		REQUIRE(random_ioctl(nullptr, RNDADDENTROPY, argp) == -EINVAL);
		info.entropy_count = 8;
		info.buf_size = -1;
		REQUIRE(random_ioctl(nullptr, RNDADDENTROPY, argp) == -EINVAL);
		info.buf_size = 16;
		vemro_host_user_fault_at(&info.data[9]);
		REQUIRE(random_ioctl(nullptr, RNDADDENTROPY, argp) == -EFAULT);
		vemro_host_user_fault_at(nullptr);
		REQUIRE(input_count() == 384);

		/* Reseed from the generator's own output; every node generator follows at its next block. */
		u32 key[8], now[8];
		primary_key(key);
		REQUIRE(random_ioctl(nullptr, RNDRESEEDCRNG, 0) == 0);
		primary_key(now);
		REQUIRE(memcmp(key, now, sizeof(key)) != 0);
		REQUIRE(crng_global_init_time == jiffies - 1);
		REQUIRE(input_count() == 384);
		return true;
	});
}
