/*
 * The 32-bit PVH entry: protected mode, paging off, EBX = physical address
 * of the start-information block. Builds its own page tables (identity,
 * direct map and kernel map, all for the actual load address), prepares
 * the boot parameters in C at the kernel's virtual addresses and enters
 * the 64-bit entry at its physical address.
 */
#include <vemro/linkage.h>
#include <asm/page_types.h>
#include <asm/pgtable_types.h>
#include <asm/processor-flags.h>
#include <asm/msr-index.h>
#include <asm/unwind_hints.h>

#define _pa(x) ((x) - __START_KERNEL_map)
#define PVH_GDT_ENTRY_CS 1
#define PVH_GDT_ENTRY_DS 2
#define PVH_GDT_ENTRY_CANARY 3
#define PVH_CS_SEL (PVH_GDT_ENTRY_CS * 8)
#define PVH_DS_SEL (PVH_GDT_ENTRY_DS * 8)
#define PVH_CANARY_SEL (PVH_GDT_ENTRY_CANARY * 8)
#define PTE_LARGE (_PAGE_PRESENT | _PAGE_RW | _PAGE_ACCESSED | _PAGE_DIRTY | _PAGE_PSE)
#define PVH_IDENT_GB 4
/* Slot of the direct map in the top-level table. */
#define PGD_DIRECT_MAP ((__PAGE_OFFSET_BASE >> PGDIR_SHIFT) & 511)

	.section .head.text, "ax"
	.code32
ENTRY(pvh_start_xen)
	UNWIND_HINT_EMPTY
	cld
	/*
	 * Find where we were loaded: a call needs a stack. Memory at the
	 * link-time address may hold the image itself when the load offset is
	 * small, so the call borrows the first word of the loader's start
	 * information block, which is put back at once.
	 */
	movl	(%ebx), %eax
	leal	4(%ebx), %esp
	call	1f
1:	popl	%ebp
	movl	%eax, (%ebx)
	subl	$_pa(1b), %ebp

	leal	_pa(pvh_gdt_start)(%ebp), %eax
	movl	%eax, _pa(pvh_gdt_base)(%ebp)
	lgdt	_pa(pvh_gdt)(%ebp)
	movl	$PVH_DS_SEL, %eax
	movl	%eax, %ds
	movl	%eax, %es
	movl	%eax, %ss

	/* Keep the start information: the block itself belongs to the loader. */
	leal	_pa(pvh_start_info)(%ebp), %edi
	movl	%ebx, %esi
	movl	_pa(pvh_start_info_sz)(%ebp), %ecx
	shrl	$2, %ecx
	rep movsl

	leal	_pa(pvh_early_stack_end)(%ebp), %esp

	/* The kernel map is built in 2 MiB pages: the offset must be a multiple. */
	testl	$(PMD_SIZE - 1), %ebp
	jnz	.Lpvh_halt

	/* Top level: identity and direct map share one table; the kernel map its own. */
	leal	_pa(pvh_l3_ident)(%ebp), %eax
	orl	$_KERNPG_TABLE, %eax
	movl	%eax, _pa(pvh_top_pgt)(%ebp)
	movl	%eax, _pa(pvh_top_pgt + PGD_DIRECT_MAP * 8)(%ebp)
	leal	_pa(pvh_l3_kernel)(%ebp), %eax
	orl	$_KERNPG_TABLE, %eax
	movl	%eax, _pa(pvh_top_pgt + 511 * 8)(%ebp)

	leal	_pa(pvh_l2_ident)(%ebp), %eax
	orl	$_KERNPG_TABLE, %eax
	xorl	%ecx, %ecx
2:	movl	%eax, _pa(pvh_l3_ident)(%ebp, %ecx, 8)
	addl	$PAGE_SIZE, %eax
	incl	%ecx
	cmpl	$PVH_IDENT_GB, %ecx
	jb	2b

	movl	$PTE_LARGE, %eax
	xorl	%ecx, %ecx
3:	movl	%eax, _pa(pvh_l2_ident)(%ebp, %ecx, 8)
	movl	$0, _pa(pvh_l2_ident) + 4(%ebp, %ecx, 8)
	addl	$PMD_SIZE, %eax
	incl	%ecx
	cmpl	$(PVH_IDENT_GB * 512), %ecx
	jb	3b

	leal	_pa(pvh_l2_kernel)(%ebp), %eax
	orl	$_KERNPG_TABLE, %eax
	movl	%eax, _pa(pvh_l3_kernel + 510 * 8)(%ebp)

	/* Kernel map: link address __START_KERNEL_map + n maps physical n + offset. */
	movl	%ebp, %eax
	orl	$PTE_LARGE, %eax
	xorl	%ecx, %ecx
4:	movl	%eax, _pa(pvh_l2_kernel)(%ebp, %ecx, 8)
	movl	$0, _pa(pvh_l2_kernel) + 4(%ebp, %ecx, 8)
	addl	$PMD_SIZE, %eax
	incl	%ecx
	cmpl	$512, %ecx
	jb	4b

	movl	%cr4, %eax
	orl	$X86_CR4_PAE, %eax
	movl	%eax, %cr4

	movl	$MSR_EFER, %ecx
	rdmsr
	btsl	$_EFER_LME, %eax
	wrmsr

	leal	_pa(pvh_top_pgt)(%ebp), %eax
	movl	%eax, %cr3
	movl	$(X86_CR0_PG | X86_CR0_PE), %eax
	movl	%eax, %cr0

	leal	_pa(5f)(%ebp), %eax
	pushl	$PVH_CS_SEL
	pushl	%eax
	lret

	.code64
5:
	movl	%ebp, %ebp
	movl	$MSR_GS_BASE, %ecx
	leal	_pa(pvh_canary)(%rbp), %eax
	xorl	%edx, %edx
	wrmsr

	/* On to the kernel's own addresses, where C code can run. */
	movabsq	$6f, %rax
	jmp	*%rax
6:
	leaq	pvh_early_stack_end(%rip), %rsp
	movq	%rbp, %rbx
	call	xen_prepare_pvh

	movq	$_pa(pvh_bootparams), %rsi
	addq	%rbx, %rsi
	movq	$_pa(startup_64), %rax
	addq	%rbx, %rax
	jmp	*%rax

	.code32
.Lpvh_halt:
	hlt
	jmp	.Lpvh_halt
END(pvh_start_xen)

	.section .init.data, "aw"
	.balign 8
pvh_gdt:
	.word	pvh_gdt_end - pvh_gdt_start - 1
pvh_gdt_base:
	.long	0
	.word	0
	.balign 8
pvh_gdt_start:
	.quad	0x0000000000000000	/* null */
	.quad	0x00af9a000000ffff	/* 64-bit code */
	.quad	0x00cf92000000ffff	/* flat data */
	.quad	0x0040900000000018	/* stack-protector canary, limit 0x18 */
pvh_gdt_end:

	.balign 16
pvh_canary:
	.fill	48, 1, 0

	.balign 16
pvh_early_stack:
	.fill	16384, 1, 0
pvh_early_stack_end:

	.balign 4096
pvh_top_pgt:
	.fill	512, 8, 0
pvh_l3_ident:
	.fill	512, 8, 0
pvh_l2_ident:
	.fill	512 * PVH_IDENT_GB, 8, 0
pvh_l3_kernel:
	.fill	512, 8, 0
pvh_l2_kernel:
	.fill	512, 8, 0

/* The PVH loader finds the 32-bit entry through this note. */
	.pushsection .note.Xen, "a", @note
	.balign 4
	.long	2f - 1f
	.long	4f - 3f
	.long	18
1:	.asciz	"Xen"
2:	.balign 4
3:	.quad	pvh_start_xen - __START_KERNEL_map
4:	.balign 4
	.popsection
