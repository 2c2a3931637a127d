/* A kernel thread working in a user address space for a while (and tests before exec exists). */
#include <vemro/mm.h>
#include <vemro/sched.h>
#include <asm/tlbflush.h>

/*
 * A task's address-space records change under its task lock, which
 * get_task_mm takes to read them; the old active one is returned.
 */
static struct mm_struct *task_switch_mm(struct task_struct *tsk, struct mm_struct *mm) __requires(&tsk->alloc_lock)
{
	struct mm_struct *active_mm = tsk->active_mm;

	if (active_mm != mm) {
		mmgrab(mm);
		tsk->active_mm = mm;
	}
	tsk->mm = mm;
	switch_mm(active_mm, mm, tsk);
	return active_mm;
}

void use_mm(struct mm_struct *mm)
{
	struct task_struct *tsk = current;
	struct mm_struct *active_mm;

	spin_lock(&tsk->alloc_lock);
	active_mm = task_switch_mm(tsk, mm);
	spin_unlock(&tsk->alloc_lock);
	if (active_mm != mm)
		mmdrop(active_mm);
}

/* The address space stays loaded lazily until the thread next switches away. */
void unuse_mm(struct mm_struct *mm)
{
	struct task_struct *tsk = current;

	spin_lock(&tsk->alloc_lock);
	tsk->mm = nullptr;
	enter_lazy_tlb(mm, tsk);
	spin_unlock(&tsk->alloc_lock);
}
