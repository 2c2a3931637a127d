/* Per-CPU state of the running CPU; one CPU until the per-CPU areas exist. */
#include <vemro/preempt.h>

int __preempt_count;
