/*
 * Error sequences: a 32-bit word recording the latest error and whether
 * anyone has seen it, so that each reader learns of every error once.
 * Bits 0-11 hold the negated error, bit 12 the seen flag, bits 13-31 a
 * counter that moves only when a new error follows a seen one.
 * Lock-free; callable from any context.
 */
#pragma once

#include <vemro/types.h>

typedef u32 errseq_t;

#define ERRSEQ_SHIFT   12
#define ERRSEQ_SEEN    (1u << ERRSEQ_SHIFT)
#define ERRSEQ_CTR_INC (1u << (ERRSEQ_SHIFT + 1))

__BEGIN_DECLS
/* Records err (-4095..-1; anything else warns and changes nothing); returns the value now held. */
errseq_t errseq_set(errseq_t *eseq, int err);
/* A starting point: the value if its error was seen, else 0 (so that error is reported later). */
errseq_t errseq_sample(errseq_t *eseq);
/* 0 if nothing happened since since, else the latest error. */
int errseq_check(errseq_t *eseq, errseq_t since);
/* As errseq_check, marking the error seen and moving *since up to it. */
int errseq_check_and_advance(errseq_t *eseq, errseq_t *since);
__END_DECLS
