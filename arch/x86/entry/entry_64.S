/*
 * Exception entry and exit. Every exception vector enters through a stub
 * that completes the processor's frame to a pt_regs, makes sure the kernel
 * GS base is active and calls its C handler with (regs, error code).
 * Three disciplines: the normal one (error_entry/error_exit, on the
 * interrupted stack or, from user mode, the task stack), the paranoid one
 * for vectors on interrupt-stack-table stacks, which may arrive with either
 * GS base (decided by the GS base itself, not by the saved CS), and the
 * NMI's, which also survives an NMI nested inside its own handler.
 */
#include <vemro/linkage.h>
#include <asm/segment.h>
#include <asm/irq_vectors.h>
#include <asm/processor-flags.h>
#include <asm/msr-index.h>
#include <asm/page_types.h>
#include <generated/asm-offsets.h>
#include <asm/unwind_hints.h>
#include <uapi/asm-generic/errno.h>

/* Offsets into pt_regs as seen from the stub, before the registers are saved. */
#define RIP_FROM_ORIG (PT_RIP - PT_ORIG_RAX)
#define CS_FROM_ORIG  (PT_CS - PT_ORIG_RAX)

/* The NMI stack is one page; its frame sits at the top. */
#define EXCEPTION_STKSZ PAGE_SIZE

	.code64
	.text


/* Saves the general registers below orig_ax and clears them, so that no user value steers speculation. */
.macro PUSH_AND_CLEAR_REGS save_ret=0 rax=%rax
	.if \save_ret
	pushq	%rsi
	movq	8(%rsp), %rsi		/* the return address, over the di slot */
	movq	%rdi, 8(%rsp)
	.else
	pushq	%rdi
	pushq	%rsi
	.endif
	pushq	%rdx
	pushq	%rcx
	pushq	\rax
	pushq	%r8
	pushq	%r9
	pushq	%r10
	pushq	%r11
	pushq	%rbx
	pushq	%rbp
	pushq	%r12
	pushq	%r13
	pushq	%r14
	pushq	%r15
	.if \save_ret
	pushq	%rsi
	.endif
	xorl	%edx, %edx
	xorl	%ecx, %ecx
	xorl	%r8d, %r8d
	xorl	%r9d, %r9d
	xorl	%r10d, %r10d
	xorl	%r11d, %r11d
	xorl	%ebx, %ebx
	xorl	%ebp, %ebp
	xorl	%r12d, %r12d
	xorl	%r13d, %r13d
	xorl	%r14d, %r14d
	xorl	%r15d, %r15d
.endm

.macro POP_REGS
	popq	%r15
	popq	%r14
	popq	%r13
	popq	%r12
	popq	%rbp
	popq	%rbx
	popq	%r11
	popq	%r10
	popq	%r9
	popq	%r8
	popq	%rax
	popq	%rcx
	popq	%rdx
	popq	%rsi
	popq	%rdi
.endm

/*
 * 64-bit SYSCALL: RCX holds the return address, R11 the flags, RAX the
 * number; interrupts are off (the flag mask). The hand-built frame matches
 * the processor's, so the IRET return works for every call.
 */
ENTRY(entry_SYSCALL_64)
	UNWIND_HINT_EMPTY
	swapgs
	movq	%rsp, %gs:(cpu_tss_rw + TSS_sp2)
	movq	%gs:(cpu_tss_rw + TSS_sp1), %rsp

	pushq	$__USER_DS			/* ss */
	pushq	%gs:(cpu_tss_rw + TSS_sp2)	/* sp */
	pushq	%r11				/* flags */
	pushq	$__USER_CS			/* cs */
	pushq	%rcx				/* ip */
.globl entry_SYSCALL_64_after_hwframe
entry_SYSCALL_64_after_hwframe:
	pushq	%rax				/* orig_ax */
	PUSH_AND_CLEAR_REGS rax=$-ENOSYS
	movq	%rax, %rdi
	movq	%rsp, %rsi
	call	do_syscall_64

	/*
	 * SYSRET reloads RIP from RCX and RFLAGS from R11 and cannot return
	 * to a non-canonical address or with TF/RF; anything else goes
	 * through IRET.
	 */
	movq	PT_RCX(%rsp), %rcx
	movq	PT_RIP(%rsp), %r11
	cmpq	%rcx, %r11
	jne	swapgs_restore_regs_and_return_to_usermode
	shlq	$16, %rcx
	sarq	$16, %rcx
	cmpq	%rcx, %r11
	jne	swapgs_restore_regs_and_return_to_usermode
	cmpq	$__USER_CS, PT_CS(%rsp)
	jne	swapgs_restore_regs_and_return_to_usermode
	movq	PT_R11(%rsp), %r11
	cmpq	%r11, PT_EFLAGS(%rsp)
	jne	swapgs_restore_regs_and_return_to_usermode
	testq	$(X86_EFLAGS_RF | X86_EFLAGS_TF), %r11
	jnz	swapgs_restore_regs_and_return_to_usermode
	cmpq	$__USER_DS, PT_SS(%rsp)
	jne	swapgs_restore_regs_and_return_to_usermode

	popq	%r15
	popq	%r14
	popq	%r13
	popq	%r12
	popq	%rbp
	popq	%rbx
	addq	$8, %rsp		/* r11: the flags, reloaded below */
	popq	%r10
	popq	%r9
	popq	%r8
	popq	%rax
	addq	$8, %rsp		/* cx: the return address, reloaded below */
	popq	%rdx
	popq	%rsi
	movq	(PT_RIP - PT_RDI)(%rsp), %rcx
	movq	(PT_EFLAGS - PT_RDI)(%rsp), %r11
	popq	%rdi
	movq	(PT_RSP - PT_ORIG_RAX)(%rsp), %rsp
	swapgs
	sysretq
END(entry_SYSCALL_64)

/*
 * 32-bit SYSCALL and SYSENTER have no entry yet: without a 32-bit vDSO
 * no program can use them. SYSCALL from compatibility mode returns -ENOSYS
 * straight away through SYSRETL; SYSENTER is refused by a null SYSENTER_CS.
 */
ENTRY(entry_SYSCALL_compat)
	movl	$-ENOSYS, %eax
	sysretl
END(entry_SYSCALL_compat)

/*
 * INT 0x80 from 32-bit code: the number in EAX, the arguments in EBX, ECX,
 * EDX, ESI, EDI, EBP. The processor's frame lands on the entry stack; it
 * moves to the task stack with the registers, and the return is always
 * IRET. R8-R15 are saved as they are (32-bit code cannot see them, but a
 * 64-bit caller of int $0x80 keeps them), then cleared.
 */
ENTRY(entry_INT80_compat)
	UNWIND_HINT_EMPTY
	swapgs
	movl	%eax, %eax
	pushq	%rax				/* orig_ax */
	pushq	%rdi
	movq	%rsp, %rdi
	movq	%gs:(cpu_tss_rw + TSS_sp1), %rsp
	pushq	6*8(%rdi)			/* ss */
	pushq	5*8(%rdi)			/* sp */
	pushq	4*8(%rdi)			/* flags */
	pushq	3*8(%rdi)			/* cs */
	pushq	2*8(%rdi)			/* ip */
	pushq	1*8(%rdi)			/* orig_ax */
	movq	(%rdi), %rdi
	PUSH_AND_CLEAR_REGS rax=$-ENOSYS
	cld
	movq	%rsp, %rdi
	call	do_int80_syscall_32
	jmp	swapgs_restore_regs_and_return_to_usermode
END(entry_INT80_compat)

/*
 * One exception stub.
 *   has_error_code: the processor pushed one (else the stub pushes -1).
 *   paranoid: 0 normal; 1 paranoid when from kernel, normal from user;
 *             2 paranoid always.
 *   shift_ist: the TSS slot (0-based) to move down by 8 KiB around the
 *             handler, so that the same exception inside it gets a fresh stack.
 *   read_cr2: pass CR2 as the third argument, read before anything can fault.
 *   create_gap: leave room below the interrupted kernel stack for a value
 *             the handler pushes there (the breakpoint's call emulation).
 */
.macro idtentry sym do_sym has_error_code:req paranoid=0 shift_ist=-1 read_cr2=0 create_gap=0
ENTRY(\sym)
	.if \has_error_code == 0
	pushq	$-1
	.endif

	.if \create_gap == 1
	testb	$3, CS_FROM_ORIG(%rsp)
	jnz	.Lfrom_usermode_no_gap_\@
	/* Copy orig_ax and the processor frame six words down; the old copy is the gap. */
	.rept	6
	pushq	5*8(%rsp)
	.endr
.Lfrom_usermode_no_gap_\@:
	.endif

	.if \paranoid == 1
	testb	$3, CS_FROM_ORIG(%rsp)
	jnz	.Lfrom_usermode_\@
	.endif

	.if \paranoid
	call	paranoid_entry
	.else
	call	error_entry
	.endif

	movq	%rsp, %rdi
	.if \has_error_code
	movq	PT_ORIG_RAX(%rsp), %rsi
	movq	$-1, PT_ORIG_RAX(%rsp)
	.else
	/* No error code: the handler gets 0, not the -1 marker of orig_ax. */
	xorl	%esi, %esi
	.endif
	.if \read_cr2
	movq	%cr2, %rdx
	.endif

	.if \shift_ist != -1
	subq	$0x2000, %gs:(cpu_tss_rw + TSS_ist + \shift_ist * 8)
	.endif
	call	\do_sym
	.if \shift_ist != -1
	addq	$0x2000, %gs:(cpu_tss_rw + TSS_ist + \shift_ist * 8)
	.endif

	.if \paranoid
	jmp	paranoid_exit
	.else
	jmp	error_exit
	.endif

	.if \paranoid == 1
	/* From user mode: the normal discipline on the task stack. */
.Lfrom_usermode_\@:
	call	error_entry
	movq	%rsp, %rdi
	.if \has_error_code
	movq	PT_ORIG_RAX(%rsp), %rsi
	movq	$-1, PT_ORIG_RAX(%rsp)
	.else
	/* No error code: the handler gets 0, not the -1 marker of orig_ax. */
	xorl	%esi, %esi
	.endif
	call	\do_sym
	jmp	error_exit
	.endif
END(\sym)
.endm

idtentry divide_error			do_divide_error			has_error_code=0
idtentry overflow			do_overflow			has_error_code=0
idtentry bounds				do_bounds			has_error_code=0
idtentry invalid_op			do_invalid_op			has_error_code=0
idtentry device_not_available		do_device_not_available		has_error_code=0
idtentry coprocessor_segment_overrun	do_coprocessor_segment_overrun	has_error_code=0
idtentry invalid_TSS			do_invalid_TSS			has_error_code=1
idtentry segment_not_present		do_segment_not_present		has_error_code=1
idtentry stack_segment			do_stack_segment		has_error_code=1
idtentry general_protection		do_general_protection		has_error_code=1
idtentry spurious_interrupt_bug		do_spurious_interrupt_bug	has_error_code=0
idtentry coprocessor_error		do_coprocessor_error		has_error_code=0
idtentry alignment_check		do_alignment_check		has_error_code=1
idtentry simd_coprocessor_error		do_simd_coprocessor_error	has_error_code=0
idtentry page_fault			do_page_fault			has_error_code=1 read_cr2=1
idtentry int3				do_int3				has_error_code=0 create_gap=1
idtentry debug				do_debug			has_error_code=0 paranoid=1 shift_ist=IST_INDEX_DB
idtentry machine_check			do_mce				has_error_code=0 paranoid=1
idtentry double_fault			do_double_fault			has_error_code=1 paranoid=2 read_cr2=1

/*
 * Interrupts. Each stub leaves the complemented vector in orig_ax; the
 * common body saves the registers, moves to this CPU's interrupt stack
 * unless already on it, and calls the handler with the saved frame.
 */
.macro interrupt_body do_sym
	call	error_entry
	movq	%rsp, %rdi
	incl	%gs:irq_count
	jnz	1f
	movq	%gs:hardirq_stack_ptr, %rsp
1:
	pushq	%rdi
	call	\do_sym
	popq	%rsp
	decl	%gs:irq_count
	jmp	error_exit
.endm

/* A system vector with its own handler. */
.macro apicinterrupt num sym do_sym
ENTRY(\sym)
	pushq	$~(\num)
	interrupt_body \do_sym
END(\sym)
.endm

/* One 8-byte stub per device vector; the pushed value fits a signed byte, biased by 0x80. */
	.align	8
ENTRY(irq_entries_start)
	vector = FIRST_EXTERNAL_VECTOR
	.rept	(FIRST_SYSTEM_VECTOR - FIRST_EXTERNAL_VECTOR)
	pushq	$(~vector + 0x80)
	jmp	common_interrupt
	.align	8
	vector = vector + 1
	.endr
END(irq_entries_start)

	.align	8
ENTRY(spurious_entries_start)
	vector = FIRST_SYSTEM_VECTOR
	.rept	(NR_VECTORS - FIRST_SYSTEM_VECTOR)
	pushq	$(~vector + 0x80)
	jmp	common_spurious
	.align	8
	vector = vector + 1
	.endr
END(spurious_entries_start)

common_interrupt:
	addq	$-0x80, (%rsp)
	interrupt_body do_IRQ

common_spurious:
	addq	$-0x80, (%rsp)
	interrupt_body smp_spurious_interrupt

apicinterrupt IRQ_MOVE_CLEANUP_VECTOR	irq_move_cleanup_interrupt	smp_irq_move_cleanup_interrupt
apicinterrupt X86_PLATFORM_IPI_VECTOR	x86_platform_ipi		smp_x86_platform_ipi
apicinterrupt POSTED_INTR_VECTOR	zyn_posted_intr_ipi		smp_zyn_posted_intr_ipi
apicinterrupt POSTED_INTR_WAKEUP_VECTOR	zyn_posted_intr_wakeup_ipi	smp_zyn_posted_intr_wakeup_ipi
apicinterrupt POSTED_INTR_NESTED_VECTOR	zyn_posted_intr_nested_ipi	smp_zyn_posted_intr_nested_ipi
apicinterrupt IRQ_WORK_VECTOR		irq_work_interrupt		smp_irq_work_interrupt
apicinterrupt SPURIOUS_APIC_VECTOR	spurious_interrupt		smp_spurious_interrupt
apicinterrupt ERROR_APIC_VECTOR	error_interrupt			smp_error_interrupt

/*
 * Normal entry: saves the registers into pt_regs and makes the kernel GS
 * base active. From user mode it also moves to the task stack.
 */
ENTRY(error_entry)
	cld
	PUSH_AND_CLEAR_REGS save_ret=1
	testb	$3, PT_CS+8(%rsp)
	jz	.Lerror_kernelspace

.Lerror_entry_from_usermode_swapgs:
	swapgs
	lfence
.Lerror_entry_from_usermode_after_swapgs:
	/* Onto the task stack; the return address travels in a saved register. */
	popq	%r12
	movq	%rsp, %rdi
	call	sync_regs
	movq	%rax, %rsp
	pushq	%r12
	ret

.Lerror_kernelspace:
	/*
	 * The IRET to user mode faulted: the frame it was using is the user's
	 * and so is the GS base. Only a frame that really returns to user mode
	 * counts; a faulting IRET to kernel code is an ordinary kernel fault.
	 */
	leaq	native_irq_return_iret(%rip), %rcx
	cmpq	%rcx, PT_RIP+8(%rsp)
	je	.Lerror_bad_iret
	movl	%ecx, %eax		/* a processor that truncated RIP to 32 bits */
	cmpq	%rax, PT_RIP+8(%rsp)
	je	.Lbstep_iret

	/* The GS selector load runs with the user GS base: make the kernel's active for its fix-up. */
	leaq	.Lgs_change(%rip), %rcx
	cmpq	%rcx, PT_RIP+8(%rsp)
	jne	.Lerror_entry_done
	swapgs
.Lerror_entry_done:
	lfence
	ret

.Lbstep_iret:
	movq	%rcx, PT_RIP+8(%rsp)
.Lerror_bad_iret:
	movq	PT_RSP+8(%rsp), %rax	/* the stack the IRET was popping */
	testb	$3, 8(%rax)		/* its CS */
	jz	.Lerror_entry_done
	swapgs
	lfence
	/* Rebuild the frame as a fault of the user instruction at the IRET target. */
	popq	%r12
	movq	%rsp, %rdi
	call	fixup_bad_iret
	movq	%rax, %rsp
	pushq	%r12
	jmp	.Lerror_entry_from_usermode_after_swapgs
END(error_entry)

ENTRY(error_exit)
	cli
	testb	$3, PT_CS(%rsp)
	jz	restore_regs_and_return_to_kernel
	/* Signals and rescheduling are dealt with before user mode resumes. */
	movq	%rsp, %rdi
	call	prepare_exit_to_usermode
	jmp	swapgs_restore_regs_and_return_to_usermode
END(error_exit)

/*
 * Paranoid entry: EBX = 1 when the kernel GS base was already active (no
 * SWAPGS on exit), 0 when this entry swapped it in. A kernel GS base is a
 * kernel address, so its high half is negative.
 */
ENTRY(paranoid_entry)
	cld
	PUSH_AND_CLEAR_REGS save_ret=1
	movl	$1, %ebx
	movl	$MSR_GS_BASE, %ecx
	rdmsr
	testl	%edx, %edx
	js	1f
	swapgs
	xorl	%ebx, %ebx
1:
	lfence
	ret
END(paranoid_entry)

/* Never runs the return-to-user work: the interrupted context may be anywhere. */
ENTRY(paranoid_exit)
	cli
	testl	%ebx, %ebx
	jnz	restore_regs_and_return_to_kernel
	swapgs
	jmp	restore_regs_and_return_to_kernel
END(paranoid_exit)

ENTRY(swapgs_restore_regs_and_return_to_usermode)
	POP_REGS
	addq	$8, %rsp		/* orig_ax */
	swapgs
	jmp	native_iret
END(swapgs_restore_regs_and_return_to_usermode)

ENTRY(restore_regs_and_return_to_kernel)
	POP_REGS
	addq	$8, %rsp		/* orig_ax */
	jmp	native_iret
END(restore_regs_and_return_to_kernel)

/* No task has an LDT stack segment (there are no LDTs), so IRET goes straight back. */
ENTRY(native_iret)
.globl native_irq_return_iret
native_irq_return_iret:
	iretq
END(native_iret)

/*
 * NMI, on its own IST stack. From the top of that stack a first NMI from
 * kernel mode keeps: the processor's frame, a saved RDX, the NMI-executing
 * word, a saved copy of the processor's frame, and the "iret" frame it
 * finally returns through. A nested NMI (possible once an exception inside
 * the handler has returned with IRET, which unblocks NMIs) arrives at the
 * same stack top and overwrites only the processor's frame and RDX: it
 * points the iret frame at repeat_nmi, so that the first NMI runs its
 * handler once more, and returns at once.
 */
#define NMI_RDX      0			/* relative to the RDX slot */
#define NMI_EXEC     (-1 * 8)
#define NMI_SAVED    (-6 * 8)
#define NMI_IRET     (-11 * 8)

ENTRY(nmi)
	pushq	%rdx
	testb	$3, 2*8(%rsp)		/* CS */
	jz	.Lnmi_from_kernel

	/* From user mode: no nesting problem; run on the task stack. */
	swapgs
	cld
	lfence
	movq	%rsp, %rdx
	movq	%gs:(cpu_tss_rw + TSS_sp1), %rsp
	pushq	5*8(%rdx)		/* ss */
	pushq	4*8(%rdx)		/* sp */
	pushq	3*8(%rdx)		/* flags */
	pushq	2*8(%rdx)		/* cs */
	pushq	1*8(%rdx)		/* ip */
	pushq	$-1			/* orig_ax */
	pushq	%rdi
	pushq	%rsi
	pushq	(%rdx)			/* rdx */
	pushq	%rcx
	pushq	%rax
	pushq	%r8
	pushq	%r9
	pushq	%r10
	pushq	%r11
	pushq	%rbx
	pushq	%rbp
	pushq	%r12
	pushq	%r13
	pushq	%r14
	pushq	%r15
	movq	%rsp, %rdi
	movq	$-1, %rsi
	call	do_nmi
	jmp	swapgs_restore_regs_and_return_to_usermode

.Lnmi_from_kernel:
	/* Interrupted before the first NMI's handler started: that handler will run anyway. */
	leaq	repeat_nmi(%rip), %rdx
	cmpq	8(%rsp), %rdx
	ja	1f
	leaq	end_repeat_nmi(%rip), %rdx
	cmpq	8(%rsp), %rdx
	ja	nested_nmi_out
1:
	cmpl	$1, NMI_EXEC(%rsp)
	je	nested_nmi

	/*
	 * The word is cleared just before the final IRET, with DF set as the
	 * marker: an NMI in that window interrupted a stack pointer inside
	 * this stack and flags with DF.
	 */
	leaq	6*8(%rsp), %rdx		/* the top of the NMI stack */
	cmpq	%rdx, 4*8(%rsp)
	ja	first_nmi
	subq	$EXCEPTION_STKSZ, %rdx
	cmpq	%rdx, 4*8(%rsp)
	jb	first_nmi
	testb	$(X86_EFLAGS_DF >> 8), (3*8 + 1)(%rsp)
	jz	first_nmi

nested_nmi:
	/* Point the first NMI's iret frame at repeat_nmi, on the stack repeat_nmi expects. */
	addq	$(NMI_IRET + 5*8), %rsp
	leaq	-5*8(%rsp), %rdx
	pushq	$__KERNEL_DS
	pushq	%rdx
	pushfq
	pushq	$__KERNEL_CS
	leaq	repeat_nmi(%rip), %rdx
	pushq	%rdx
	subq	$NMI_IRET, %rsp
nested_nmi_out:
	popq	%rdx
	iretq

first_nmi:
	movq	(%rsp), %rdx
	pushq	$0			/* the NMI-executing word, set at repeat_nmi */
	/* The saved copy of the processor's frame. */
	.rept	5
	pushq	6*8(%rsp)
	.endr
	subq	$(5*8), %rsp		/* room for the iret frame */

	/*
	 * Repeats start here, with RSP at the iret frame. Nothing in this
	 * section may fault: a nested NMI here just returns.
	 */
.globl repeat_nmi
repeat_nmi:
	movq	$1, 10*8(%rsp)
	addq	$(5*8), %rsp
	.rept	5
	pushq	4*8(%rsp)		/* saved frame -> iret frame */
	.endr
.globl end_repeat_nmi
end_repeat_nmi:
	pushq	$-1			/* orig_ax */
	call	paranoid_entry
	movq	%rsp, %rdi
	movq	$-1, %rsi
	call	do_nmi
	testl	%ebx, %ebx
	jnz	1f
	swapgs
1:
	POP_REGS
	addq	$8, %rsp		/* orig_ax: RSP is at the iret frame */
	std
	movq	$0, 10*8(%rsp)
	iretq
END(nmi)

/*
 * Loads a GS selector; a selector that faults leaves GS null. The load
 * itself runs with the user GS base active, which error_entry knows.
 */
ENTRY(native_load_gs_index)
	pushfq
	cli
	swapgs
.Lgs_change:
	movl	%edi, %gs
2:	swapgs
	popfq
	ret
END(native_load_gs_index)

	.pushsection .text.fixup, "ax"
.Lbad_gs:
	swapgs
	xorl	%eax, %eax
	movl	%eax, %gs
	jmp	2b
	.popsection
	.pushsection "__ex_table", "a"
	.balign 4
	.long	.Lgs_change - .
	.long	.Lbad_gs - .
	.long	ex_handler_default - .
	.popsection

ENTRY(native_save_fl)
	pushfq
	popq	%rax
	ret
END(native_save_fl)

ENTRY(native_restore_fl)
	pushq	%rdi
	popfq
	ret
END(native_restore_fl)

	.section .note.GNU-stack, "", @progbits

	.text
/*
 * Context switch: saves the callee-saved registers of prev on its stack,
 * moves to next's stack and restores next's, then continues in
 * __switch_to, whose return lands where next once called this (or in
 * ret_from_fork for a new task). %rdi = prev, %rsi = next.
 */
ENTRY(__switch_to_asm)
	pushq	%rbp
	pushq	%rbx
	pushq	%r12
	pushq	%r13
	pushq	%r14
	pushq	%r15
	movq	%rsp, TASK_threadsp(%rdi)
	movq	TASK_threadsp(%rsi), %rsp
	popq	%r15
	popq	%r14
	popq	%r13
	popq	%r12
	popq	%rbx
	popq	%rbp
	jmp	__switch_to
END(__switch_to_asm)

/*
 * Where a new task first runs: %rax holds the task switched away from.
 * A kernel thread has its function in %rbx and its argument in %r12.
 */
ENTRY(ret_from_fork)
	UNWIND_HINT_EMPTY
	movq	%rax, %rdi
	call	schedule_tail
	testq	%rbx, %rbx
	jz	1f
	movq	%r12, %rdi
	call	*%rbx
	/* The function returned: the thread became a user process. */
	movq	$0, PT_RAX(%rsp)
1:
	movq	%rsp, %rdi
	call	syscall_return_slowpath
	jmp	swapgs_restore_regs_and_return_to_usermode
END(ret_from_fork)
