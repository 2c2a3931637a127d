/*
 * Directory entries: so far only the fields that name printing reads
 * ("%pd"); the file-system core owns the record and completes it.
 */
#pragma once

#include <vemro/types.h>

struct qstr {
	const unsigned char *name;	/* NUL-terminated */
};

struct dentry {
	struct dentry *d_parent;	/* the root is its own parent */
	struct qstr d_name;
};
