/*
 * What the hash tables take from the rest of the kernel, for the
 * benchmark alone: the host heap, a fixed seed source, no list checks.
 * Work items and grace periods are the kernel's own stand-ins.
 */
#include <cstdlib>
#include <cstring>
#include "host_names.h"
#include <vemro/bug.h>
#include <vemro/slab.h>
#include <vemro/kvmalloc.h>
#include <vemro/list.h>
#include <vemro/string.h>
#include <vemro/mutex.h>

__thread unsigned int __preempt_count = 0x80000000u;
/* Interrupt flags as the host's stand-in keeps them: IF set. */
__thread unsigned long vemro_host_eflags = 0x200;

extern "C" {
void *__kmalloc(size_t size, gfp_t flags)
{
	void *p = std::malloc(size ? size : 1);
	if (p && (flags & __GFP_ZERO))
		__builtin_memset(p, 0, size);
	return p;
}
void *__kmalloc_node(size_t size, gfp_t flags, int node)
{
	return __kmalloc(size, flags);
}
void *kvmalloc_node(size_t size, gfp_t flags, int node)
{
	return __kmalloc(size, flags);
}
void kvfree(const void *addr)
{
	kfree(addr);
}
int _cond_resched(void) { return 0; }
/* The benchmark runs on one thread: a table's mutex is never contended. */
void __mutex_init(struct mutex *lock, const char *name, struct lock_class_key *key)
{
	atomic_long_set(&lock->owner, 0);
}
void mutex_lock(struct mutex *lock)
{
	if (atomic_long_xchg(&lock->owner, 1))
		std::abort();
}
void mutex_unlock(struct mutex *lock)
{
	atomic_long_set(&lock->owner, 0);
}
/* No softirqs are raised here, so leaving a bottom-half section only counts. */
void __local_bh_enable_ip(unsigned long ip, unsigned int cnt)
{
	__preempt_count_sub(cnt);
}
void __bug(const char *file, int line)
{
	std::abort();
}
u32 get_random_u32(void)
{
	static u32 x = 0x9e3779b9;
	x ^= x << 13;
	x ^= x >> 17;
	x ^= x << 5;
	return x;
}
}

void kfree(const void *p)
{
	if (!ZERO_OR_NULL_PTR(p))
		std::free(const_cast<void *>(p));
}
void *memset(void *s, int c, size_t n)
{
	return __builtin_memset(s, c, n);
}
int vsnprintf(char *buf, size_t size, const char *fmt, va_list args)
{
	if (size)
		buf[0] = 0;
	return 0;
}
bool __list_add_valid(struct list_head *newe, struct list_head *prev, struct list_head *next)
{
	return true;
}
bool __list_del_entry_valid(struct list_head *entry)
{
	return true;
}
