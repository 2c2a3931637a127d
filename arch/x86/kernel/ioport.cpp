/*
 * ioperm and iopl. Permissions live in a per-thread bitmap that the exit
 * to user mode copies into the CPU's task-state segment when it changed.
 * iopl(3) opens every port through the TSS's all-ports map rather than by
 * raising the processor's I/O privilege level, so the task never gains the
 * right to turn interrupts off.
 */
#include <vemro/sched.h>
#include <vemro/slab.h>
#include <vemro/string.h>
#include <vemro/errno.h>
#include <vemro/capability.h>
#include <vemro/security.h>
#include <vemro/syscalls.h>
#include <vemro/irqflags.h>
#include <vemro/percpu.h>
#include <vemro/bitmap.h>
#include <asm/io_bitmap.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/thread_info.h>

static constinit u64 io_bitmap_sequence;

static u64 io_bitmap_next_sequence(void)
{
	return __atomic_add_fetch(&io_bitmap_sequence, 1, __ATOMIC_RELAXED);
}

void native_tss_update_io_bitmap(void)
{
	struct tss_struct *tss = this_cpu_ptr(&cpu_tss_rw);
	struct thread_struct *t = &current->thread;
	u16 *base = &tss->x86_tss.io_bitmap_base;

	if (!test_thread_flag(TF_IO_BITMAP)) {
		*base = IO_BITMAP_OFFSET_INVALID;
		return;
	}
	if (t->iopl_emul == 3) {
		*base = IO_BITMAP_OFFSET_VALID_ALL;
		return;
	}
	struct io_bitmap *iobm = t->io_bitmap;
	if (!iobm) {
		/* Flagged without a map or iopl 3 (a fork child after its parent's iopl went down). */
		*base = IO_BITMAP_OFFSET_INVALID;
		return;
	}
	if (tss->io_bitmap.prev_sequence != iobm->sequence) {
		/* Also closes what the previous map opened beyond this one's end. */
		unsigned int len = iobm->max > tss->io_bitmap.prev_max ? iobm->max : tss->io_bitmap.prev_max;

		memcpy(tss->io_bitmap.bitmap, iobm->bitmap, len);
		tss->io_bitmap.prev_max = iobm->max;
		tss->io_bitmap.prev_sequence = iobm->sequence;
	}
	*base = IO_BITMAP_OFFSET_VALID_MAP;
}

void task_update_io_bitmap(void)
{
	struct thread_struct *t = &current->thread;

	if (t->iopl_emul == 3 || t->io_bitmap) {
		set_thread_flag(TF_IO_BITMAP);
		return;
	}
	clear_thread_flag(TF_IO_BITMAP);
	unsigned long flags;
	local_irq_save(flags);
	native_tss_update_io_bitmap();
	local_irq_restore(flags);
}

void io_bitmap_share(struct task_struct *tsk)
{
	struct io_bitmap *iobm = current->thread.io_bitmap;

	if (iobm)
		refcount_inc(&iobm->refcnt);
	tsk->thread.io_bitmap = iobm;
	set_tsk_thread_flag(tsk, TF_IO_BITMAP);
}

void io_bitmap_exit(void)
{
	struct io_bitmap *iobm = current->thread.io_bitmap;

	current->thread.io_bitmap = nullptr;
	task_update_io_bitmap();
	if (iobm && refcount_dec_and_test(&iobm->refcnt))
		kfree(iobm);
}

static bool may_use_ports(void)
{
	return capable(CAP_SYS_RAWIO) && !security_locked_down(LOCKDOWN_IOPORT);
}

long ksys_ioperm(unsigned long from, unsigned long num, int turn_on)
{
	struct thread_struct *t = &current->thread;
	struct io_bitmap *iobm;

	if (from + num <= from || from + num > IO_BITMAP_BITS)
		return -EINVAL;
	if (turn_on && !may_use_ports())
		return -EPERM;

	iobm = t->io_bitmap;
	if (!iobm) {
		if (!turn_on)
			return 0;
		iobm = (struct io_bitmap *)kmalloc(sizeof(*iobm), GFP_KERNEL);
		if (!iobm)
			return -ENOMEM;
		memset(iobm->bitmap, 0xff, sizeof(iobm->bitmap));
		refcount_set(&iobm->refcnt, 1);
	} else if (refcount_read(&iobm->refcnt) > 1) {
		/* Shared with a fork relative: edit a copy of our own. */
		struct io_bitmap *copy = (struct io_bitmap *)kmemdup(iobm, sizeof(*iobm), GFP_KERNEL);

		if (!copy)
			return -ENOMEM;
		refcount_set(&copy->refcnt, 1);
		io_bitmap_exit();
		iobm = copy;
	}
	t->io_bitmap = iobm;
	set_thread_flag(TF_IO_BITMAP);

	if (turn_on)
		bitmap_clear(iobm->bitmap, (unsigned int)from, (unsigned int)num);
	else
		bitmap_set(iobm->bitmap, (unsigned int)from, (unsigned int)num);

	unsigned int last = IO_BITMAP_LONGS;
	while (last && iobm->bitmap[last - 1] == ~0UL)
		last--;
	if (!last) {
		io_bitmap_exit();
		return 0;
	}
	iobm->max = last * sizeof(unsigned long);
	iobm->sequence = io_bitmap_next_sequence();
	return 0;
}

SYSCALL_DEFINE3(ioperm, unsigned long, from, unsigned long, num, int, turn_on)
{
	return ksys_ioperm(from, num, turn_on);
}

SYSCALL_DEFINE1(iopl, unsigned int, level)
{
	struct thread_struct *t = &current->thread;

	if (level > 3)
		return -EINVAL;
	if (level == t->iopl_emul)
		return 0;
	if (level > t->iopl_emul && !may_use_ports())
		return -EPERM;
	t->iopl_emul = level;
	task_update_io_bitmap();
	return 0;
}
