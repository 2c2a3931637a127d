/* Names of error numbers. */
#pragma once

#include <vemro/compiler.h>

__BEGIN_DECLS
/*
 * The symbolic name of an error number: "-ENOSPC" for -28, "ENOSPC" for
 * 28; null for a number without a name.
 */
const char *errname(int err);
__END_DECLS
