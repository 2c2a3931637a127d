/* Error sequences (see <vemro/errseq.h>). */
#include <vemro/errseq.h>
#include <vemro/err.h>
#include <vemro/bug.h>

static_assert(((MAX_ERRNO + 1) & MAX_ERRNO) == 0, "MAX_ERRNO serves as a mask");
static_assert(ERRSEQ_SEEN == MAX_ERRNO + 1, "the seen flag sits just above the error");

errseq_t errseq_set(errseq_t *eseq, int err)
{
	errseq_t old = __atomic_load_n(eseq, __ATOMIC_RELAXED);

	if (WARN(unlikely(err == 0 || 0u - (unsigned int)err > MAX_ERRNO), "err = %d\n", err))
		return old;

	for (;;) {
		errseq_t next = (old & ~(MAX_ERRNO | ERRSEQ_SEEN)) | (0u - (unsigned int)err);

		/* the counter moves only when someone has looked at the old error */
		if (old & ERRSEQ_SEEN)
			next += ERRSEQ_CTR_INC;
		if (next == old)
			return next;
		errseq_t cur = old;
		if (__atomic_compare_exchange_n(eseq, &cur, next, false, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED))
			return next;
		/* another writer stored the same value: as good as ours */
		if (cur == next)
			return next;
		old = cur;
	}
}

errseq_t errseq_sample(errseq_t *eseq)
{
	errseq_t old = __atomic_load_n(eseq, __ATOMIC_RELAXED);

	if (!(old & ERRSEQ_SEEN))
		old = 0;
	return old;
}

int errseq_check(errseq_t *eseq, errseq_t since)
{
	errseq_t cur = __atomic_load_n(eseq, __ATOMIC_RELAXED);

	if (likely(cur == since))
		return 0;
	return -(int)(cur & MAX_ERRNO);
}

int errseq_check_and_advance(errseq_t *eseq, errseq_t *since)
{
	errseq_t old = __atomic_load_n(eseq, __ATOMIC_RELAXED);

	if (old == *since)
		return 0;
	errseq_t next = old | ERRSEQ_SEEN;
	/* if this fails another writer moved on: the next check reports it */
	if (next != old)
		__atomic_compare_exchange_n(eseq, &old, next, false, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED);
	*since = next;
	return -(int)(next & MAX_ERRNO);
}
