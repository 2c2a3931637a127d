/*
 * The FS and GS bases a 64-bit program sets for itself, seen from user
 * mode: set, read back through the segment and through the call, kept
 * across a switch, and refused where they would point into the kernel.
 */
#include <vtest.h>
#include "user_space.h"

/* Exits with a bit per check passed: 0x7f for all seven. */
extern "C" const char user_fsbase_start[], user_fsbase_end[];
asm(".pushsection .rodata\n"
    "user_fsbase_start:\n"
    "	xorl	%ebx, %ebx\n"
    "	movq	%rsp, %r15\n"
    "	andq	$-4096, %r15\n"
    "	movq	$0x1234abcd, (%r15)\n"
    "	movl	$158, %eax\n" /* arch_prctl(ARCH_SET_FS, stack page) */
    "	movl	$0x1002, %edi\n"
    "	movq	%r15, %rsi\n"
    "	syscall\n"
    "	testq	%rax, %rax\n"
    "	jne	1f\n"
    "	orl	$1, %ebx\n"
    "1:	movl	$24, %eax\n" /* sched_yield: the base survives a switch */
    "	syscall\n"
    "	movq	%fs:0, %rcx\n"
    "	cmpq	$0x1234abcd, %rcx\n"
    "	jne	1f\n"
    "	orl	$2, %ebx\n"
    "1:	movl	$158, %eax\n" /* ARCH_GET_FS into the stack page */
    "	movl	$0x1003, %edi\n"
    "	leaq	8(%r15), %rsi\n"
    "	syscall\n"
    "	testq	%rax, %rax\n"
    "	jne	1f\n"
    "	cmpq	%r15, 8(%r15)\n"
    "	jne	1f\n"
    "	orl	$4, %ebx\n"
    "1:	movl	$158, %eax\n" /* a base at the user limit */
    "	movl	$0x1001, %edi\n"
    "	movabsq	$0x7ffffffff000, %rsi\n"
    "	syscall\n"
    "	cmpq	$-1, %rax\n"
    "	jne	1f\n"
    "	orl	$8, %ebx\n"
    "1:	movl	$158, %eax\n" /* an unknown option */
    "	movl	$0x1999, %edi\n"
    "	syscall\n"
    "	cmpq	$-22, %rax\n"
    "	jne	1f\n"
    "	orl	$16, %ebx\n"
    "1:	movl	$158, %eax\n" /* a result to an address nothing maps */
    "	movl	$0x1004, %edi\n"
    "	movl	$0x10, %esi\n"
    "	syscall\n"
    "	cmpq	$-14, %rax\n"
    "	jne	1f\n"
    "	orl	$32, %ebx\n"
    "1:	movl	$158, %eax\n" /* CPUID is allowed */
    "	movl	$0x1011, %edi\n"
    "	syscall\n"
    "	cmpq	$1, %rax\n"
    "	jne	1f\n"
    "	orl	$64, %ebx\n"
    "1:	movl	%ebx, %edi\n"
    "	movl	$60, %eax\n"
    "	syscall\n"
    "	ud2\n"
    "user_fsbase_end:\n"
    ".popsection\n");

VTEST(arch_prctl, bases_set_from_user_mode)
{
	static const struct user_code fsbase = {user_fsbase_start, user_fsbase_end, 0};
	VEXPECT_EQ(0x7f00, run_user(&fsbase));
}
