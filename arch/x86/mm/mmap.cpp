/*
 * Where new mappings go on x86-64: the top-down finder below the stack
 * gap (or bottom-up from a third of the address space in the legacy
 * layout), with the bases randomised per program image.
 */
#include <vemro/mm.h>
#include <vemro/sched.h>
#include <vemro/sched/signal.h>
#include <vemro/random.h>
#include <vemro/errno.h>
#include <vemro/err.h>
#include <uapi/vemro/mman.h>
#include <asm/processor.h>
#include <asm/cpufeature.h>
#include <vemro/capability.h>

#define DEFAULT_MAP_WINDOW TASK_SIZE_MAX

int mmap_rnd_bits = 28;
int mmap_rnd_compat_bits = 8;
int sysctl_legacy_va_layout;

static unsigned long task_size_32bit(void)
{
	return (current->personality & ADDR_LIMIT_3GB) ? 0xc0000000UL : 0xffffe000UL;
}

/* The largest random shift of the stack top: none without randomisation. */
static unsigned long stack_maxrandom_size(unsigned long task_size)
{
	if (!(current->flags & PF_RANDOMIZE))
		return 0;
	return task_size == task_size_32bit() ? 0x7ff000UL : 0x3fffff000UL;
}

static unsigned long arch_rnd(unsigned int rndbits)
{
	if (!(current->flags & PF_RANDOMIZE))
		return 0;
	return (get_random_u64() & ((1UL << rndbits) - 1)) << PAGE_SHIFT;
}

static bool mmap_is_legacy(void)
{
	return (current->personality & ADDR_COMPAT_LAYOUT) || sysctl_legacy_va_layout;
}

static void arch_pick_mmap_base(unsigned long *base, unsigned long *legacy_base, unsigned long random_factor,
				unsigned long task_size, unsigned long stack_rlim)
{
	*legacy_base = mmap_base_legacy(random_factor, task_size);
	if (mmap_is_legacy())
		*base = *legacy_base;
	else
		*base = mmap_base_topdown(random_factor, task_size, stack_rlim,
					  stack_maxrandom_size(task_size) + stack_guard_gap);
}

void arch_pick_mmap_layout(struct mm_struct *mm, unsigned long stack_rlim)
{
	mm->get_unmapped_area = mmap_is_legacy() ? arch_get_unmapped_area : arch_get_unmapped_area_topdown;
	arch_pick_mmap_base(&mm->mmap_base, &mm->mmap_legacy_base, arch_rnd(mmap_rnd_bits), TASK_SIZE_MAX,
			    stack_rlim);
	arch_pick_mmap_base(&mm->mmap_compat_base, &mm->mmap_compat_legacy_base, arch_rnd(mmap_rnd_compat_bits),
			    task_size_32bit(), stack_rlim);
}

static bool in_32bit_syscall(void)
{
	return task_thread_info(current)->status & TST_COMPAT;
}

static unsigned long get_mmap_base(int is_legacy)
{
	struct mm_struct *mm = current->mm;

	if (in_32bit_syscall())
		return is_legacy ? mm->mmap_compat_legacy_base : mm->mmap_compat_base;
	return is_legacy ? mm->mmap_legacy_base : mm->mmap_base;
}

bool mmap_address_hint_valid(unsigned long addr, unsigned long len)
{
	if (TASK_SIZE_MAX - len < addr)
		return false;
	return (addr > DEFAULT_MAP_WINDOW) == (addr + len > DEFAULT_MAP_WINDOW);
}

static void find_start_end(unsigned long addr, unsigned long flags, unsigned long *begin, unsigned long *end)
{
	if (!in_32bit_syscall() && (flags & MAP_32BIT)) {
		*begin = 0x40000000;
		*end = 0x80000000;
		if (current->flags & PF_RANDOMIZE)
			*begin += (get_random_u64() % 0x02000000UL) & PAGE_MASK;
		return;
	}
	*begin = get_mmap_base(1);
	*end = in_32bit_syscall() ? task_size_32bit() : TASK_SIZE_MAX;
}

/* No VMA, guard included, reaches into [addr, addr + len). */
static bool range_is_free(struct mm_struct *mm, unsigned long addr, unsigned long len)
{
	struct vm_area_struct *vma = find_vma(mm, addr);

	return !vma || addr + len <= vm_start_gap(vma);
}

unsigned long arch_get_unmapped_area(struct file *filp, unsigned long addr, unsigned long len,
				     unsigned long pgoff, unsigned long flags)
{
	struct mm_struct *mm = current->mm;
	struct vm_unmapped_area_info info;
	unsigned long begin, end;

	if (flags & MAP_FIXED)
		return addr;
	find_start_end(addr, flags, &begin, &end);
	if (len > end)
		return -ENOMEM;
	if (addr) {
		addr = PAGE_ALIGN(addr);
		if (end - len >= addr && range_is_free(mm, addr, len))
			return addr;
	}
	info.flags = 0;
	info.length = len;
	info.low_limit = begin;
	info.high_limit = end;
	info.align_mask = 0;
	info.align_offset = pgoff << PAGE_SHIFT;
	return vm_unmapped_area(&info);
}

unsigned long arch_get_unmapped_area_topdown(struct file *filp, unsigned long addr0, unsigned long len,
					     unsigned long pgoff, unsigned long flags)
{
	struct mm_struct *mm = current->mm;
	struct vm_unmapped_area_info info;
	unsigned long addr = addr0;

	if (len > TASK_SIZE_MAX)
		return -ENOMEM;
	if (flags & MAP_FIXED)
		return addr;
	if (!in_32bit_syscall() && (flags & MAP_32BIT))
		goto bottomup;
	if (addr) {
		addr &= PAGE_MASK;
		if (mmap_address_hint_valid(addr, len) && range_is_free(mm, addr, len))
			return addr;
	}
	info.flags = VM_UNMAPPED_AREA_TOPDOWN;
	info.length = len;
	info.low_limit = PAGE_SIZE;
	info.high_limit = get_mmap_base(0);
	info.align_mask = 0;
	info.align_offset = pgoff << PAGE_SHIFT;
	addr = vm_unmapped_area(&info);
	if (!(addr & ~PAGE_MASK))
		return addr;
bottomup:
	/* A large stack limit can leave no room below the base: try from the bottom. */
	return arch_get_unmapped_area(filp, addr0, len, pgoff, flags);
}

bool pfn_modify_allowed(unsigned long pfn, pgprot_t prot)
{
	if (!boot_cpu_has_bug(X86_BUG_L1TF))
		return true;
	/* Only non-zero protections without the present bit are stored inverted. */
	if (!pgprot_val(prot) || (pgprot_val(prot) & _PAGE_PRESENT))
		return true;
	if (pfn_valid(pfn))
		return true;
	if (pfn < (1UL << (boot_cpu_data.x86_cache_bits - 1 - PAGE_SHIFT)))
		return true;
	return capable(CAP_SYS_ADMIN);
}

/* The random part of a position-independent program's load base. */
unsigned long arch_mmap_rnd(void)
{
	return arch_rnd(mmap_rnd_bits);
}

/* The stack top of a new program, lowered by up to 16 GiB when the layout is randomised. */
unsigned long randomize_stack_top(unsigned long stack_top)
{
	unsigned long random_variable = 0;

	if (current->flags & PF_RANDOMIZE)
		random_variable = (get_random_u64() & 0x3fffffUL) << PAGE_SHIFT;
	return PAGE_ALIGN(stack_top) - random_variable;
}
