/*
 * The user-visible split of a task's run time: the exact total divided in
 * the ratio of the sampled user and system times, never reported smaller
 * than before. Kept apart from the tick accounting because it needs
 * nothing of the run queues.
 */
#include <vemro/sched/cputime.h>
#include <vemro/kernel.h>

u64 scale_stime(u64 stime, u64 rtime, u64 total)
{
	for (;;) {
		/* rtime is the larger of the two factors. */
		if (stime > rtime)
			swap(rtime, stime);
		/* total must fit in 32 bits; so must rtime unless stime has room to grow. */
		if (total >> 32)
			goto drop_precision;
		if (!(rtime >> 32))
			break;
		if (stime >> 31)
			goto drop_precision;
		/* Move a bit from rtime to stime: the product stays the same. */
		stime <<= 1;
		rtime >>= 1;
		continue;
drop_precision:
		rtime >>= 1;
		total >>= 1;
	}
	/* Halving cannot empty a total that started positive unless stime grew past it. */
	if (!total)
		return rtime;
	return ((u64)(u32)stime * (u64)(u32)rtime) / (u32)total;
}

void cputime_adjust(const struct task_cputime *curr, struct prev_cputime *prev, u64 *ut, u64 *st)
{
	u64 rtime, stime, utime;

	raw_spin_irqsave_guard guard(&prev->lock);
	rtime = curr->sum_exec_runtime;

	/* Nothing new beyond what was reported: report the same again. */
	if (prev->stime + prev->utime >= rtime)
		goto out;

	stime = curr->stime;
	utime = curr->utime;
	if (stime == 0) {
		utime = rtime;
		goto update;
	}
	if (utime == 0) {
		stime = rtime;
		goto update;
	}
	stime = scale_stime(stime, rtime, stime + utime);
	/* Rounding after dropped bits may overshoot; system time never exceeds the total. */
	if (stime > rtime)
		stime = rtime;

update:
	/* Neither part goes backwards; the total is still exact. */
	if (stime < prev->stime)
		stime = prev->stime;
	utime = rtime - stime;
	if (utime < prev->utime) {
		utime = prev->utime;
		stime = rtime - utime;
	}
	prev->stime = stime;
	prev->utime = utime;
out:
	*ut = prev->utime;
	*st = prev->stime;
}
