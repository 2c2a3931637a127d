/*
 * Memory utilities: kernel copies of strings and buffers, kernel copies
 * of user memory, the slab-first allocation with vmalloc behind it, and
 * the accounting of committed memory under the overcommit policies.
 */
#include <vemro/slab.h>
#include <vemro/string.h>
#include <vemro/err.h>
#include <vemro/errno.h>
#include <vemro/bug.h>
#include <vemro/uaccess.h>
#include <vemro/mm.h>
#include <vemro/kvmalloc.h>
#include <vemro/mm_struct.h>
#include <vemro/mman.h>
#include <vemro/atomic.h>
#include <vemro/hugetlb.h>
#include <vemro/swap.h>
#include "internal.h"
#include <asm/sections.h>

/* Constant strings in the read-only data are shared instead of copied. */
bool is_kernel_rodata(const void *p)
{
	return (const char *)p >= __start_rodata && (const char *)p < __end_rodata;
}

void kfree_const(const void *x)
{
	if (!is_kernel_rodata(x))
		kfree(x);
}

char *kstrdup(const char *s, gfp_t gfp)
{
	size_t len;
	char *buf;

	if (!s)
		return nullptr;
	len = strlen(s) + 1;
	buf = (char *)kmalloc_track_caller(len, gfp);
	if (buf)
		memcpy(buf, s, len);
	return buf;
}

const char *kstrdup_const(const char *s, gfp_t gfp)
{
	if (is_kernel_rodata(s))
		return s;
	return kstrdup(s, gfp);
}

char *kstrndup(const char *s, size_t max, gfp_t gfp)
{
	size_t len;
	char *buf;

	if (!s)
		return nullptr;
	len = strnlen(s, max);
	buf = (char *)kmalloc_track_caller(len + 1, gfp);
	if (buf) {
		memcpy(buf, s, len);
		buf[len] = '\0';
	}
	return buf;
}

void *kmemdup(const void *src, size_t len, gfp_t gfp)
{
	void *p = kmalloc_track_caller(len, gfp);

	if (p)
		memcpy(p, src, len);
	return p;
}

char *kmemdup_nul(const char *s, size_t len, gfp_t gfp)
{
	char *buf;

	if (!s)
		return nullptr;
	buf = (char *)kmalloc_track_caller(len + 1, gfp);
	if (buf) {
		memcpy(buf, s, len);
		buf[len] = '\0';
	}
	return buf;
}

#ifndef VEMRO_HOST
#include <vemro/vmalloc.h>

/* The flags of an ordinary kernel allocation: reclaim of both kinds, I/O and file systems. */
static_assert(GFP_KERNEL == 0xcc0, "kvmalloc's ordinary flags");

void *kvmalloc_node(size_t size, gfp_t flags, int node)
{
	gfp_t kmalloc_flags = flags;
	void *ret;

	/* Callers that may not sleep or reclaim get the slab allocator only. */
	if ((flags & GFP_KERNEL) != GFP_KERNEL)
		return kmalloc_node(size, flags, node);

	/*
	 * Above a page the slab attempt may neither warn nor loop nor call
	 * the OOM killer: vmalloc is the fallback.
	 */
	if (size > PAGE_SIZE) {
		kmalloc_flags |= __GFP_NOWARN;
		if (!(kmalloc_flags & __GFP_RETRY_MAYFAIL))
			kmalloc_flags |= __GFP_NORETRY;
	}

	ret = kmalloc_node(size, kmalloc_flags, node);
	if (ret || size <= PAGE_SIZE)
		return ret;

	return __vmalloc_node_flags_caller(size, node, flags, __builtin_return_address(0));
}

void kvfree(const void *addr)
{
	if (is_vmalloc_addr(addr))
		vfree(addr);
	else
		kfree(addr);
}
#endif

#ifdef VEMRO_HAVE_USER_COPY
/* Lengths the user copies accept. */
#define USER_COPY_MAX 0x7fffffffUL

void *memdup_user(const void __user *src, size_t len)
{
	void *p;

	if (WARN_ON_ONCE(len > USER_COPY_MAX))
		return ERR_PTR(-EFAULT);
	p = kmalloc_track_caller(len, GFP_USER | __GFP_NOWARN);
	if (!p)
		return ERR_PTR(-ENOMEM);
	if (copy_from_user(p, src, len)) {
		kfree(p);
		return ERR_PTR(-EFAULT);
	}
	return p;
}

void *memdup_user_nul(const void __user *src, size_t len)
{
	char *p;

	if (WARN_ON_ONCE(len > USER_COPY_MAX))
		return ERR_PTR(-EFAULT);
	p = (char *)kmalloc_track_caller(len + 1, GFP_KERNEL);
	if (!p)
		return ERR_PTR(-ENOMEM);
	if (copy_from_user(p, src, len)) {
		kfree(p);
		return ERR_PTR(-EFAULT);
	}
	p[len] = '\0';
	return p;
}

void *vmemdup_user(const void __user *src, size_t len)
{
	void *p;

	if (WARN_ON_ONCE(len > USER_COPY_MAX))
		return ERR_PTR(-EFAULT);
	p = kvmalloc(len, GFP_USER);
	if (!p)
		return ERR_PTR(-ENOMEM);
	if (copy_from_user(p, src, len)) {
		kvfree(p);
		return ERR_PTR(-EFAULT);
	}
	return p;
}
#endif

/* ------------------------------------------------------------------ */
/* Overcommit accounting */

int sysctl_overcommit_memory __read_mostly = OVERCOMMIT_GUESS;
int sysctl_overcommit_ratio __read_mostly = 50;
unsigned long sysctl_overcommit_kbytes __read_mostly;
/* Until start-up trims them to a thirty-second of free memory. */
unsigned long sysctl_user_reserve_kbytes __read_mostly = 1UL << 17;
unsigned long sysctl_admin_reserve_kbytes __read_mostly = 1UL << 13;

/*
 * Committed pages of all address spaces. One shared count: exact, where a
 * per-CPU counter would lag by up to its batch on each CPU.
 */
static atomic_long_t vm_committed_as = ATOMIC_LONG_INIT(0);

void vm_acct_memory(long pages)
{
	atomic_long_add(pages, &vm_committed_as);
}

void vm_unacct_memory(long pages)
{
	atomic_long_sub(pages, &vm_committed_as);
}

unsigned long vm_memory_committed(void)
{
	long v = atomic_long_read(&vm_committed_as);

	return v > 0 ? (unsigned long)v : 0;
}

unsigned long vm_commit_limit(void)
{
	unsigned long allowed;

	if (sysctl_overcommit_kbytes)
		allowed = sysctl_overcommit_kbytes >> (PAGE_SHIFT - 10);
	else
		allowed = (totalram_pages() - hugetlb_total_pages()) *
			  (unsigned long)sysctl_overcommit_ratio / 100;
	return allowed + (unsigned long)total_swap_pages;
}

int __vm_enough_memory(struct mm_struct *mm, long pages, int cap_sys_admin)
{
	long allowed;

	vm_acct_memory(pages);

	if (sysctl_overcommit_memory == OVERCOMMIT_ALWAYS)
		return 0;

	if (sysctl_overcommit_memory == OVERCOMMIT_GUESS) {
		/* Only a single request larger than all memory and swap is refused. */
		if ((unsigned long)pages > totalram_pages() + (unsigned long)total_swap_pages)
			goto error;
		return 0;
	}

	allowed = (long)vm_commit_limit();
	/* Room for the administrator to recover. */
	if (!cap_sys_admin)
		allowed -= (long)(sysctl_admin_reserve_kbytes >> (PAGE_SHIFT - 10));
	/* Room for the user to kill a runaway task. */
	if (mm) {
		long reserve = (long)(sysctl_user_reserve_kbytes >> (PAGE_SHIFT - 10));

		allowed -= min_t(long, (long)(mm->total_vm / 32), reserve);
	}

	if ((long)vm_memory_committed() < allowed)
		return 0;
error:
	vm_unacct_memory(pages);
	return -ENOMEM;
}
