/*
 * The kernel's random-number generator (drivers/char/random.cpp).
 *
 * Events from devices, interrupts, input and disks are stirred into an
 * entropy pool; a ChaCha20 generator, keyed from that pool, serves every
 * consumer. Until the generator is seeded (rng_is_initialized()) its
 * output is only as unpredictable as what went in before, which on a
 * machine without a hardware generator may be little; callers that need
 * real secrets wait with wait_for_random_bytes() or a ready callback.
 *
 * Unless a function says otherwise it may be called from any context,
 * interrupts disabled included, and before rand_initialize().
 */
#pragma once

#include <vemro/types.h>
#include <vemro/list.h>

struct gendisk;

__BEGIN_DECLS
/* Device data that differs between machines (addresses, serial numbers): mixed, not credited. */
void add_device_randomness(const void *buf, unsigned int size);
/* A seed handed over by the firmware or boot loader: treated as device data. */
void add_bootloader_randomness(const void *buf, unsigned int size);
/* One input event; repeats of the last value (auto-repeat) add nothing. */
void add_input_randomness(unsigned int type, unsigned int code, unsigned int value);
/* One hardware interrupt, from its handler loop (hard-interrupt context). */
void add_interrupt_randomness(int irq, int irq_flags);
/* One completion of the disk; nothing for a disk without timing state. */
void add_disk_randomness(struct gendisk *disk);
/* Gives the disk its timing state (none when out of memory). May sleep. */
void rand_initialize_disk(struct gendisk *disk);
/*
 * Data from a hardware generator's feeding thread, claiming entropy bits.
 * Once the generator is past its earliest stage this sleeps until the pool
 * runs low (or the thread is told to stop): process context only.
 */
void add_hwgenerator_randomness(const char *buffer, size_t count, size_t entropy);

void get_random_bytes(void *buf, size_t nbytes);
u32 get_random_u32(void);
u64 get_random_u64(void);
/* True once the generator is fully seeded. */
bool rng_is_initialized(void);
/* Sleeps until the generator is seeded: 0, or -ERESTARTSYS on a signal. Process context. */
int wait_for_random_bytes(void);
/*
 * Fills from the processor's random-number instruction as far as it
 * succeeds; returns the bytes filled (0 without such an instruction).
 */
int get_random_bytes_arch(void *buf, int nbytes);
/*
 * A page-aligned address in [start, start + range), start rounded up to a
 * page; the rounded start when fewer than one page remains.
 */
unsigned long randomize_page(unsigned long start, unsigned long range);

/* Start-up, once, before interrupts are enabled: seeds the pools and the generator. */
int rand_initialize(void);
__END_DECLS

/* Run once when the generator is first fully seeded, with interrupts off: must not sleep. */
struct random_ready_callback {
	struct list_head list;
	void (*func)(struct random_ready_callback *rdy);
};

__BEGIN_DECLS
/*
 * Registers rdy: 0, or -EALREADY when the generator is seeded already
 * (rdy is then not kept, and the caller acts at once).
 */
int add_random_ready_callback(struct random_ready_callback *rdy);
/* Takes rdy back if it has not run; nothing if it has. */
void del_random_ready_callback(struct random_ready_callback *rdy);
__END_DECLS
