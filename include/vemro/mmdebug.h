/* Names of the page, memory-area and allocation flag bits, for "%pG". */
#pragma once

#include <vemro/types.h>

/* One name for the bits of mask; a table ends with a null name. */
struct trace_print_flags {
	unsigned long mask;
	const char *name;
};

/* The page flags occupy the low bits of the page's flag word. */
#define NR_PAGEFLAGS 24

__BEGIN_DECLS
/* In this order: composite allocation masks come first and win over their single bits. */
extern const struct trace_print_flags pageflag_names[];
extern const struct trace_print_flags vmaflag_names[];
extern const struct trace_print_flags gfpflag_names[];
__END_DECLS
