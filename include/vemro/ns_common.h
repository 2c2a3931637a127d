/* What every namespace has for the process file system: its identity and operations. */
#pragma once

#include <vemro/types.h>

struct proc_ns_operations;

struct ns_common {
	atomic_long_t stashed;
	const struct proc_ns_operations *ops;
	unsigned int inum;
};
