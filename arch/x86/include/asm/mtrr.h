/* Memory-type range registers: the types the firmware gave physical ranges. */
#pragma once

#include <vemro/types.h>

#define MTRR_TYPE_UNCACHABLE 0
#define MTRR_TYPE_WRCOMB     1
#define MTRR_TYPE_WRTHROUGH  4
#define MTRR_TYPE_WRPROT     5
#define MTRR_TYPE_WRBACK     6
/* The registers are not in use (or not read). */
#define MTRR_TYPE_INVALID    0xff

__BEGIN_DECLS
/* The boot CPU's set-up, from the architecture set-up; programs PAT as well. */
void mtrr_bp_init(void);
/* The type covering [start, end), and in *uniform whether one type covers all of it. */
u8 mtrr_type_lookup(u64 start, u64 end, u8 *uniform);
__END_DECLS
