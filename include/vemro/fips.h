/* FIPS mode: when set, the random pools check their output blocks for repeats. */
#pragma once

#include <vemro/compiler.h>

__BEGIN_DECLS
extern int fips_enabled;
__END_DECLS
