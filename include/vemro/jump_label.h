/*
 * Static keys: rarely changed conditions tested on hot paths. Each test is
 * one 5-byte no-op or jump in the code, with a jump_entry recorded for it;
 * changing the key rewrites every such site. Counting operations may sleep
 * (process context only); reading a key is allowed anywhere.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/atomic.h>
#include <vemro/workqueue.h>

struct module;
struct static_key_mod;

/*
 * enabled: 0 off, n > 0 on with n holders, -1 while the first enabling
 * rewrites the sites. The word below: bit 0 the declared initial value,
 * bit 1 "linked" (a chain of per-module records), the rest a pointer to the
 * key's first jump entry (or to the chain).
 */
struct static_key {
	atomic_t enabled;
	union {
		unsigned long type;
		struct jump_entry *entries;
		struct static_key_mod *next;
	};
};

#define JUMP_TYPE_FALSE  0UL
#define JUMP_TYPE_TRUE   1UL
#define JUMP_TYPE_LINKED 2UL
#define JUMP_TYPE_MASK   3UL

/* One site; every field is relative to its own address. */
struct jump_entry {
	s32 code;
	s32 target;
	long key; /* bit 0: branch, bit 1: site in discarded start-up text */
};
static_assert(sizeof(struct jump_entry) == 16, "jump entry layout");

enum jump_label_type {
	JUMP_LABEL_NOP = 0,
	JUMP_LABEL_JMP,
};

struct static_key_true {
	struct static_key key;
};
struct static_key_false {
	struct static_key key;
};

struct static_key_deferred {
	struct static_key key;
	unsigned long timeout;
	struct delayed_work work;
};
struct static_key_false_deferred {
	struct static_key_deferred key;
};

#define STATIC_KEY_INIT_TRUE  {ATOMIC_INIT(1), {JUMP_TYPE_TRUE}}
#define STATIC_KEY_INIT_FALSE {ATOMIC_INIT(0), {JUMP_TYPE_FALSE}}
#define DEFINE_STATIC_KEY_TRUE(name)  struct static_key_true name = {STATIC_KEY_INIT_TRUE}
#define DEFINE_STATIC_KEY_FALSE(name) struct static_key_false name = {STATIC_KEY_INIT_FALSE}

static inline unsigned long jump_entry_code(const struct jump_entry *entry)
{
	return (unsigned long)&entry->code + entry->code;
}
static inline unsigned long jump_entry_target(const struct jump_entry *entry)
{
	return (unsigned long)&entry->target + entry->target;
}
static inline struct static_key *jump_entry_key(const struct jump_entry *entry)
{
	long offset = entry->key & ~3L;

	return (struct static_key *)((unsigned long)&entry->key + offset);
}
static inline bool jump_entry_is_branch(const struct jump_entry *entry)
{
	return (unsigned long)entry->key & 1UL;
}
static inline bool jump_entry_is_init(const struct jump_entry *entry)
{
	return (unsigned long)entry->key & 2UL;
}
static inline void jump_entry_set_init(struct jump_entry *entry)
{
	entry->key |= 2;
}

__BEGIN_DECLS
extern bool static_key_initialized;
extern struct jump_entry __start___jump_table[];
extern struct jump_entry __stop___jump_table[];

/* The count; the in-progress -1 reads as 1. Any context. */
int static_key_count(struct static_key *key);

void static_key_slow_inc(struct static_key *key);
void static_key_slow_dec(struct static_key *key);
void static_key_slow_inc_cpuslocked(struct static_key *key);
void static_key_slow_dec_cpuslocked(struct static_key *key);
/* Boolean use: the count becomes exactly 1 or 0. */
void static_key_enable(struct static_key *key);
void static_key_disable(struct static_key *key);
void static_key_enable_cpuslocked(struct static_key *key);
void static_key_disable_cpuslocked(struct static_key *key);

void __static_key_slow_dec_deferred(struct static_key *key, struct delayed_work *work,
				    unsigned long timeout);
void __static_key_deferred_flush(void *key, struct delayed_work *work);
void jump_label_rate_limit(struct static_key_deferred *key, unsigned long rl);
void jump_label_update_timeout(struct work_struct *work);

/* Start-up, one CPU: sort the image's table and rewrite default no-ops. Runs once. */
void jump_label_init(void);
int jump_label_text_reserved(void *start, void *end);
void jump_label_lock(void);
void jump_label_unlock(void);
__END_DECLS

#include <asm/jump_label.h>

/*
 * The tests: true when the key is on. "likely" lays the on path out as the
 * fall-through, "unlikely" the off path.
 */
#define static_branch_likely(x)   static_branch_test_likely(x)
#define static_branch_unlikely(x) static_branch_test_unlikely(x)

static __always_inline bool static_branch_test_likely(struct static_key_true *k)
{
	return !arch_static_branch(&k->key, true);
}
static __always_inline bool static_branch_test_likely(struct static_key_false *k)
{
	return !arch_static_branch_jump(&k->key, true);
}
static __always_inline bool static_branch_test_unlikely(struct static_key_true *k)
{
	return arch_static_branch_jump(&k->key, false);
}
static __always_inline bool static_branch_test_unlikely(struct static_key_false *k)
{
	return arch_static_branch(&k->key, false);
}

#define static_key_enabled(x) (static_key_count(&(x)->key) > 0)
#define static_branch_inc(x)     static_key_slow_inc(&(x)->key)
#define static_branch_dec(x)     static_key_slow_dec(&(x)->key)
#define static_branch_enable(x)  static_key_enable(&(x)->key)
#define static_branch_disable(x) static_key_disable(&(x)->key)
