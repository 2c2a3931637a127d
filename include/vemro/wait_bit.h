/* Waiting on a bit of a word, through a hashed table of wait queues. */
#pragma once

#include <vemro/wait.h>

__BEGIN_DECLS
/* Sets up the hashed wait queues; from sched_init. */
void wait_bit_init(void);
__END_DECLS
