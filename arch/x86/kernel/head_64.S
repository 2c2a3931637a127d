/*
 * The 64-bit entry: entered at the image's physical load address with an
 * identity mapping and RSI holding the physical address of the boot
 * parameters. Fixes the static page tables for the load address, switches
 * to them and calls the 64-bit start routine at its virtual address.
 */
#include <vemro/linkage.h>
#include <asm/page_types.h>
#include <asm/pgtable_types.h>
#include <asm/processor-flags.h>
#include <asm/msr-index.h>
#include <asm/segment.h>
#include <asm/desc.h>
#include <generated/asm-offsets.h>
#include <asm/unwind_hints.h>

#define EARLY_DYNAMIC_PAGE_TABLES 64
/* Exceptions for which the processor pushes an error code: 8, 10-14, 17. */
#define EXCEPTION_ERRCODE_MASK 0x27d00

	.section .head.text, "ax"
	.code64
ENTRY(startup_64)
	UNWIND_HINT_EMPTY
	/* The stack at its physical address: nothing is mapped at the link address yet. */
	leaq	(init_stack + THREAD_SIZE - PTREGS_SIZE)(%rip), %rsp
	call	verify_cpu

	leaq	_text(%rip), %rdi
	pushq	%rsi
	call	__startup_64
	popq	%rsi

	/* Top-level table: physical address of early_top_pgt plus the returned mask. */
	addq	$(early_top_pgt - __START_KERNEL_map), %rax
	jmp	1f
END(startup_64)

ENTRY(secondary_startup_64)
	UNWIND_HINT_EMPTY
	call	verify_cpu
	pushq	%rsi
	call	__startup_secondary_64
	popq	%rsi
	addq	$(init_top_pgt - __START_KERNEL_map), %rax
1:
	movl	$(X86_CR4_PAE | X86_CR4_PGE), %ecx
	movq	%rcx, %cr4

	addq	phys_base(%rip), %rax
	movq	%rax, %cr3

	/* Continue at the virtual address of the next instruction. */
	movq	$1f, %rax
	jmp	*%rax
1:
	/* System calls on; no-execute when the CPU has it. */
	movl	$0x80000001, %eax
	cpuid
	movl	%edx, %edi
	movl	$MSR_EFER, %ecx
	rdmsr
	btsl	$_EFER_SCE, %eax
	btl	$20, %edi
	jnc	1f
	btsl	$_EFER_NX, %eax
	btsq	$_PAGE_BIT_NX, early_pmd_flags(%rip)
1:	wrmsr

	movl	$CR0_STATE, %eax
	movq	%rax, %cr0

	movq	initial_stack(%rip), %rsp
	pushq	$0
	popfq

	lgdt	early_gdt_descr(%rip)
	xorl	%eax, %eax
	movl	%eax, %ds
	movl	%eax, %ss
	movl	%eax, %es
	movl	%eax, %fs
	movl	%eax, %gs

	movl	$MSR_GS_BASE, %ecx
	movl	initial_gs(%rip), %eax
	movl	initial_gs + 4(%rip), %edx
	wrmsr

	/* The boot parameters become the first argument of initial_code. */
	movq	%rsi, %rdi
.Ljump_to_C_code:
	movq	initial_code(%rip), %rax
	xorl	%ebp, %ebp
	/* A return address where the walk of the boot stack ends. */
	pushq	$.Lafter_lret
	pushq	$__KERNEL_CS
	pushq	%rax
	lretq
.Lafter_lret:
END(secondary_startup_64)

/* A boot CPU brought back online re-enters here with its stack already chosen. */
ENTRY(start_cpu0)
	UNWIND_HINT_EMPTY
	movq	initial_stack(%rip), %rsp
	jmp	.Ljump_to_C_code
END(start_cpu0)

/*
 * verify_cpu: 0 when this CPU can run the kernel, 1 otherwise. Also clears
 * the Intel execute-disable disable bit and, on AMD, the SSE disable bit.
 */
ENTRY(verify_cpu)
	/* Runs before anything could report: no records for it. */
	UNWIND_HINT sp_reg=ORC_REG_UNDEFINED type=ORC_TYPE_CALL
	pushfq
	pushq	$0
	popfq
	pushq	%rbx
	pushq	%rcx
	pushq	%rdx
	pushq	%rdi

	xorl	%eax, %eax
	cpuid
	cmpl	$1, %eax
	jb	.Lverify_cpu_no_longmode

	xorl	%edi, %edi
	cmpl	$0x68747541, %ebx	/* "AuthenticAMD" */
	jnz	.Lverify_cpu_intel
	cmpl	$0x69746e65, %edx
	jnz	.Lverify_cpu_intel
	cmpl	$0x444d4163, %ecx
	jnz	.Lverify_cpu_intel
	movl	$1, %edi
	jmp	.Lverify_cpu_check

.Lverify_cpu_intel:
	cmpl	$0x756e6547, %ebx	/* "GenuineIntel" */
	jnz	.Lverify_cpu_check
	cmpl	$0x49656e69, %edx
	jnz	.Lverify_cpu_check
	cmpl	$0x6c65746e, %ecx
	jnz	.Lverify_cpu_check

	movl	$1, %eax
	cpuid
	movl	%eax, %ebx
	shrl	$20, %ebx
	andl	$0xff, %ebx		/* extended family */
	jnz	.Lverify_cpu_clear_xd
	movl	%eax, %ebx
	shrl	$8, %ebx
	andl	$0xf, %ebx		/* family */
	cmpl	$6, %ebx
	ja	.Lverify_cpu_clear_xd
	jb	.Lverify_cpu_check
	movl	%eax, %ebx
	shrl	$4, %ebx
	andl	$0xf, %ebx		/* model */
	movl	%eax, %ecx
	shrl	$12, %ecx
	andl	$0xf0, %ecx		/* extended model, in the high nibble */
	orl	%ecx, %ebx
	cmpl	$0x0d, %ebx
	jb	.Lverify_cpu_check

.Lverify_cpu_clear_xd:
	movl	$MSR_IA32_MISC_ENABLE, %ecx
	rdmsr
	btrl	$(MSR_IA32_MISC_ENABLE_XD_DISABLE_BIT - 32), %edx
	jnc	.Lverify_cpu_check
	wrmsr

.Lverify_cpu_check:
	movl	$1, %eax
	cpuid
	andl	$0x07008161, %edx
	xorl	$0x07008161, %edx
	jnz	.Lverify_cpu_no_longmode

	movl	$0x80000000, %eax
	cpuid
	cmpl	$0x80000001, %eax
	jb	.Lverify_cpu_no_longmode
	movl	$0x80000001, %eax
	cpuid
	btl	$29, %edx
	jnc	.Lverify_cpu_no_longmode

.Lverify_cpu_sse_test:
	movl	$1, %eax
	cpuid
	andl	$0x06000000, %edx
	cmpl	$0x06000000, %edx
	je	.Lverify_cpu_sse_ok
	testl	%edi, %edi
	jz	.Lverify_cpu_no_longmode
	/* AMD with SSE disabled: enable it once and look again. */
	movl	$MSR_K7_HWCR, %ecx
	rdmsr
	btrl	$MSR_K7_HWCR_SSE_DISABLE_BIT, %eax
	wrmsr
	xorl	%edi, %edi
	jmp	.Lverify_cpu_sse_test

.Lverify_cpu_no_longmode:
	movl	$1, %eax
	jmp	.Lverify_cpu_out
.Lverify_cpu_sse_ok:
	xorl	%eax, %eax
.Lverify_cpu_out:
	popq	%rdi
	popq	%rdx
	popq	%rcx
	popq	%rbx
	popfq
	ret
END(verify_cpu)

/*
 * Early exception stubs: each pushes a zero error code where the processor
 * pushes none, then its vector, and joins the common handler. They are the
 * only exception handlers until the trap handlers are installed, so they
 * stay resident when the start-up memory is freed.
 */
	.text
ENTRY(early_idt_handler_array)
	i = 0
	.rept NUM_EXCEPTION_VECTORS
	.if ((EXCEPTION_ERRCODE_MASK >> i) & 1) == 0
	UNWIND_HINT_IRET_REGS
	pushq	$0
	.endif
	UNWIND_HINT_IRET_REGS base=8
	pushq	$i
	UNWIND_HINT_IRET_REGS base=16
	jmp	early_idt_handler_common
	i = i + 1
	.fill early_idt_handler_array + i * EARLY_IDT_HANDLER_SIZE - ., 1, 0xcc
	.endr
END(early_idt_handler_array)

early_idt_handler_common:
	UNWIND_HINT_IRET_REGS base=16
	cld
	incl	early_recursion_flag(%rip)

	/* The vector sits in the slot of pt_regs->di. */
	pushq	%rsi
	UNWIND_HINT_IRET_REGS base=24
	movq	8(%rsp), %rsi
	movq	%rdi, 8(%rsp)
	depth = 4
	.irp reg, rdx, rcx, rax, r8, r9, r10, r11, rbx, rbp, r12, r13, r14
	pushq	%\reg
	UNWIND_HINT_IRET_REGS base=depth*8
	depth = depth + 1
	.endr
	pushq	%r15
	UNWIND_HINT_REGS

	/* The vector must survive the page-table call: keep it in a saved register. */
	movq	%rsi, %rbx
	cmpq	$14, %rsi
	jnz	10f
	movq	%cr2, %rdi
	call	early_make_pgtable
	testl	%eax, %eax
	jz	20f
10:
	movq	%rsp, %rdi
	movq	%rbx, %rsi
	call	early_fixup_exception
20:
	decl	early_recursion_flag(%rip)

	depth = 15
	.irp reg, r15, r14, r13, r12, rbp, rbx, r11, r10, r9, r8, rax, rcx, rdx, rsi, rdi
	popq	%\reg
	depth = depth - 1
	UNWIND_HINT_IRET_REGS base=depth*8+8
	.endr
	addq	$8, %rsp		/* error code */
	UNWIND_HINT_IRET_REGS
	iretq

/* ---- data the entry writes before the uninitialised data is cleared ---- */
	.data
	.balign 8
SYM_DATA_START(initial_code)
	.quad	x86_64_start_kernel
SYM_DATA_END(initial_code)
/* The per-CPU load copy until the per-CPU areas exist. */
SYM_DATA_START(initial_gs)
	.quad	__per_cpu_load
SYM_DATA_END(initial_gs)
SYM_DATA_START(initial_stack)
	.quad	init_stack + THREAD_SIZE - PTREGS_SIZE
SYM_DATA_END(initial_stack)
SYM_DATA_START(early_recursion_flag)
	.long	0
SYM_DATA_END(early_recursion_flag)
SYM_DATA_START(next_early_pgt)
	.long	0
SYM_DATA_END(next_early_pgt)
	.balign 8
SYM_DATA_START(early_pmd_flags)
	.quad	__PAGE_KERNEL_LARGE_EXEC & ~_PAGE_GLOBAL
SYM_DATA_END(early_pmd_flags)
SYM_DATA_START(phys_base)
	.quad	0
SYM_DATA_END(phys_base)
SYM_DATA_START(page_offset_base)
	.quad	__PAGE_OFFSET_BASE
SYM_DATA_END(page_offset_base)
/* The boot CPU starts on the load copy of its per-CPU descriptor table. */
	.balign 16
SYM_DATA_START(early_gdt_descr)
	.word	GDT_ENTRIES * 8 - 1
	.quad	init_per_cpu__gdt_page
SYM_DATA_END(early_gdt_descr)

/* The initial task's stack: data, since the uninitialised data is cleared on it. */
	.section .data..init_task, "aw"
	.balign THREAD_SIZE
SYM_DATA_START(init_stack)
	.fill	THREAD_SIZE, 1, 0
SYM_DATA_END(init_stack)

	.section .data..page_aligned, "aw"
	.balign 4096
SYM_DATA_START(early_top_pgt)
	.fill	511, 8, 0
	.quad	level3_kernel_pgt - __START_KERNEL_map + _PAGE_TABLE
	.fill	512, 8, 0
SYM_DATA_END(early_top_pgt)

SYM_DATA_START(early_dynamic_pgts)
	.fill	512 * EARLY_DYNAMIC_PAGE_TABLES, 8, 0
SYM_DATA_END(early_dynamic_pgts)

SYM_DATA_START(init_top_pgt)
	.fill	1024, 8, 0
SYM_DATA_END(init_top_pgt)

SYM_DATA_START(level3_kernel_pgt)
	.fill	510, 8, 0
	.quad	level2_kernel_pgt - __START_KERNEL_map + _KERNPG_TABLE
	.quad	level2_fixmap_pgt - __START_KERNEL_map + _PAGE_TABLE
SYM_DATA_END(level3_kernel_pgt)

/* 512 large pages: physical 0 to 1 GiB at the start of the kernel map. */
SYM_DATA_START(level2_kernel_pgt)
	i = 0
	.rept 512
	.quad	(i << PMD_SHIFT) + __PAGE_KERNEL_LARGE_EXEC + _PAGE_GLOBAL
	i = i + 1
	.endr
SYM_DATA_END(level2_kernel_pgt)

SYM_DATA_START(level2_fixmap_pgt)
	.fill	506, 8, 0
	.quad	level1_fixmap_pgt - __START_KERNEL_map + _PAGE_TABLE
	.quad	level1_fixmap_pgt + 4096 - __START_KERNEL_map + _PAGE_TABLE
	.fill	4, 8, 0
SYM_DATA_END(level2_fixmap_pgt)

SYM_DATA_START(level1_fixmap_pgt)
	.fill	1024, 8, 0
SYM_DATA_END(level1_fixmap_pgt)
