/*
 * RDMSR and WRMSR with every register they may use taken from, and given
 * back to, an eight-word image: EAX ECX EDX EBX ESP EBP ESI EDI. The ESP
 * and EBP words are left as they are. A fault gives -EIO; the registers
 * are stored back as they stand.
 */
#include <vemro/linkage.h>
#include <uapi/asm-generic/errno.h>
#include <asm/extable.h>

.macro op_safe_regs op
ENTRY(\op\()_safe_regs)
	pushq	%rbx
	movq	%rdi, %r10
	xorl	%r11d, %r11d
	movl	(%r10), %eax
	movl	4(%r10), %ecx
	movl	8(%r10), %edx
	movl	12(%r10), %ebx
	movl	24(%r10), %esi
	movl	28(%r10), %edi
1:	\op
2:	movl	%eax, (%r10)
	movl	%ecx, 4(%r10)
	movl	%edx, 8(%r10)
	movl	%ebx, 12(%r10)
	movl	%esi, 24(%r10)
	movl	%edi, 28(%r10)
	movl	%r11d, %eax
	popq	%rbx
	ret
	.pushsection .text.fixup, "ax"
3:	movl	$-EIO, %r11d
	jmp	2b
	.popsection
	_ASM_EXTABLE(1b, 3b)
END(\op\()_safe_regs)
.endm

	.text
op_safe_regs rdmsr
op_safe_regs wrmsr

	.section .note.GNU-stack, "", @progbits
