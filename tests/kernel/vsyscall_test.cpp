/*
 * The legacy vsyscall page from user mode: by default every use of it
 * ends the process; booted with "vsyscall=emulate" its three entries
 * answer as their system calls do and return to the caller, and misuse
 * (a misaligned entry, a bad stack, a bad output pointer, a write) still
 * ends it.
 */
#include <vtest.h>
#include "user_space.h"

#define VPROG(name, body)                                   \
	extern "C" const char name##_start[], name##_end[]; \
	asm(".pushsection .rodata\n" #name "_start:\n"      \
	    "	xorl	%ebx, %ebx\n" body                  \
	    "2:	movl	%ebx, %edi\n"                       \
	    "	movl	$60, %eax\n"                        \
	    "	syscall\n"                                  \
	    "	ud2\n" #name "_end:\n"                      \
	    ".popsection\n")

/*
 * Calls entry @off with null arguments and compares with system call @nr:
 * the same error, or for a result a value at least as large (the time
 * moves on); the stack is back where it was. Sets @bit on success.
 */
#define CALL_ENTRY(off, nr, bit)                        \
	"	movl	$" #nr ", %eax\n"                       \
	"	xorl	%edi, %edi\n"                           \
	"	xorl	%esi, %esi\n"                           \
	"	xorl	%edx, %edx\n"                           \
	"	syscall\n"                                      \
	"	movq	%rax, %r12\n"                           \
	"	movq	%rsp, %r13\n"                           \
	"	xorl	%edi, %edi\n"                           \
	"	xorl	%esi, %esi\n"                           \
	"	xorl	%edx, %edx\n"                           \
	"	movq	$(0xffffffffff600000 + " #off "), %rcx\n" \
	"	call	*%rcx\n"                                \
	"	cmpq	%rsp, %r13\n"                           \
	"	jne	2f\n"                                   \
	"	testq	%r12, %r12\n"                           \
	"	js	3f\n"                                   \
	"	cmpq	%r12, %rax\n"                           \
	"	jl	2f\n"                                   \
	"	jmp	4f\n"                                   \
	"3:	cmpq	%r12, %rax\n"                           \
	"	jne	2f\n"                                   \
	"4:	orl	$" #bit ", %ebx\n"

VPROG(user_vsyscall_entries,
      CALL_ENTRY(0x000, 96, 1)
      CALL_ENTRY(0x400, 201, 2)
      CALL_ENTRY(0x800, 309, 4));
/* The page reads as code: its first entry starts with movq $96, %rax. */
VPROG(user_vsyscall_read,
      "	movzbl	0xffffffffff600000, %eax\n"
      "	cmpl	$0x48, %eax\n"
      "	jne	2f\n"
      "	movl	0xffffffffff600003, %eax\n"
      "	cmpl	$96, %eax\n"
      "	jne	2f\n"
      "	orl	$1, %ebx\n");
VPROG(user_vsyscall_time,
      "	xorl	%edi, %edi\n"
      "	movq	$0xffffffffff600400, %rcx\n"
      "	call	*%rcx\n");
VPROG(user_vsyscall_misaligned,
      "	movq	$0xffffffffff600100, %rcx\n"
      "	call	*%rcx\n");
VPROG(user_vsyscall_bad_stack,
      "	movl	$0x10, %esp\n"
      "	movq	$0xffffffffff600400, %rcx\n"
      "	jmp	*%rcx\n");
VPROG(user_vsyscall_bad_pointer,
      "	movabsq	$0xffff888000000000, %rdi\n"
      "	movq	$0xffffffffff600400, %rcx\n"
      "	call	*%rcx\n");
VPROG(user_vsyscall_write,
      "	movq	$1, 0xffffffffff600000\n");

VTEST(vsyscall, the_page_follows_the_boot_mode)
{
	bool emulate = in_gate_area_no_mm(0xffffffffff600000UL);
	static const struct {
		const char *what;
		struct user_code code;
		int emulated, none;
	} cases[] = {
		{"the three entries", {user_vsyscall_entries_start, user_vsyscall_entries_end, 0, false}, 0x700,
		 SIGSEGV},
		{"a read of the page", {user_vsyscall_read_start, user_vsyscall_read_end, 0, false}, 0x100, SIGSEGV},
		{"time", {user_vsyscall_time_start, user_vsyscall_time_end, 0, false}, 0, SIGSEGV},
		{"a misaligned entry", {user_vsyscall_misaligned_start, user_vsyscall_misaligned_end, 0, false},
		 SIGSEGV, SIGSEGV},
		{"a bad stack", {user_vsyscall_bad_stack_start, user_vsyscall_bad_stack_end, 0, false}, SIGSEGV,
		 SIGSEGV},
		{"a kernel output pointer", {user_vsyscall_bad_pointer_start, user_vsyscall_bad_pointer_end, 0, false},
		 SIGSEGV, SIGSEGV},
		{"a write to the page", {user_vsyscall_write_start, user_vsyscall_write_end, 0, false}, SIGSEGV,
		 SIGSEGV},
	};
	for (const auto &c : cases)
		VEXPECT_EQ(emulate ? c.emulated : c.none, run_user(&c.code))
			<< c.what << (emulate ? " (emulated)" : " (none)");

	user_space us;
	VASSERT_TRUE(us.mm != nullptr);
	struct vm_area_struct *gate = get_gate_vma(us.mm);
	VEXPECT_EQ(emulate, gate != nullptr);
	if (gate) {
		VEXPECT_EQ(0xffffffffff600000UL, gate->vm_start);
		VEXPECT_EQ(0xffffffffff601000UL, gate->vm_end);
		VEXPECT_EQ((unsigned long)(VM_READ | VM_EXEC), gate->vm_flags & (VM_READ | VM_WRITE | VM_EXEC));
		VEXPECT_TRUE(in_gate_area(us.mm, 0xffffffffff600fffUL));
		VEXPECT_FALSE(in_gate_area(us.mm, 0xffffffffff601000UL));
	}
}
