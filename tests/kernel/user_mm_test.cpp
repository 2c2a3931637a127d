/*
 * User address spaces from the inside: a fresh address space is entered
 * by the test task, mapped, touched through the user-copy routines and
 * torn down; and a task that drops to user mode makes system calls.
 */
#include <vtest.h>
#include <vemro/vmstat.h>
#include <vemro/mmzone.h>
#include <vemro/rcupdate.h>
#include <vemro/rmap.h>
#include "user_space.h"


VTEST(user_mm, mmap_arguments_are_checked)
{
	user_space us;
	VASSERT_TRUE(us.mm != nullptr);

	unsigned long taken = map_anon(0, PAGE_SIZE);
	VASSERT_LT(taken, TASK_SIZE_MAX);

	const struct {
		unsigned long addr, len, prot, flags;
		long fd;
		long expect;
	} cases[] = {
		{0, 0, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, -EINVAL},
		{0, ~0UL, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, -ENOMEM},
		{0, TASK_SIZE_MAX, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, -ENOMEM},
		{0, PAGE_SIZE, PROT_READ, MAP_ANONYMOUS, -1, -EINVAL},
		{0x10001, PAGE_SIZE, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, -EINVAL},
		{TASK_SIZE_MAX, PAGE_SIZE, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, -ENOMEM},
		{taken, PAGE_SIZE, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, -EEXIST},
		{0, PAGE_SIZE, PROT_READ, MAP_PRIVATE, -1, -EBADF},
	};
	for (const auto &c : cases)
		VEXPECT_EQ(c.expect, (long)ksys_mmap_pgoff(c.addr, c.len, c.prot, c.flags, c.fd, 0));
	/* Nothing was left behind by the refusals. */
	VEXPECT_EQ(1, us.mm->map_count);
}

VTEST(user_mm, neighbours_merge_and_holes_split)
{
	user_space us;
	VASSERT_TRUE(us.mm != nullptr);

	unsigned long base = free_range(4);
	VASSERT_NE(0UL, base);
	VEXPECT_EQ(0, us.mm->map_count);

	/* Two fixed halves side by side are one range. */
	VEXPECT_EQ(base, map_anon(base, 2 * PAGE_SIZE, MAP_FIXED));
	VEXPECT_EQ(base + 2 * PAGE_SIZE, map_anon(base + 2 * PAGE_SIZE, 2 * PAGE_SIZE, MAP_FIXED));
	VEXPECT_EQ(1, us.mm->map_count);
	struct vm_area_struct *vma = find_vma(us.mm, base);
	VASSERT_TRUE(vma != nullptr);
	VEXPECT_EQ(base, vma->vm_start);
	VEXPECT_EQ(base + 4 * PAGE_SIZE, vma->vm_end);

	/* A hole in the middle leaves two, and the hole is nobody's. */
	VEXPECT_EQ(0, vm_munmap(base + PAGE_SIZE, PAGE_SIZE));
	VEXPECT_EQ(2, us.mm->map_count);
	vma = find_vma(us.mm, base + PAGE_SIZE);
	VASSERT_TRUE(vma != nullptr);
	VEXPECT_EQ(base + 2 * PAGE_SIZE, vma->vm_start);
	VEXPECT_EQ(3UL, us.mm->total_vm);

	/* Unmapping what is not mapped is no error; an unaligned start is. */
	VEXPECT_EQ(0, vm_munmap(base + PAGE_SIZE, PAGE_SIZE));
	VEXPECT_EQ(-EINVAL, vm_munmap(base + 1, PAGE_SIZE));
	/* Filling the hole joins all three again. */
	VEXPECT_EQ(base + PAGE_SIZE, map_anon(base + PAGE_SIZE, PAGE_SIZE, MAP_FIXED));
	VEXPECT_EQ(1, us.mm->map_count);
}

VTEST(user_mm, top_down_placement_leaves_the_stack_room)
{
	user_space us;
	VASSERT_TRUE(us.mm != nullptr);

	unsigned long a = map_anon(0, PAGE_SIZE);
	unsigned long b = map_anon(0, PAGE_SIZE);
	VASSERT_LT(a, TASK_SIZE_MAX);
	VEXPECT_LE(a + PAGE_SIZE, us.mm->mmap_base);
	/* The next one goes just below, and the two merge. */
	VEXPECT_EQ(a - PAGE_SIZE, b);
	VEXPECT_EQ(1, us.mm->map_count);
	/* A hint into a free range is taken as it is. */
	unsigned long hint = 0x200000000UL;
	VEXPECT_EQ(hint, map_anon(hint, PAGE_SIZE));
	/* The 32-bit window is below 2 GiB. */
	unsigned long low = map_anon(0, PAGE_SIZE, MAP_32BIT);
	VEXPECT_LT(low, 0x80000000UL);
	VEXPECT_GE(low, 0x40000000UL);
}

VTEST(user_mm, reads_share_the_zero_page_until_written)
{
	user_space us;
	VASSERT_TRUE(us.mm != nullptr);

	unsigned long addr = map_anon(0, 2 * PAGE_SIZE);
	VASSERT_LT(addr, TASK_SIZE_MAX);
	VEXPECT_TRUE(pte_none(pte_at(us.mm, addr)));

	unsigned long v = 1;
	VEXPECT_EQ(0, get_user(v, (unsigned long __user *)addr));
	VEXPECT_EQ(0UL, v);
	pte_t pte = pte_at(us.mm, addr);
	VEXPECT_EQ(zero_pfn, pte_pfn(pte));
	VEXPECT_FALSE(pte_write(pte));
	VEXPECT_EQ(0UL, get_mm_counter(us.mm, MM_ANONPAGES));

	VEXPECT_EQ(0, put_user(0x5aUL, (unsigned long __user *)(addr + 8)));
	pte = pte_at(us.mm, addr);
	VEXPECT_NE(zero_pfn, pte_pfn(pte));
	VEXPECT_TRUE(pte_write(pte));
	VEXPECT_EQ(1UL, get_mm_counter(us.mm, MM_ANONPAGES));
	/* The new page starts zeroed apart from what was written. */
	VEXPECT_EQ(0, get_user(v, (unsigned long __user *)addr));
	VEXPECT_EQ(0UL, v);
	VEXPECT_EQ(0, get_user(v, (unsigned long __user *)(addr + 8)));
	VEXPECT_EQ(0x5aUL, v);
	/* The zero page itself was never written. */
	VEXPECT_EQ(0UL, empty_zero_page[1]);

	/* A write first goes straight to a private page. */
	VEXPECT_EQ(0, put_user(1UL, (unsigned long __user *)(addr + PAGE_SIZE)));
	VEXPECT_EQ(2UL, get_mm_counter(us.mm, MM_ANONPAGES));

	/* Unmapping gives the pages back and clears the entries. */
	VEXPECT_EQ(0, vm_munmap(addr, 2 * PAGE_SIZE));
	VEXPECT_EQ(0UL, get_mm_counter(us.mm, MM_ANONPAGES));
	VEXPECT_TRUE(pte_none(pte_at(us.mm, addr)));
	VEXPECT_EQ(-EFAULT, get_user(v, (unsigned long __user *)addr));
}

VTEST(user_mm, read_only_mappings_refuse_writes)
{
	user_space us;
	VASSERT_TRUE(us.mm != nullptr);

	unsigned long addr = vm_mmap_pgoff(nullptr, 0, PAGE_SIZE, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, 0);
	VASSERT_LT(addr, TASK_SIZE_MAX);
	unsigned long v = 7;
	VEXPECT_EQ(-EFAULT, put_user(v, (unsigned long __user *)addr));
	VEXPECT_EQ(0, get_user(v, (unsigned long __user *)addr));
	VEXPECT_EQ(0UL, v);
	unsigned long none = vm_mmap_pgoff(nullptr, 0, PAGE_SIZE, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, 0);
	VASSERT_LT(none, TASK_SIZE_MAX);
	VEXPECT_EQ(-EFAULT, get_user(v, (unsigned long __user *)none));
}

VTEST(user_mm, copies_report_the_bytes_they_could_not_move)
{
	user_space us;
	VASSERT_TRUE(us.mm != nullptr);

	unsigned long addr = map_anon(0, 2 * PAGE_SIZE);
	VASSERT_LT(addr, TASK_SIZE_MAX);
	VASSERT_EQ(0, vm_munmap(addr + PAGE_SIZE, PAGE_SIZE));
	char *edge = (char *)addr + PAGE_SIZE;

	char buf[200];
	memset(buf, 'k', sizeof(buf));
	/* Every length across the end: exactly the bytes past it are left. */
	static const unsigned long lens[] = {1, 7, 8, 63, 64, 100, 200};
	for (unsigned long len : lens) {
		const unsigned long tails[] = {0, 1, 10, len / 2};
		for (unsigned long tail : tails) {
			if (tail > len)
				continue;
			char __user *u = (char __user *)(edge - (len - tail));
			VEXPECT_EQ(tail, copy_to_user(u, buf, len));
			memset(buf, 'x', sizeof(buf));
			VEXPECT_EQ(tail, copy_from_user(buf, u, len));
			/* What came in is the user data, and the rest is zero. */
			for (unsigned long i = 0; i < len; i++)
				VASSERT_EQ(i < len - tail ? 'k' : 0, buf[i]);
			memset(buf, 'k', sizeof(buf));
		}
	}
	VEXPECT_EQ(10UL, clear_user((char __user *)(edge - 90), 100));
	/* A range reaching into kernel space is refused whole. */
	VEXPECT_EQ(16UL, copy_to_user((void __user *)(TASK_SIZE_MAX - 8), buf, 16));
	VEXPECT_EQ(16UL, copy_from_user(buf, (const void __user *)buf, 16));
}

namespace {

unsigned int chain_length(struct vm_area_struct *vma)
{
	unsigned int n = 0;
	struct anon_vma_chain *avc;

	list_for_each_entry(avc, &vma->anon_vma_chain, same_vma)
		n++;
	return n;
}

/* A fork child's copy of @pvma, still carrying the parent's list neighbours. */
struct vm_area_struct *fork_copy(struct vm_area_struct *pvma)
{
	struct vm_area_struct *vma = vm_area_dup(pvma);

	if (vma && anon_vma_fork(vma, pvma)) {
		vm_area_free(vma);
		return nullptr;
	}
	return vma;
}

void drop_copy(struct vm_area_struct *vma)
{
	unlink_anon_vmas(vma);
	vm_area_free(vma);
}

} // namespace

VTEST(user_mm, fork_copies_get_roots_of_their_own)
{
	user_space us;
	VASSERT_TRUE(us.mm != nullptr);

	/* Two neighbours that differ only in exec: the second shares the first's root. */
	unsigned long a = free_range(8);
	VASSERT_NE(0UL, a);
	VASSERT_EQ(a, map_anon(a, 4 * PAGE_SIZE, MAP_FIXED));
	VASSERT_EQ(a + 4 * PAGE_SIZE, vm_mmap_pgoff(nullptr, a + 4 * PAGE_SIZE, 4 * PAGE_SIZE,
						    PROT_READ | PROT_WRITE | PROT_EXEC,
						    MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, 0));
	VASSERT_EQ(0, put_user(1UL, (unsigned long __user *)a));
	VASSERT_EQ(0, put_user(2UL, (unsigned long __user *)(a + 4 * PAGE_SIZE)));
	down_read(&us.mm->mmap_sem);
	struct vm_area_struct *first = find_vma(us.mm, a), *second = find_vma(us.mm, a + 4 * PAGE_SIZE);
	up_read(&us.mm->mmap_sem);
	VASSERT_TRUE(first != second);
	VASSERT_TRUE(second->anon_vma != nullptr);
	VEXPECT_EQ(first->anon_vma, second->anon_vma);
	struct anon_vma *parent = second->anon_vma;

	/* The copy's neighbours are the parent's: it must still get a root of its own. */
	struct vm_area_struct *child = fork_copy(second);
	VASSERT_TRUE(child != nullptr);
	VEXPECT_NE(parent, child->anon_vma);
	VEXPECT_EQ(parent->root, child->anon_vma->root);
	VEXPECT_EQ(parent, child->anon_vma->parent);
	VEXPECT_EQ(2u, chain_length(child));
	struct vm_area_struct *sibling = fork_copy(second);
	VASSERT_TRUE(sibling != nullptr);
	VEXPECT_NE(child->anon_vma, sibling->anon_vma);

	/* A grandchild links to all three; once the child is gone its root is taken again. */
	struct vm_area_struct *grandchild = fork_copy(child);
	VASSERT_TRUE(grandchild != nullptr);
	VEXPECT_EQ(3u, chain_length(grandchild));
	struct anon_vma *childs = child->anon_vma;
	drop_copy(child);
	struct vm_area_struct *next = fork_copy(grandchild);
	VASSERT_TRUE(next != nullptr);
	VEXPECT_EQ(childs, next->anon_vma);
	VEXPECT_EQ(3u, chain_length(next));

	drop_copy(next);
	drop_copy(grandchild);
	drop_copy(sibling);
}

/*
 * User-mode code, copied into a test mapping: system calls that must answer
 * -ENOSYS, ones that must work with their arguments, a fault taken in user
 * mode, and the exit with a bit per check passed.
 */
extern "C" const char user_probe_start[], user_probe_end[], user_fault_start[], user_fault_end[],
	user_quit_start[], user_quit_end[];
asm(".pushsection .rodata\n"
    "user_probe_start:\n"
    "	xorl	%ebx, %ebx\n"
    "	movq	$0x123456789a, %r14\n"
    /* Past the end of the table. */
    "	movl	$436, %eax\n"
    "	syscall\n"
    "	cmpq	$-38, %rax\n"
    "	jne	1f\n"
    "	orl	$1, %ebx\n"
    "1:	movl	$335, %eax\n" /* a hole in the table */
    "	syscall\n"
    "	cmpq	$-38, %rax\n"
    "	jne	1f\n"
    "	orl	$2, %ebx\n"
    "1:	movl	$0x40000064, %eax\n" /* x32 is off unless asked for */
    "	syscall\n"
    "	cmpq	$-38, %rax\n"
    "	jne	1f\n"
    "	orl	$4, %ebx\n"
    "1:	movq	$-1, %rax\n"
    "	syscall\n"
    "	cmpq	$-38, %rax\n"
    "	jne	1f\n"
    "	orl	$8, %ebx\n"
    "1:	movl	$11, %eax\n" /* munmap(1, 4096): the arguments arrive */
    "	movl	$1, %edi\n"
    "	movl	$4096, %esi\n"
    "	syscall\n"
    "	cmpq	$-22, %rax\n"
    "	jne	1f\n"
    "	orl	$16, %ebx\n"
    "1:	movq	$0x123456789a, %rax\n"
    "	cmpq	%rax, %r14\n"
    "	jne	1f\n"
    "	orl	$32, %ebx\n"
    /* mmap(0, 4096, read|write, private|anonymous, -1, 0), then a user-mode fault on it. */
    "1:	movl	$9, %eax\n"
    "	xorl	%edi, %edi\n"
    "	movl	$4096, %esi\n"
    "	movl	$3, %edx\n"
    "	movl	$0x22, %r10d\n"
    "	movq	$-1, %r8\n"
    "	xorl	%r9d, %r9d\n"
    "	syscall\n"
    "	testq	%rax, %rax\n"
    "	js	2f\n"
    "	movq	%rax, %r15\n"
    "	movq	$0x77, (%r15)\n"
    "	cmpq	$0x77, (%r15)\n"
    "	jne	1f\n"
    "	orl	$64, %ebx\n"
    "1:	movl	$11, %eax\n"
    "	movq	%r15, %rdi\n"
    "	movl	$4096, %esi\n"
    "	syscall\n"
    "	testq	%rax, %rax\n"
    "	jne	2f\n"
    "	orl	$128, %ebx\n"
    "2:	movl	%ebx, %edi\n"
    "	movl	$60, %eax\n" /* exit */
    "	syscall\n"
    "	ud2\n"
    "user_probe_end:\n"
    /* A store to an address nothing maps. */
    "user_fault_start:\n"
    "	movq	$1, 0x10\n"
    "	movl	$60, %eax\n"
    "	xorl	%edi, %edi\n"
    "	syscall\n"
    "user_fault_end:\n"
    /* exit(0) */
    "user_quit_start:\n"
    "	xorl	%edi, %edi\n"
    "	movl	$60, %eax\n"
    "	syscall\n"
    "user_quit_end:\n"
    ".popsection\n");

VTEST(user_mm, teardown_gives_everything_back)
{
	auto free_now = [] {
		rcu_barrier();
		/* The counters as they are, not as last folded. */
		preempt_disable();
		refresh_cpu_vm_stats(false);
		preempt_enable();
		return global_zone_page_state(NR_FREE_PAGES) + global_node_page_state(NR_SLAB_RECLAIMABLE) +
		       global_node_page_state(NR_SLAB_UNRECLAIMABLE);
	};
	auto one_space = [] {
		user_space us;
		if (!us.mm)
			return false;
		unsigned long addr = map_anon(0, 64 * PAGE_SIZE);
		if (addr >= TASK_SIZE_MAX)
			return false;
		for (unsigned long off = 0; off < 64 * PAGE_SIZE; off += 3 * PAGE_SIZE)
			if (put_user(off, (unsigned long __user *)(addr + off)))
				return false;
		/* Far away, so that its own page tables are needed. */
		return map_anon(0x500000000000UL, PAGE_SIZE, MAP_FIXED) == 0x500000000000UL &&
		       !put_user(1UL, (unsigned long __user *)0x500000000000UL);
	};

	VASSERT_TRUE(one_space());
	unsigned long before = free_now();
	for (int i = 0; i < 32; i++)
		VASSERT_TRUE(one_space());
	VEXPECT_EQ(before, free_now());

	/* A process that ran in user mode and exited leaves nothing either. */
	static const struct user_code quit = {user_quit_start, user_quit_end, 0};
	VASSERT_EQ(0, run_user(&quit));
	before = free_now();
	for (int i = 0; i < 16; i++)
		VASSERT_EQ(0, run_user(&quit));
	/* The last exits' stacks may go back only after the count: a leak shows as fewer. */
	VEXPECT_GE(free_now(), before);
}

VTEST(user_mm, user_mode_system_calls)
{
	static const struct user_code probe = {user_probe_start, user_probe_end, 0};
	/* Exited normally, every check passed. */
	VEXPECT_EQ(0xff00, run_user(&probe));
}

VTEST(user_mm, a_bad_user_access_ends_the_task_with_sigsegv)
{
	static const struct user_code fault = {user_fault_start, user_fault_end, 0};
	VEXPECT_EQ(SIGSEGV, run_user(&fault));
}

/* The report of a kernel NULL-pointer read: the boot case checks its lines. */
VTEST(null_pointer, a_kernel_read_of_address_zero)
{
	if (!ktest_suite_named("null_pointer"))
		VSKIP("stops the system: runs only when named");

	(void)*(volatile unsigned long *)nullptr;
	VEXPECT_TRUE(false) << "the oops returned";
}
