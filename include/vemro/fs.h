/*
 * Open files: so far only the fields that name printing reads ("%pD");
 * the file-system core owns the records and completes them.
 */
#pragma once

#include <vemro/types.h>

struct dentry;

struct path {
	struct dentry *dentry;
};

struct file {
	struct path f_path;
};
