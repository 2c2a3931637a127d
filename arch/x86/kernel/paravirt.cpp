/*
 * The paravirtual-operations table with its native entries, and the
 * callee-save thunks of the lock releases. A hypervisor guest replaces
 * entries at start-up; on bare hardware the table stays as it is here.
 */
#include <vemro/spinlock.h>
#include <vemro/jump_label.h>
#include <vemro/init.h>
#include <asm/paravirt_types.h>
#include <asm/cpufeature.h>

void paravirt_nop_wait(u8 *ptr, u8 val) {}
void paravirt_nop_kick(int cpu) {}

struct paravirt_patch_template pv_ops __read_mostly = {
	.lock = {
		.queued_spin_lock_slowpath = native_queued_spin_lock_slowpath,
		.queued_spin_unlock = PV_CALLEE_SAVE(__raw_callee_save___native_queued_spin_unlock),
		.wait = paravirt_nop_wait,
		.kick = paravirt_nop_kick,
	},
};

struct static_key pv_unlock_key = STATIC_KEY_INIT_FALSE;

/*
 * The releases, called from inline code that expects every register but
 * %rax kept. The paravirtual one is the byte exchange of 1 for 0; any other
 * locked byte takes the slow path, with the caller-saved registers saved.
 */
asm(".pushsection .text, \"ax\"\n"
    ".globl __raw_callee_save___native_queued_spin_unlock\n"
    ".type __raw_callee_save___native_queued_spin_unlock, @function\n"
    "__raw_callee_save___native_queued_spin_unlock:\n\t"
    "movb $0, (%rdi)\n\t"
    "ret\n"
    ".size __raw_callee_save___native_queued_spin_unlock, . - __raw_callee_save___native_queued_spin_unlock\n"
    ".globl __raw_callee_save___pv_queued_spin_unlock\n"
    ".type __raw_callee_save___pv_queued_spin_unlock, @function\n"
    "__raw_callee_save___pv_queued_spin_unlock:\n\t"
    "push %rdx\n\t"
    "mov $1, %eax\n\t"
    "xor %edx, %edx\n\t"
    "lock cmpxchg %dl, (%rdi)\n\t"
    "cmp $1, %al\n\t"
    "jne 1f\n\t"
    "pop %rdx\n\t"
    "ret\n"
    "1:\n\t"
    "push %rcx\n\tpush %rsi\n\tpush %rdi\n\tpush %r8\n\tpush %r9\n\tpush %r10\n\tpush %r11\n\t"
    "movzbl %al, %esi\n\t"
    "call __pv_queued_spin_unlock_slowpath\n\t"
    "pop %r11\n\tpop %r10\n\tpop %r9\n\tpop %r8\n\tpop %rdi\n\tpop %rsi\n\tpop %rcx\n\t"
    "pop %rdx\n\t"
    "ret\n"
    ".size __raw_callee_save___pv_queued_spin_unlock, . - __raw_callee_save___pv_queued_spin_unlock\n"
    ".popsection\n");

void paravirt_set_lock_ops(const struct pv_lock_ops *ops)
{
	bool native = ops->queued_spin_unlock.func ==
		      (void *)__raw_callee_save___native_queued_spin_unlock;

	/* Inlined releases go through the slot before it changes, and stop after. */
	if (!native)
		static_key_enable(&pv_unlock_key);
	pv_ops.lock = *ops;
	if (native)
		static_key_disable(&pv_unlock_key);
}

void __init native_pv_lock_init(void)
{
	if (!boot_cpu_has(X86_FEATURE_HYPERVISOR))
		static_branch_disable(&virt_spin_lock_key);
}
