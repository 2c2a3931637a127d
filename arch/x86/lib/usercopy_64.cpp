/*
 * The C side of the user copies: the range checks against the task's
 * address limit, the choice of copy routine, and the single-value
 * accessors.
 */
#include <vemro/uaccess.h>
#include <vemro/string.h>
#include <vemro/errno.h>
#include <vemro/sched.h>
#include <vemro/mm.h>
#include <asm/cpufeature.h>
#include <asm/extable.h>
#include <asm/tlbflush.h>

extern "C" {
unsigned int copy_user_generic_unrolled(void *to, const void *from, unsigned int len);
unsigned int copy_user_generic_string(void *to, const void *from, unsigned int len);
unsigned int copy_user_enhanced_fast_string(void *to, const void *from, unsigned int len);
}

static unsigned long user_addr_max(void)
{
	return current->thread.addr_limit;
}

bool access_ok(const void __user *addr, unsigned long size)
{
	unsigned long a = (unsigned long)addr, limit = user_addr_max();

	return size <= limit && a <= limit - size;
}

mm_segment_t get_fs(void)
{
	return mm_segment_t{current->thread.addr_limit};
}

void set_fs(mm_segment_t fs)
{
	current->thread.addr_limit = fs.seg;
	/* The way back to user mode checks the limit was put back. */
	if (fs.seg != USER_DS_SEG.seg)
		set_thread_flag(TF_FS_CHECK);
}

void pagefault_disable(void)
{
	current->pagefault_disabled++;
	barrier();
}

void pagefault_enable(void)
{
	barrier();
	current->pagefault_disabled--;
}

/* The routine the CPU copies fastest with; each reports bytes not copied exactly. */
static unsigned long copy_user_generic(void *to, const void *from, unsigned long len)
{
	unsigned long left = 0;

	while (len) {
		unsigned int chunk = len > 0x80000000UL ? 0x80000000U : (unsigned int)len;
		unsigned int ret;

		if (boot_cpu_has(X86_FEATURE_ERMS))
			ret = copy_user_enhanced_fast_string(to, from, chunk);
		else if (boot_cpu_has(X86_FEATURE_REP_GOOD))
			ret = copy_user_generic_string(to, from, chunk);
		else
			ret = copy_user_generic_unrolled(to, from, chunk);
		len -= chunk;
		if (ret)
			return left + ret + len;
		to = (char *)to + chunk;
		from = (const char *)from + chunk;
	}
	return left;
}

unsigned long _copy_from_user(void *to, const void __user *from, unsigned long n)
{
	unsigned long res = n;

	if (likely(access_ok(from, n)))
		res = copy_user_generic(to, (const void *)from, n);
	if (unlikely(res))
		memset((char *)to + (n - res), 0, res);
	return res;
}

unsigned long _copy_to_user(void __user *to, const void *from, unsigned long n)
{
	if (likely(access_ok(to, n)))
		n = copy_user_generic((void *)to, from, n);
	return n;
}

unsigned long clear_user(void __user *to, unsigned long n)
{
	if (access_ok(to, n))
		return __clear_user(to, n);
	return n;
}

unsigned long copy_from_user_nmi(void *to, const void __user *from, unsigned long n)
{
	unsigned long ret;

	if (!access_ok(from, n) || (unsigned long)from + n > TASK_SIZE_MAX)
		return n;
	/* A lazily kept address space of another task would be read otherwise. */
	if (current->mm != this_tlbstate()->loaded_mm)
		return n;
	pagefault_disable();
	ret = copy_user_generic(to, (const void *)from, n);
	pagefault_enable();
	return ret;
}

/* All ones when addr < limit, else 0: a mispredicted check cannot load through the address. */
static inline unsigned long mask_below(unsigned long addr, unsigned long limit)
{
	unsigned long mask;

	asm("cmp %1,%2; sbb %0,%0" : "=r"(mask) : "r"(limit), "r"(addr) : "cc");
	return mask;
}

#define DEFINE_GET_USER(n, type, insn, reg)                                                         \
	struct uaccess_result __get_user_##n(const void __user *uaddr)                              \
	{                                                                                           \
		unsigned long addr = (unsigned long)uaddr, val = 0;                                 \
		long err = 0;                                                                       \
		unsigned long limit = user_addr_max();                                              \
		if (addr + (n - 1) < addr || addr + (n - 1) >= limit)                               \
			return {-EFAULT, 0};                                                        \
		addr &= mask_below(addr + (n - 1), limit);                                          \
		asm volatile("1: " insn " (%2), %" reg "1\n"                                        \
			     "2:\n"                                                                 \
			     " .pushsection .text.fixup,\"ax\"\n"                                   \
			     "3: mov %3, %0\n"                                                      \
			     " xor %k1, %k1\n"                                                      \
			     " jmp 2b\n"                                                            \
			     " .popsection\n" _ASM_EXTABLE(1b, 3b)                                  \
			     : "+r"(err), "+r"(val)                                                 \
			     : "r"(addr), "i"(-EFAULT)                                              \
			     : "memory");                                                           \
		return {err, val};                                                                  \
	}

extern "C" {
DEFINE_GET_USER(1, u8, "movzbl", "k")
DEFINE_GET_USER(2, u16, "movzwl", "k")
DEFINE_GET_USER(4, u32, "movl", "k")
DEFINE_GET_USER(8, u64, "movq", "q")
}

#define DEFINE_PUT_USER(n, insn, reg)                                                               \
	long __put_user_##n(void __user *uaddr, unsigned long val)                                  \
	{                                                                                           \
		unsigned long addr = (unsigned long)uaddr;                                          \
		long err = 0;                                                                       \
		if (user_addr_max() < (n - 1) || addr >= user_addr_max() - (n - 1))                 \
			return -EFAULT;                                                             \
		asm volatile("1: " insn " %" reg "1, (%2)\n"                                        \
			     "2:\n"                                                                 \
			     " .pushsection .text.fixup,\"ax\"\n"                                   \
			     "3: mov %3, %0\n"                                                      \
			     " jmp 2b\n"                                                            \
			     " .popsection\n" _ASM_EXTABLE(1b, 3b)                                  \
			     : "+r"(err)                                                            \
			     : "r"(val), "r"(addr), "i"(-EFAULT)                                    \
			     : "memory");                                                           \
		return err;                                                                         \
	}

extern "C" {
DEFINE_PUT_USER(1, "movb", "b")
DEFINE_PUT_USER(2, "movw", "w")
DEFINE_PUT_USER(4, "movl", "k")
DEFINE_PUT_USER(8, "movq", "q")
}
