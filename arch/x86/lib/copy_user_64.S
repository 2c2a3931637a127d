/*
 * Copies between kernel and user memory. Each takes (destination, source,
 * length) and returns in eax the number of bytes it could not copy. A
 * fault in a block or word loop hands the bytes left from the start of
 * that block or word to the tail, which retries them byte by byte and
 * stops at the first byte that faults again: the count is exact.
 */
#include <vemro/linkage.h>
#include <asm/extable.h>

	.code64
	.text

/* Bytes left in edx from rsi/rdi: one byte-string move; rcx holds what it did not move. */
ENTRY(copy_user_handle_tail)
	movl	%edx, %ecx
1:	rep movsb
2:	movl	%ecx, %eax
	ret
	_ASM_EXTABLE(1b, 2b)
END(copy_user_handle_tail)

/* Copies bytes until the destination is 8-byte aligned; the length (edx) shrinks by as many. */
.macro ALIGN_DESTINATION
	movl	%edi, %ecx
	andl	$7, %ecx
	jz	102f
	subl	$8, %ecx
	negl	%ecx
	subl	%ecx, %edx
100:	movb	(%rsi), %al
101:	movb	%al, (%rdi)
	incq	%rsi
	incq	%rdi
	decl	%ecx
	jnz	100b
102:
	.pushsection .text.fixup, "ax"
103:	addl	%ecx, %edx
	jmp	copy_user_handle_tail
	.popsection
	_ASM_EXTABLE(100b, 103b)
	_ASM_EXTABLE(101b, 103b)
.endm

ENTRY(copy_user_generic_unrolled)
	cmpl	$8, %edx
	jb	.Lu_bytes
	ALIGN_DESTINATION
	movl	%edx, %ecx
	andl	$63, %edx
	shrl	$6, %ecx
	jz	.Lu_words
.Lu_loop64:
1:	movq	(%rsi), %r8
2:	movq	1*8(%rsi), %r9
3:	movq	2*8(%rsi), %r10
4:	movq	3*8(%rsi), %r11
5:	movq	%r8, (%rdi)
6:	movq	%r9, 1*8(%rdi)
7:	movq	%r10, 2*8(%rdi)
8:	movq	%r11, 3*8(%rdi)
9:	movq	4*8(%rsi), %r8
10:	movq	5*8(%rsi), %r9
11:	movq	6*8(%rsi), %r10
12:	movq	7*8(%rsi), %r11
13:	movq	%r8, 4*8(%rdi)
14:	movq	%r9, 5*8(%rdi)
15:	movq	%r10, 6*8(%rdi)
16:	movq	%r11, 7*8(%rdi)
	leaq	64(%rsi), %rsi
	leaq	64(%rdi), %rdi
	decl	%ecx
	jnz	.Lu_loop64
.Lu_words:
	movl	%edx, %ecx
	andl	$7, %edx
	shrl	$3, %ecx
	jz	.Lu_bytes
18:	movq	(%rsi), %r8
19:	movq	%r8, (%rdi)
	leaq	8(%rsi), %rsi
	leaq	8(%rdi), %rdi
	decl	%ecx
	jnz	18b
.Lu_bytes:
	movl	%edx, %ecx
	andl	%ecx, %ecx
	jz	23f
21:	movb	(%rsi), %al
22:	movb	%al, (%rdi)
	incq	%rsi
	incq	%rdi
	decl	%ecx
	jnz	21b
23:	xorl	%eax, %eax
	ret

	.pushsection .text.fixup, "ax"
30:	shll	$6, %ecx		/* the current block and those after it */
	addl	%ecx, %edx
	jmp	60f
40:	leal	(%rdx, %rcx, 8), %edx	/* the current word and those after it */
	jmp	60f
50:	movl	%ecx, %edx
60:	jmp	copy_user_handle_tail
	.popsection
	_ASM_EXTABLE(1b, 30b)
	_ASM_EXTABLE(2b, 30b)
	_ASM_EXTABLE(3b, 30b)
	_ASM_EXTABLE(4b, 30b)
	_ASM_EXTABLE(5b, 30b)
	_ASM_EXTABLE(6b, 30b)
	_ASM_EXTABLE(7b, 30b)
	_ASM_EXTABLE(8b, 30b)
	_ASM_EXTABLE(9b, 30b)
	_ASM_EXTABLE(10b, 30b)
	_ASM_EXTABLE(11b, 30b)
	_ASM_EXTABLE(12b, 30b)
	_ASM_EXTABLE(13b, 30b)
	_ASM_EXTABLE(14b, 30b)
	_ASM_EXTABLE(15b, 30b)
	_ASM_EXTABLE(16b, 30b)
	_ASM_EXTABLE(18b, 40b)
	_ASM_EXTABLE(19b, 40b)
	_ASM_EXTABLE(21b, 50b)
	_ASM_EXTABLE(22b, 50b)
END(copy_user_generic_unrolled)

ENTRY(copy_user_generic_string)
	cmpl	$8, %edx
	jb	2f
	ALIGN_DESTINATION
	movl	%edx, %ecx
	shrl	$3, %ecx
	andl	$7, %edx
1:	rep movsq
2:	movl	%edx, %ecx
3:	rep movsb
	xorl	%eax, %eax
	ret

	.pushsection .text.fixup, "ax"
11:	leal	(%rdx, %rcx, 8), %ecx
12:	movl	%ecx, %edx
	jmp	copy_user_handle_tail
	.popsection
	_ASM_EXTABLE(1b, 11b)
	_ASM_EXTABLE(3b, 12b)
END(copy_user_generic_string)

/* Below 64 bytes the word and byte loops; otherwise one byte-string move of the whole length. */
ENTRY(copy_user_enhanced_fast_string)
	cmpl	$64, %edx
	jb	.Lu_words_from_fast
	movl	%edx, %ecx
1:	rep movsb
	xorl	%eax, %eax
	ret
.Lu_words_from_fast:
	jmp	.Lu_words

	.pushsection .text.fixup, "ax"
12:	movl	%ecx, %edx
	jmp	copy_user_handle_tail
	.popsection
	_ASM_EXTABLE(1b, 12b)
END(copy_user_enhanced_fast_string)

/* (address, length) -> bytes not cleared: 8-byte words, then single bytes. */
ENTRY(__clear_user)
	movq	%rsi, %rcx
	andl	$7, %esi
	shrq	$3, %rcx
	xorl	%eax, %eax
1:	rep stosq
	movq	%rsi, %rcx
2:	rep stosb
	xorl	%eax, %eax
	ret

	.pushsection .text.fixup, "ax"
	/* A word that faults is cleared again bytewise, to the exact byte. */
3:	leaq	(%rsi, %rcx, 8), %rcx
	jmp	2b
4:	movq	%rcx, %rax
	ret
	.popsection
	_ASM_EXTABLE(1b, 3b)
	_ASM_EXTABLE(2b, 4b)
END(__clear_user)

	.section .note.GNU-stack, "", @progbits
