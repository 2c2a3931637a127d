/*
 * Ways into the kernel from user mode other than 64-bit SYSCALL, and the
 * per-thread state the return to user mode installs: 32-bit calls through
 * INT 0x80, and I/O-port permissions (ioperm, iopl) seen both from their
 * bookkeeping and from port instructions run in user mode.
 */
#include <vtest.h>
#include <vemro/cred.h>
#include <vemro/capability.h>
#include <vemro/completion.h>
#include <vemro/jump_label.h>
#include <asm/io_bitmap.h>
#include <asm/syscall.h>
#include "user_space.h"

/*
 * 32-bit code: calls that must answer -ENOSYS, calls whose arguments come
 * from EBX, ECX, EDX, ESI, EDI and EBP, and an anonymous mapping that a
 * 32-bit call must place below 4 GiB (else the store to its truncated
 * address faults). Exits with a bit per check passed.
 */
extern "C" const char user32_probe_start[], user32_probe_end[];
asm(".pushsection .rodata\n"
    "user32_probe_start:\n"
    "	.code32\n"
    "	xorl	%esi, %esi\n"
    "	movl	$436, %eax\n" /* past the end of the table */
    "	int	$0x80\n"
    "	cmpl	$-38, %eax\n"
    "	jne	1f\n"
    "	orl	$1, %esi\n"
    "1:	movl	$17, %eax\n" /* a hole in the table */
    "	int	$0x80\n"
    "	cmpl	$-38, %eax\n"
    "	jne	1f\n"
    "	orl	$2, %esi\n"
    "1:	movl	$-1, %eax\n"
    "	int	$0x80\n"
    "	cmpl	$-38, %eax\n"
    "	jne	1f\n"
    "	orl	$4, %esi\n"
    "1:	movl	$91, %eax\n" /* munmap(1, 4096) */
    "	movl	$1, %ebx\n"
    "	movl	$4096, %ecx\n"
    "	int	$0x80\n"
    "	cmpl	$-22, %eax\n"
    "	jne	1f\n"
    "	orl	$8, %esi\n"
    /* mmap_pgoff(0, 4096, read|write, private|anonymous, -1, 0) */
    "1:	pushl	%esi\n"
    "	movl	$192, %eax\n"
    "	xorl	%ebx, %ebx\n"
    "	movl	$4096, %ecx\n"
    "	movl	$3, %edx\n"
    "	movl	$0x22, %esi\n"
    "	movl	$-1, %edi\n"
    "	xorl	%ebp, %ebp\n"
    "	int	$0x80\n"
    "	popl	%esi\n"
    "	cmpl	$-4095, %eax\n"
    "	jae	2f\n"
    "	movl	%eax, %ebx\n"
    "	movl	$0x77, (%ebx)\n"
    "	cmpl	$0x77, (%ebx)\n"
    "	jne	1f\n"
    "	orl	$16, %esi\n"
    "1:	movl	$91, %eax\n" /* munmap(the page, 4096) */
    "	movl	$4096, %ecx\n"
    "	int	$0x80\n"
    "	testl	%eax, %eax\n"
    "	jne	2f\n"
    "	orl	$32, %esi\n"
    "2:	movl	%esi, %ebx\n"
    "	movl	$1, %eax\n" /* exit */
    "	int	$0x80\n"
    "	ud2\n"
    "	.code64\n"
    "user32_probe_end:\n"
    ".popsection\n");

VTEST(compat_syscall, int80_dispatches_through_the_32bit_table)
{
	static const struct user_code probe = {user32_probe_start, user32_probe_end, 0, true};
	/* Exited normally, every check passed. */
	VEXPECT_EQ(0x3f00, run_user(&probe));
}

/*
 * 32-bit code and its thread-local storage: set_thread_area (243) hands
 * out slots 12, 13, 14 and then refuses, GS through the first slot reads
 * the descriptor's base, get_thread_area (244) gives the description back,
 * 16-bit and out-of-range slots are refused, and clearing the slot GS uses
 * leaves GS null. The description lives on the stack, and so does the
 * word its base points at.
 */
#define SET_AREA                 \
	"	movl	$243, %eax\n" \
	"	movl	%esp, %ebx\n" \
	"	int	$0x80\n"
extern "C" const char user32_tls_start[], user32_tls_end[];
asm(".pushsection .rodata\n"
    "user32_tls_start:\n"
    "	.code32\n"
    "	xorl	%esi, %esi\n"
    "	subl	$64, %esp\n"
    "	movl	$0x13572468, 48(%esp)\n"
    "	leal	48(%esp), %edi\n"
    "	movl	$-1, (%esp)\n"
    "	movl	%edi, 4(%esp)\n"
    "	movl	$0xfffff, 8(%esp)\n"
    "	movl	$0x51, 12(%esp)\n" /* 32-bit, limit in pages, useable */
    SET_AREA
    "	testl	%eax, %eax\n"
    "	jne	9f\n"
    "	cmpl	$12, (%esp)\n"
    "	jne	9f\n"
    "	orl	$1, %esi\n"
    "	movl	$-1, (%esp)\n"
    SET_AREA
    "	testl	%eax, %eax\n"
    "	jne	9f\n"
    "	cmpl	$13, (%esp)\n"
    "	jne	9f\n"
    "	movl	$-1, (%esp)\n"
    SET_AREA
    "	testl	%eax, %eax\n"
    "	jne	9f\n"
    "	cmpl	$14, (%esp)\n"
    "	jne	9f\n"
    "	movl	$-1, (%esp)\n"
    SET_AREA
    "	cmpl	$-3, %eax\n" /* -ESRCH */
    "	jne	9f\n"
    "	orl	$2, %esi\n"
    "	movl	$0x63, %eax\n"
    "	movl	%eax, %gs\n"
    "	movl	%gs:0, %eax\n"
    "	cmpl	$0x13572468, %eax\n"
    "	jne	9f\n"
    "	orl	$4, %esi\n"
    "	movl	$13, 16(%esp)\n"
    "	leal	16(%esp), %ebx\n"
    "	movl	$244, %eax\n"
    "	int	$0x80\n"
    "	testl	%eax, %eax\n"
    "	jne	9f\n"
    "	cmpl	%edi, 20(%esp)\n"
    "	jne	9f\n"
    "	cmpl	$0xfffff, 24(%esp)\n"
    "	jne	9f\n"
    "	movl	28(%esp), %eax\n"
    "	cmpl	$0x51, %eax\n"
    "	jne	9f\n"
    "	orl	$8, %esi\n"
    "	movl	$13, (%esp)\n"
    "	movl	$0x50, 12(%esp)\n" /* 16-bit */
    SET_AREA
    "	cmpl	$-22, %eax\n"
    "	jne	9f\n"
    "	movl	$15, (%esp)\n"
    "	movl	$0x51, 12(%esp)\n"
    SET_AREA
    "	cmpl	$-22, %eax\n"
    "	jne	9f\n"
    "	orl	$16, %esi\n"
    "	movl	$12, (%esp)\n"
    "	movl	$0, 4(%esp)\n"
    "	movl	$0, 8(%esp)\n"
    "	movl	$0x28, 12(%esp)\n" /* empty: read-exec-only and not present */
    SET_AREA
    "	testl	%eax, %eax\n"
    "	jne	9f\n"
    "	movl	%gs, %eax\n"
    "	testl	%eax, %eax\n"
    "	jne	9f\n"
    "	orl	$32, %esi\n"
    "9:	movl	%esi, %ebx\n"
    "	movl	$1, %eax\n"
    "	int	$0x80\n"
    "	ud2\n"
    "	.code64\n"
    "user32_tls_end:\n"
    ".popsection\n");

VTEST(compat_syscall, thread_area_slots_from_32bit_code)
{
	static const struct user_code tls = {user32_tls_start, user32_tls_end, 0, true};
	VEXPECT_EQ(0x3f00, run_user(&tls));
}

/*
 * x32 numbers: munmap(1, 4096) through the x32 table (-EINVAL when the
 * table is on, -ENOSYS when off), a number the x32 table leaves unassigned,
 * and one past its end. Exits with the bits of the checks passed.
 */
extern "C" const char user_x32_probe_start[], user_x32_probe_end[];
asm(".pushsection .rodata\n"
    "user_x32_probe_start:\n"
    "	xorl	%ebx, %ebx\n"
    "	movl	$0x4000000b, %eax\n"
    "	movl	$1, %edi\n"
    "	movl	$4096, %esi\n"
    "	syscall\n"
    "	cmpq	$-22, %rax\n"
    "	jne	1f\n"
    "	orl	$1, %ebx\n"
    "1:	movl	$0x4000000d, %eax\n" /* 13 is a 64-bit-only call */
    "	syscall\n"
    "	cmpq	$-38, %rax\n"
    "	jne	1f\n"
    "	orl	$2, %ebx\n"
    "1:	movl	$0x40000224, %eax\n" /* 548 */
    "	syscall\n"
    "	cmpq	$-38, %rax\n"
    "	jne	1f\n"
    "	orl	$4, %ebx\n"
    "1:	movl	%ebx, %edi\n"
    "	movl	$60, %eax\n"
    "	syscall\n"
    "	ud2\n"
    "user_x32_probe_end:\n"
    ".popsection\n");

/* Boots run it with the table off, and once with "syscall.x32=1". */
VTEST(x32_syscall, the_x32_table_answers_only_when_enabled)
{
	static const struct user_code probe = {user_x32_probe_start, user_x32_probe_end, 0, false};
	bool on = static_key_enabled(&x32_enabled_skey);

	VEXPECT_EQ(on ? 0x700 : 0x600, run_user(&probe)) << (on ? "x32 on" : "x32 off");
}

/*
 * 64-bit programs around ioperm (173) and iopl (172). Each exits with a bit
 * per step passed, or dies of SIGSEGV at a port instruction that the
 * permissions do not allow.
 */
#define UPROG(name, body)                        \
	extern "C" const char name##_start[], name##_end[]; \
	asm(".pushsection .rodata\n" #name "_start:\n" body \
	    "2:	movl	%ebx, %edi\n"               \
	    "	movl	$60, %eax\n"                \
	    "	syscall\n"                          \
	    "	ud2\n" #name "_end:\n"              \
	    ".popsection\n")

#define SYS_IOPERM(from, num, on) \
	"	movl	$173, %eax\n"     \
	"	movl	$" #from ", %edi\n" \
	"	movl	$" #num ", %esi\n"  \
	"	movl	$" #on ", %edx\n"   \
	"	syscall\n"
#define SYS_IOPL(level)       \
	"	movl	$172, %eax\n" \
	"	movl	$" #level ", %edi\n" \
	"	syscall\n"

/* Grants, refusals and the ports they open. */
UPROG(user_ioperm_steps,
      "	xorl	%ebx, %ebx\n"
      SYS_IOPERM(0x80, 1, 1)
      "	testq	%rax, %rax\n"
      "	jne	2f\n"
      "	inb	$0x80, %al\n"
      "	orl	$1, %ebx\n"
      SYS_IOPERM(0xffff, 2, 1)
      "	cmpq	$-22, %rax\n"
      "	jne	2f\n"
      "	orl	$2, %ebx\n"
      SYS_IOPL(4)
      "	cmpq	$-22, %rax\n"
      "	jne	2f\n"
      "	orl	$4, %ebx\n"
      /* Dropped again, then every port through iopl(3). */
      SYS_IOPERM(0x80, 1, 0)
      "	testq	%rax, %rax\n"
      "	jne	2f\n"
      SYS_IOPL(3)
      "	testq	%rax, %rax\n"
      "	jne	2f\n"
      "	inb	$0x80, %al\n"
      "	inb	$0x87, %al\n"
      "	orl	$8, %ebx\n"
      SYS_IOPL(0)
      "	testq	%rax, %rax\n"
      "	jne	2f\n"
      "	orl	$16, %ebx\n");

/* No permission was ever asked for. */
UPROG(user_ioperm_none,
      "	xorl	%ebx, %ebx\n"
      "	inb	$0x80, %al\n");
/* Only the ports asked for open: 0x80 does, its neighbour does not. */
UPROG(user_ioperm_neighbour,
      "	xorl	%ebx, %ebx\n"
      SYS_IOPERM(0x80, 1, 1)
      "	inb	$0x80, %al\n"
      "	inb	$0x81, %al\n");
/* A grant taken back closes the port at once. */
UPROG(user_ioperm_dropped,
      "	xorl	%ebx, %ebx\n"
      SYS_IOPERM(0x80, 1, 1)
      "	inb	$0x80, %al\n"
      SYS_IOPERM(0x80, 1, 0)
      "	inb	$0x80, %al\n");
/* iopl(3) lowered to 0 without a bitmap closes every port. */
UPROG(user_iopl_lowered,
      "	xorl	%ebx, %ebx\n"
      SYS_IOPL(3)
      "	inb	$0x80, %al\n"
      SYS_IOPL(0)
      "	inb	$0x80, %al\n");
/* The processor's own I/O privilege stays 0: iopl(3) gives ports, not CLI. */
UPROG(user_iopl_no_cli,
      "	xorl	%ebx, %ebx\n"
      SYS_IOPL(3)
      "	cli\n");

VTEST(ioport, user_mode_port_access_follows_the_permissions)
{
	static const struct {
		const char *what;
		struct user_code code;
		int status;
	} cases[] = {
		{"grants and refusals", {user_ioperm_steps_start, user_ioperm_steps_end, 0, false}, 0x1f00},
		{"no permission", {user_ioperm_none_start, user_ioperm_none_end, 0, false}, SIGSEGV},
		{"a neighbouring port", {user_ioperm_neighbour_start, user_ioperm_neighbour_end, 0, false}, SIGSEGV},
		{"a dropped grant", {user_ioperm_dropped_start, user_ioperm_dropped_end, 0, false}, SIGSEGV},
		{"iopl lowered", {user_iopl_lowered_start, user_iopl_lowered_end, 0, false}, SIGSEGV},
		{"cli under iopl 3", {user_iopl_no_cli_start, user_iopl_no_cli_end, 0, false}, SIGSEGV},
	};
	for (const auto &c : cases)
		VEXPECT_EQ(c.status, run_user(&c.code)) << c.what;
	/* Whatever the last process left in this CPU's map, it is closed now. */
	VEXPECT_EQ((unsigned)IO_BITMAP_OFFSET_INVALID, (unsigned)this_cpu_ptr(&cpu_tss_rw)->x86_tss.io_bitmap_base);
}

namespace {

/* Bit @port of the current thread's map: set means closed. */
bool port_closed(const struct io_bitmap *iobm, unsigned int port)
{
	return iobm->bitmap[port / BITS_PER_LONG] & (1UL << (port % BITS_PER_LONG));
}

/* A thread given the parent's permissions as fork gives them to a user task. */
struct child_view {
	struct task_struct *task;
	struct completion ready, shared;
	struct io_bitmap *inherited;
	struct io_bitmap *own;
	bool flagged;
};

int ioperm_child(void *arg)
{
	struct child_view *v = (struct child_view *)arg;

	v->task = current;
	complete(&v->ready);
	wait_for_completion(&v->shared);
	v->inherited = current->thread.io_bitmap;
	v->flagged = test_thread_flag(TF_IO_BITMAP);
	/* A change of the child's own must not reach the parent's map. */
	if (!ksys_ioperm(0x60, 1, 1))
		v->own = current->thread.io_bitmap;
	do_exit(0);
}

} // namespace

VTEST(ioport, the_bitmap_records_grants_and_is_copied_on_write)
{
	struct thread_struct *t = &current->thread;
	VASSERT_TRUE(t->io_bitmap == nullptr);

	/* Argument checks come first, granting or not. */
	static const struct {
		unsigned long from, num;
		int on;
		long ret;
	} args[] = {
		{0xffff, 2, 1, -EINVAL}, {5, 0, 1, -EINVAL}, {0, 0x10001, 0, -EINVAL},
		{~0UL, 2, 1, -EINVAL},	 {0x3f8, 8, 0, 0},   {0xffff, 1, 1, 0},
	};
	for (const auto &a : args)
		VEXPECT_EQ(a.ret, ksys_ioperm(a.from, a.num, a.on)) << a.from << "+" << a.num;
	VASSERT_TRUE(t->io_bitmap != nullptr);
	VEXPECT_EQ(8192u, t->io_bitmap->max);
	VASSERT_EQ(0, ksys_ioperm(0xffff, 1, 0));
	VEXPECT_TRUE(t->io_bitmap == nullptr);

	VASSERT_EQ(0, ksys_ioperm(0x3f8, 8, 1));
	struct io_bitmap *iobm = t->io_bitmap;
	VASSERT_TRUE(iobm != nullptr);
	VEXPECT_TRUE(test_thread_flag(TF_IO_BITMAP));
	/* Word 15 holds the ports: 16 words matter. */
	VEXPECT_EQ(128u, iobm->max);
	for (unsigned int port = 0x3f0; port < 0x410; port++)
		VEXPECT_EQ(port < 0x3f8 || port >= 0x400, port_closed(iobm, port)) << port;
	u64 seq = iobm->sequence;
	VASSERT_EQ(0, ksys_ioperm(0x80, 1, 1));
	VEXPECT_TRUE(iobm == t->io_bitmap);
	VEXPECT_NE(seq, iobm->sequence);
	VEXPECT_EQ(128u, iobm->max);

	/* A new thread shares the map until it changes it. */
	struct child_view v = {};
	init_completion(&v.ready);
	init_completion(&v.shared);
	pid_t pid = kernel_thread(ioperm_child, &v, SIGCHLD);
	int status = -1;
	VASSERT_GT(pid, 0);
	wait_for_completion(&v.ready);
	io_bitmap_share(v.task);
	complete(&v.shared);
	VASSERT_EQ(pid, kernel_wait4(pid, &status, 0, nullptr));
	VEXPECT_TRUE(v.inherited == iobm);
	VEXPECT_TRUE(v.flagged);
	VASSERT_TRUE(v.own != nullptr);
	VEXPECT_TRUE(v.own != iobm);
	VEXPECT_TRUE(port_closed(iobm, 0x60));
	VEXPECT_FALSE(port_closed(iobm, 0x80));

	/* Without the capability nothing is granted, but dropping still works. */
	struct cred *c = prepare_creds();
	VASSERT_TRUE(c != nullptr);
	cap_lower(c->cap_effective, CAP_SYS_RAWIO);
	const struct cred *old = override_creds(c);
	VEXPECT_EQ(-EPERM, ksys_ioperm(0x70, 1, 1));
	VEXPECT_EQ(0, ksys_ioperm(0x3f8, 8, 0));
	revert_creds(old);
	put_cred(c);
	VEXPECT_TRUE(t->io_bitmap == iobm);
	VEXPECT_TRUE(port_closed(iobm, 0x70));

	/* Dropping the last port frees the map and clears the flag. */
	VASSERT_EQ(0, ksys_ioperm(0x80, 1, 0));
	VEXPECT_TRUE(t->io_bitmap == nullptr);
	VEXPECT_FALSE(test_thread_flag(TF_IO_BITMAP));
}
